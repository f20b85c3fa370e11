// Scenarios of the USB device test, each on a freshly started module: the device count,
// devices named by device-path text and by controller and ports, machines without USB
// devices, more devices than a fixed table would hold, and failures of the device search.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "include/diag_error.h"
#include "tests/sim/usb_scenario.h"

namespace {

using usb_scenario::RunResult;
using usb_scenario::UsbScenario;

// Test names may hold only letters, digits and underscores, so every other character becomes '_':
// "too few devices" turns into "too_few_devices". Case names must still differ after this change,
// because the framework refuses duplicate names within a suite.
std::string CaseName(const char *Text) {
  std::string Name;
  // isalnum is undefined for negative values and plain char may be signed, hence the cast.
  for (const char *P = Text; *P; ++P) Name += std::isalnum(static_cast<unsigned char>(*P)) ? *P : '_';
  return Name;
}

const nlohmann::json kNoController = {{"usb", nlohmann::json::array()}};

// Builds the whole message with its line end, because expected lines are compared for equality.
// What goes in unchanged while the module reports device paths in lower case, so callers pass
// lower-case paths.
std::u16string Missing(const std::u16string &What) {
  return u"Connection checking failed: can't find USB device '" + What + u"'.\r\n";
}

struct DeviceCase {
  const char *Name;
  nlohmann::json Machine;  // a machine file name, or a description
  // Joined directly to the test name, so any text here has to begin with a blank.
  std::u16string Options;  // after -test=USBDeviceTest; retries are off unless given
  DIAG_RESULT Result;
  // Stays 0 when a named device is missing; among these rows only too few devices sets a code, and
  // it does so even if a path is missing as well.
  UINT32 Error;
  // Whole messages including the line end; other messages may stand between them.
  std::vector<std::u16string> Lines;   // shown, in this order
  // Looked for as parts of messages, so the beginning of a message is enough.
  std::vector<std::u16string> Absent;  // not shown
};
// Names the case in test listings instead of its bytes.
void PrintTo(const DeviceCase &C, std::ostream *Out) {
  *Out << C.Name;
}

// The default machine's devices: root ports 4, 5 and 6 (a hub) and port 1 behind the hub.
const std::u16string kMouse = u"PciRoot(0x0)/Pci(0x2,0x0)/USB(0x4,0x0)";
const std::u16string kBehindHub = u"PciRoot(0x0)/Pci(0x2,0x0)/USB(0x6,0x0)/USB(0x1,0x0)";

// The rows are built from kNoController, kMouse and kBehindHub during initialization, which runs
// in file order, so those must stay defined above. In a position entry the first field is the
// controller, the last one the port, and those between are hubs: 0:0x6:3h is reported as
// Controller(0)/Hub(6)/Port(3). An empty field before the first colon leaves the controller open,
// and an empty entry between commas does not fail the run. A missing entry ends the search, so 0:6
// goes unreported after 1:4, while the device count still follows a missing path.
const DeviceCase kCases[] = {
    // ---- The count ----
    {"defaults with devices present",
     "default.json",
     u"",
     DIAG_RESULT_PASSED,
     0,
     {u"4 USB devices are found and match the minimum number 1.\r\n"},
     {}},
    {"too few devices",
     "default.json",
     u" -MinNumberOfUSBDevice=5",
     DIAG_RESULT_FAILED,
     DIAG_ERROR_TOO_FEW_DEVICES,
     {u"4 USB devices are found but not match the minimum number 5.\r\n"},
     {}},
    {"an interface counts as a device",
     "wireless-receiver.json",
     u" -MinNumberOfUSBDevice=3",
     DIAG_RESULT_PASSED,
     0,
     {u"3 USB devices are found and match the minimum number 3.\r\n"},
     {}},
    // ---- No USB device at all is an ordinary machine ----
    {"no device and none required",
     "no-usb-devices.json",
     u" -MinNumberOfUSBDevice=0",
     DIAG_RESULT_PASSED,
     0,
     {u"0 USB devices are found and match the minimum number 0.\r\n"},
     {u"Failed Locating USB IO Protocol.\r\n"}},
    {"no controller and none required",
     kNoController,
     u" -MinNumberOfUSBDevice=0",
     DIAG_RESULT_PASSED,
     0,
     {u"0 USB devices are found and match the minimum number 0.\r\n"},
     {}},
    {"no device where one is required",
     "no-usb-devices.json",
     u"",
     DIAG_RESULT_FAILED,
     DIAG_ERROR_TOO_FEW_DEVICES,
     {u"0 USB devices are found but not match the minimum number 1.\r\n"},
     {}},
    {"no device where one is named by path",
     "no-usb-devices.json",
     u" -MinNumberOfUSBDevice=0 -DevicePath=" + kMouse,
     DIAG_RESULT_FAILED,
     0,
     {Missing(u"pciroot(0x0)/pci(0x2,0x0)/usb(0x4,0x0)")},
     {}},
    {"no device where one is named by port",
     "no-usb-devices.json",
     u" -MinNumberOfUSBDevice=0 -USBControllerAndPortNumber=0:4",
     DIAG_RESULT_FAILED,
     0,
     {Missing(u"Controller(0)/Port(4)")},
     {u"Failed search USB device in system"}},
    // ---- Devices named by their device-path texts ----
    {"device path found",
     "default.json",
     u" -DevicePath=" + kBehindHub,
     DIAG_RESULT_PASSED,
     0,
     {u"USB device 'pciroot(0x0)/pci(0x2,0x0)/usb(0x6,0x0)/usb(0x1,0x0)' is found.\r\n",
      u"4 USB devices are found and match the minimum number 1.\r\n"},
     {}},
    {"two device paths, the second missing",
     "default.json",
     u" -DevicePath=" + kMouse + u":PciRoot(0x0)/Pci(0x2,0x0)/USB(0x7,0x0)",
     DIAG_RESULT_FAILED,
     0,
     {u"USB device 'pciroot(0x0)/pci(0x2,0x0)/usb(0x4,0x0)' is found.\r\n",
      Missing(u"pciroot(0x0)/pci(0x2,0x0)/usb(0x7,0x0)"),
      u"4 USB devices are found and match the minimum number 1.\r\n"},
     {}},
    {"a value ending in a colon names an empty path",
     "default.json",
     u" -DevicePath=" + kMouse + u":",
     DIAG_RESULT_FAILED,
     0,
     {u"USB device 'pciroot(0x0)/pci(0x2,0x0)/usb(0x4,0x0)' is found.\r\n", Missing(u"")},
     {}},
    {"an empty value names nothing",
     "default.json",
     u" -DevicePath=",
     DIAG_RESULT_PASSED,
     0,
     {},
     {Missing(u"")}},
    {"too few devices wins over a missing path",
     "default.json",
     u" -DevicePath=x -MinNumberOfUSBDevice=5",
     DIAG_RESULT_FAILED,
     DIAG_ERROR_TOO_FEW_DEVICES,
     {Missing(u"x"), u"4 USB devices are found but not match the minimum number 5.\r\n"},
     {}},
    // ---- Devices named by controller and ports ----
    {"the default entry: root port 1 of controller 0",
     "mouse-behind-hub.json",
     u" -USBControllerAndPortNumber",
     DIAG_RESULT_PASSED,
     0,
     {u"USB Device Controller(0)/Port(1) is found.\r\n"},
     {}},
    {"the default entry on a machine without it",
     "default.json",
     u" -USBControllerAndPortNumber",
     DIAG_RESULT_FAILED,
     0,
     {Missing(u"Controller(0)/Port(1)")},
     {}},
    {"any controller, the device port",
     "mouse-behind-hub.json",
     u" -USBControllerAndPortNumber=:3",
     DIAG_RESULT_PASSED,
     0,
     {u"USB Device /Port(3) is found.\r\n"},
     {}},
    {"a blank before the colon",
     "mouse-behind-hub.json",
     u" -USBControllerAndPortNumber=\" :3\"",
     DIAG_RESULT_PASSED,
     0,
     {u"USB Device /Port(3) is found.\r\n"},
     {}},
    {"controller and port with blanks",
     "mouse-behind-hub.json",
     u" -USBControllerAndPortNumber=\"0 : 1\"",
     DIAG_RESULT_PASSED,
     0,
     {u"USB Device Controller(0)/Port(1) is found.\r\n"},
     {}},
    {"several entries, hexadecimal numbers",
     "mouse-behind-hub.json",
     u" -USBControllerAndPortNumber=\"0:1, 0:0x6:3h,,0\"",
     DIAG_RESULT_PASSED,
     0,
     {u"USB Device Controller(0)/Port(1) is found.\r\n",
      u"USB Device Controller(0)/Hub(6)/Port(3) is found.\r\n", u"USB Device Controller(0) is found.\r\n"},
     {}},
    {"several entries, the second missing",
     "mouse-behind-hub.json",
     u" -USBControllerAndPortNumber=0:1,1:4,0:6",
     DIAG_RESULT_FAILED,
     0,
     {u"USB Device Controller(0)/Port(1) is found.\r\n", Missing(u"Controller(1)/Port(4)")},
     {u"USB Device Controller(0)/Port(6) is found.\r\n"}},
    {"a hub port is not the device's own",
     "mouse-behind-hub.json",
     u" -USBControllerAndPortNumber=0:3",
     DIAG_RESULT_FAILED,
     0,
     {Missing(u"Controller(0)/Port(3)")},
     {}},
    {"eight ports fit a position",
     "default.json",
     u" -USBControllerAndPortNumber=0:1:2:3:4:5:6:7:8",
     DIAG_RESULT_FAILED,
     0,
     {Missing(u"Controller(0)/Hub(1)/Hub(2)/Hub(3)/Hub(4)/Hub(5)/Hub(6)/Hub(7)/Port(8)")},
     {}},
    {"nine ports are refused",
     "default.json",
     u" -USBControllerAndPortNumber=0:6,:1:2:3:4:5:6:7:8:9",
     DIAG_RESULT_SOFTWARE_ERROR,
     0,
     {u"Entry ':1:2:3:4:5:6:7:8:9' of -USBControllerAndPortNumber names more than 8 ports, refused.\r\n"},
     {}},
};

// The framework creates a new fixture object for each row, so every row has its own machine,
// module and record.
class DeviceTest : public UsbScenario, public ::testing::WithParamInterface<DeviceCase> {};

// Starts the row's machine, makes one run and compares status, result, error and the recorded
// messages. The messages are checked last, so a wrong verdict and a wrong text both show up in one
// go.
TEST_P(DeviceTest, Run) {
  const DeviceCase &C = GetParam();
  // A JSON string is a file name below examples/machines; any other value is itself the
  // description and is parsed directly.
  if (C.Machine.is_string()) {
    UseMachineFile(C.Machine.get<std::string>());
  } else {
    UseMachine(C.Machine);
  }
  // The machine has to be chosen before this call, which applies it and would otherwise load
  // default.json.
  Start();
  std::u16string Options = u"-test=USBDeviceTest" + C.Options;
  // Without retries a failing row has to end after its first attempt, which the check for an empty
  // prompt list relies on. The search is case-sensitive, so a row with its own setting must spell
  // it exactly this way.
  if (Options.find(u"-Retries") == std::u16string::npos) Options += u" -Retries=0";
  RunResult R = Run(Options);
  // A run that finds a fault in the machine still returns success; the verdict travels in Result
  // and Error. EFI_NOT_STARTED here means that the module's protocol was not found.
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Result, C.Result);
  EXPECT_EQ(R.Error, C.Error);
  // Each search begins where the previous line was found, so a message that came too early is not
  // seen and counts as missing.
  auto At = Recorded.Texts.begin();
  for (const std::u16string &Line : C.Lines) {
    At = std::find(At, Recorded.Texts.end(), Line);
    EXPECT_NE(At, Recorded.Texts.end()) << "missing or out of order: " << sim::ToUtf8(Line);
    // Once the end is reached every later line would fail too, so only the first gap is reported.
    if (At == Recorded.Texts.end()) break;
  }
  for (const std::u16string &Line : C.Absent) EXPECT_FALSE(SawPart(Line)) << sim::ToUtf8(Line);
  EXPECT_TRUE(Recorded.Prompts.empty()) << "a first attempt shows no prompt";
}

