// A machine for the port test scenarios, with a scripted operator who plugs and pulls devices at the prompts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "include/diag_result.h"
#include "include/kel_manager_protocol.h"
#include "include/kel_test_module_protocol.h"
#include "sim/firmware.h"
#include "sim/machine.h"
#include "tests/sim/scenario.h"
#include "usbtests/port_list.h"
#include "usbtests/test_parameters.h"

namespace port_machine {

// What the operator does at one prompt before answering it, and the answer a host
// prompt gives (EFI_ABORTED for Esc at the host's prompt).
struct Act {
  enum Kind { Nothing, Plug, Unplug, BreakSearch } What = Nothing;
  nlohmann::json Device;  // Plug
  std::string Id;         // Unplug
  EFI_STATUS Answer = EFI_SUCCESS;
};
inline Act Continue() {
  return Act{};
}
inline Act PlugIn(const std::string &Type, const std::string &Id, const std::string &Port) {
  Act A;
  A.What = Act::Plug;
  A.Device = {{"type", Type}, {"id", Id}, {"port", Port}};
  return A;
}
inline Act PullOut(const std::string &Id) {
  Act A;
  A.What = Act::Unplug;
  A.Id = Id;
  return A;
}
// Every later handle search of the firmware fails (a fault, not an empty bus).
inline Act BreakSearch() {
  Act A;
  A.What = Act::BreakSearch;
  return A;
}
inline Act Answer(EFI_STATUS Status) {
  Act A;
  A.Answer = Status;
  return A;
}

// ---- The host, when the scenario gives one: it records and answers as the operator acts ----
struct HostRecord {
  std::vector<std::u16string> Texts;
  std::vector<UINT32> Messages;
  std::vector<std::u16string> MessageFiles;
  size_t ProgressCalls = 0;
  size_t ProgressWithSlot = 0;  // calls that passed a result slot
};
class PortMachine;
inline PortMachine *Running = nullptr;

// A test name made of the letters and digits of a case's description.
inline std::string CaseName(const char *Description) {
  std::string Name;
  for (const char *P = Description; *P != 0; ++P) {
    if (std::isalnum(static_cast<unsigned char>(*P))) Name += *P;
  }
  return Name;
}

// Messages 1001 to 1008 of the message file the scenarios install, by number.
inline std::string MessageText(UINT32 Number) {
  return "Message " + std::to_string(Number) + " text.";
}

class PortMachine : public sim::SimScenario {
 public:
  // The default topology: one controller, xhci at PCI slot 2 (Controller(0)); devices on
  // emulator root port N sit at Controller(0)/Port(N+3).
  static constexpr const char *kController = R"({"controller": "qemu-xhci", "id": "xhci", "pci_slot": 2})";

  PortMachine() {
    char Template[] = "/tmp/quelmar-ports-XXXXXX";
    Directory = mkdtemp(Template);
    std::filesystem::create_directories(Directory + "/EFI/Tools");
    Running = this;
  }
  ~PortMachine() override {
    Running = nullptr;
    std::error_code Ignored;
    std::filesystem::remove_all(Directory, Ignored);
  }

  void TearDown() override {
    sim::SimScenario::TearDown();
    if (Machine) {
      EXPECT_EQ(Machine->GetVolume().OpenFileCount(), 0u) << "file handles left open";
      EXPECT_EQ(Machine->Usb().StaleInterfaceCalls(), 0u) << "calls through unplugged devices";
    }
  }

  // Applies a machine with the devices (a JSON list) on the one controller, the message
  // file and the port list Ini (written as \\EFI\\Tools\\ports.ini when given), installs
  // the host's protocol (the recording host, or a null interface for a module on its
  // own), and starts the module.
  void Boot(const std::string &Devices, bool WithHost, const std::optional<std::string> &Ini = std::nullopt) {
    nlohmann::json Controller = nlohmann::json::parse(kController);
    Controller["devices"] = nlohmann::json::parse(Devices);
    nlohmann::json File = {{"smbios", {{"baseboard_product", "BoardX"}}}, {"usb", {Controller}}};
    BootMachine(sim::TestMachine(sim::ParseMachine(File, Directory)), WithHost, Ini);
  }

