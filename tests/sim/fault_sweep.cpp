// The fault sweep machinery: machines for scenarios, the clean pass that counts calls and
// their places, the faulted passes and the checks every run must pass.
#include "tests/sim/fault_sweep.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace fault_sweep {

namespace {

constexpr EFI_GUID kAnyVendor = {
    0x3C1D8E2A, 0x11B0, 0x4C5E, {0x9A, 0x61, 0x0D, 0x27, 0x4F, 0x88, 0xB3, 0x05}};
constexpr const char *kLogPath = "\\EFI\\Tools\\Debug.log";
constexpr UINT32 kUntouched = 0xDEADBEEF;           // what an out value holds before the call
constexpr UINT32 kInvalidParameter32 = 0x80000002;  // the error code of refused options

// ---- The host: records what the module hands it ----
Rig *ActiveRig = nullptr;

std::u16string Decimal(uint64_t Value) {
  std::u16string Text;
  for (char C : std::to_string(Value)) Text += static_cast<char16_t>(C);
  return Text;
}

// Each slot can be made to fail through the firmware's fault table; a failed slot
// records nothing and shows the operator nothing.
bool HostFails(sim::Call Kind, EFI_STATUS *Status) {
  return ActiveRig->Fw.ShouldFail(Kind, Status);
}

EFI_STATUS EFIAPI HostProgress(UINT32 Percent, UINT32 Seconds, UINT32 *Interrupt) {
  EFI_STATUS Status;
  if (HostFails(sim::Call::HostReportProgress, &Status)) return Status;
  ActiveRig->HostTexts.push_back(u"<progress " + Decimal(Percent) + u" " + Decimal(Seconds) + u">");
  if (Interrupt != nullptr) *Interrupt = DIAG_RESULT_IN_PROGRESS;  // the operator pressed nothing
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI HostOutput(CHAR16 *Text) {
  EFI_STATUS Status;
  if (HostFails(sim::Call::HostOutputText, &Status)) return Status;
  ActiveRig->HostTexts.push_back(Text);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI HostMessage(UINT32 Number, CHAR16 *File) {
  EFI_STATUS Status;
  if (HostFails(sim::Call::HostDisplayMessage, &Status)) return Status;
  ActiveRig->HostTexts.push_back(u"<message " + Decimal(Number) + u" " + File + u">");
  OperatorPrompt P;
  P.Number = Number;
  ActiveRig->Meet(P);
  return EFI_SUCCESS;
}
KEL_MANAGER_PROTOCOL RecordingHost = {HostProgress, nullptr, HostOutput, nullptr, HostMessage};

std::string ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Out;
  Out << In.rdbuf();
  return Out.str();
}

// The shipped messages by their text, for an operator who reads the console.
const std::map<std::u16string, UINT32> &MessagesByText() {
  static const std::map<std::u16string, UINT32> Messages = [] {
    std::map<std::u16string, UINT32> Found;
    const std::string File = ReadFile(QUELMAR_SOURCE_DIR "/messages/quelmar.msg.xml");
    const std::string Open = "<Message ID=\"";
    for (size_t At = File.find(Open); At != std::string::npos; At = File.find(Open, At + 1)) {
      const size_t Quote = File.find('"', At + Open.size());
      const size_t TextStart = File.find('>', Quote) + 1;
      const size_t TextEnd = File.find('<', TextStart);
      Found[sim::FromUtf8(File.substr(TextStart, TextEnd - TextStart))] =
          static_cast<UINT32>(std::stoul(File.substr(At + Open.size(), Quote - At - Open.size())));
    }
    return Found;
  }();
  return Messages;
}

std::string Printable(const std::u16string &Text) {
  std::string Out = sim::ToUtf8(Text);
  if (Out.size() > 200) Out = Out.substr(0, 200) + "...";
  return Out;
}

// ---- What a crash or an abort should say: the run that was going on ----
char CurrentRun[256] = "";

void SayCurrentRun() {
  if (CurrentRun[0] == 0) return;
  const char Prefix[] = "\nfault sweep: the run going on was ";
  ssize_t Ignored = write(2, Prefix, sizeof Prefix - 1);
  Ignored = write(2, CurrentRun, strlen(CurrentRun));
  Ignored = write(2, "\n", 1);
  (void)Ignored;
}

void OnAbort(int) {
  SayCurrentRun();
  signal(SIGABRT, SIG_DFL);
  raise(SIGABRT);
}

void InstallCrashNotes() {
  static bool Installed = false;
  if (Installed) return;
  Installed = true;
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(SayCurrentRun);
#endif
  signal(SIGABRT, OnAbort);
}

// ---- Places: where in the module a call comes from ----
struct Range {
  uintptr_t Start = 0, End = 0;
};

Range SymbolRange(const sim::Module &Mod, const char *Name) {
  void *Address = Mod.Symbol(Name);
  Dl_info Info;
  void *Entry = nullptr;
  if (Address == nullptr || dladdr1(Address, &Info, &Entry, RTLD_DL_SYMENT) == 0 || Entry == nullptr) {
    return {};
  }
  uintptr_t Start = reinterpret_cast<uintptr_t>(Address) - reinterpret_cast<uintptr_t>(Info.dli_fbase);
  return {Start, Start + static_cast<const ElfW(Sym) *>(Entry)->st_size};
}

uintptr_t ModuleBase(const sim::Module &Mod) {
  Dl_info Info;
  void *Entry = Mod.Symbol("KelTestModuleEntryPoint");
  if (Entry == nullptr || dladdr(Entry, &Info) == 0) return 0;
  return reinterpret_cast<uintptr_t>(Info.dli_fbase);
}

// The module routines on the way to a call, innermost first, by their nearest exported
// names (a routine of an unnamed namespace shows as the exported one before it).
std::string PlaceText(const Place &Where, uintptr_t Base) {
  std::string Text;
  for (uintptr_t Offset : Where) {
    Dl_info Info;
    std::string Name = "?";
    if (dladdr(reinterpret_cast<void *>(Base + Offset), &Info) != 0 && Info.dli_sname != nullptr) {
      int Status = 0;
      char *Plain = abi::__cxa_demangle(Info.dli_sname, nullptr, nullptr, &Status);
      Name = Status == 0 && Plain ? Plain : Info.dli_sname;
      free(Plain);
      Name = Name.substr(0, Name.find('('));
    }
    Text += (Text.empty() ? "" : " < ") + Name;
  }
  return Text;
}

Place CurrentPlace(uintptr_t Base) {
  void *Frames[64];
  int Count = backtrace(Frames, 64);
  Place Where;
  for (int K = 0; K < Count; K++) {
    Dl_info Info;
    if (dladdr(Frames[K], &Info) != 0 && reinterpret_cast<uintptr_t>(Info.dli_fbase) == Base) {
      Where.push_back(reinterpret_cast<uintptr_t>(Frames[K]) - Base);
    }
  }
  return Where;
}

// The routines whose calls serve the operator and the log, not a test's verdict.
constexpr const char *kNotNeeded[] = {"_Z13DebugLogWritePKDs", "_Z11ShowMessagejPKDs",
                                      "_Z14UpdateProgressjjPj", "_Z12WaitForEnterv"};

// ---- One run ----
enum class Phase { Start, Drive, Unload };

const char *PhaseName(Phase P) {
  switch (P) {
    case Phase::Start:
      return "start-up";
    case Phase::Drive:
      return "the host's calls";
    case Phase::Unload:
      return "unload";
  }
  return "?";
}

struct RunTrace {
  EFI_STATUS Start = EFI_NOT_STARTED;
  bool InstalledAfterStart = false;
  bool UnloadHook = false;
  std::vector<Step> Steps;
  std::optional<EFI_STATUS> Unload, SecondUnload;
  std::string Log;
  std::vector<std::u16string> HostTexts;
  size_t Calls[kCallKinds] = {};
  // Clean run only: (kind, moment, place) -> every n made there, in order, where the
  // moment is start-up (0), a step of the host's calls (1, 2, ...) or unload.
  std::map<std::tuple<size_t, size_t, Place>, std::vector<size_t>> CallsAt;

  // The first call each planned fault hit, in the order they hit.
  struct Firing {
    size_t Plan = 0;  // index into the run's plans
    Phase In = Phase::Start;
    size_t Step = 0;  // during Drive: the step the fault hit
    bool InNeedless = false;
    std::string At;  // the module routines on the way to the faulted call
  };
  std::vector<Firing> Fired;
  std::set<size_t> LaterSteps;  // steps a persistent fault hit again after its first call
  bool LaterUnload = false;     // and whether it hit unload
  std::string LogAtFault;       // at the first fault
  std::vector<std::u16string> HostAtFault;

  sim::PoolStats PoolAfter;
  std::vector<sim::OpenRecord> OpenAfter;
  std::vector<std::string> Errors;
  size_t OpenFiles = 0;
  bool InstalledAfter = false;
  std::map<std::string, std::string> Files;  // on the volume at the end, with their contents
};

std::map<std::string, std::string> FilesUnder(const std::string &Directory) {
  std::map<std::string, std::string> Files;
  std::error_code Error;
  for (auto It = std::filesystem::recursive_directory_iterator(Directory, Error);
       !Error && It != std::filesystem::recursive_directory_iterator(); It.increment(Error)) {
    if (It->is_regular_file())
      Files[std::filesystem::relative(It->path(), Directory).string()] = ReadFile(It->path().string());
  }
  return Files;
}

RunTrace RunOnce(const Scenario &S, const std::vector<FaultPlan> &Plans, bool RecordPlaces) {
  RunTrace T;
  Rig R(S.Machine);
  if (!R.Mod->IsLoaded()) {
    ADD_FAILURE() << R.Mod->LoadError();
    return T;
  }
  const uintptr_t Base = ModuleBase(*R.Mod);
  std::vector<Range> Needless;
  for (const char *Name : kNotNeeded) Needless.push_back(SymbolRange(*R.Mod, Name));

  size_t Before[kCallKinds];
  for (size_t K = 0; K < kCallKinds; K++) Before[K] = R.Fw.CallCount(static_cast<sim::Call>(K));
  Phase Now = Phase::Start;
  R.Fw.OnCall([&](sim::Call Kind, bool Failing) {
    if (!RecordPlaces && !Failing) return;
    const size_t K = static_cast<size_t>(Kind);
    Place Where = CurrentPlace(Base);
    if (RecordPlaces) {
      // The log, the prompts and progress reports keep no state of their caller's: a
      // call inside them is one place wherever they were called from.
      Place Key = Where;
      auto Inside = [&](uintptr_t Frame) {
        return std::any_of(Needless.begin(), Needless.end(),
                           [&](const Range &N) { return Frame > N.Start && Frame <= N.End; });
      };
      auto Cut = std::find_if(Key.begin(), Key.end(), Inside);
      if (Cut != Key.end()) Key.erase(Cut + 1, Key.end());
      const size_t Moment = Now == Phase::Start ? 0 : Now == Phase::Drive ? R.Steps.size() : SIZE_MAX;
      T.CallsAt[std::make_tuple(K, Moment, Key)].push_back(R.Fw.CallCount(Kind) - Before[K]);
    }
    if (!Failing) return;
    // Each run plans at most one fault per kind.
    size_t Index = 0;
    while (Index < Plans.size() && Plans[Index].Kind != Kind) Index++;
    if (Index == Plans.size()) return;
    const size_t StepNow = R.Steps.empty() ? 0 : R.Steps.size() - 1;
    if (std::any_of(T.Fired.begin(), T.Fired.end(),
                    [&](const RunTrace::Firing &F) { return F.Plan == Index; })) {
      if (Now == Phase::Drive) T.LaterSteps.insert(StepNow);
      if (Now == Phase::Unload) T.LaterUnload = true;
      return;
    }
    RunTrace::Firing F;
    F.Plan = Index;
    F.In = Now;
    F.Step = StepNow;
    F.At = PlaceText(Where, Base);
    for (uintptr_t Frame : Where)
      for (const Range &N : Needless)
        if (Frame > N.Start && Frame <= N.End) F.InNeedless = true;
    if (T.Fired.empty()) {
      T.LogAtFault = R.Log();
      T.HostAtFault = R.HostTexts;
    }
    T.Fired.push_back(F);
  });
  for (const FaultPlan &P : Plans) R.Fw.AddFault(P.Kind, P.Nth, P.Status, P.Persistent, P.Short);

  T.Start = R.Mod->Start(R.Fw, R.Image);
  T.InstalledAfterStart = R.Installed();
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = R.Fw.LoadedImage(R.Image);
  T.UnloadHook = Loaded != nullptr && Loaded->Unload != nullptr;
  if (T.Start == EFI_SUCCESS) {
    Now = Phase::Drive;
    if (S.Drive) S.Drive(R);
    Now = Phase::Unload;
    T.Unload = R.Mod->Unload(R.Fw, R.Image);
    if (*T.Unload != EFI_SUCCESS) T.SecondUnload = R.Mod->Unload(R.Fw, R.Image);
  }
  R.Fw.OnCall(nullptr);
  R.Fw.ClearFaults();

  for (size_t K = 0; K < kCallKinds; K++) T.Calls[K] = R.Fw.CallCount(static_cast<sim::Call>(K)) - Before[K];
  T.Steps = R.Steps;
  T.Log = R.Log();
  T.HostTexts = R.HostTexts;
  T.PoolAfter = R.Fw.Pool();
  T.OpenAfter = R.Fw.OpenRecords();
  T.Errors = R.Fw.Errors();
  T.OpenFiles = R.Vol->OpenFileCount();
  T.InstalledAfter = R.Installed();
  T.Files = FilesUnder(R.Directory);
  return T;
}

// ---- Checks ----
bool SameAnswer(const Step &A, const Step &B) {
  return A.Status == B.Status && A.Result == B.Result && A.ErrorCode == B.ErrorCode &&
         A.TextGiven == B.TextGiven && A.Text == B.Text;
}

std::string Describe(const Step &S) {
  std::ostringstream Out;
  Out << S.What << ": status 0x" << std::hex << S.Status << ", result " << std::dec << S.Result
      << ", error code 0x" << std::hex << S.ErrorCode << ", text '" << Printable(S.Text) << "', output '"
      << Printable(S.Output) << "'";
  return Out.str();
}

bool StartsWith(const std::u16string &Text, const std::u16string &Prefix) {
  return Text.compare(0, Prefix.size(), Prefix) == 0;
}

// Calls whose failure can only change what is shown: the text or its colour is lost.
bool ShowsOnly(sim::Call Kind) {
  return Kind == sim::Call::OutputString || Kind == sim::Call::SetAttribute ||
         Kind == sim::Call::HostOutputText;
}

// Calls no verdict rests on: a close, a shorter wait, what is shown.
bool NeverNeeded(sim::Call Kind) {
  return ShowsOnly(Kind) || Kind == sim::Call::CloseProtocol || Kind == sim::Call::FileClose ||
         Kind == sim::Call::Stall;
}

// The step a fault hit: what its kind allows it to give back instead of the clean answer.
void CheckFaultedStep(const Scenario &S, const FaultPlan &Plan, const Step &Clean, const Step &F,
                      bool Needed) {
  const std::string Both = "\n  faulted: " + Describe(F) + "\n  clean:   " + Describe(Clean);
  // A host slot that fails has recorded nothing.
  const bool OutputLost = ShowsOnly(Plan.Kind) || Plan.Kind == sim::Call::HostReportProgress ||
                          Plan.Kind == sim::Call::HostDisplayMessage;
  const bool Same = SameAnswer(Clean, F) && (Clean.Output == F.Output || OutputLost);
  switch (F.Kind) {
    case StepKind::Name:
      EXPECT_TRUE(Same) << "the name query changed" << Both;
      break;
    case StepKind::Version:
      // No room for the version text: the caller is told and gets no buffer.
      if (!Same) {
        EXPECT_TRUE(Plan.Kind == sim::Call::AllocatePool && F.Status == EFI_OUT_OF_RESOURCES &&
                    !F.TextGiven && F.Result == Clean.Result)
            << "the version query changed" << Both;
      }
      break;
    case StepKind::RunTime:
      EXPECT_EQ(F.Status, EFI_SUCCESS) << "the run-time query always succeeds" << Both;
      EXPECT_TRUE(F.Result == Clean.Result || F.Result == kUntouched)
          << "the run time is the clean one or untouched" << Both;
      break;
    case StepKind::Prompt:
      if (Plan.Kind == sim::Call::HostDisplayMessage) {
        EXPECT_TRUE(Same || F.Status == Plan.Status) << "the host's failure is the prompt's status" << Both;
      } else if (!Same) {
        EXPECT_TRUE(EFI_ERROR(F.Status)) << "a changed prompt reports an error status" << Both;
        EXPECT_TRUE(StartsWith(F.Output, u"Unable to get Message ")) << "a failed prompt says so" << Both;
      }
      break;
    case StepKind::Progress:
      EXPECT_EQ(F.Status, EFI_SUCCESS) << "progress reports never fail" << Both;
      if (Plan.Kind == sim::Call::HostReportProgress) {
        // The module stores no result of its own when a host takes the report.
        EXPECT_TRUE(F.Result == Clean.Result || F.Result == kUntouched) << Both;
      } else if (F.Result != Clean.Result) {
        EXPECT_EQ(F.Result, DIAG_RESULT_IN_PROGRESS) << "a key that cannot be read is no interrupt" << Both;
        EXPECT_TRUE(StartsWith(F.Output, u"progress ")) << Both;
      } else {
        EXPECT_TRUE(Same) << Both;
      }
      break;
    case StepKind::Run:
      EXPECT_LE(F.Result, DIAG_RESULT_SOFTWARE_ERROR) << "not a result kind" << Both;
      if (F.Status == EFI_INVALID_PARAMETER) {
        EXPECT_EQ(F.Result, DIAG_RESULT_SOFTWARE_ERROR) << Both;
        EXPECT_EQ(F.ErrorCode, kInvalidParameter32) << Both;
      } else if (EFI_ERROR(F.Status)) {
        EXPECT_EQ(F.Result, DIAG_RESULT_FAILED) << "a run that could not start is Failed" << Both;
        EXPECT_EQ(F.ErrorCode, 0u) << Both;
      }
      if (F.Result == DIAG_RESULT_PASSED) {
        EXPECT_EQ(F.ErrorCode, 0u) << "a passed run carries no error code" << Both;
        EXPECT_FALSE(Needed) << "Passed although a service the test needed failed (" << S.Name << ")" << Both;
      }
      break;
  }
}

std::string PlanText(const std::vector<FaultPlan> &Plans) {
  std::string Text;
  for (const FaultPlan &P : Plans) {
    char Line[160];
    snprintf(Line, sizeof Line, "%s%s #%zu %s%s", Text.empty() ? "" : " and ", CallName(P.Kind), P.Nth,
             P.Short ? "short" : StatusName(P.Status), P.Persistent ? " from then on" : "");
    Text += Line;
  }
  return Text;
}

void CheckRun(const Scenario &S, const std::vector<FaultPlan> &Plans, const RunTrace &Clean,
              const RunTrace &F) {
  ASSERT_FALSE(F.Fired.empty()) << "the planned call was never made";
  // A single fault must hit; of a pair the second may find its call no longer made.
  if (Plans.size() == 1) {
    ASSERT_EQ(F.Fired.size(), 1u);
  }
  std::string Where;
  for (const RunTrace::Firing &H : F.Fired)
    Where += std::string(Where.empty() ? "" : "; ") + CallName(Plans[H.Plan].Kind) + " hit " +
             PhaseName(H.In) + ", called from " + H.At;
  SCOPED_TRACE("the fault hit: " + Where);
  const RunTrace::Firing &First = F.Fired.front();
  auto Planned = [&](sim::Call Kind) {
    return std::any_of(Plans.begin(), Plans.end(), [&](const FaultPlan &P) { return P.Kind == Kind; });
  };

  // Nothing left behind, whatever failed.
  EXPECT_EQ(F.PoolAfter.LiveAllocations, 0u) << "pool leaked: " << F.PoolAfter.LiveBytes << " bytes";
  const size_t OpenAllowed = Planned(sim::Call::CloseProtocol) ? 1 : 0;  // the close that failed
  EXPECT_LE(F.OpenAfter.size(), OpenAllowed) << "protocols left open";
  for (const std::string &E : F.Errors) ADD_FAILURE() << "firmware error: " << E;
  EXPECT_EQ(F.OpenFiles, 0u) << "file handles left open";
  EXPECT_FALSE(F.InstalledAfter) << "the protocol is still installed at the end";
  // Files: none the clean run does not write, and each other than the log whole, as
  // in the clean run, or not there at all.
  for (const auto &[Name, Bytes] : F.Files) {
    auto Same = Clean.Files.find(Name);
    if (Same == Clean.Files.end()) {
      ADD_FAILURE() << "the faulted run wrote a file the clean run does not: " << Name;
    } else if (Name != "EFI/Tools/Debug.log") {
      EXPECT_TRUE(Bytes == Same->second) << Name << " differs from the clean run's (" << Bytes.size()
                                         << " bytes, " << Same->second.size() << " clean)";
    }
  }

  // Start-up: success means installed; a failure installs nothing and returns the status
  // of the step that failed (an error of its own for a read or write that came up short).
  EXPECT_EQ(F.Start == EFI_SUCCESS, F.InstalledAfterStart) << "start-up status 0x" << std::hex << F.Start;
  if (F.Start == EFI_SUCCESS) {
    EXPECT_TRUE(F.UnloadHook) << "started without an Unload hook";
  } else {
    EXPECT_EQ(First.In, Phase::Start) << "start-up failed from a later fault";
    EXPECT_TRUE(EFI_ERROR(F.Start)) << "start-up failed with a status that is no error";
    bool Known = false;
    for (const RunTrace::Firing &H : F.Fired)
      if (H.In == Phase::Start) Known = Known || Plans[H.Plan].Short || F.Start == Plans[H.Plan].Status;
    EXPECT_TRUE(Known) << "start-up ends with the failing step's status, not 0x" << std::hex << F.Start;
    EXPECT_TRUE(F.Steps.empty());
  }

  // Every record written before the fault is still there, as in the clean run.
  EXPECT_EQ(F.Log.compare(0, F.LogAtFault.size(), F.LogAtFault), 0)
      << "log records before the fault were lost";
  EXPECT_EQ(Clean.Log.compare(0, F.LogAtFault.size(), F.LogAtFault), 0)
      << "the run went otherwise before the fault";
  EXPECT_TRUE(
      std::equal(F.HostAtFault.begin(), F.HostAtFault.end(), F.HostTexts.begin(), F.HostTexts.end()) ||
      (F.HostTexts.size() >= F.HostAtFault.size() &&
       std::equal(F.HostAtFault.begin(), F.HostAtFault.end(), F.HostTexts.begin())))
      << "host texts before the fault were lost";

  if (F.Start != EFI_SUCCESS) return;

  // The host's calls: before the fault as clean, a faulted one as its kind allows, the
  // later ones as clean again (a fault leaves no lasting damage), unless a call keeps
  // failing into them.
  ASSERT_EQ(F.Steps.size(), Clean.Steps.size());
  const bool StartHit = std::any_of(F.Fired.begin(), F.Fired.end(),
                                    [](const RunTrace::Firing &H) { return H.In == Phase::Start; });
  for (size_t K = 0; K < F.Steps.size(); K++) {
    const Step &C = Clean.Steps[K], &G = F.Steps[K];
    SCOPED_TRACE("step " + std::to_string(K) + ": " + G.What);
    const RunTrace::Firing *Hit = nullptr;
    bool Needed = false;
    for (const RunTrace::Firing &H : F.Fired) {
      if (H.In != Phase::Drive || H.Step != K) continue;
      const FaultPlan &P = Plans[H.Plan];
      if (Hit == nullptr) Hit = &H;
      Needed = Needed || (!H.InNeedless && !NeverNeeded(P.Kind) && !AsksForMore(P.Kind, P.Status) &&
                          !SaysAbsent(P.Kind, P.Status) && (!S.Needed || S.Needed(P.Kind, G, H.At)));
    }
    if (Hit != nullptr) {
      CheckFaultedStep(S, Plans[Hit->Plan], C, G, Needed);
    } else if (StartHit || F.LaterSteps.count(K) != 0) {
      // A start-up fault the module went past (the debug switch unread, no volume) may
      // change what it shows, and what it answers only as a fault in the call would; so
      // may a call that keeps failing.
      if (!SameAnswer(C, G)) CheckFaultedStep(S, Plans[First.Plan], C, G, false);
    } else {
      // What the module shows may follow state a failed call left as it was (a
      // general switch that was not served leaves the console on).
      EXPECT_TRUE(SameAnswer(C, G)) << "\n  faulted: " << Describe(G) << "\n  clean:   " << Describe(C);
    }
  }

  // Unload: only a failed uninstall may refuse, and the next unload then succeeds.
  ASSERT_TRUE(F.Unload.has_value());
  const bool UninstallFailed = std::any_of(F.Fired.begin(), F.Fired.end(), [&](const RunTrace::Firing &H) {
    return H.In == Phase::Unload && Plans[H.Plan].Kind == sim::Call::UninstallMultipleProtocolInterfaces;
  });
  if (UninstallFailed) {
    EXPECT_TRUE(EFI_ERROR(*F.Unload));
    EXPECT_EQ(F.SecondUnload.value_or(EFI_NOT_STARTED), EFI_SUCCESS);
  } else {
    EXPECT_EQ(*F.Unload, EFI_SUCCESS);
  }
}

void CheckClean(const RunTrace &T) {
  EXPECT_EQ(T.Start, EFI_SUCCESS) << "the clean run does not start";
  EXPECT_TRUE(T.InstalledAfterStart);
  EXPECT_EQ(T.Unload.value_or(EFI_NOT_STARTED), EFI_SUCCESS);
  EXPECT_EQ(T.PoolAfter.LiveAllocations, 0u);
  EXPECT_TRUE(T.OpenAfter.empty());
  for (const std::string &E : T.Errors) ADD_FAILURE() << "firmware error: " << E;
  EXPECT_EQ(T.OpenFiles, 0u);
}

}  // namespace

const std::vector<EFI_STATUS> &FaultStatuses(sim::Call Kind) {
  using sim::Call;
  // File calls fail as a volume does: gone, changed, damaged, full or locked.
  static const std::vector<EFI_STATUS> Volume = {EFI_DEVICE_ERROR, EFI_NO_MEDIA, EFI_MEDIA_CHANGED,
                                                 EFI_VOLUME_CORRUPTED};
  static const std::map<Call, std::vector<EFI_STATUS>> Table = {
      // A conversion to text gives no status: the module can only take it for no memory.
      {Call::AllocatePool, {EFI_OUT_OF_RESOURCES}},
      {Call::DevicePathToText, {EFI_OUT_OF_RESOURCES}},
      {Call::LocateHandleBuffer, {EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR}},
      {Call::LocateProtocol, {EFI_NOT_FOUND, EFI_DEVICE_ERROR}},
      {Call::HandleProtocol, {EFI_UNSUPPORTED, EFI_DEVICE_ERROR}},
      {Call::OpenProtocol, {EFI_UNSUPPORTED, EFI_ACCESS_DENIED, EFI_DEVICE_ERROR}},
      {Call::CloseProtocol, {EFI_NOT_FOUND, EFI_DEVICE_ERROR}},
      {Call::InstallMultipleProtocolInterfaces, {EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR}},
      {Call::UninstallMultipleProtocolInterfaces, {EFI_ACCESS_DENIED, EFI_DEVICE_ERROR}},
      {Call::GetVariable, {EFI_DEVICE_ERROR, EFI_NOT_FOUND}},
      {Call::GetNextVariableName, {EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR, EFI_NOT_FOUND}},
      {Call::GetTime, {EFI_DEVICE_ERROR, EFI_UNSUPPORTED}},
      {Call::ReadKeyStroke, {EFI_DEVICE_ERROR}},
      {Call::UsbDescriptor, {EFI_DEVICE_ERROR, EFI_TIMEOUT, EFI_NO_RESPONSE}},
      {Call::FileOpenVolume,
       {EFI_DEVICE_ERROR, EFI_NO_MEDIA, EFI_MEDIA_CHANGED, EFI_VOLUME_CORRUPTED, EFI_ACCESS_DENIED}},
      {Call::FileOpen,
       {EFI_DEVICE_ERROR, EFI_NOT_FOUND, EFI_NO_MEDIA, EFI_MEDIA_CHANGED, EFI_VOLUME_CORRUPTED,
        EFI_WRITE_PROTECTED, EFI_ACCESS_DENIED, EFI_VOLUME_FULL}},
      {Call::FileRead, Volume},
      {Call::FileWrite,
       {EFI_DEVICE_ERROR, EFI_VOLUME_FULL, EFI_WRITE_PROTECTED, EFI_ACCESS_DENIED, EFI_NO_MEDIA,
        EFI_MEDIA_CHANGED, EFI_VOLUME_CORRUPTED}},
      {Call::FileGetInfo, {EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR, EFI_NO_MEDIA, EFI_VOLUME_CORRUPTED}},
      {Call::FileSetPosition, {EFI_DEVICE_ERROR, EFI_UNSUPPORTED}},
      {Call::FileDelete, {EFI_WARN_DELETE_FAILURE, EFI_DEVICE_ERROR}},
      {Call::FileClose, {EFI_DEVICE_ERROR, EFI_VOLUME_FULL}},
      {Call::FileFlush,
       {EFI_DEVICE_ERROR, EFI_VOLUME_FULL, EFI_WRITE_PROTECTED, EFI_ACCESS_DENIED, EFI_NO_MEDIA,
        EFI_VOLUME_CORRUPTED}},
      {Call::OutputString, {EFI_DEVICE_ERROR, EFI_UNSUPPORTED}},
      {Call::SetAttribute, {EFI_DEVICE_ERROR, EFI_UNSUPPORTED}},
      {Call::Stall, {EFI_DEVICE_ERROR}},
      {Call::HostReportProgress, {EFI_DEVICE_ERROR, EFI_ABORTED}},
      {Call::HostOutputText, {EFI_DEVICE_ERROR}},
      {Call::HostDisplayMessage, {EFI_ABORTED, EFI_DEVICE_ERROR, EFI_NOT_FOUND}},
      {Call::LoadImage, {EFI_NOT_FOUND, EFI_LOAD_ERROR, EFI_OUT_OF_RESOURCES, EFI_SECURITY_VIOLATION}},
      {Call::StartImage, {EFI_SECURITY_VIOLATION, EFI_DEVICE_ERROR}},
      {Call::SetVariable,
       {EFI_OUT_OF_RESOURCES, EFI_WRITE_PROTECTED, EFI_DEVICE_ERROR, EFI_SECURITY_VIOLATION}},
      {Call::GetMemoryMap, {EFI_BUFFER_TOO_SMALL}},
  };
  static_assert(static_cast<size_t>(sim::Call::Count) == 33, "statuses for every call kind");
  return Table.at(Kind);
}

bool SaysAbsent(sim::Call Kind, EFI_STATUS Status) {
  using sim::Call;
  if (Status == EFI_NOT_FOUND)
    return Kind == Call::LocateHandleBuffer || Kind == Call::LocateProtocol || Kind == Call::GetVariable ||
           Kind == Call::GetNextVariableName || Kind == Call::FileOpen;
  return Status == EFI_UNSUPPORTED && (Kind == Call::HandleProtocol || Kind == Call::OpenProtocol);
}

bool CanBeShort(sim::Call Kind) {
  return Kind == sim::Call::FileRead || Kind == sim::Call::FileWrite;
}

bool AsksForMore(sim::Call Kind, EFI_STATUS Status) {
  return Status == EFI_BUFFER_TOO_SMALL &&
         (Kind == sim::Call::GetNextVariableName || Kind == sim::Call::FileGetInfo ||
          Kind == sim::Call::GetMemoryMap);
}

const char *StatusName(EFI_STATUS Status) {
  switch (Status) {
    case EFI_OUT_OF_RESOURCES:
      return "OUT_OF_RESOURCES";
    case EFI_DEVICE_ERROR:
      return "DEVICE_ERROR";
    case EFI_NOT_FOUND:
      return "NOT_FOUND";
    case EFI_UNSUPPORTED:
      return "UNSUPPORTED";
    case EFI_ACCESS_DENIED:
      return "ACCESS_DENIED";
    case EFI_BUFFER_TOO_SMALL:
      return "BUFFER_TOO_SMALL";
    case EFI_TIMEOUT:
      return "TIMEOUT";
    case EFI_NO_RESPONSE:
      return "NO_RESPONSE";
    case EFI_NO_MEDIA:
      return "NO_MEDIA";
    case EFI_MEDIA_CHANGED:
      return "MEDIA_CHANGED";
    case EFI_VOLUME_CORRUPTED:
      return "VOLUME_CORRUPTED";
    case EFI_WRITE_PROTECTED:
      return "WRITE_PROTECTED";
    case EFI_VOLUME_FULL:
      return "VOLUME_FULL";
    case EFI_WARN_DELETE_FAILURE:
      return "WARN_DELETE_FAILURE";
    case EFI_ABORTED:
      return "ABORTED";
    case EFI_LOAD_ERROR:
      return "LOAD_ERROR";
    case EFI_SECURITY_VIOLATION:
      return "SECURITY_VIOLATION";
    default:
      return "status";
  }
}

const char *CallName(sim::Call Kind) {
  static const char *const Names[] = {"AllocatePool",
                                      "LocateHandleBuffer",
                                      "LocateProtocol",
                                      "HandleProtocol",
                                      "OpenProtocol",
                                      "CloseProtocol",
                                      "InstallMultipleProtocolInterfaces",
                                      "UninstallMultipleProtocolInterfaces",
                                      "GetVariable",
                                      "GetNextVariableName",
                                      "GetTime",
                                      "ReadKeyStroke",
                                      "UsbDescriptor",
                                      "FileOpenVolume",
                                      "FileOpen",
                                      "FileRead",
                                      "FileWrite",
                                      "FileGetInfo",
                                      "FileSetPosition",
                                      "FileDelete",
                                      "FileClose",
                                      "OutputString",
                                      "SetAttribute",
                                      "Stall",
                                      "DevicePathToText",
                                      "FileFlush",
                                      "LoadImage",
                                      "StartImage",
                                      "SetVariable",
                                      "GetMemoryMap",
                                      "HostReportProgress",
                                      "HostOutputText",
                                      "HostDisplayMessage"};
  static_assert(sizeof(Names) / sizeof(Names[0]) == kCallKinds, "a name for every call kind");
  return Names[static_cast<size_t>(Kind)];
}

// ---- Rig ----
Rig::Rig(const MachineSpec &Machine) : Spec(Machine) {
  ActiveRig = this;
  char Template[] = "/tmp/quelmar-sweep-XXXXXX";
  Directory = mkdtemp(Template);
  std::filesystem::create_directories(Directory + "/EFI/Tools");
  Vol = std::make_unique<sim::Volume>(Fw, Directory);
  Vol->WriteHostFile("\\EFI\\Tools\\quelmar.msg.xml",
                     ReadFile(QUELMAR_SOURCE_DIR "/messages/quelmar.msg.xml"));
  for (const auto &[Path, Bytes] : Spec.Files) Vol->WriteHostFile(Path, Bytes);
  sim::SmbiosDescription Smbios;
  Smbios.SystemFamily = Spec.SystemFamily;
  Smbios.BaseboardProduct = Spec.BaseboardProduct;
  Table = std::make_unique<sim::Smbios>(Fw, Smbios);
  if (!Spec.Controllers.empty()) {
    Usb = std::make_unique<sim::UsbBus>(Fw);
    for (const sim::UsbControllerSpec &C : Spec.Controllers) Usb->AddController(C);
    Usb->PlugAtStart(Spec.Devices);
  }
  if (Spec.TextInputEx) Fw.AddTextInputEx(Spec.TextInputEx);
  if (Spec.FirmwarePathText) Fw.AddDevicePathToText();
  if (!Spec.DebugSwitch.empty())
    Fw.SetVariableText(u"DIAG_DEBUG", kAnyVendor, sim::FromUtf8(Spec.DebugSwitch));
  EFI_HANDLE HostHandle = nullptr;
  Fw.Install(&HostHandle, gKelManagerProtocolGuid, Spec.Mode == HostMode::Host ? &RecordingHost : nullptr);
  Image = Fw.CreateImageHandle(Vol->Handle(), u"\\EFI\\Tools\\Quelmar.efi");
  // The operator does what a prompt asks and answers it at once; a wait nobody
  // answers ends the run.
  Fw.OnKeyPoll([this] {
    if (std::optional<OperatorPrompt> P = PromptShown()) Meet(*P);
    if (OperatorKey) {
      Fw.QueueKey(*OperatorKey, 0);
      OperatorKey.reset();
    } else {
      Fw.QueueEnter();
    }
  });
  Fw.SetIdlePollLimit(100000);
  Mod = std::make_unique<sim::Module>();
}

Rig::~Rig() {
  Mod.reset();
  Usb.reset();
  Table.reset();
  Vol.reset();
  std::error_code Ignored;
  std::filesystem::remove_all(Directory, Ignored);
  if (ActiveRig == this) ActiveRig = nullptr;
}

KEL_TEST_MODULE_PROTOCOL *Rig::Protocol() const {
  return static_cast<KEL_TEST_MODULE_PROTOCOL *>(Fw.Interface(Image, gKelTestModuleProtocolGuid));
}

bool Rig::Installed() const {
  return !Fw.HandlesWith(gKelTestModuleProtocolGuid).empty();
}

std::string Rig::Log() const {
  return Vol->ReadHostFile(kLogPath).value_or("");
}

void Rig::Meet(const OperatorPrompt &P) {
  PromptsSeen.push_back(P);
  if (Spec.Operator) Spec.Operator(*this, P);
}

namespace {

// The module's own line asking for a device at a position, in Text.
std::optional<OperatorPrompt> OwnPrompt(const std::u16string &Text) {
  for (const auto &[Lead, Connect] :
       {std::pair<std::u16string, bool>{u"Please connect USB device to ", true},
        std::pair<std::u16string, bool>{u"Please remove USB device from ", false}}) {
    const size_t At = Text.rfind(Lead);
    if (At == std::u16string::npos) continue;
    OperatorPrompt P;
    P.Connect = Connect;
    const size_t Start = At + Lead.size();
    P.Position = Text.substr(Start, Text.find_first_of(u"\r\n", Start) - Start);
    return P;
  }
  return std::nullopt;
}

}  // namespace

std::optional<OperatorPrompt> Rig::PromptShown() {
  if (Spec.Mode == HostMode::Host) {
    // Numbered prompts reach the host's prompt slot; the module's own lines its output.
    std::optional<OperatorPrompt> Found;
    for (; HostLooked < HostTexts.size(); HostLooked++) {
      if (std::optional<OperatorPrompt> P = OwnPrompt(HostTexts[HostLooked])) Found = P;
    }
    return Found;
  }
  const std::u16string Console = Fw.ConsoleText();
  size_t End = std::u16string::npos;
  size_t AnswerSize = 0;
  for (const std::u16string Answer : {u"Press Enter to Continue\r\n", u"Press enter to continue\r\n"}) {
    const size_t At = Console.rfind(Answer);
    if (At != std::u16string::npos && At >= ConsoleLooked && (End == std::u16string::npos || At > End)) {
      End = At;
      AnswerSize = Answer.size();
    }
  }
  if (End == std::u16string::npos) return std::nullopt;
  const std::u16string Shown = Console.substr(ConsoleLooked, End - ConsoleLooked);
  ConsoleLooked = End + AnswerSize;
  if (std::optional<OperatorPrompt> P = OwnPrompt(Shown)) return P;
  // A numbered prompt: its text, or the line that says it could not be found.
  OperatorPrompt P;
  const std::u16string Missing = u"Unable to get Message ";
  if (size_t At = Shown.rfind(Missing); At != std::u16string::npos) {
    P.Number = static_cast<UINT32>(std::stoul(sim::ToUtf8(Shown.substr(At + Missing.size(), 12))));
    return P;
  }
  for (const auto &[Text, Number] : MessagesByText()) {
    if (Shown.find(Text + u"\r\n") != std::u16string::npos) {
      P.Number = Number;
      return P;
    }
  }
  return std::nullopt;
}

Step &Rig::Begin(StepKind Kind, std::string What) {
  HostMark = HostTexts.size();
  Fw.ClearConsole();
  ConsoleLooked = 0;
  HostLooked = HostTexts.size();
  Step S;
  S.Kind = Kind;
  S.What = std::move(What);
  Steps.push_back(std::move(S));
  return Steps.back();
}

void Rig::End(Step &S) {
  S.Output = Fw.ConsoleText();
  if (!Fw.StdErrText().empty()) S.Output += u"<stderr>" + Fw.StdErrText();
  for (size_t K = HostMark; K < HostTexts.size(); K++) S.Output += HostTexts[K];
}

void Rig::QueryName(UINTN BufferSize) {
  Step &S = Begin(StepKind::Name, "KelGetTestName(" + std::to_string(BufferSize) + " bytes)");
  std::vector<CHAR16> Buffer(BufferSize / sizeof(CHAR16) + 8, u'#');
  S.Status = Protocol()->KelGetTestName(Buffer.data(), BufferSize);
  S.Text.assign(Buffer.begin(), std::find(Buffer.begin(), Buffer.end(), u'\0'));
  EXPECT_EQ(Buffer[BufferSize / sizeof(CHAR16)], u'#') << "the name was written past the buffer";
  End(S);
}

void Rig::QueryVersion() {
  Step &S = Begin(StepKind::Version, "KelGetTestVersion()");
  UINT32 Major = kUntouched, Minor = kUntouched;
  CHAR16 *Text = nullptr;
  S.Status = Protocol()->KelGetTestVersion(&Major, &Minor, &Text);
  S.Result = Major * 100 + Minor;
  S.TextGiven = Text != nullptr;
  if (Text != nullptr) {
    EXPECT_TRUE(Fw.IsPoolBuffer(Text)) << "the version text is not a pool buffer";
    S.Text = Text;
    Fw.BootServices()->FreePool(Text);
  }
  End(S);
}

void Rig::QueryRunTime(const std::u16string &Options) {
  Step &S = Begin(StepKind::RunTime, "KelGetTestRunTime(" + sim::ToUtf8(Options) + ")");
  std::u16string Copy = Options;
  UINT32 RunTime = kUntouched;
  S.Status = Protocol()->KelGetTestRunTime(7, Copy.data(), &RunTime);
  S.Result = RunTime;
  End(S);
}

void Rig::Prompt(UINT32 Number) {
  Step &S = Begin(StepKind::Prompt, "ShowMessage(" + std::to_string(Number) + ")");
  auto *Show = Mod->Function<EFI_STATUS(UINT32, const CHAR16 *)>("_Z11ShowMessagejPKDs");
  EXPECT_NE(Show, nullptr);
  S.Status = Show ? Show(Number, u"quelmar.msg.xml") : EFI_NOT_FOUND;
  End(S);
}

void Rig::Progress(UINT16 ScanCode) {
  Step &S = Begin(StepKind::Progress, "UpdateProgress(2, 0) with scan code " + std::to_string(ScanCode));
  auto *Update = Mod->Function<EFI_STATUS(UINT32, UINT32, DIAG_RESULT *)>("_Z14UpdateProgressjjPj");
  EXPECT_NE(Update, nullptr);
  // The operator presses the key as the module looks for one; a look that fails
  // sees nothing, and the key is not pressed later.
  OperatorKey = ScanCode;
  DIAG_RESULT Result = kUntouched;
  S.Status = Update ? Update(2, 0, &Result) : EFI_NOT_FOUND;
  S.Result = Result;
  OperatorKey.reset();
  End(S);
}

void Rig::Run(const std::u16string &Options) {
  Step &S = Begin(StepKind::Run, "KelRunTest(" + sim::ToUtf8(Options) + ")");
  std::u16string Copy = Options;
  UINT32 Result = kUntouched, ErrorCode = kUntouched;
  S.Status = Protocol()->KelRunTest(3, Copy.data(), &Result, &ErrorCode);
  S.Result = Result;
  S.ErrorCode = ErrorCode;
  End(S);
}

// ---- The sweep ----
std::vector<size_t> SampleEvenly(size_t Total, size_t Limit) {
  std::vector<size_t> Out;
  if (Total == 0 || Limit == 0) return Out;
  if (Total <= Limit || Limit == 1) {
    for (size_t N = 1; N <= (Total <= Limit ? Total : 1); N++) Out.push_back(N);
    if (Limit == 1 && Total > 1) Out.push_back(Total);
    return Out;
  }
  for (size_t K = 0; K < Limit; K++) {
    size_t N = 1 + (K * (Total - 1) + (Limit - 1) / 2) / (Limit - 1);
    if (Out.empty() || Out.back() != N) Out.push_back(N);
  }
  return Out;
}

namespace {

// Ends the process, naming the run, when no run has finished for a minute: a module
// that spins without asking the firmware for anything would otherwise hang the suite.
class Watchdog {
 public:
  Watchdog() : Thread([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> Lock(Mutex);
      Done = true;
    }
    Wake.notify_all();
    Thread.join();
  }
  void Tick() { Ticks++; }