// The row's name becomes the last part of the test name, as in
// Cases/DeviceTest.Run/too_few_devices, which allows a single row to be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceTest, ::testing::ValuesIn(kCases),
                         [](const auto &Info) { return CaseName(Info.param.Name); });

// ---- More devices than a fixed table of 127 texts holds ----

class ManyDevicesTest : public UsbScenario {};

// One custom device with 140 interfaces stands in for 140 devices, since each interface is counted
// as a device. The run requires all 140 and also names the last one by path: interfaces count from
// 0, so the last is 139, or 0x8B. A list cut off at 127 would fail both checks.
TEST_F(ManyDevicesTest, EveryDeviceIsListed) {
  nlohmann::json Interfaces = nlohmann::json::array();
  for (int I = 0; I < 140; ++I) Interfaces.push_back({{"class", 0xFFu}, {"endpoints", 0u}});
  // The additional pair of braces around the controller and around the device makes each a list
  // with one object; without it the value would be the object itself.
  UseMachine(
      nlohmann::json{{"usb",
                      {{{"controller", "qemu-xhci"},
                        {"id", "xhci"},
                        {"devices", {{{"type", "custom"}, {"port", "1"}, {"interfaces", Interfaces}}}}}}}});
  Start();
  RunResult R = Run(
      u"-test=USBDeviceTest -MinNumberOfUSBDevice=140 -DevicePath=PciRoot(0x0)/Pci(0x2,0x0)/USB(0x4,0x8B)");
  EXPECT_EQ(R.Result, DIAG_RESULT_PASSED);
  EXPECT_EQ(R.Error, 0u);
  // The option spells the path in mixed case, and the message returns it in lower case, so 0x8B is
  // expected as 0x8b.
  EXPECT_TRUE(Saw(u"USB device 'pciroot(0x0)/pci(0x2,0x0)/usb(0x4,0x8b)' is found.\r\n"));
  EXPECT_TRUE(Saw(u"140 USB devices are found and match the minimum number 140.\r\n"));
}

