// A scenario fixture for the option subsystem: a fresh module started on a machine with a
// volume, SMBIOS and a host that publishes no interface (so the module writes to the
// console itself), with its option routines and run state reached by symbol.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "include/kel_manager_protocol.h"
#include "include/kel_test_module_protocol.h"
#include "include/option_table.h"
#include "sim/smbios.h"
#include "sim/volume.h"
#include "tests/sim/scenario.h"

namespace sim {

// A host directory of its own for one scenario's volume, removed afterwards.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "quelmar-options-XXXXXX").string();
    std::vector<char> Name(Pattern.begin(), Pattern.end());
    Name.push_back(0);
    if (mkdtemp(Name.data()) != nullptr) Path = Name.data();
  }
  ~ScratchDirectory() {
    std::error_code Ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, Ignored);
  }
  ScratchDirectory(const ScratchDirectory &) = delete;
  ScratchDirectory &operator=(const ScratchDirectory &) = delete;

  std::string Path;
};

// One option record as the test sees it.
struct Record {
  std::string Name;
  std::optional<std::string> Text;  // before validation, or for a string option
  bool Given;
  bool operator==(const Record &O) const { return Name == O.Name && Text == O.Text && Given == O.Given; }
};

inline std::ostream &operator<<(std::ostream &Out, const Record &R) {
  return Out << R.Name << "=" << (R.Text ? "'" + *R.Text + "'" : std::string("(none)"))
             << (R.Given ? " given" : " default");
}

class OptionScenario : public SimScenario {
 protected:
  using ParseFn = UINT32(const CHAR16 *);
  using ValidateFn = BOOLEAN(const DIAG_MODULE *, const CHAR16 *);
  using GetOptionFn = DIAG_OPTION_VALUE *(const CHAR16 *);
  using FindValueFn = DIAG_OPTION_VALUE *(const CHAR16 *, UINT32);

  void SetUp() override {
    std::filesystem::create_directories(std::filesystem::path(Scratch.Path) / "EFI" / "Tools");
    Vol = std::make_unique<Volume>(Fw, Scratch.Path);
    Device = Vol->Handle();
    Board = std::make_unique<Smbios>(Fw, SmbiosDescription{});
    // The host's protocol without an interface: the module serves its output itself.
    EFI_HANDLE HostHandle = nullptr;
    ASSERT_EQ(Fw.Install(&HostHandle, gKelManagerProtocolGuid, nullptr), EFI_SUCCESS);
    FreshModule();
  }

  void TearDown() override {
    SimScenario::TearDown();
    EXPECT_EQ(Vol->OpenFileCount(), 0u) << "file handles left open";
  }

  // Unloads the running module, if any, and starts a freshly loaded one; the console
  // capture starts empty.
  void FreshModule() {
    if (Started) {
      EXPECT_EQ(UnloadModule(), EFI_SUCCESS);
      ExpectNoLeaks();
    }
    ASSERT_EQ(StartModule(), EFI_SUCCESS);
    Protocol = static_cast<KEL_TEST_MODULE_PROTOCOL *>(Fw.Interface(Image, gKelTestModuleProtocolGuid));
    ASSERT_NE(Protocol, nullptr);
    Fw.ClearConsole();
  }

  template <typename T>
  T *Sym(const char *Name) {
    T *Address = static_cast<T *>(Mod->Symbol(Name));
    EXPECT_NE(Address, nullptr) << "no symbol " << Name;
    return Address;
  }

  UINT32 Parse(const std::u16string &Options) {
    return Mod->Function<ParseFn>("_Z16ParseTestOptionsPKDs")(Options.c_str());
  }
  // As the dispatcher validates: the module's table and the last -test name.
  bool Validate() {
    return Mod->Function<ValidateFn>("_Z19ValidateTestOptionsPK11DIAG_MODULEPKDs")(
               Sym<DIAG_MODULE>("ModuleInfo"), Sym<CHAR16>("CurrentTestName")) != FALSE;
  }
  DIAG_OPTION_VALUE *GetOption(const std::u16string &Name) {
    return Mod->Function<GetOptionFn>("_Z13GetTestOptionPKDs")(Name.c_str());
  }
  DIAG_OPTION_VALUE *FindValue(const std::u16string &Name, UINT32 Occurrence) {
    return Mod->Function<FindValueFn>("_Z15FindOptionValuePKDsj")(Name.c_str(), Occurrence);
  }

  UINT32 CurrentTest() { return *Sym<UINT32>("CurrentTest"); }
  std::string CurrentTestName() { return ToUtf8(Sym<CHAR16>("CurrentTestName")); }
  UINT32 DebugLevel() { return *Sym<UINT32>("DebugLevel"); }
  bool ConsoleOn() { return *Sym<BOOLEAN>("ConsoleEnabled") != FALSE; }
  const DIAG_MODULE *ModuleInfo() { return Sym<DIAG_MODULE>("ModuleInfo"); }
  std::string Version() { return ToUtf8(ModuleInfo()->Version); }

  // The records of the run with their texts; a record already converted to a number
  // shows no text.
  std::vector<Record> Records() {
    std::vector<Record> List;
    UINT32 Count = *Sym<UINT32>("OptionValueCount");
    const DIAG_OPTION_VALUE *Values = Sym<DIAG_OPTION_VALUE>("OptionValues");
    for (UINT32 K = 0; K < Count; ++K) {
      std::optional<std::string> Text;
      bool IsText = Values[K].Type == OPTION_TYPE_NONE || Values[K].Type == OPTION_TYPE_STRING;
      if (IsText && Values[K].Value.Text != nullptr) Text = ToUtf8(Values[K].Value.Text);
      List.push_back({ToUtf8(Values[K].Name), Text, Values[K].Given != FALSE});
    }
    return List;
  }
  UINT32 RecordCount() { return *Sym<UINT32>("OptionValueCount"); }

  std::string Out() { return ToUtf8(Fw.ConsoleText()); }
  std::string Err() { return ToUtf8(Fw.StdErrText()); }
  // The debug log as the module wrote it (8-bit records), or empty.
  std::string Log() { return Vol->ReadHostFile("\\EFI\\Tools\\Debug.log").value_or(""); }

  ScratchDirectory Scratch;  // declared before the volume, which lives inside it
  std::unique_ptr<Volume> Vol;
  std::unique_ptr<Smbios> Board;
  KEL_TEST_MODULE_PROTOCOL *Protocol = nullptr;
};

// Nothing on the console device except in Attribute.
inline void ExpectAllWritesIn(const std::vector<ConsoleWrite> &Writes, UINTN Attribute) {
  for (const ConsoleWrite &W : Writes)
    EXPECT_EQ(W.Attribute, Attribute) << "'" << ToUtf8(W.Text) << "' shown in attribute " << W.Attribute;
}

}  // namespace sim
