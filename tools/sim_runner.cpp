// Runs the reference host and the module in the simulated firmware: the same machine
// file, volume, host configuration and operator script as the QEMU runner, with the
// same transcript lines and the volume's files copied back, JUnit XML when asked, and the
// worst verdict of the runs as the exit code.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/device_path_builder.h"
#include "sim/firmware.h"
#include "sim/machine.h"
#include "tools/operator_script.h"
#include "tools/run_verdict.h"
#include "tools/runner_checks.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kTickMicroseconds = 10000;               // the operator looks at the machine this often
constexpr double kGraceSeconds = 10;                        // real time beyond the simulated time limit
constexpr const char *kDefaultRun = "-test=USBDeviceTest";  // the run when no option string is given
constexpr double kMaxSeconds = 1e6;                         // the longest --timeout

struct Arguments {
  std::string Arch = "ia32";
  std::string MachineFile = QUELMAR_SOURCE_DIR "/examples/machines/default.json";
  std::string Script;
  std::string Out;
  double Timeout = 90;
  std::vector<std::string> Runs;
  std::vector<std::string> Settings;                       // further lines of the host's configuration
  std::string Junit;                                       // JUnit XML output, when given
  std::vector<std::pair<std::string, std::string>> Files;  // --file: volume path, host file
  bool Map = false;   // the board map before the runs, its lines in map.jsonl
  std::string Learn;  // the port-list file to learn into, when given
};

// Beside the host on the volume, as the virtual machine runner places them.
constexpr const char *kMapFile = "map.jsonl";
constexpr const char *kLearnFile = "learn.ini";

[[noreturn]] void Usage(const std::string &Problem) {
  if (!Problem.empty()) std::cerr << "sim: " << Problem << "\n";
  std::cerr << "usage: ./quelmar sim [--arch ia32|x64|aa64] [--machine FILE] [--script FILE] [--out DIR]\n"
               "                     [--timeout SECONDS] [--setting KEY=VALUE]... [--run OPTIONS]...\n"
               "                     [--junit FILE] [--file NAME=PATH]... [--map] [--learn FILE]\n"
               "                     [-- OPTION STRING]\n"
               "Without an option string, one run of "
            << kDefaultRun
            << ".\n"
               "Exit: 0 every run passed or was skipped, 3 failed, 4 cancelled, 5 not available,\n"
               "6 software error (the worst wins), 1 the run itself failed, 2 bad arguments.\n";
  std::exit(Problem.empty() ? 0 : quelmar::kExitUsage);
}

// An argument the runner cannot take, on one line.
[[noreturn]] void Refuse(const std::string &Problem) {
  std::cerr << "sim: " << Problem << "\n";
  std::exit(quelmar::kExitUsage);
}

// --file NAME=PATH: the volume path (as a machine file's, but never from the host's
// root) and the host file.
std::pair<std::string, std::string> VolumeFile(const std::string &Text) {
  const size_t Equals = Text.find('=');
  const std::string Name = Text.substr(0, Equals);
  const std::string Path = Equals == std::string::npos ? "" : Text.substr(Equals + 1);
  if (Name.empty() || Path.empty()) Refuse("--file takes NAME=PATH, not \"" + Text + "\"");
  if (Name[0] == '/') {
    const size_t First = Name.find_first_not_of('/');
    Refuse("--file \"" + Text +
           "\": NAME is a path on the volume; one from the volume's root starts with a " + "backslash (\\" +
           (First == std::string::npos ? "" : Name.substr(First)) + ")");
  }
  try {
    quelmar::CheckVolumeName(Name, "--file name");
  } catch (const std::invalid_argument &Error) {
    Refuse(Error.what());
  }
  std::error_code Ignored;
  if (!fs::is_regular_file(Path, Ignored)) Refuse("--file \"" + Text + "\": no file " + Path);
  return {Name, fs::absolute(Path).string()};
}

