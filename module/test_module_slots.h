// The four functions of the test module protocol, in slot order.
#pragma once

#include "../platform/efi/uefi.h"

EFI_STATUS EFIAPI KelGetTestRunTime(UINT32 Parameter, CHAR16 *Options, UINT32 *RunTime);
EFI_STATUS EFIAPI KelGetTestName(CHAR16 *Buffer, UINTN BufferSize);
EFI_STATUS EFIAPI KelGetTestVersion(UINT32 *Major, UINT32 *Minor, CHAR16 **VersionText);
EFI_STATUS EFIAPI KelRunTest(UINT32 Parameter, CHAR16 *Options, UINT32 *ResultKind, UINT32 *ErrorCode);