// ---- Failures of the services the test needs ----

struct FaultCase {
  const char *Name;
  sim::Call Kind;
  // Counted from 1, starting when the fault is set, so calls made while the module starts do not
  // count.
  size_t Nth;
  std::u16string Options;
  DIAG_RESULT Result;
  // DIAG_ERROR_TEST when the general device search fails, but 0 when the search for a controller
  // and port entry fails.
  UINT32 Error;
  std::u16string Line;
};
// Names the case in test listings instead of its bytes.
void PrintTo(const FaultCase &C, std::ostream *Out) {
  *Out << C.Name;
}

// The call numbers follow the order in which the module makes its calls on the default machine. An
// added or removed search or protocol open ahead of the failing one shifts them, and Nth must then
// change as well.
const FaultCase kFaults[] = {
    {"USB I/O search", sim::Call::LocateHandleBuffer, 1, u"", DIAG_RESULT_SOFTWARE_ERROR, DIAG_ERROR_TEST,
     u"Failed Locating USB IO Protocol.\r\n"},
    {"device path of a device", sim::Call::OpenProtocol, 3, u"", DIAG_RESULT_SOFTWARE_ERROR, DIAG_ERROR_TEST,
     u"Open DevicePathProtocol error.\r\n"},
    // The second search is the position list of the first controller and port entry.
    {"device search of an entry", sim::Call::LocateHandleBuffer, 2, u" -USBControllerAndPortNumber=0:4",
     DIAG_RESULT_SOFTWARE_ERROR, 0, u"Failed search USB device in system, Device Error.\r\n"},
};

class DeviceFaultTest : public UsbScenario, public ::testing::WithParamInterface<FaultCase> {};

// No machine is chosen, so Start takes default.json. The same run passes there when no fault is
// set and no option is added, so the verdict comes from the failed call.
TEST_P(DeviceFaultTest, Fault) {
  const FaultCase &C = GetParam();
  Start();
  // Set only after Start, because the module has to load and start undisturbed.
  Fw.FailCall(C.Kind, C.Nth);
  RunResult R = Run(u"-test=USBDeviceTest -Retries=0" + C.Options);
  // Cleared before TearDown, so that a fault that was not reached cannot strike while the module
  // is unloaded.
  Fw.ClearFaults();
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Result, C.Result);
  EXPECT_EQ(R.Error, C.Error);
  EXPECT_TRUE(Saw(C.Line)) << sim::ToUtf8(C.Line);
}

INSTANTIATE_TEST_SUITE_P(Faults, DeviceFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto &Info) { return CaseName(Info.param.Name); });

}  // namespace
