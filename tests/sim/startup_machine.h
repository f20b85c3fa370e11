// A machine for start-up scenarios: the image's volume, an SMBIOS table, the host's protocol as asked, and
// calls into the loaded module.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "include/kel_manager_protocol.h"
#include "include/kel_test_module_protocol.h"
#include "platform/lib/format.h"
#include "sim/firmware.h"
#include "sim/smbios.h"
#include "sim/volume.h"
#include "tests/sim/scenario.h"

namespace startup_machine {

// Prefix of each log record: the simulated clock's date and time and two spaces, 21 characters in
// all. With a broken clock the module writes other text in its place.
inline const std::string kStamp = "10/11/2012 10:05:04  ";
inline const EFI_GUID kSomeVendor = {
    0x3C1D8E2A, 0x11B0, 0x4C5E, {0x9A, 0x61, 0x0D, 0x27, 0x4F, 0x88, 0xB3, 0x05}};
// A second vendor, for cases where the same or another variable exists under a different GUID.
inline const EFI_GUID kOtherVendor = {
    0x7A2E5C10, 0x5D3B, 0x4E8F, {0xA1, 0x09, 0x6B, 0x3C, 0x2D, 0x71, 0x90, 0xEE}};
// DEBUGLOGPATH counts only under this vendor, unlike DIAG_DEBUG, which is found by name under
// whichever vendor comes first.
inline const EFI_GUID kDebugLogPathGuid = {
    0x59D1C24F, 0x50F1, 0x401A, {0xB1, 0x01, 0xF3, 0x3E, 0x0D, 0xAE, 0xD4, 0x43}};

// ---- A host that records what the module hands it ----
struct HostRecord {
  std::vector<std::u16string> Texts;
};
// Callbacks have no context argument, so the fixture publishes its record here and clears it on
// destruction. Being inline gives the program one shared pointer however many sources include the
// header.
inline HostRecord *Recording = nullptr;

inline EFI_STATUS EFIAPI RecordOutputText(CHAR16 *Text) {
  Recording->Texts.push_back(Text);
  return EFI_SUCCESS;
}
// Start-up has no reason to report progress. The failure is recorded, and success is returned so
// that the scenario runs on.
inline EFI_STATUS EFIAPI UnexpectedProgress(UINT32, UINT32, UINT32 *) {
  ADD_FAILURE() << "start-up reported progress";
  return EFI_SUCCESS;
}
inline EFI_STATUS EFIAPI UnexpectedMessage(UINT32, CHAR16 *) {
  ADD_FAILURE() << "start-up showed a prompt";
  return EFI_SUCCESS;
}
// Positional initializer, so the order of the callbacks must follow the protocol's members.
inline KEL_MANAGER_PROTOCOL RecordingHost = {UnexpectedProgress, nullptr, RecordOutputText, nullptr,
                                             UnexpectedMessage};

// Absent installs no protocol and start-up fails. NullInterface installs it without an interface,
// so output goes to console and log. Recorder supplies RecordingHost, which then receives the
// texts instead.
enum class Host { Absent, NullInterface, Recorder };

// Gives the raw bytes of a variable's value, low byte first: u"2" becomes 32 00 00 00 in hex. Pass
// Terminated as false to leave off the last two zero bytes and test how the module bounds its
// reading.
inline std::vector<uint8_t> Utf16Bytes(const std::u16string &Text, bool Terminated = true) {
  std::vector<uint8_t> Bytes;
  for (char16_t C : Text) {
    Bytes.push_back(static_cast<uint8_t>(C));
    Bytes.push_back(static_cast<uint8_t>(C >> 8));
  }
  if (Terminated) Bytes.insert(Bytes.end(), {0, 0});
  return Bytes;
}

// A machine with the image's volume (a temporary host directory holding \EFI\Tools
// and \logs), an SMBIOS table, and the host's protocol as asked.
class Startup : public sim::SimScenario {
 protected:
  // Creates only the directories. The table and volume wait for Prepare, so a scenario can first
  // change Smbios or leave the volume out.
  Startup() {
    char Template[] = "/tmp/quelmar-startup-XXXXXX";
    Directory = mkdtemp(Template);
    std::filesystem::create_directories(Directory + "/EFI/Tools");
    std::filesystem::create_directories(Directory + "/logs");
    Recording = &Recorded;
  }
  ~Startup() override {
    Recording = nullptr;
    // Lets remove_all report through a value, since a destructor must not throw.
    std::error_code Ignored;
    std::filesystem::remove_all(Directory, Ignored);
  }

  void TearDown() override {
    // The module has to be unloaded before its open files are counted.
    sim::SimScenario::TearDown();
    // Null in a scenario prepared without a volume.
    if (Vol) {
      EXPECT_EQ(Vol->OpenFileCount(), 0u) << "file handles left open";
    }
  }

  // Call once, after editing Smbios and before Start. A scenario that wants another Device assigns
  // it after this, because the volume's handle replaces it here.
  void Prepare(Host H = Host::NullInterface, bool WithVolume = true) {
    if (!Table) Table = std::make_unique<sim::Smbios>(Fw, Smbios);
    if (WithVolume && !Vol) {
      Vol = std::make_unique<sim::Volume>(Fw, Directory);
      Device = Vol->Handle();  // the image is loaded from the volume
    }
    // Unlike the table and the volume, this step has no guard: a second call would install the
    // protocol again.
    if (H != Host::Absent) {
      EFI_HANDLE Handle = nullptr;
      ASSERT_EQ(Fw.Install(&Handle, gKelManagerProtocolGuid, H == Host::Recorder ? &RecordingHost : nullptr),
                EFI_SUCCESS);
    }
  }