Arguments ParseArguments(int argc, char **argv) {
  Arguments A;
  std::vector<std::string> Extra;
  for (int i = 1; i < argc; i++) {
    std::string Word = argv[i];
    auto Value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(Word + " needs a value");
      return argv[++i];
    };
    if (Word == "--") {
      for (i++; i < argc; i++) Extra.push_back(argv[i]);
    } else if (Word == "--arch") {
      A.Arch = Value();
      if (A.Arch != "ia32" && A.Arch != "x64" && A.Arch != "aa64") Usage("--arch takes ia32, x64 or aa64");
    } else if (Word == "--machine") {
      A.MachineFile = Value();
    } else if (Word == "--script") {
      A.Script = Value();
    } else if (Word == "--out") {
      A.Out = Value();
    } else if (Word == "--timeout") {
      std::string Text = Value();
      char *End = nullptr;
      A.Timeout = std::strtod(Text.c_str(), &End);
      if (End == Text.c_str() || *End != 0 || !(A.Timeout > 0 && A.Timeout <= kMaxSeconds))
        Refuse("argument --timeout: takes a number of seconds above 0 and at most 1000000, not \"" + Text +
               "\"");
    } else if (Word == "--run") {
      A.Runs.push_back(Value());
    } else if (Word == "--setting") {
      A.Settings.push_back(Value());
      if (A.Settings.back().find('=') == std::string::npos) Usage("--setting takes KEY=VALUE");
    } else if (Word == "--junit") {
      A.Junit = Value();
    } else if (Word == "--file") {
      A.Files.push_back(VolumeFile(Value()));
    } else if (Word == "--map") {
      A.Map = true;
    } else if (Word == "--learn") {
      A.Learn = Value();
      if (fs::is_directory(A.Learn)) Usage("--learn names a folder, not a file: " + A.Learn);
    } else if (Word == "-h" || Word == "--help") {
      Usage("");
    } else {
      Usage("unknown argument " + Word);
    }
  }
  for (const std::string &Line : A.Runs)
    if (Line.find_first_of("\r\n") != std::string::npos) Usage("an option string must not hold a line break");
  for (const std::string &Line : A.Settings)
    if (Line.find_first_of("\r\n") != std::string::npos) Usage("a setting must not hold a line break");
  if (!Extra.empty()) {
    std::string Joined;
    for (const std::string &E : Extra) Joined += (Joined.empty() ? "" : " ") + E;
    A.Runs.push_back(Joined);
  }
  for (const std::string &Line : A.Runs)
    if (!quelmar::IsUtf8(Line)) Refuse("an option string must be UTF-8 text");
  for (const std::string &Line : A.Settings)
    if (!quelmar::IsUtf8(Line)) Refuse("--setting must be UTF-8 text");
  if (A.Runs.empty()) A.Runs.push_back(kDefaultRun);
  // The board's settings go first, as the virtual machine runner writes them.
  std::vector<std::string> Board;
  if (A.Map) Board.push_back(std::string("map=") + kMapFile);
  if (!A.Learn.empty()) Board.push_back(std::string("learn=") + kLearnFile);
  A.Settings.insert(A.Settings.begin(), Board.begin(), Board.end());
  if (A.Out.empty()) A.Out = std::string(QUELMAR_BUILD_DIR) + "/sim/" + A.Arch;
  std::error_code Ignored;
  if (fs::exists(A.Out, Ignored) && !fs::is_directory(A.Out, Ignored))
    Refuse("--out " + A.Out + " is not a folder");
  return A;
}

std::string ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// The host's configuration file: mode, variables, the further settings and one run line
// per option string.
std::string HostConfiguration(const sim::MachineDescription &M, const std::vector<std::string> &Settings,
                              const std::vector<std::string> &Runs) {
  std::string Text = "# Written by ./quelmar sim for this run.\r\n";
  Text += std::string("mode=") + (M.Mode == sim::HostMode::Host ? "host" : "standalone") + "\r\n";
  for (const sim::MachineVariable &V : M.Variables) {
    std::string Name = sim::ToUtf8(V.Name);
    if (Name != "DIAG_DEBUG" && Name != "DEBUGLOGPATH")
      throw std::runtime_error("unknown variable " + Name + " (DIAG_DEBUG or DEBUGLOGPATH)");
    if (V.Value.find_first_of(u"\r\n") != std::u16string::npos || V.Value.find(u'\0') != std::u16string::npos)
      throw std::runtime_error("\"" + Name + "\" in \"variables\" must not hold a line break or NUL");
    Text += Name + "=" + sim::ToUtf8(V.Value) + "\r\n";
  }
  for (const std::string &Setting : Settings) {
    if (Setting.find_first_of("\r\n") != std::string::npos)
      throw std::runtime_error("a setting must not hold a line break");
    Text += Setting + "\r\n";
  }
  for (const std::string &Run : Runs) {
    if (Run.find_first_of("\r\n") != std::string::npos)
      throw std::runtime_error("an option string must not hold a line break");
    Text += "run=" + Run + "\r\n";
  }
  return Text;
}