 private:
  void Watch() {
    std::unique_lock<std::mutex> Lock(Mutex);
    size_t Seen = Ticks;
    while (!Wake.wait_for(Lock, std::chrono::seconds(60), [this] { return Done; })) {
      if (Ticks == Seen) {
        SayCurrentRun();
        fprintf(stderr, "fault sweep: no run finished for a minute\n");
        abort();
      }
      Seen = Ticks;
    }
  }
  std::atomic<size_t> Ticks{0};
  bool Done = false;
  std::mutex Mutex;
  std::condition_variable Wake;
  std::thread Thread;
};

}  // namespace

// The n to fault for every kind: for the pool every n (sampled); for every kind the
// first call made at each place (sampled over the places), and the later calls made at
// the same place, a loop's later iterations among them (sampled per place, then over
// the kind). Firsts holds the first calls alone.
std::vector<std::set<size_t>> PlanFaults(const RunTrace &Clean, const SweepLimits &Limits, SweepFigures &F,
                                         std::vector<std::set<size_t>> &FirstsPlanned) {
  std::vector<std::set<size_t>> Plan(kCallKinds);
  FirstsPlanned.assign(kCallKinds, {});
  std::vector<std::vector<size_t>> Firsts(kCallKinds), Laters(kCallKinds);
  for (const auto &[Key, Ns] : Clean.CallsAt) {
    const size_t K = std::get<0>(Key);
    Firsts[K].push_back(Ns.front());
    for (size_t I : SampleEvenly(Ns.size() - 1, Limits.LaterPerPlace)) Laters[K].push_back(Ns[I]);
  }
  for (size_t K = 0; K < kCallKinds; K++) {
    F.Calls[K] = Clean.Calls[K];
    F.Places[K] = Firsts[K].size();
    std::sort(Firsts[K].begin(), Firsts[K].end());
    std::sort(Laters[K].begin(), Laters[K].end());
    for (size_t I : SampleEvenly(Firsts[K].size(), Limits.PlaceSamples)) {
      Plan[K].insert(Firsts[K][I - 1]);
      FirstsPlanned[K].insert(Firsts[K][I - 1]);
    }
    for (size_t I : SampleEvenly(Laters[K].size(), Limits.LaterSamples)) Plan[K].insert(Laters[K][I - 1]);
    if (static_cast<sim::Call>(K) == sim::Call::AllocatePool) {
      for (size_t N : SampleEvenly(Clean.Calls[K], Limits.PoolSamples)) Plan[K].insert(N);
    }
  }
  return Plan;
}

// Calls that must not keep failing for the run to end at all: a close or an uninstall
// that never succeeds leaves what it should release, as a firmware's would.
bool MayPersist(sim::Call Kind) {
  return Kind != sim::Call::CloseProtocol && Kind != sim::Call::FileClose &&
         Kind != sim::Call::UninstallMultipleProtocolInterfaces;
}

// The runs of a sweep: every planned call with a status of its kind (every status at the
// first call of a place, the statuses in turn at the later calls), short at each of them
// when its kind can be, failing from then on at the first calls of some places, and pairs
// of two kinds drawn from the single faults with a seed of the scenario's name.
std::vector<std::vector<FaultPlan>> PlanRuns(const std::string &Name, const SweepLimits &Limits,
                                             const std::vector<std::set<size_t>> &Plan,
                                             const std::vector<std::set<size_t>> &Firsts) {
  std::vector<std::vector<FaultPlan>> Runs, Singles;
  for (size_t K = 0; K < kCallKinds; K++) {
    const sim::Call Kind = static_cast<sim::Call>(K);
    const std::vector<EFI_STATUS> &Statuses = FaultStatuses(Kind);
    // Where one status stands for the others, it is one that fails the call: a status
    // that answers it (nothing there, more room needed) lets a test pass rightly.
    std::vector<EFI_STATUS> Failing;
    for (EFI_STATUS Status : Statuses)
      if (!SaysAbsent(Kind, Status) && !AsksForMore(Kind, Status)) Failing.push_back(Status);
    if (Failing.empty()) Failing = Statuses;
    size_t Turn = 0;
    for (size_t N : Plan[K]) {
      if (Limits.EveryStatus && Firsts[K].count(N) != 0) {
        for (EFI_STATUS Status : Statuses) Runs.push_back({{Kind, N, Status}});
      } else {
        Runs.push_back({{Kind, N, Failing[Turn++ % Failing.size()]}});
      }
      Singles.push_back({{Kind, N, Failing[N % Failing.size()]}});
      if (CanBeShort(Kind)) {
        FaultPlan Short{Kind, N, EFI_SUCCESS};
        Short.Short = true;
        Runs.push_back({Short});
        Singles.push_back({Short});
      }
    }
    if (MayPersist(Kind)) {
      const std::vector<size_t> Places(Firsts[K].begin(), Firsts[K].end());
      for (size_t I : SampleEvenly(Places.size(), Limits.PersistentSamples)) {
        FaultPlan Keeps{Kind, Places[I - 1], Failing.front()};
        Keeps.Persistent = true;
        Runs.push_back({Keeps});
      }
    }
  }
  std::mt19937 Random(static_cast<uint32_t>(std::hash<std::string>()(Name) & 0xFFFFFFFF));
  for (size_t Tries = 0, Made = 0; Made < Limits.Pairs && Singles.size() > 1 && Tries < Limits.Pairs * 20;
       Tries++) {
    const FaultPlan &A = Singles[Random() % Singles.size()].front();
    const FaultPlan &B = Singles[Random() % Singles.size()].front();
    if (A.Kind == B.Kind) continue;
    Runs.push_back({A, B});
    Made++;
  }
  return Runs;
}

SweepFigures RunSweep(const Scenario &S, SweepLimits Limits) {
  InstallCrashNotes();
  Watchdog Guard;
  SweepFigures Figures;
  snprintf(CurrentRun, sizeof CurrentRun, "%s, clean", S.Name.c_str());
  const RunTrace Clean = RunOnce(S, {}, true);
  Figures.Runs++;
  {
    SCOPED_TRACE(S.Name + ", clean run");
    CheckClean(Clean);
  }
  if (::testing::Test::HasFailure()) return Figures;

  std::vector<std::set<size_t>> Firsts;
  const std::vector<std::set<size_t>> Plan = PlanFaults(Clean, Limits, Figures, Firsts);
  std::vector<std::set<EFI_STATUS>> Statuses(kCallKinds);
  for (const std::vector<FaultPlan> &Faults : PlanRuns(S.Name, Limits, Plan, Firsts)) {
    snprintf(CurrentRun, sizeof CurrentRun, "%s, %s failing", S.Name.c_str(), PlanText(Faults).c_str());
    SCOPED_TRACE(CurrentRun);
    const RunTrace Faulted = RunOnce(S, Faults, false);
    Guard.Tick();
    Figures.Runs++;
    for (const FaultPlan &P : Faults) {
      Figures.Faults[static_cast<size_t>(P.Kind)]++;
      if (!P.Short) Statuses[static_cast<size_t>(P.Kind)].insert(P.Status);
      if (P.Short) Figures.Shorts++;
      if (P.Persistent) Figures.Persistents++;
    }
    if (Faults.size() > 1) Figures.Pairs++;
    if (Faulted.Start != EFI_SUCCESS) Figures.StartFailures++;
    CheckRun(S, Faults, Clean, Faulted);
  }
  for (size_t K = 0; K < kCallKinds; K++) Figures.Statuses[K] = Statuses[K].size();
  CurrentRun[0] = 0;
  return Figures;
}

void PrintFigures(const std::string &Name, const SweepFigures &F) {
  size_t Faults = 0;
  for (size_t K = 0; K < kCallKinds; K++) Faults += F.Faults[K];
  printf("fault sweep %s: %zu runs, %zu faults injected, %zu start-up failures\n", Name.c_str(), F.Runs,
         Faults, F.StartFailures);
  printf("  shapes: %zu short, %zu persistent, %zu pairs\n", F.Shorts, F.Persistents, F.Pairs);
  for (size_t K = 0; K < kCallKinds; K++) {
    if (F.Calls[K] == 0) continue;
    printf("  %-36s calls %5zu  places %4zu  faulted %4zu  statuses %2zu\n",
           CallName(static_cast<sim::Call>(K)), F.Calls[K], F.Places[K], F.Faults[K], F.Statuses[K]);
  }
}

}  // namespace fault_sweep
