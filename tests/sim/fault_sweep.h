// Fault sweeps: a scenario runs once clean to count the firmware calls it makes and
// where they come from, then again once per planned fault on a fresh machine and a
// freshly loaded module, and every run is checked for leaks, open protocols, lost log
// records and a status or result kind that matches the failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "include/diag_result.h"
#include "include/kel_manager_protocol.h"
#include "include/kel_test_module_protocol.h"
#include "sim/firmware.h"
#include "sim/smbios.h"
#include "sim/usb.h"
#include "sim/volume.h"

namespace fault_sweep {

constexpr size_t kCallKinds = static_cast<size_t>(sim::Call::Count);
const char *CallName(sim::Call Kind);

// How the host's manager protocol is offered to the module.
enum class HostMode {
  Standalone,  // the protocol carries no interface: console, debug log, message file, keys
  Host,        // a recording host takes the messages, prompts and progress reports
};

// The machine a scenario runs on.
struct MachineSpec {
  HostMode Mode = HostMode::Standalone;
  std::string DebugSwitch = "2";  // DIAG_DEBUG; empty: no variable
  std::string SystemFamily = "QuelmarFamily";
  std::string BaseboardProduct = "QuelmarBoard";  // the System ID, which names the port list
  size_t TextInputEx = 0;                         // Simple Text Input Ex handles
  bool FirmwarePathText = false;  // the firmware's Device Path To Text protocol, as OVMF has it
  // Files put on the volume (volume path, contents); the shipped message file is
  // always there, beside the image.
  std::vector<std::pair<std::string, std::string>> Files;
  // The USB topology at power-on.
  std::vector<sim::UsbControllerSpec> Controllers;
  std::vector<sim::UsbDeviceSpec> Devices;
  // The operator at a prompt: plugs and unplugs devices, say. Called as the host is
  // handed the prompt, or as the module first waits for Enter after showing it.
  std::function<void(struct Rig &, const struct OperatorPrompt &)> Operator;
};

// A prompt as the operator meets it.
struct OperatorPrompt {
  UINT32 Number = 0;  // the message number; 0 for the module's own connect and remove lines
  // The position the module's own line names ("Controller(0)/Port(4)"), and which it is.
  std::u16string Position;
  bool Connect = false;
};

// What one protocol call or operator service of a scenario gave back.
enum class StepKind { Name, Version, RunTime, Prompt, Progress, Run };

struct Step {
  StepKind Kind;
  std::string What;  // for messages: the call and its arguments
  EFI_STATUS Status = EFI_SUCCESS;
  UINT32 Result = 0;       // result kind (Run, Progress), run time (RunTime), major.minor (Version)
  UINT32 ErrorCode = 0;    // Run
  bool TextGiven = false;  // Version: a text buffer came back
  std::u16string Text;     // Name, Version: the text given back
  std::u16string Output;   // what reached the console, standard error or the host
};

// Where a call was made from: the chain of return addresses inside the module copy,
// as offsets into it.
using Place = std::vector<uintptr_t>;

// One machine with a freshly loaded module, its volume in a temporary directory, the
// SMBIOS table and the host protocol.
struct Rig {
  explicit Rig(const MachineSpec &Spec);
  ~Rig();
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  KEL_TEST_MODULE_PROTOCOL *Protocol() const;
  bool Installed() const;
  std::string Log() const;  // the debug log file, empty when there is none

  // Steps; each is recorded in Steps.
  void QueryName(UINTN BufferSize = 64);
  void QueryVersion();
  void QueryRunTime(const std::u16string &Options);
  void Prompt(UINT32 Number);
  void Progress(UINT16 ScanCode);  // the key the operator presses before the report
  void Run(const std::u16string &Options);

  sim::Firmware Fw;  // first: outlives everything below
  MachineSpec Spec;
  std::string Directory;
  std::unique_ptr<sim::Volume> Vol;
  std::unique_ptr<sim::Smbios> Table;
  std::unique_ptr<sim::UsbBus> Usb;
  EFI_HANDLE Image = nullptr;
  std::unique_ptr<sim::Module> Mod;
  std::vector<std::u16string> HostTexts;  // texts, prompts and progress the host received
  std::vector<Step> Steps;
  std::optional<UINT16> OperatorKey;        // pressed at the next key poll instead of Enter
  std::vector<OperatorPrompt> PromptsSeen;  // every prompt the operator was given, in order
  // Hands a prompt to the operator (the host's prompt slot calls it).
  void Meet(const OperatorPrompt &P);