// A machine file's volume path: relative ones live in \EFI\BOOT\.
std::string VolumePath(const std::string &Name) {
  std::string Path;
  for (const std::string &Part : quelmar::CheckVolumeName(Name, "volume path")) Path += "\\" + Part;
  return Path;
}

// The bytes of a device path, its end node included.
std::vector<uint8_t> PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(Path);
  size_t Size = 0;
  for (;;) {
    size_t Length = Bytes[Size + 2] | (Bytes[Size + 3] << 8);
    bool End = Bytes[Size] == END_DEVICE_PATH_TYPE && Bytes[Size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    if (Length < 4) break;
    Size += Length;
    if (End) break;
  }
  return std::vector<uint8_t>(Bytes, Bytes + Size);
}

// Everything written on the console and the standard-error device, in order, as the
// serial console of the virtual machine shows it: line ends as "\n", "?" for every
// character beyond ASCII.
class Transcript {
 public:
  void Add(const CHAR16 *Text) {
    std::u16string Piece;
    for (; *Text != 0; Text++) {
      CHAR16 c = *Text;
      if (PendingCr && c != u'\r') {
        PendingCr = false;
        Piece.push_back(u'\n');
        if (c == u'\n') continue;
      }
      if (c == u'\r')
        PendingCr = true;
      else if (c == u'\n' || c == u'\t' || (c >= 0x20 && c < 0x80))
        Piece.push_back(c);
      else if (c >= 0x80)
        Piece.push_back(u'?');  // the firmware's serial terminal shows ASCII only
    }
    Text_ += sim::ToUtf8(Piece);
  }
  void Finish() {
    if (PendingCr) Text_ += "\n";
    PendingCr = false;
  }
  const std::string &Text() const { return Text_; }
  // The text not yet printed.
  std::string Unprinted() {
    std::string New = Text_.substr(Printed);
    Printed = Text_.size();
    return New;
  }

 private:
  std::string Text_;
  size_t Printed = 0;
  bool PendingCr = false;
};

// Taps a text output device: every OutputString goes to the transcript and on to the
// firmware's own device.
struct OutputTap {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;  // first member: This points here
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Inner;
};

Transcript *TheTranscript = nullptr;

EFI_STATUS EFIAPI TapOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  OutputTap *Tap = reinterpret_cast<OutputTap *>(This);
  if (String != nullptr && TheTranscript != nullptr) TheTranscript->Add(String);
  return Tap->Inner->OutputString(Tap->Inner, String);
}

#define QUELMAR_TAP_FORWARD(Slot, Params, Args)           \
  EFI_STATUS EFIAPI Tap##Slot Params {                    \
    OutputTap *Tap = reinterpret_cast<OutputTap *>(This); \
    return Tap->Inner->Slot Args;                         \
  }
QUELMAR_TAP_FORWARD(Reset, (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL * This, BOOLEAN V), (Tap->Inner, V))
QUELMAR_TAP_FORWARD(TestString, (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL * This, const CHAR16 *S), (Tap->Inner, S))
QUELMAR_TAP_FORWARD(QueryMode, (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL * This, UINTN M, UINTN *C, UINTN *R),
                    (Tap->Inner, M, C, R))
QUELMAR_TAP_FORWARD(SetMode, (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL * This, UINTN M), (Tap->Inner, M))
QUELMAR_TAP_FORWARD(SetAttribute, (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL * This, UINTN A), (Tap->Inner, A))
QUELMAR_TAP_FORWARD(ClearScreen, (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL * This), (Tap->Inner))
QUELMAR_TAP_FORWARD(SetCursorPosition, (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL * This, UINTN C, UINTN R),
                    (Tap->Inner, C, R))
