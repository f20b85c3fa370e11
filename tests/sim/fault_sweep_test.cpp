// Fault sweeps over start-up and unload, the host's queries and the operator prompts and
// progress reports: every firmware call the module makes is failed once at each place it
// is made, and every pool allocation in turn.
#include "tests/sim/fault_sweep.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using fault_sweep::HostMode;
using fault_sweep::MachineSpec;
using fault_sweep::Rig;
using fault_sweep::Scenario;

MachineSpec Standalone() {
  return MachineSpec{};
}
// Standalone without traces: test runs print and log enough without them, and every
// log record is a file written on the volume.
MachineSpec Quiet() {
  MachineSpec M;
  M.DebugSwitch = "off";
  return M;
}
// A recording host on a firmware with its own device-path text, as OVMF has.
MachineSpec WithHost() {
  MachineSpec M;
  M.Mode = HostMode::Host;
  M.FirmwarePathText = true;
  return M;
}
// A platform whose keys come from the extended text-input interfaces.
MachineSpec ExtendedKeys() {
  MachineSpec M;
  M.SystemFamily = "ZX01_10004D";
  M.TextInputEx = 4;
  return M;
}

sim::UsbDeviceSpec Device(const char *Type, const char *Id, const char *Port) {
  sim::UsbDeviceSpec D;
  D.Type = Type;
  D.Id = Id;
  D.Bus = "xhci";
  D.Port = Port;
  return D;
}

// A controller with a mouse, a keyboard and a hub with a keyboard behind it: USB I/O
// handles at ports 0:4, 0:5, 0:6 and 0:6:1.
MachineSpec WithDevices(MachineSpec M) {
  sim::UsbControllerSpec Controller;
  Controller.Id = "xhci";
  Controller.PciSlot = 2;
  M.Controllers = {Controller};
  M.Devices = {Device("usb-mouse", "mouse1", "1"), Device("usb-kbd", "kbd1", "2"),
               Device("usb-hub", "hub1", "3"), Device("usb-kbd", "kbd2", "3.2")};
  return M;
}

// The devices the port list names, by the position the module asks for them at, and
// by the numbers of the prompts that ask for them.
const std::map<std::u16string, sim::UsbDeviceSpec> &PortListDevices() {
  static const std::map<std::u16string, sim::UsbDeviceSpec> Devices = {
      {u"Controller(0)/Port(4)", Device("usb-mouse", "mouse1", "1")},
      {u"Controller(0)/Hub(6)/Port(1)", Device("usb-kbd", "kbd2", "3.2")},
      {u"2001", Device("usb-kbd", "kbd1", "2")},  // connect
      {u"2101", Device("usb-kbd", "kbd1", "2")},  // remove
  };
  return Devices;
}

// The operator of the port tests: plugs in or pulls out what a prompt asks for; for the
// interactive test empties port 4 before the first count and fills it before the second.
void PortOperator(Rig &R, const fault_sweep::OperatorPrompt &P) {
  if (P.Number == 1006) {
    if (R.Usb->Has("stick1")) R.Usb->Unplug("stick1");
    return;
  }
  if (P.Number == 1007 || P.Number == 1008) {
    if (!R.Usb->Has("stick1")) R.Usb->Plug(Device("usb-kbd", "stick1", "4"));
    return;
  }
  const std::u16string Key = P.Number != 0 ? sim::FromUtf8(std::to_string(P.Number)) : P.Position;
  auto It = PortListDevices().find(Key);
  if (It == PortListDevices().end()) return;
  const bool Connect = P.Number != 0 ? P.Number < 2100 : P.Connect;
  if (Connect && !R.Usb->Has(It->second.Id)) R.Usb->Plug(It->second);
  if (!Connect && R.Usb->Has(It->second.Id)) R.Usb->Unplug(It->second.Id);
}

