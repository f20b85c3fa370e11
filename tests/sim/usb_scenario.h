// A fixture for USB test runs: a machine from a machine file (volume, SMBIOS, USB
// topology), the host's manager protocol recording what the module hands it, a freshly
// started module, and runs through its test module protocol.
//
//   class MouseTest : public usb_scenario::UsbScenario {};
//   TEST_F(MouseTest, CountsTheMouse) {
//     UseMachineFile("default.json");
//     Start();
//     EXPECT_EQ(Run(u"-test=MouseDescriptorTest -USBMouse=1").Result, DIAG_RESULT_PASSED);
//   }  // TearDown unloads the module and checks that nothing leaked
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "include/diag_result.h"
#include "include/kel_manager_protocol.h"
#include "include/kel_test_module_protocol.h"
#include "sim/machine.h"
#include "tests/sim/scenario.h"
#include "usbtests/test_parameters.h"

namespace usb_scenario {

// One prompt handed to the host, with the module's retry flag at that moment.
struct PromptCall {
  UINT32 Number;
  std::u16string File;
  bool IsRetry;
};

struct HostRecord {
  std::vector<std::u16string> Texts;  // every finished message, in order
  std::vector<PromptCall> Prompts;
  size_t ProgressReports = 0;
  const BOOLEAN *IsRetry = nullptr;  // the loaded module's flag
  EFI_STATUS PromptStatus = EFI_SUCCESS;
  // The operator at a prompt: plugs or unplugs devices, for instance.
  std::function<void(UINT32 Number)> OnPrompt;
};
inline HostRecord *Recording = nullptr;

inline EFI_STATUS EFIAPI RecordProgress(UINT32 Percent, UINT32 Seconds, UINT32 *Interrupt) {
  EXPECT_EQ(Percent, 2u);
  EXPECT_EQ(Seconds, 0u);
  EXPECT_EQ(Interrupt, nullptr);
  Recording->ProgressReports++;
  return EFI_SUCCESS;
}
inline EFI_STATUS EFIAPI RecordText(CHAR16 *Text) {
  Recording->Texts.push_back(Text);
  return EFI_SUCCESS;
}
inline EFI_STATUS EFIAPI RecordPrompt(UINT32 Number, CHAR16 *File) {
  Recording->Prompts.push_back({Number, File, Recording->IsRetry != nullptr && *Recording->IsRetry != 0});
  if (Recording->OnPrompt) Recording->OnPrompt(Number);
  return Recording->PromptStatus;
}
inline KEL_MANAGER_PROTOCOL RecordingHost = {RecordProgress, nullptr, RecordText, nullptr, RecordPrompt};

// Recorder: the host takes output, prompts and progress. NullInterface: the host's
// protocol carries no interface, so the module prints to the console and the log and
// shows prompts from the message file, answered with Enter.
enum class Host { Recorder, NullInterface };

struct RunResult {
  EFI_STATUS Status;
  UINT32 Result;
  UINT32 Error;
};

inline std::string MachineFile(const std::string &Name) {
  return std::string(QUELMAR_SOURCE_DIR) + "/examples/machines/" + Name;
}

class UsbScenario : public sim::SimScenario {
 protected:
  UsbScenario() {
    char Template[] = "/tmp/quelmar-usb-XXXXXX";
    Directory = mkdtemp(Template);
    std::filesystem::create_directories(Directory + "/EFI/BOOT");
    // Where the runners start the module, and where a machine file's relative files go.
    ImagePath = u"\\EFI\\BOOT\\Quelmar.efi";
    Recording = &Recorded;
  }
  ~UsbScenario() override {
    Recording = nullptr;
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

  // The machine to start on: a file of examples/machines, or a description.
  void UseMachineFile(const std::string &Name) { UseMachine(sim::TestMachine::Load(MachineFile(Name))); }
  void UseMachine(const nlohmann::json &File) { UseMachine(sim::TestMachine(sim::ParseMachine(File, "."))); }
  void UseMachine(sim::TestMachine M) { Machine = std::make_unique<sim::TestMachine>(std::move(M)); }

  // Applies the machine (the default machine when none was chosen), installs the host's
  // protocol and starts a fresh module loaded from the machine's volume.
  void Start(Host H = Host::Recorder) {
    if (!Machine) UseMachineFile("default.json");
    Machine->Apply(Fw, Directory);
    Device = Machine->VolumeHandle();
    if (H == Host::NullInterface) {
      std::filesystem::copy_file(std::string(QUELMAR_SOURCE_DIR) + "/messages/quelmar.msg.xml",
                                 Directory + "/EFI/BOOT/quelmar.msg.xml");
      // The operator answers every wait with Enter.
      Fw.OnKeyPoll([this] { Fw.QueueEnter(); });
    }
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Fw.Install(&Handle, gKelManagerProtocolGuid, H == Host::Recorder ? &RecordingHost : nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(StartModule(), EFI_SUCCESS);
    Recorded.IsRetry = static_cast<const BOOLEAN *>(Mod->Symbol("IsRetry"));
    ASSERT_NE(Recorded.IsRetry, nullptr);
    Recorded.Texts.clear();
    Fw.ClearConsole();
  }

  // One run through the test module protocol, as the host makes it.
  RunResult Run(const std::u16string &Options) {
    auto *Protocol = static_cast<KEL_TEST_MODULE_PROTOCOL *>(Fw.Interface(Image, gKelTestModuleProtocolGuid));
    EXPECT_NE(Protocol, nullptr);
    if (Protocol == nullptr) return {EFI_NOT_STARTED, 0xDEAD, 0xDEAD};
    std::u16string Copy = Options;
    RunResult R = {EFI_NOT_STARTED, 0xDEAD, 0xDEAD};
    R.Status = Protocol->KelRunTest(7, Copy.data(), &R.Result, &R.Error);
    return R;
  }

  // The loaded module's state.
  const USB_TEST_PARAMETERS &Params() const {
    return *static_cast<const USB_TEST_PARAMETERS *>(Mod->Symbol("UsbTestParameters"));
  }
  bool IsRetry() const { return *Recorded.IsRetry != 0; }

  // How many finished messages the host got that equal Text.
  size_t Count(const std::u16string &Text) const {
    return static_cast<size_t>(std::count(Recorded.Texts.begin(), Recorded.Texts.end(), Text));
  }
  bool Saw(const std::u16string &Text) const { return Count(Text) != 0; }
  // Whether a message the host got holds Part.
  bool SawPart(const std::u16string &Part) const {
    for (const std::u16string &Text : Recorded.Texts)
      if (Text.find(Part) != std::u16string::npos) return true;
    return false;
  }
  std::vector<UINT32> PromptNumbers() const {
    std::vector<UINT32> Numbers;
    for (const PromptCall &P : Recorded.Prompts) Numbers.push_back(P.Number);
    return Numbers;
  }
  void ClearRecord() {
    Recorded.Texts.clear();
    Recorded.Prompts.clear();
    Recorded.ProgressReports = 0;
  }

  std::string Directory;
  std::unique_ptr<sim::TestMachine> Machine;
  HostRecord Recorded;
};

}  // namespace usb_scenario
