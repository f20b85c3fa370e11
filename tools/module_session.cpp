// The loaded module over the simulated firmware, with a recording host, for the checkers.
#include "tools/module_session.h"

#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "include/kel_manager_protocol.h"

namespace quelmar {

namespace {

namespace fs = std::filesystem;

// The host callbacks get no session argument, so the recording target is file-level state shared
// by all sessions: let one end before the next begins. While this is null, RecordText drops its
// text.
std::vector<std::string> *Recorded = nullptr;

EFI_STATUS EFIAPI RecordProgress(UINT32, UINT32, UINT32 *Interrupt) {
  if (Interrupt != nullptr) *Interrupt = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RecordText(CHAR16 *Text) {
  if (Recorded != nullptr) Recorded->push_back(Narrow(Text));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RecordMessage(UINT32, CHAR16 *) {
  return EFI_SUCCESS;
}
// The entries follow the member order of the protocol struct. The second and fourth are null, so
// this host offers no function there.
KEL_MANAGER_PROTOCOL RecordingHost = {RecordProgress, nullptr, RecordText, nullptr, RecordMessage};

// Vendor of the debug switch the session sets (the module takes any vendor).
constexpr EFI_GUID SessionVariableGuid = {
    0x7A3C61D2, 0x0B7E, 0x4C39, {0x9E, 0x52, 0x1F, 0x64, 0xA8, 0x3B, 0x90, 0x11}};

std::vector<std::string> Messages;

}  // namespace

std::string Narrow(const CHAR16 *Text) {
  if (Text == nullptr) return "";
  std::u16string Wide;
  for (; *Text != 0; Text++) Wide.push_back(*Text);
  return sim::ToUtf8(Wide);
}

// Each failure leaves a reason in Why and returns with Started still false. The destructor
// therefore has to cope with a session that stopped at any of these points.
ModuleSession::ModuleSession(const std::string &MachineFile) {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char Template[] = "/tmp/quelmar-check-XXXXXX";
  if (mkdtemp(Template) == nullptr) {
    Why = "cannot make a temporary folder";
    return;
  }
  Folder = Template;
  try {
    Machine = std::make_unique<sim::TestMachine>(
        MachineFile.empty() ? sim::TestMachine(sim::ParseMachine(nlohmann::json::object(), Folder))
                            : sim::TestMachine::Load(MachineFile));
    Machine->Apply(Fw, Folder);
  } catch (const std::exception &Error) {
    Why = std::string("machine file: ") + Error.what();
    // Without this a machine that was only partly applied would stay reachable. Machine is now
    // null, as it is when no folder could be made.
    Machine.reset();
    return;
  }
  Fw.AddUnicodeCollation();
  Fw.AddDevicePathToText();
  // Traces on: the checkers follow the module's own account of what it read.
  Fw.SetVariableText(u"DIAG_DEBUG", SessionVariableGuid, u"2");
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(Fw.Install(&Handle, gKelManagerProtocolGuid, &RecordingHost))) {
    Why = "cannot install the recording host";
    return;
  }
  // Set before Start, so that text sent during start-up is kept as well. If Start fails, the
  // return comes before the clear below and TakeMessages still yields that text.
  Recorded = &Messages;
  Image = Fw.CreateImageHandle(Machine->VolumeHandle(), u"\\EFI\\BOOT\\Quelmar.efi");
  Mod = std::make_unique<sim::Module>();
  if (!Mod->IsLoaded()) {
    Why = "cannot load the module: " + Mod->LoadError();
    return;
  }
  EFI_STATUS Status = Mod->Start(Fw, Image);
  if (EFI_ERROR(Status)) {
    Why = "the module did not start (status " + std::to_string(Status) + ")";
    return;
  }
  Started = true;
  Messages.clear();
}

// Unload needs both the module and the firmware, so it comes before Mod.reset. Text sent while
// unloading still has a target, because Recorded is cleared after that. The folder goes last, and
// the error_code form keeps a failed removal from throwing out of a destructor.
ModuleSession::~ModuleSession() {
  if (Started) Mod->Unload(Fw, Image);
  Mod.reset();
  Recorded = nullptr;
  Machine.reset();
  std::error_code Ignored;
  if (!Folder.empty()) fs::remove_all(Folder, Ignored);
}

// Dereferences Machine, so call it only on a session that is Ready().
void ModuleSession::WriteFile(const std::string &VolumePath, const std::string &Bytes) {
  Machine->GetVolume().WriteHostFile(VolumePath, Bytes);
}

std::vector<std::string> ModuleSession::TakeMessages() {
  std::vector<std::string> Taken;
  Taken.swap(Messages);
  return Taken;
}

void ModuleSession::Free(void *Buffer) {
  if (Buffer != nullptr) Fw.BootServices()->FreePool(Buffer);
}

}  // namespace quelmar