  // The same on the machine of a file of examples/machines, whose relative files go
  // beside the image.
  void BootMachineFile(const std::string &Name, bool WithHost) {
    BootMachine(sim::TestMachine::Load(std::string(QUELMAR_SOURCE_DIR) + "/examples/machines/" + Name),
                WithHost, std::nullopt);
  }

  void BootMachine(sim::TestMachine M, bool WithHost, const std::optional<std::string> &Ini) {
    Machine = std::make_unique<sim::TestMachine>(std::move(M));
    Machine->ImageDirectory = "EFI\\Tools";
    Machine->Apply(Fw, Directory);
    Device = Machine->VolumeHandle();
    std::string Messages = "<Messages><eng>";
    for (UINT32 Number = 1001; Number <= 1008; Number++) {
      Messages += "<Message ID=\"" + std::to_string(Number) + "\">" + MessageText(Number) + "</Message>";
    }
    Machine->GetVolume().WriteHostFile("\\EFI\\Tools\\quelmar.msg.xml", Messages + "</eng></Messages>");
    if (Ini) {
      Machine->GetVolume().WriteHostFile("\\EFI\\Tools\\ports.ini", *Ini);
    }
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Fw.Install(&Handle, gKelManagerProtocolGuid, WithHost ? &HostTable : nullptr), EFI_SUCCESS);
    Fw.OnKeyPoll([this] { OnKeyPoll(); });
    ASSERT_EQ(StartModule(), EFI_SUCCESS);
    Parameters = static_cast<USB_TEST_PARAMETERS *>(Mod->Symbol("UsbTestParameters"));
    ASSERT_NE(Parameters, nullptr);
    Fw.ClearConsole();
    Host.Texts.clear();
  }

  // One run through the host's run call of the test module protocol.
  struct RunResult {
    EFI_STATUS Status;
    UINT32 Result;
    UINT32 Error;
  };
  RunResult RunOptions(const std::u16string &Options) {
    auto *Protocol = static_cast<KEL_TEST_MODULE_PROTOCOL *>(Fw.Interface(Image, gKelTestModuleProtocolGuid));
    EXPECT_NE(Protocol, nullptr);
    if (Protocol == nullptr) return {EFI_NOT_FOUND, 0, 0};
    std::u16string Copy = Options;
    RunResult R = {EFI_SUCCESS, 0, 0};
    R.Status = Protocol->KelRunTest(1, Copy.data(), &R.Result, &R.Error);
    return R;
  }

  // The operator's acts, one per prompt in order; prompts beyond them are answered
  // with Enter alone (and show up in Prompts).
  void Script(std::vector<Act> Acts) {
    Steps = std::move(Acts);
    Next = 0;
  }

  // The settings of the port test as the dispatcher leaves them, with the INI file
  // made absolute.
  void SetPortTest(const std::u16string &Mode, INT32 Retries, INT32 TimeOut, bool Remove,
                   const std::u16string &Section = u"BoardX",
                   const std::u16string &IniFile = u"\\EFI\\Tools\\ports.ini") {
    CopyText(Parameters->IniFile, INI_FILE_PATH_LENGTH, IniFile);
    CopyText(Parameters->IniSection, INI_SECTION_LENGTH, Section);
    CopyText(Parameters->ExecutionMode, EXECUTION_MODE_LENGTH, Mode);
    Parameters->Retries = Retries;
    Parameters->TimeOut = TimeOut;
    Parameters->RemoveDevice = Remove ? TRUE : FALSE;
  }
  void SetInteractiveTest(const std::u16string &Mode, INT32 PortCount) {
    CopyText(Parameters->ExecutionMode, EXECUTION_MODE_LENGTH, Mode);
    Parameters->PortCount = PortCount;
  }