QUELMAR_TAP_FORWARD(EnableCursor, (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL * This, BOOLEAN V), (Tap->Inner, V))
#undef QUELMAR_TAP_FORWARD

void InstallTap(OutputTap &Tap, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL **Slot) {
  if (*Slot == nullptr) return;
  Tap.Inner = *Slot;
  Tap.Protocol = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL{
      TapReset,        TapOutputString, TapTestString,        TapQueryMode,    TapSetMode,
      TapSetAttribute, TapClearScreen,  TapSetCursorPosition, TapEnableCursor, Tap.Inner->Mode};
  *Slot = &Tap.Protocol;
}

void RemoveTap(OutputTap &Tap, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL **Slot) {
  if (*Slot == &Tap.Protocol) *Slot = Tap.Inner;
}

// The run: firmware, machine, operator and transcript, and what happens at the end.
class Run {
 public:
  explicit Run(Arguments Args) : A(std::move(Args)) {}

  int Go();

 private:
  void Tick();
  void Act(const quelmar::Operator::Due &D);
  void Print();
  // Writes the transcript and the volume's files to the output folder, and the JUnit
  // XML when asked (Unfinished: why runs without a result never ended).
  void Save(const std::string &Unfinished = "");
  void CopyLearnedBack(sim::Volume &Vol, const std::optional<std::string> &Before);
  [[noreturn]] void TimeUp();

  Arguments A;
  Transcript Log;
  std::unique_ptr<quelmar::Operator> Op;
  std::unique_ptr<sim::Firmware> Fw;  // first: outlives the machine
  std::unique_ptr<sim::TestMachine> M;
  std::string VolumeDir;
  OutputTap ConOutTap{}, StdErrTap{};
  uint64_t LimitMicroseconds = 0;
  std::function<void()> Periodic;  // the operator's look every kTickMicroseconds
};

void Run::Print() {
  std::string New = Log.Unprinted();
  if (!New.empty()) {
    std::fwrite(New.data(), 1, New.size(), stdout);
    std::fflush(stdout);
  }
}

void Run::Act(const quelmar::Operator::Due &D) {
  if (D.Step != nullptr)
    std::cerr << "sim: script line " << D.Step->Line << ": " << D.Step->Describe() << std::endl;
  const quelmar::OperatorAction &Action = D.Action;
  try {
    switch (Action.What) {
      case quelmar::OperatorAction::Press:
        if (Action.Key == "enter")
          Fw->QueueEnter();
        else if (Action.Key == "f8")
          Fw->QueueKey(SCAN_F8, 0);
        else
          Fw->QueueKey(SCAN_ESC, 0);
        break;
      case quelmar::OperatorAction::Plug:
        M->Plug(nlohmann::json{
            {"type", Action.Type}, {"id", Action.Id}, {"bus", Action.Bus}, {"port", Action.Port}});
        break;
      case quelmar::OperatorAction::Unplug:
        M->Unplug(Action.Id);
        break;
    }
  } catch (const std::exception &Error) {
    // As QEMU refuses a device_add or device_del: the run goes on.
    std::cerr << "sim: the machine refused " << (D.Step ? D.Step->Describe() : "a key") << ": "
              << Error.what() << std::endl;
  }
}

void Run::Tick() {
  Print();
  for (const quelmar::Operator::Due &D : Op->Actions(Log.Text())) Act(D);
  if (Fw->NowMicroseconds() > LimitMicroseconds) TimeUp();
}

void Run::TimeUp() {
  Log.Finish();
  Print();
  std::cout << std::flush;
  std::string Waiting;
  if (const quelmar::OperatorStep *Step = Op->WaitingFor())
    Waiting = "; the script was waiting at line " + std::to_string(Step->Line) + ": " + Step->Describe();
  std::ostringstream Problem;
  Problem << "the machine did not finish within " << A.Timeout << " seconds" << Waiting;
  Save(Problem.str());
  std::cerr << "sim: " << Problem.str() << std::endl;
  // The run stops here, in the middle of the module's code: nothing is unwound.
  std::error_code Ignored;
  fs::remove_all(VolumeDir, Ignored);
  std::_Exit(quelmar::kExitRunnerFault);
}

