// What ./quelmar sim refuses or warns about before a boot, with the QEMU runner's texts.
#include "tools/runner_checks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "tools/utf8_text.h"

namespace quelmar {

namespace {

// Checks a machine description, operator steps and option strings before a simulated boot, without
// changing them or keeping state between calls. The checks that refuse word a full message and
// pass it to Refuse, which throws, so one call reports only the first problem it meets. Port texts
// go through PortSyntax before their numbers are converted or compared. HiddenPromptWarnings
// returns texts instead of throwing: OptionNames cuts each option string, RunKind reduces it to
// one word, and a walk over the runs in order finds prompts that come after the console went off.
constexpr size_t kNameLength = 20;     // the longest device or controller name
constexpr unsigned kHubPorts = 8;      // the emulator's hub
constexpr size_t kHubChain = 5;        // hubs in a chain below a root port
constexpr const char *kDeviceModels =  // the models a plug may name
    "usb-mouse, usb-tablet, usb-kbd, usb-hub, usb-storage, usb-net, usb-serial, usb-audio, usb-ccid, "
    "usb-wacom-tablet, usb-bot, usb-uas";

// Throws rather than exits, so that a caller can catch the text and put the file or script line in
// front of it.
[[noreturn]] void Refuse(const std::string &Text) {
  throw std::invalid_argument(Text);
}

std::string Quoted(const std::string &Text) {
  return "\"" + Text + "\"";
}

// A name the emulator takes as one identifier and nothing more.
void CheckName(const std::string &Where, const std::string &Key, const std::string &Value) {
  // The emptiness test comes first because Value[0] is read in the same expression. The cast keeps
  // bytes above 0x7F from reaching isalpha as negative numbers, which is undefined.
  bool Good =
      !Value.empty() && Value.size() <= kNameLength && std::isalpha(static_cast<unsigned char>(Value[0]));
  for (char c : Value) Good = Good && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
  if (!Good)
    Refuse("\"" + Key + "\" of " + Where +
           " must be a name of a letter, then letters, digits, '-' or '_', at most " +
           std::to_string(kNameLength) + " characters, not " + Quoted(Value));
}

// Keeps empty parts and returns at least one part: "3..1" gives "3", "" and "1", and an empty text
// gives one empty part. PortSyntax relies on this to reject doubled, leading and trailing dots.
std::vector<std::string> Split(const std::string &Text, char Separator) {
  std::vector<std::string> Parts;
  size_t Start = 0;
  for (;;) {
    size_t End = Text.find(Separator, Start);
    Parts.push_back(Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
    if (End == std::string::npos) return Parts;
    Start = End + 1;
  }
}

// Dotted port parts of one to three digits, at most six of them.
bool PortSyntax(const std::string &Port) {
  std::vector<std::string> Parts = Split(Port, '.');
  if (Parts.size() > 6) return false;
  for (const std::string &Part : Parts)
    if (Part.empty() || Part.size() > 3 || Part.find_first_not_of("0123456789") != std::string::npos)
      return false;
  return true;
}

// Checks the form first, then the range of each part. The first part is a port of the controller
// itself, the later ones are hub ports: with 4 root ports "4.8" passes, while "5" and "4.9" are
// refused.
void CheckPort(const std::string &Where, const std::string &Port, unsigned RootPorts) {
  if (!PortSyntax(Port)) Refuse("\"port\" of " + Where + ": bad port " + Quoted(Port));
  std::vector<std::string> Parts = Split(Port, '.');
  for (size_t K = 0; K < Parts.size(); ++K) {
    // PortSyntax has left one to three digits here, so stoul can neither throw nor overflow; "000"
    // becomes 0 and fails the lower bound.
    unsigned Number = static_cast<unsigned>(std::stoul(Parts[K]));
    if (Number < 1 || Number > (K == 0 ? RootPorts : kHubPorts))
      Refuse("\"port\" of " + Where + ": port " + Quoted(Port) + " out of range (root ports 1 to " +
             std::to_string(RootPorts) + ", hub ports 1 to " + std::to_string(kHubPorts) + ")");
  }
}

// The controller family's name and the devices, hubs included, it gives addresses to:
// an xHCI controller has 64 device slots, a UHCI or EHCI bus 127 addresses.
std::pair<const char *, size_t> Family(const std::string &Type) {
  if (Type.find("xhci") != std::string::npos) return {"xHCI", 64};
  if (Type.find("ehci") != std::string::npos) return {"EHCI", 127};
  if (Type.find("uhci") != std::string::npos) return {"UHCI", 127};
  // The fallback for a type that holds none of the three names, so an unknown type is also
  // reported as OHCI.
  return {"OHCI", 127};
}

// A controller without an id gets one from its place in the list, such as "usb-bus0" for the
// first. CheckOperatorStep compares against the same result, so an unplug of a default name is
// recognised too.
std::string ControllerId(const sim::MachineDescription &Machine, size_t Index) {
  const std::string &Id = Machine.Usb[Index].Controller.Id;
  return Id.empty() ? "usb-bus" + std::to_string(Index) : Id;
}

// The options of a string as the module's tokenizer cuts them: -name[=value] at the
// start or after a blank, a quoted value keeping its blanks; lower case. A value is
// "\x01" for none.
std::vector<std::pair<std::string, std::string>> OptionNames(std::string Text) {
  for (char &c : Text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::pair<std::string, std::string>> Found;
  // A marker apart from the empty string, so that "-test" and "-test=" can be told apart.
  const std::string None = "\x01";
  size_t Position = 0;
  while (Position < Text.size()) {
    size_t Start;
    // A dash counts directly at Position because the blank before it may already be consumed: in
    // "-a -b" the first option ends with Position on the second dash. Otherwise the search needs a
    // blank and a dash, so the dash inside "a-b" starts nothing.
    if (Text[Position] == '-') {
      Start = Position + 1;
    } else {
      size_t Dash = Text.find(" -", Position);
      if (Dash == std::string::npos) break;
      Start = Dash + 2;
    }
    size_t End = Text.find_first_of("= ", Start);
    if (End == std::string::npos) End = Text.size();
    std::string Name = Text.substr(Start, End - Start);
    if (End >= Text.size() || Text[End] == ' ') {
      Found.emplace_back(Name, None);
      Position = End + 1;
      continue;
    }
    size_t ValueStart = End + 1;
    size_t ValueEnd;
    if (ValueStart < Text.size() && Text[ValueStart] == '"') {
      ++ValueStart;
      ValueEnd = Text.find('"', ValueStart);
    } else {
      ValueEnd = Text.find(' ', ValueStart);
    }
    // With no closing quote or later blank, the value runs to the end of the text and nothing can
    // follow it.
    if (ValueEnd == std::string::npos) {
      Found.emplace_back(Name, Text.substr(std::min(ValueStart, Text.size())));
      break;
    }
    Found.emplace_back(Name, Text.substr(ValueStart, ValueEnd - ValueStart));
    Position = ValueEnd + 1;
  }
  return Found;
}

// "off" for a run whose first general request switches the module's console off (help,
// version, a catalogue on the console), else the test it selects, or "".
std::string RunKind(const std::string &Options) {
  // The entry "-help" matches "--help", since OptionNames removes only one dash.
  static const std::set<std::string> Off = {"-help", "help", "h", "?", "usage", "version", "ver", "v"};
  std::string Test;
  // Order decides: a help, version or catalogue option ends the search even after a test was
  // named. Among several test options the last wins, and one without a value clears the choice.
  for (const auto &[Name, Value] : OptionNames(Options)) {
    const bool NoValue = Value == "\x01" || Value.empty();
    if (Name == "debug" || Name == "dbg") continue;
    if (Off.count(Name) || ((Name == "catalog" || Name == "cat") && NoValue)) return "off";
    if (Name == "catalog" || Name == "cat") return "";
    if (Name == "test" || Name == "t" || Name == "subtest") Test = Value == "\x01" ? "" : Value;
  }
  return Test;
}

std::string Trim(const std::string &Text) {
  size_t First = Text.find_first_not_of(" \t");
  if (First == std::string::npos) return "";
  return Text.substr(First, Text.find_last_not_of(" \t") - First + 1);
}

}  // namespace

bool IsUtf8(const std::string &Text) {
  return Utf8ErrorAt(Text) == std::string::npos;
}

// Counts in one pass without recursion, so deep input costs no stack. It does not check that
// brackets match; a closing one at depth 0 is ignored to keep the unsigned count from wrapping.
// {"a":[1,"[["]} gives 2.
size_t JsonDepth(const std::string &Text) {
  size_t Depth = 0, Deepest = 0;
  bool InString = false, Escaped = false;
  for (char c : Text) {
    if (InString) {
      if (Escaped)
        Escaped = false;
      else if (c == '\\')
        Escaped = true;
      else if (c == '"')
        InString = false;
    } else if (c == '"') {
      InString = true;
    } else if (c == '[' || c == '{') {
      Deepest = std::max(Deepest, ++Depth);
    } else if ((c == ']' || c == '}') && Depth > 0) {
      --Depth;
    }
  }
  return Deepest;
}

std::vector<std::string> CheckVolumeName(const std::string &Name, const std::string &What) {
  // Sets, so that a character used several times is named once in the message, in a fixed order.
  std::set<char> Forbidden;
  std::set<std::string> Control;
  for (char c : Name) {
    if (std::string("\"*:<>?|").find(c) != std::string::npos) Forbidden.insert(c);
    // Without the cast, a signed char would make UTF-8 bytes above 0x7F negative and count them as
    // control characters.
    if (static_cast<unsigned char>(c) < 0x20) {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "0x%02X", static_cast<unsigned char>(c));
      Control.insert(Hex);
    }
  }
  if (!Forbidden.empty() || !Control.empty()) {
    std::string Bad;
    for (char c : Forbidden) Bad += (Bad.empty() ? "" : " ") + std::string(1, c);
    for (const std::string &Hex : Control) Bad += (Bad.empty() ? "" : " ") + Hex;
    Refuse(What + " " + Quoted(Name) + " holds " + Bad + ", which no FAT name can");
  }
  std::string Path = Name;
  std::replace(Path.begin(), Path.end(), '\\', '/');
  std::vector<std::string> Parts;
  if (Path.empty() || Path[0] != '/') Parts = {"EFI", "BOOT"};
  for (const std::string &Part : Split(Path, '/'))
    if (!Part.empty() && Part != ".") Parts.push_back(Part);
  // Compares with the starting size to see whether a name was added: "." leaves only EFI and BOOT,
  // "\" leaves nothing, and both are refused. A ".." is refused wherever it stands, even in
  // "a\..\b", which would stay on the volume.
  if (Parts.size() == (Path.empty() || Path[0] != '/' ? 2u : 0u) ||
      std::find(Parts.begin(), Parts.end(), "..") != Parts.end())
    Refuse(What + " " + Quoted(Name) + " leads off the volume (a '..' or no name)");
  return Parts;
}

void CheckMachineLimits(const sim::MachineDescription &Machine) {
  for (size_t Index = 0; Index < Machine.Usb.size(); ++Index) {
    const sim::MachineController &C = Machine.Usb[Index];
    const std::string Where = "usb controller " + std::to_string(Index);
    const unsigned RootPorts = sim::UsbControllerRootPorts(C.Controller.Type);
    // Ports have their own pass before the names, so a bad port on a later device is reported
    // ahead of a bad id on an earlier one.
    for (size_t Number = 0; Number < C.Devices.size(); ++Number) {
      const sim::UsbDeviceSpec &Device = C.Devices[Number];
      const std::string DeviceWhere = "device " + std::to_string(Number) + " of " + Where;
      if (!Device.Port.empty()) CheckPort(DeviceWhere, Device.Port, RootPorts);
    }
    CheckName(Where, "id", ControllerId(Machine, Index));
    for (size_t Number = 0; Number < C.Devices.size(); ++Number) {
      const sim::UsbDeviceSpec &Device = C.Devices[Number];
      const std::string DeviceWhere = "device " + std::to_string(Number) + " of " + Where;
      if (!Device.Id.empty()) CheckName(DeviceWhere, "id", Device.Id);
      // The dots count the hubs above the device. A hub at "1.1.1.1.1" has 4 and is the fifth in
      // its chain, which passes; one at "1.1.1.1.1.1" has 5 and is refused, though another device
      // type may sit there.
      const size_t Dots = static_cast<size_t>(std::count(Device.Port.begin(), Device.Port.end(), '.'));
      if (Device.Type == "usb-hub" && Dots >= kHubChain)
        Refuse("\"port\" of " + DeviceWhere + ": a hub at " + Device.Port + " would be hub number " +
               std::to_string(Dots + 1) + " in a chain; the emulator takes " + std::to_string(kHubChain));
    }
    const auto [Name, Limit] = Family(C.Controller.Type);
    if (C.Devices.size() > Limit)
      Refuse("\"devices\" of " + Where + ": " + std::to_string(C.Devices.size()) +
             " devices, hubs included; the emulator's " + Name + " controller holds at most " +
             std::to_string(Limit));
  }
}

void CheckOperatorStep(const sim::MachineDescription &Machine, const OperatorStep &Step) {
  const OperatorAction &A = Step.Action;
  // Only the form of the port is checked, not its range. A key press matches neither branch and
  // passes.
  if (A.What == OperatorAction::Plug) {
    if (!sim::IsUsbDeviceType(A.Type) || A.Type == "custom")
      Refuse("plug: unknown device model " + Quoted(A.Type) + " (" + kDeviceModels + ")");
    CheckName("the plug", "id", A.Id);
    if (!PortSyntax(A.Port))
      Refuse("plug: bad port " + Quoted(A.Port) + " (a root port, then hub ports, such as 2 or 3.1)");
    // A bus may be written as the controller's name with ".0" behind it: "usb-bus0.0" is checked
    // as "usb-bus0". The size test leaves a bare ".0" uncut, and CheckName then refuses it.
    const bool Dotted = A.Bus.size() > 2 && A.Bus.compare(A.Bus.size() - 2, 2, ".0") == 0;
    CheckName("the plug", "bus", Dotted ? A.Bus.substr(0, A.Bus.size() - 2) : A.Bus);
  } else if (A.What == OperatorAction::Unplug) {
    CheckName("the unplug", "id", A.Id);
    for (size_t Index = 0; Index < Machine.Usb.size(); ++Index)
      if (ControllerId(Machine, Index) == A.Id)
        Refuse("unplug: " + Quoted(A.Id) + " is a controller, not a device");
  }
}

std::vector<std::string> HiddenPromptWarnings(const std::vector<std::string> &Runs,
                                              const std::vector<std::string> &Settings, bool Standalone) {
  // Tests that show prompts on the module's own console and wait for Enter: in standalone
  // mode every test. In host mode the host shows the prompts and the module's texts go
  // through the host, whatever the module's console.
  static const std::set<std::string> Alone = {"mousedescriptortest", "usbdevicetest", "usbporttest",
                                              "interactiveporttest"};
  static const std::set<std::string> None;
  const std::set<std::string> &Prompting = Standalone ? Alone : None;
  size_t Repeat = 1;
  for (const std::string &Setting : Settings) {
    // Without '=' the position is npos, and npos + 1 wraps to 0, so Value is the whole text; the
    // test on Equals below discards such a setting.
    size_t Equals = Setting.find('=');
    std::string Key = Trim(Setting.substr(0, Equals)),
                Value = Trim(Setting.substr(std::min(Equals + 1, Setting.size())));
    for (char &c : Key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // At most five digits keep stoul in range. A value outside 1 to 10000 leaves the earlier count
    // in place, and the last valid repeat wins.
    if (Equals != std::string::npos && Key == "repeat" && !Value.empty() && Value.size() <= 5 &&
        Value.find_first_not_of("0123456789") == std::string::npos && std::stoul(Value) >= 1 &&
        std::stoul(Value) <= 10000)
      Repeat = std::stoul(Value);
  }
  std::vector<std::string> Kinds;
  for (const std::string &Run : Runs) Kinds.push_back(RunKind(Run));
  std::vector<std::string> Warnings;
  std::set<size_t> Warned;
  bool SeenOff = false;
  size_t Off = 0;
  // Two passes are enough, because the kinds repeat and the console stays off: the second pass
  // reaches the runs that stand before the one that switched it off. In standalone mode with
  // repeat=5, "-test=USBDeviceTest" then "-help" warns about run 3, naming run 2 as the cause.
  // With no runs the bound is 0, so the modulo never divides by zero.
  for (size_t Number = 0; Number < std::min<size_t>(Repeat, 2) * Runs.size(); ++Number) {
    const size_t Index = Number % Runs.size();
    if (Kinds[Index] == "off" && !SeenOff) {
      SeenOff = true;
      // Keeps the position of the first such run only, as the warnings name the one that caused
      // the silence.
      Off = Number;
    } else if (SeenOff && Prompting.count(Kinds[Index]) && !Warned.count(Index)) {
      Warned.insert(Index);
      Warnings.push_back("warning: run " + std::to_string(Number + 1) + " (" + Runs[Index] +
                         ") may wait for Enter behind prompts nobody sees: run " + std::to_string(Off + 1) +
                         " (" + Runs[Off % Runs.size()] +
                         ") switches the module's console off, and it stays off while the module is loaded "
                         "(docs/operator-script.md)");
    }
  }
  return Warnings;
}

}  // namespace quelmar