// The machine of the port tests: the devices above, the board's port list beside the
// image (the module's own prompts for two positions, numbered ones for the third).
MachineSpec PortMachine(MachineSpec M) {
  M = WithDevices(M);
  // A NUL in a comment must hide neither the rest of its line nor the line after it.
  M.Files = {{"\\EFI\\Tools\\ports.ini", std::string("[QuelmarBoard]\r\n"
                                                     "; prompt, removal prompt, positions\r\n"
                                                     "0, 0, 0:4, 0:6:1 ; front\0\r\n"
                                                     "2001, 2101, 0:5\r\n",
                                                     97) +
                                             "[Stubborn]\r\n"
                                             "; a device the operator will not pull out\r\n"
                                             "2002, 2102, 0:6\r\n"}};
  M.Operator = PortOperator;
  return M;
}

// Each port run leaves the listed devices pulled out; the next finds them missing,
// asks for them and pulls them out again.
void PortRuns(Rig &R) {
  R.Run(u"-test=USBPortTest -IniFile=ports.ini -ExecutionMode=OneByOne -TimeOut=0 -Retries=1");
  R.Run(u"-test=USBPortTest -IniFile=ports.ini -TimeOut=0 -Retries=1");
  R.Run(u"-test=USBPortTest -IniFile=ports.ini -IniSection=Missing");              // fails clean
  R.Run(u"-test=USBPortTest -IniFile=ports.ini -IniSection=Stubborn -TimeOut=0");  // fails clean
}

void InteractiveRuns(Rig &R) {
  R.Run(u"-test=InteractivePortTest");
  R.Run(u"-test=InteractivePortTest -ExecutionMode=Field -PortCount=1");
  R.Run(u"-test=InteractivePortTest -ExecutionMode=Field -PortCount=2");  // fails clean
}

// Each run gives its test and no retries: a retry after a failed service could pass
// on its own and hide what the first attempt made of the failure.
void MouseRuns(Rig &R) {
  R.Run(u"-test=MouseDescriptorTest -USBMouse=1 -Retries=0");
  R.Run(u"-test=MouseDescriptorTest -PortCheck=true -USBMousePort=4 -USBController=0 -Retries=0");
  R.Run(u"-test=MouseDescriptorTest -ControllerCheck=true -USBController=0 -DisplayPrompt=true -Retries=0");
  R.Run(u"-test=MouseDescriptorTest -USBMouse=2 -Retries=0");  // fails clean
  R.Run(u"-test=MouseDescriptorTest -Retries=0");              // no mouse expected: fails clean
}

// What the USB tests need: everything but the controller's path text, which is made
// for a trace only.
bool UsbTestNeeds(sim::Call, const fault_sweep::Step &, const std::string &CalledFrom) {
  return CalledFrom.find("DevicePathToText < FindUsbControllerNumber") == std::string::npos;
}

void DeviceRuns(Rig &R) {
  R.Run(u"-test=USBDeviceTest -MinNumberOfUSBDevice=4 -Retries=0");
  R.Run(u"-test=USBDeviceTest -DevicePath=PciRoot(0x0)/Pci(0x2,0x0)/USB(0x6,0x0)/USB(0x1,0x0) -Retries=0");
  R.Run(u"-test=USBDeviceTest -USBControllerAndPortNumber=0:4,0:6:1 -Retries=0");
  R.Run(u"-test=USBDeviceTest -MinNumberOfUSBDevice=5 -DisplayPrompt=true -Retries=1");  // fails clean
  // An option string as long as a host's line holds: fails clean.
  R.Run(u"-test=USBDeviceTest -Retries=0 -DevicePath=" + std::u16string(980, u'a'));
}

