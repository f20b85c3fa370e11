// Fuzz target of the USB port tests on any port list, with an operator who plugs and pulls.
//
// The port list from the input is put beside the image and the port test runs through
// the host's run call: its section read, then one of its two procedures (all at once or
// one by one, with or without removal, with retries and settle times), each prompt and
// each wait for Enter answered by an operator who, as the input says, plugs in or pulls
// out the mouse, the hub or the keyboard behind it. Or the interactive test counts the
// ports the operator fills. With or without the host's interface, whose slots may fail.
//
// Input: a settings byte (bit 0: the host gives its interface, bit 1: its slots return
// an error, bit 2: one by one instead of all at once, bit 3: no removal, bits 4 and 5:
// Retries 0 to 3, bits 6 and 7: the settle time 0, 1, 250 or 1500 ms), a test byte (bit
// 0: the interactive test instead, in field mode when bit 1 is set, with the port count
// in bits 2 to 4; bit 5: debug traces on), the operator's script (a length byte, then one byte
// an answer: 0 does nothing, 1 toggles the mouse, 2 the hub, 3 the keyboard; later
// answers do nothing), then the port list file, whose section [Board] is read.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/module_runs.h"

namespace {

// The operator: each answer to a prompt or a wait for Enter takes the next step of the
// script. The keyboard sits behind the hub; a keyboard without its hub stays unplugged.
class Operator {
 public:
  Operator(fuzz::Machine &M, const uint8_t *Script, size_t Steps) : M(M), Script(Script), Steps(Steps) {}

  void Act() {
    if (Next >= Steps) {
      return;
    }
    sim::UsbBus &Bus = M.TheBus();
    const std::vector<sim::UsbDeviceSpec> Start = fuzz::Machine::StartDevices();
    const uint8_t Step = Script[Next++] & 3;
    if (Step == 0) {
      return;
    }
    const sim::UsbDeviceSpec &Device = Start[Step - 1];
    if (Bus.Has(Device.Id)) {
      Bus.Unplug(Device.Id);
    } else if (Device.Id != "keyboard" || Bus.Has("hub")) {
      Bus.Plug(Device);
    }
  }

 private:
  fuzz::Machine &M;
  const uint8_t *Script;
  size_t Steps;
  size_t Next = 0;
};

std::u16string Options(uint8_t Settings, uint8_t Test) {
  static const char *const Settle[] = {"0", "1", "250", "1500"};
  std::string Text;
  if (Test & 1) {
    Text = "-test=InteractivePortTest";
    if (Test & 2) {
      Text += " -ExecutionMode=Field -PortCount=" + std::to_string((Test >> 2) & 7);
    }
  } else {
    Text = "-test=USBPortTest -IniFile=ports.ini -IniSection=Board";
    Text += (Settings & 4) ? " -ExecutionMode=OneByOne" : " -ExecutionMode=AllAtOnce";
    if (Settings & 8) {
      Text += " -RemoveDevice=false";
    }
    Text += " -Retries=" + std::to_string((Settings >> 4) & 3);
    Text += std::string(" -TimeOut=") + Settle[Settings >> 6];
  }
  return sim::FromUtf8(Text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Machine M(fuzz::Machine::Volume | fuzz::Machine::Keys | fuzz::Machine::UsbDevices);
  fuzz::Input In(Data, Size);
  const uint8_t Settings = In.Byte();
  const uint8_t Test = In.Byte();
  size_t Steps = 0;
  const uint8_t *Script = In.Take(In.Byte(), &Steps);
  size_t Taken = 0;
  const uint8_t *File = In.Rest(&Taken);

  // Every input starts from the power-on topology.
  M.ReplaceDevices(fuzz::Machine::StartDevices());
  M.PutFile("\\EFI\\Tools\\ports.ini", File, Taken);
  Operator Person(M, Script, Steps);
  M.Fw().OnKeyPoll([&] {
    Person.Act();
    M.Fw().QueueEnter();
  });
  fuzz::Host::Operator = [&](UINT32) { Person.Act(); };
  fuzz::Machine::UseHost((Settings & 1) != 0, (Settings & 2) != 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS);

  DebugLevel = (Test & 32) ? 2 : 0;
  fuzz::Text Line(Options(Settings, Test));
  fuzz::RunTestChecked(Line.Get());
  fuzz::Require(M.Fw().PendingKeys() == 0, "a key press left for the next run");

  // As the image's unload leaves it, then as a fresh load finds it.
  M.Fw().OnKeyPoll([] { M.Fw().QueueEnter(); });
  fuzz::Host::Operator = nullptr;
  fuzz::Machine::UseHost(false);
  fuzz::ForgetRuns();
  M.CheckClean();
  return 0;
}