  // To pass load options, give NoOptions as false as well; the default stands for an image without
  // any.
  EFI_STATUS Start(const std::u16string &Options = u"", bool NoOptions = true) {
    return StartModule(Options, NoOptions);
  }

  std::string Log(const std::string &Path = "\\EFI\\Tools\\Debug.log") const {
    // The placeholder keeps a missing file distinct from an empty one when logs are compared.
    return Vol->ReadHostFile(Path).value_or("<no file>");
  }
  bool HasLog(const std::string &Path = "\\EFI\\Tools\\Debug.log") const {
    return Vol->ReadHostFile(Path).has_value();
  }

  KEL_TEST_MODULE_PROTOCOL *Protocol() const {
    return static_cast<KEL_TEST_MODULE_PROTOCOL *>(Fw.Interface(Image, gKelTestModuleProtocolGuid));
  }
  // Searches all handles rather than the image's alone, so it also notices a protocol left behind
  // elsewhere.
  bool Installed() const { return !Fw.HandlesWith(gKelTestModuleProtocolGuid).empty(); }

  // A formatted routine of the loaded module, by its link name.
  template <typename... A>
  EFI_STATUS Call(const char *Name, const CHAR16 *Format, const A &...Args) {
    auto *Routine = Mod->Function<EFI_STATUS(const CHAR16 *, FormatArgs)>(Name);
    EXPECT_NE(Routine, nullptr) << Name;
    // One element more than the arguments, since an array may not have zero elements. The count
    // passed on is the real one: a call with only a format gives 0.
    const FormatArg Items[sizeof...(A) + 1] = {FormatArg(Args)...};
    // A missing routine has already failed the scenario above; returning a status avoids a call
    // through null.
    return Routine ? Routine(Format, FormatArgs{Items, sizeof...(A)}) : EFI_NOT_FOUND;
  }
  EFI_STATUS PrintAttr(UINTN Attribute, const CHAR16 *Format) {
    auto *Routine =
        Mod->Function<EFI_STATUS(UINTN, const CHAR16 *, FormatArgs)>("_Z14DiagPrintAttrVmPKDs10FormatArgs");
    EXPECT_NE(Routine, nullptr);
    return Routine(Attribute, Format, FormatArgs{nullptr, 0});
  }
  void SetDebugLevel(const std::u16string &Text) {
    auto *Routine = Mod->Function<void(CHAR16 *)>("_Z13SetDebugLevelPDs");
    ASSERT_NE(Routine, nullptr);
    // The routine takes a non-const pointer, so it gets a writable copy.
    std::u16string Copy = Text;
    Routine(Copy.data());
  }
  void SetConsole(bool On) {
    auto *Routine = Mod->Function<void(BOOLEAN)>("_Z14DiagSetConsoleh");
    ASSERT_NE(Routine, nullptr);
    Routine(On ? TRUE : FALSE);
  }
  // Reads the module's variable directly, so the level can be checked without causing any output.
  UINT32 DebugLevel() const { return *static_cast<UINT32 *>(Mod->Symbol("DebugLevel")); }

  std::string Directory;
  // Edit before Prepare, which builds the table from it.
  sim::SmbiosDescription Smbios;
  std::unique_ptr<sim::Smbios> Table;
  std::unique_ptr<sim::Volume> Vol;
  HostRecord Recorded;
};

// Link names for Call. Each routine takes a format and a FormatArgs, and the names encode those
// types, so they change with the signatures.
inline constexpr const char *kDiagPrint = "_Z10DiagPrintVPKDs10FormatArgs";
inline constexpr const char *kDiagPrintError = "_Z15DiagPrintErrorVPKDs10FormatArgs";
inline constexpr const char *kDiagLog = "_Z8DiagLogVPKDs10FormatArgs";
inline constexpr const char *kDiagDebug = "_Z10DiagDebugVPKDs10FormatArgs";
inline constexpr const char *kConsolePrint = "_Z13ConsolePrintVPKDs10FormatArgs";
inline constexpr const char *kDebugLogPrint = "_Z14DebugLogPrintVPKDs10FormatArgs";

using Events = std::vector<std::pair<sim::ConsoleEvent::Kind, std::u16string>>;
// Reduces events to kind and text so that whole sequences compare with ==. An attribute becomes a
// one-character string holding its value, the same form Attr builds.
inline Events Simplify(const std::vector<sim::ConsoleEvent> &All) {
  Events Out;
  for (const auto &E : All)
    Out.push_back(
        {E.What, E.What == sim::ConsoleEvent::Output ? E.Text : std::u16string(1, char16_t(E.Attribute))});
  return Out;
}
inline std::pair<sim::ConsoleEvent::Kind, std::u16string> Out(const std::u16string &Text) {
  return {sim::ConsoleEvent::Output, Text};
}
inline std::pair<sim::ConsoleEvent::Kind, std::u16string> Attr(UINTN Attribute) {
  return {sim::ConsoleEvent::SetAttribute, std::u16string(1, char16_t(Attribute))};
}

}  // namespace startup_machine