// The general switches come last: after serving one the module keeps the console off.
void Queries(Rig &R) {
  R.QueryName();
  R.QueryName(8);
  R.QueryVersion();
  R.QueryVersion();
  R.QueryRunTime(u"-test=InteractivePortTest");
  R.QueryRunTime(u"-test=USBPortTest -IniFile=ports.ini -ExecutionMode=OneByOne");
  R.QueryRunTime(u"-test=MouseDescriptorTest -USBMouse=1 -Retries=3");
  R.QueryRunTime(u"-test=foo");
  R.QueryRunTime(u"-debug=log -test=USBDeviceTest");
  R.QueryRunTime(u"-catalog=cat.xml");
  R.QueryRunTime(u"-catalog=cat.xml");  // replaces the file
  R.QueryRunTime(u"-version");
  R.QueryRunTime(u"-help=usbporttest");
  R.QueryRunTime(u"-help");
}

void Prompts(Rig &R) {
  R.Prompt(60);
  R.Progress(SCAN_F8);
  R.Prompt(1006);
  R.Progress(SCAN_ESC);
  R.Prompt(4242);  // in no message file
}

std::vector<Scenario> Scenarios() {
  return {
      {"startup_standalone", Standalone(), nullptr, nullptr},
      {"startup_host", WithHost(), nullptr, nullptr},
      {"startup_extended_keys", ExtendedKeys(), nullptr, nullptr},
      {"queries_standalone", Standalone(), Queries, nullptr},
      {"queries_host", WithHost(), Queries, nullptr},
      {"prompts_standalone", Standalone(), Prompts, nullptr},
      {"prompts_host", WithHost(), Prompts, nullptr},
      {"prompts_extended_keys", ExtendedKeys(), Prompts, nullptr},
      {"mouse_host", WithDevices(WithHost()), MouseRuns, UsbTestNeeds},
      {"mouse_standalone", WithDevices(Quiet()), MouseRuns, UsbTestNeeds},
      {"device_host", WithDevices(WithHost()), DeviceRuns, UsbTestNeeds},
      {"device_standalone", WithDevices(Quiet()), DeviceRuns, UsbTestNeeds},
      {"port_host", PortMachine(WithHost()), PortRuns, UsbTestNeeds},
      {"port_standalone", PortMachine(Quiet()), PortRuns, UsbTestNeeds},
      {"interactive_host", PortMachine(WithHost()), InteractiveRuns, UsbTestNeeds},
      {"interactive_standalone", PortMachine(Quiet()), InteractiveRuns, UsbTestNeeds},
  };
}

class FaultSweep : public ::testing::TestWithParam<Scenario> {};

// QUELMAR_SWEEP_FIRST_ONLY=1 faults only the first call at each place, as the sweep once
// did, to compare what the later calls add.
fault_sweep::SweepLimits Limits() {
  fault_sweep::SweepLimits L;
  const char *FirstOnly = getenv("QUELMAR_SWEEP_FIRST_ONLY");
  if (FirstOnly != nullptr && std::string(FirstOnly) == "1") L.LaterPerPlace = L.LaterSamples = 0;
  return L;
}

TEST_P(FaultSweep, EveryFaultEndsCleanly) {
  const Scenario &S = GetParam();
  fault_sweep::PrintFigures(S.Name, fault_sweep::RunSweep(S, Limits()));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario> &Info) { return Info.param.Name; });

TEST(FaultSweepPlan, SamplesEvenlyWithBothEnds) {
  using fault_sweep::SampleEvenly;
  EXPECT_EQ(SampleEvenly(0, 10), (std::vector<size_t>{}));
  EXPECT_EQ(SampleEvenly(4, 10), (std::vector<size_t>{1, 2, 3, 4}));
  EXPECT_EQ(SampleEvenly(100, 5), (std::vector<size_t>{1, 26, 51, 75, 100}));
  EXPECT_EQ(SampleEvenly(7, 1), (std::vector<size_t>{1, 7}));
  const std::vector<size_t> Many = SampleEvenly(1000, 200);
  EXPECT_EQ(Many.size(), 200u);
  EXPECT_EQ(Many.front(), 1u);
  EXPECT_EQ(Many.back(), 1000u);
}

}  // namespace