void Run::Save(const std::string &Unfinished) {
  if (!A.Junit.empty()) {
    std::ofstream Out(A.Junit, std::ios::binary);
    Out << quelmar::VerdictJUnit(quelmar::ReadVerdict(Log.Text()), "quelmar sim " + A.Arch, Unfinished);
    if (!Out) std::cerr << "sim: cannot write " << A.Junit << std::endl;
  }
  // Nothing here throws: Save also runs when the time is up in the middle of the module.
  std::error_code Failed;
  fs::create_directories(A.Out, Failed);
  std::ofstream(A.Out + "/transcript.txt", std::ios::binary) << Log.Text();
  fs::path Target = fs::path(A.Out) / "volume";
  fs::remove_all(Target, Failed);
  fs::create_directories(Target, Failed);
  if (!Failed)
    fs::copy(VolumeDir, Target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, Failed);
  if (Failed)
    std::cerr << "sim: cannot copy the volume's files to " << Target.string() << ": " << Failed.message()
              << std::endl;
  std::cerr << "sim: transcript in " << A.Out << "/transcript.txt, volume files in " << Target.string()
            << std::endl;
}

// The learned file back from the volume to the --learn file, when the host changed it.
void Run::CopyLearnedBack(sim::Volume &Vol, const std::optional<std::string> &Before) {
  std::optional<std::string> After = Vol.ReadHostFile(std::string("\\EFI\\BOOT\\") + kLearnFile);
  if (!After || After == Before) {
    std::cerr << "sim: " << A.Learn << " not changed" << std::endl;
    return;
  }
  std::ofstream Out(A.Learn, std::ios::binary);
  Out << *After;
  if (!Out) throw std::runtime_error("cannot write " + A.Learn);
  std::cerr << "sim: the learned port list is in " << A.Learn << std::endl;
}