  // Runs a test of the loaded module by its link name; records the simulated time it took.
  DIAG_RESULT Run(const char *Test, UINT32 *ErrorCode) {
    auto *Routine = Mod->Function<DIAG_RESULT(UINT32 *)>(Test);
    EXPECT_NE(Routine, nullptr) << Test;
    if (Routine == nullptr) return DIAG_RESULT_IN_PROGRESS;
    const uint64_t Start = Fw.NowMicroseconds();
    *ErrorCode = 0;
    const DIAG_RESULT Result = Routine(ErrorCode);
    ElapsedMilliseconds = (Fw.NowMicroseconds() - Start) / 1000;
    return Result;
  }
  DIAG_RESULT RunPortTest(UINT32 *ErrorCode) { return Run("_Z11USBPortTestPj", ErrorCode); }
  DIAG_RESULT RunInteractiveTest(UINT32 *ErrorCode) { return Run("_Z19InteractivePortTestPj", ErrorCode); }

  // Everything the module showed: the console, or the host's texts.
  std::string Transcript() const {
    std::u16string All = Fw.ConsoleText();
    for (const std::u16string &T : Host.Texts) All += T;
    return sim::ToUtf8(All);
  }
  std::string ErrorText() const {
    std::u16string All = Fw.StdErrText();
    for (const std::u16string &T : Host.Texts) All += T;
    return sim::ToUtf8(All);
  }
  std::string Log() const {
    return Machine->GetVolume().ReadHostFile("\\EFI\\Tools\\Debug.log").value_or("<no log>");
  }

  // ---- The host's slots ----
  static EFI_STATUS EFIAPI HostProgress(UINT32, UINT32, UINT32 *Slot) {
    Running->Host.ProgressCalls++;
    if (Slot != nullptr) Running->Host.ProgressWithSlot++;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI HostOutput(CHAR16 *Text) {
    Running->Host.Texts.push_back(Text);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI HostMessage(UINT32 Number, CHAR16 *File) {
    Running->Host.Messages.push_back(Number);
    Running->Host.MessageFiles.push_back(File);
    return Running->Respond("MESSAGE " + std::to_string(Number));
  }

  std::string Directory;
  std::unique_ptr<sim::TestMachine> Machine;
  USB_TEST_PARAMETERS *Parameters = nullptr;
  HostRecord Host;
  KEL_MANAGER_PROTOCOL HostTable = {HostProgress, nullptr, HostOutput, nullptr, HostMessage};
  std::vector<Act> Steps;
  size_t Next = 0;
  // Each prompt answered: the line shown before "Press Enter to continue", or
  // "MESSAGE n" for a prompt the host showed.
  std::vector<std::string> Prompts;
  uint64_t ElapsedMilliseconds = 0;

 private:
  static void CopyText(CHAR16 *Field, size_t Length, const std::u16string &Text) {
    const size_t N = std::min(Text.size(), Length - 1);
    std::copy(Text.begin(), Text.begin() + N, Field);
    Field[N] = 0;
  }

  // Does the operator's next act and gives the host prompt's answer.
  EFI_STATUS Respond(const std::string &Prompt) {
    Prompts.push_back(Prompt);
    if (Next >= Steps.size()) return EFI_SUCCESS;
    const port_machine::Act &A = Steps[Next++];
    if (A.What == Act::Plug) Machine->Plug(A.Device);
    if (A.What == Act::Unplug) Machine->Unplug(A.Id);
    if (A.What == Act::BreakSearch) Fw.FailAlways(sim::Call::LocateHandleBuffer, EFI_DEVICE_ERROR);
    return A.Answer;
  }

  // A prompt the module shows itself waits for Enter: act on each new one, then press Enter.
  void OnKeyPoll() {
    std::string Text = Transcript();
    std::string Lower = Text;
    std::transform(Lower.begin(), Lower.end(), Lower.begin(),
                   [](unsigned char C) { return std::tolower(C); });
    const size_t Found = Lower.find("press enter to continue", Answered);
    if (Found == std::string::npos) return;
    // The prompt: the last non-empty line before the request.
    std::string Before = Text.substr(Answered, Found - Answered);
    while (!Before.empty() && (Before.back() == '\r' || Before.back() == '\n')) Before.pop_back();
    const size_t LineStart = Before.find_last_of('\n');
    std::string Line = LineStart == std::string::npos ? Before : Before.substr(LineStart + 1);
    while (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Answered = Found + 1;
    Respond(Line);
    Fw.QueueEnter();
  }

  size_t Answered = 0;  // where the transcript is searched for the next prompt
};

}  // namespace port_machine
