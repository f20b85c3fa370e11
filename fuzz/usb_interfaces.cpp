// Fuzz target of the USB tests on devices whose interfaces are whatever the input says.
//
// Up to four devices on one controller, each with any number of interfaces of any class,
// subclass, protocol and endpoint count, are plugged in at power-on; then the mouse
// descriptor test (by count, with the port check or with the controller check) or the
// device test (by minimum or by controller and port numbers) runs through the host's run
// call, every prompt answered with Enter.
//
// Input: a settings byte (bits 0 and 1: the test and its form: mouse by count, mouse with
// the port check, mouse with the controller check, device test; bits 2 to 4: the count
// or the port asked for; bit 5: the host gives its interface; bit 6: debug traces on),
// then per device a count byte (bits 0 to 3: interfaces, none ends the list; bits 4 and 5:
// behind the hub on root port 3 instead of a root port of its own, as the fourth device
// always is) and four bytes per
// interface: class, subclass, protocol and the number of interrupt IN endpoints.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/module_runs.h"

namespace {

constexpr size_t kDevices = 4;

std::vector<sim::UsbDeviceSpec> Devices(fuzz::Input &In) {
  std::vector<sim::UsbDeviceSpec> Out;
  bool Hub = false;
  for (size_t K = 0; K < kDevices && In.Left() > 0; K++) {
    const uint8_t Count = In.Byte();
    if ((Count & 15) == 0) {
      break;
    }
    sim::UsbDeviceSpec D;
    D.Type = "custom";
    D.Id = "device" + std::to_string(K);
    if ((Count & 48) || K == 3) {
      D.Port = "3." + std::to_string(K + 1);
      Hub = true;
    } else {
      D.Port = std::to_string(K < 2 ? K + 1 : 4);  // root ports 1, 2 and 4
    }
    for (size_t I = 0; I < (Count & 15u); I++) {
      sim::UsbInterfaceSpec Interface;
      Interface.Class = In.Byte();
      Interface.SubClass = In.Byte();
      Interface.Protocol = In.Byte();
      Interface.Endpoints = In.Byte() & 7;
      D.Interfaces.push_back(Interface);
    }
    Out.push_back(D);
  }
  if (Hub) {
    Out.insert(Out.begin(), sim::UsbDeviceSpec{"usb-hub", "hub", "", "3", {}});
  }
  return Out;
}

std::u16string Options(uint8_t Settings) {
  const std::string N = std::to_string((Settings >> 2) & 7);
  std::string Text;
  switch (Settings & 3) {
    case 0:
      Text = "-test=MouseDescriptorTest -USBMouse=" + N;
      break;
    case 1:
      Text = "-test=MouseDescriptorTest -PortCheck=true -USBController=0 -USBMousePort=" + N;
      break;
    case 2:
      Text = "-test=MouseDescriptorTest -ControllerCheck=true -USBController=0 -USBMouse=" + N;
      break;
    default:
      Text = (Settings & 16) ? "-test=USBDeviceTest -USBControllerAndPortNumber=0:4,0:5,0:6:" + N
                             : "-test=USBDeviceTest -MinNumberOfUSBDevice=" + N;
      break;
  }
  return sim::FromUtf8(Text + " -Retries=0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Machine M(fuzz::Machine::Volume | fuzz::Machine::Keys | fuzz::Machine::UsbDevices);
  fuzz::Input In(Data, Size);
  const uint8_t Settings = In.Byte();
  try {
    M.ReplaceDevices(Devices(In));
  } catch (const std::invalid_argument &) {
    return 0;  // a topology the simulator refuses: nothing for the module to see
  }
  fuzz::Machine::UseHost((Settings & 32) != 0);
  DebugLevel = (Settings & 64) ? 2 : 0;

  fuzz::Text Line(Options(Settings));
  fuzz::RunTestChecked(Line.Get());
  fuzz::Require(M.Fw().PendingKeys() == 0, "a key press left for the next run");

  // As the image's unload leaves it, then as a fresh load finds it.
  fuzz::Machine::UseHost(false);
  fuzz::ForgetRuns();
  M.CheckClean();
  return 0;
}