int Run::Go() {
  std::vector<quelmar::OperatorStep> Steps;
  if (!A.Script.empty()) {
    try {
      Steps = quelmar::ParseOperatorScript(ReadFile(A.Script));
    } catch (const std::invalid_argument &Error) {
      throw std::runtime_error("script " + A.Script + ": " + Error.what());
    }
  }

  // The host sets the variables and the runner places the files, as in the virtual
  // machine; the machine model brings SMBIOS, the USB topology and the volume.
  {
    std::ifstream In(A.MachineFile, std::ios::binary);
    std::ostringstream Text;
    if (In) Text << In.rdbuf();
    if (quelmar::JsonDepth(Text.str()) > quelmar::kMachineFileDepth)
      throw std::runtime_error("cannot read machine file " + A.MachineFile +
                               ": its JSON is nested deeper than " +
                               std::to_string(quelmar::kMachineFileDepth));
  }
  sim::MachineDescription Desc = sim::TestMachine::Load(A.MachineFile).Description();
  std::string Configuration;
  try {
    quelmar::CheckMachineLimits(Desc);
    for (const auto &File : Desc.Files) quelmar::CheckVolumeName(File.first, "the volume path of \"files\"");
    Configuration = HostConfiguration(Desc, A.Settings, A.Runs);
  } catch (const std::exception &Error) {
    throw std::runtime_error("machine file " + A.MachineFile + ": " + Error.what());
  }
  for (const quelmar::OperatorStep &Step : Steps) {
    try {
      quelmar::CheckOperatorStep(Desc, Step);
    } catch (const std::invalid_argument &Error) {
      throw std::runtime_error("script " + A.Script + " line " + std::to_string(Step.Line) + ": " +
                               Error.what());
    }
  }
  // An unplug the emulator would not survive is refused as it refuses it.
  std::vector<sim::MachineAction> Actions;
  std::vector<size_t> Lines;
  for (const auto &Step : Steps) {
    if (Step.Action.What == quelmar::OperatorAction::Press) continue;
    sim::MachineAction Action;
    Action.Plug = Step.Action.What == quelmar::OperatorAction::Plug;
    Action.Device.Type = Step.Action.Type;
    Action.Device.Id = Step.Action.Id;
    Action.Device.Port = Step.Action.Port;
    Action.Device.Bus = Step.Action.Bus;
    Actions.push_back(Action);
    Lines.push_back(Step.Line);
  }
  size_t Refused = 0;
  const std::string Unfollowable = sim::UnplugRefusal(Desc, Actions, &Refused);
  if (!Unfollowable.empty())
    throw std::runtime_error("script " + A.Script + " line " + std::to_string(Lines[Refused]) + ": " +
                             Unfollowable);
  Op = std::make_unique<quelmar::Operator>(std::move(Steps));
  for (const std::string &Warning :
       quelmar::HiddenPromptWarnings(A.Runs, A.Settings, Desc.Mode == sim::HostMode::Standalone))
    std::cerr << "sim: " << Warning << std::endl;
  std::vector<std::pair<std::string, std::string>> Files = Desc.Files;
  // The --file files last, so that they take the place of a machine file's.
  Files.insert(Files.end(), A.Files.begin(), A.Files.end());
  Desc.Variables.clear();
  Desc.Files.clear();

  // Made before the boot: the transcript is saved there also when the time runs out in
  // the middle of the module's code, where nothing may throw.
  std::error_code Made;
  fs::create_directories(A.Out, Made);
  if (Made) throw std::runtime_error("cannot make the output folder " + A.Out + ": " + Made.message());

  char Template[] = "/tmp/quelmar-sim-XXXXXX";
  if (mkdtemp(Template) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  VolumeDir = Template;
  struct Cleanup {
    std::string Dir;
    ~Cleanup() {
      std::error_code Ignored;
      fs::remove_all(Dir, Ignored);
    }
  } RemoveVolume{VolumeDir};

  Fw = std::make_unique<sim::Firmware>();
  Fw->AddUnicodeCollation();
  Fw->AddDevicePathToText();
  M = std::make_unique<sim::TestMachine>(Desc);
  M->Apply(*Fw, VolumeDir);
  sim::Volume &Vol = M->GetVolume();

  // The name each architecture's firmware looks for as the boot file.
  const std::string BootName = A.Arch == "ia32"  ? "BOOTIA32.EFI"
                               : A.Arch == "x64" ? "BOOTX64.EFI"
                                                 : "BOOTAA64.EFI";
  const std::string Images = std::string(QUELMAR_BUILD_DIR) + "/" + A.Arch;
  // The images themselves, for a volume like the virtual machine's (the simulated
  // firmware runs the shared objects registered below).
  if (fs::exists(Images + "/QuelmarHost.efi"))
    Vol.WriteHostFile("\\EFI\\BOOT\\" + BootName, ReadFile(Images + "/QuelmarHost.efi"));
  if (fs::exists(Images + "/Quelmar.efi"))
    Vol.WriteHostFile("\\EFI\\BOOT\\Quelmar.efi", ReadFile(Images + "/Quelmar.efi"));
  const std::string Messages = QUELMAR_SOURCE_DIR "/messages/quelmar.msg.xml";
  if (fs::exists(Messages)) Vol.WriteHostFile("\\EFI\\BOOT\\quelmar.msg.xml", ReadFile(Messages));
  Vol.WriteHostFile("\\EFI\\BOOT\\quelmar-host.cfg", Configuration);
  for (const auto &File : Files) {
    if (!fs::is_regular_file(File.second))
      throw std::runtime_error("machine file names " + File.second + ", which does not exist");
    Vol.WriteHostFile(VolumePath(File.first), ReadFile(File.second));
  }
  std::optional<std::string> LearnBefore;
  if (!A.Learn.empty() && fs::exists(A.Learn)) {
    LearnBefore = ReadFile(A.Learn);
    Vol.WriteHostFile(std::string("\\EFI\\BOOT\\") + kLearnFile, *LearnBefore);
  }

  Fw->RegisterImage(u"Quelmar.efi", QUELMAR_MODULE_PATH);
  Fw->RegisterImage(sim::FromUtf8(BootName), QUELMAR_HOST_PATH, "QuelmarHostEntryPoint", true);

  TheTranscript = &Log;
  InstallTap(ConOutTap, &Fw->SystemTable()->ConOut);
  InstallTap(StdErrTap, &Fw->SystemTable()->StdErr);

  LimitMicroseconds = static_cast<uint64_t>(A.Timeout * 1e6);
  Fw->SetIdlePollLimit(LimitMicroseconds / 1000 + 1000);
  Fw->OnKeyPoll([this] { Tick(); });
  // The operator also acts while nobody polls for a key (a test waiting for a device).
  Periodic = [this] {
    Tick();
    Fw->At(Fw->NowMicroseconds() + kTickMicroseconds, Periodic);
  };
  Fw->At(kTickMicroseconds, Periodic);

  // A safety net in real time for a run that neither polls nor waits, and so never
  // moves simulated time on.
  std::atomic<bool> Done{false};
  std::thread Watchdog([this, &Done] {
    auto Deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(A.Timeout + kGraceSeconds);
    while (!Done && std::chrono::steady_clock::now() < Deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!Done) {
      std::cerr << "sim: the machine did not finish within " << A.Timeout << " seconds (real time)"
                << std::endl;
      std::_Exit(quelmar::kExitRunnerFault);
    }
  });

  // The boot manager's part: load the boot file from the volume and start it.
  std::vector<uint8_t> Path = sim::DevicePathBuilder(PathBytes(Vol.DevicePath()))
                                  .File(u"\\EFI\\BOOT\\" + sim::FromUtf8(BootName))
                                  .Build();
  EFI_BOOT_SERVICES *Bs = Fw->BootServices();
  EFI_HANDLE Boot = nullptr;
  EFI_STATUS Loaded = Bs->LoadImage(TRUE, nullptr, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                    nullptr, 0, &Boot);
  // The host's own status tells the worst result of its runs.
  EFI_STATUS Status = EFI_ERROR(Loaded) ? Loaded : Bs->StartImage(Boot, nullptr, nullptr);
  Done = true;
  Watchdog.join();
  RemoveTap(ConOutTap, &Fw->SystemTable()->ConOut);
  RemoveTap(StdErrTap, &Fw->SystemTable()->StdErr);

  Log.Finish();
  Tick();
  Print();

  // What went wrong with the run itself, if anything; then the verdict of its runs.
  std::string Problem;
  for (const std::string &Error : Fw->Errors()) {
    std::cerr << "sim: firmware error: " << Error << std::endl;
    Problem = "the firmware saw misuse";
  }
  sim::PoolStats Pool = Fw->Pool();
  if (Pool.LiveAllocations > 0)
    std::cerr << "sim: " << Pool.LiveAllocations << " pool allocations (" << Pool.LiveBytes
              << " bytes) were not freed" << std::endl;
  const quelmar::TranscriptVerdict Verdict = quelmar::ReadVerdict(Log.Text());
  const int Code = quelmar::VerdictExitCode(Verdict);
  static const EFI_STATUS Statuses[] = {EFI_SUCCESS, EFI_SUCCESS,   EFI_SUCCESS,       EFI_DEVICE_ERROR,
                                        EFI_ABORTED, EFI_NOT_READY, EFI_PROTOCOL_ERROR};
  std::ostringstream Why;
  if (EFI_ERROR(Loaded)) {
    Why << "the boot file did not load (status 0x" << std::hex << Loaded << ")";
  } else if (Log.Text().find("HOST done") == std::string::npos) {
    Why << "the machine stopped before the host finished";
  } else if (!Fw->ShutdownRequested()) {
    Why << "the host did not power the machine off";
  } else if (const quelmar::OperatorStep *Step = Op->WaitingFor()) {
    Why << "the machine finished before script line " << Step->Line << ": " << Step->Describe();
  } else if (Status != Statuses[Code]) {
    Why << "the host returned status 0x" << std::hex << Status << ", its runs call for 0x" << Statuses[Code];
  }
  if (!Why.str().empty()) Problem = Why.str();
  Save(Problem);
  if (!A.Learn.empty()) CopyLearnedBack(Vol, LearnBefore);
  if (!Problem.empty()) {
    if (!Why.str().empty()) std::cerr << "sim: " << Problem << std::endl;
    return quelmar::kExitRunnerFault;
  }
  return Code;
}

}  // namespace

int main(int argc, char **argv) {
  Arguments Args = ParseArguments(argc, argv);
  try {
    Run R(Args);
    return R.Go();
  } catch (const std::exception &Error) {
    std::cerr << "sim: " << Error.what() << std::endl;
    return quelmar::kExitRunnerFault;
  }
}