 private:
  Step &Begin(StepKind Kind, std::string What);
  void End(Step &S);
  // A prompt shown since the operator last looked, on the console or handed to the
  // host as text.
  std::optional<OperatorPrompt> PromptShown();
  size_t HostMark = 0;
  size_t ConsoleLooked = 0;  // console characters the operator has read
  size_t HostLooked = 0;     // host texts the operator has read
};

// When a service the scenario's runs need fails, their result must not be Passed.
// Given the kind of the faulted call, the step it hit and the module routines on the
// way to it (innermost first, "A < B < ..."), says whether it was needed. Calls made
// for the log, the prompts, the waits for Enter and progress reports and CloseProtocol
// are never needed.
using NeedPredicate = std::function<bool(sim::Call Kind, const Step &Hit, const std::string &CalledFrom)>;

struct Scenario {
  std::string Name;
  MachineSpec Machine;
  // Calls the module after a successful start-up; the sweep unloads it afterwards.
  std::function<void(Rig &)> Drive;
  NeedPredicate Needed;  // null: every fault during a run is needed
};

inline void PrintTo(const Scenario &S, std::ostream *Out) {
  *Out << S.Name;
}

// One fault of a run: the Nth call of Kind fails with Status, or with Persistent every
// call from the Nth on, or with Short it succeeds with half the bytes asked (reads and
// writes of files).
struct FaultPlan {
  sim::Call Kind;
  size_t Nth;  // 1-based, counted from the module's entry
  EFI_STATUS Status;
  bool Persistent = false;
  bool Short = false;
};

// The statuses a firmware gives for a failed call of Kind, the first the most common.
const std::vector<EFI_STATUS> &FaultStatuses(sim::Call Kind);
const char *StatusName(EFI_STATUS Status);
// A status that answers the call rather than failing it: no such handle, protocol,
// variable or file. A port test that looks again and then finds its devices passes.
bool SaysAbsent(sim::Call Kind, EFI_STATUS Status);
// Can a call of Kind come up short (succeed with fewer bytes than asked)?
bool CanBeShort(sim::Call Kind);
// A status that asks the caller to offer more room and call again (a variable name or a
// file information record that grew): the call may still succeed when retried.
bool AsksForMore(sim::Call Kind, EFI_STATUS Status);

// Figures of one sweep, for the report.
struct SweepFigures {
  size_t Calls[kCallKinds] = {};     // calls of each kind in the clean run
  size_t Places[kCallKinds] = {};    // distinct places each kind is called from, per host call
  size_t Faults[kCallKinds] = {};    // faulted runs made for each kind (a pair counts for both)
  size_t Statuses[kCallKinds] = {};  // distinct statuses injected for each kind
  size_t StartFailures = 0;          // faulted runs whose start-up failed
  size_t Runs = 0;                   // all runs, the clean one included
  size_t Shorts = 0;                 // runs with a short read or write
  size_t Persistents = 0;            // runs with a call that keeps failing
  size_t Pairs = 0;                  // runs with two faults
};

struct SweepLimits {
  size_t PoolSamples = 120;  // at most this many n for AllocatePool, spread evenly
  size_t PlaceSamples = 60;  // at most this many places per call kind (the pool's as well)
  // Later calls at one place (a loop's second iteration and on): at most this many per
  // place, spread evenly from the second call to the last, and this many per call kind.
  size_t LaterPerPlace = 3;
  size_t LaterSamples = 60;
  // Every status of a kind at the first call of each place; otherwise the statuses take
  // turns over the places.
  bool EveryStatus = true;
  // Persistent failures from the first call at each place, at most this many per kind.
  size_t PersistentSamples = 12;
  // Pairs of faults of two kinds, drawn with a fixed seed from the single faults.
  size_t Pairs = 24;
};

// Runs the clean pass and every planned fault; failures are reported through gtest.
SweepFigures RunSweep(const Scenario &S, SweepLimits Limits = {});

// The n to fault for a kind called Total times: all of them up to Limit, otherwise
// Limit values spread evenly from 1 to Total, both ends included.
std::vector<size_t> SampleEvenly(size_t Total, size_t Limit);

// Prints one scenario's figures as a table row per call kind.
void PrintFigures(const std::string &Name, const SweepFigures &F);

}  // namespace fault_sweep
