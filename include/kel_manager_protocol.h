// The diagnostics host's manager protocol, as the module calls it.
#pragma once

#include "../platform/efi/status.h"

inline constexpr EFI_GUID gKelManagerProtocolGuid = {
    0x7EDFAFED, 0x5779, 0x4A29, {0x90, 0xBE, 0x55, 0x22, 0x28, 0xF6, 0xBD, 0x21}};

// A table of function pointers without an interface argument. The module calls
// slots 0, 2 and 4 only; slots 1 and 3 belong to the host.
typedef struct {
  EFI_STATUS(EFIAPI *ReportProgress)(UINT32 Percent, UINT32 SecondsRemaining, UINT32 *Interrupt);
  VOID *HostSlot1;
  EFI_STATUS(EFIAPI *OutputText)(CHAR16 *Text);
  VOID *HostSlot3;
  EFI_STATUS(EFIAPI *DisplayMessage)(UINT32 MessageNumber, CHAR16 *MessageFile);
} KEL_MANAGER_PROTOCOL;
static_assert(offsetof(KEL_MANAGER_PROTOCOL, OutputText) == 2 * sizeof(VOID *), "manager protocol layout");
static_assert(offsetof(KEL_MANAGER_PROTOCOL, DisplayMessage) == 4 * sizeof(VOID *), "manager protocol layout");
