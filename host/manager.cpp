// The reference host's manager protocol as the module calls it.
#include "manager.h"

#include "../platform/lib/driver_lib.h"
#include "console.h"
#include "reason.h"
#include "where.h"

namespace host {

namespace {

EFI_STATUS EFIAPI ReportProgress(UINT32 Percent, UINT32 SecondsRemaining, UINT32 *Interrupt) {
  (void)SecondsRemaining;
  PrintLine(u"PROGRESS %d%%\n", Percent);
  if (Interrupt != nullptr) *Interrupt = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutputText(CHAR16 *Text) {
  ConsoleWrite(Text);
  ReasonTake(Text);
  WhereText(Text);
  return EFI_SUCCESS;
}

// Shows the prompt's number and message file, then waits for the operator's answer:
// Enter continues (EFI_SUCCESS), Esc cancels (EFI_ABORTED).
EFI_STATUS EFIAPI DisplayMessage(UINT32 MessageNumber, CHAR16 *MessageFile) {
  PrintLine(u"MESSAGE number=%d file=%s\n", MessageNumber, static_cast<const CHAR16 *>(MessageFile));
  return WaitForEnterOrEsc();
}

KEL_MANAGER_PROTOCOL Manager = {ReportProgress, nullptr, OutputText, nullptr, DisplayMessage};

VOID *Interface(HostMode Mode) {
  return Mode == HostMode::Host ? &Manager : nullptr;
}

}  // namespace

EFI_STATUS InstallManager(EFI_HANDLE *Handle, HostMode Mode) {
  return gBS->InstallProtocolInterface(Handle, &gKelManagerProtocolGuid, EFI_NATIVE_INTERFACE,
                                       Interface(Mode));
}

EFI_STATUS UninstallManager(EFI_HANDLE Handle, HostMode Mode) {
  return gBS->UninstallProtocolInterface(Handle, &gKelManagerProtocolGuid, Interface(Mode));
}

}  // namespace host
