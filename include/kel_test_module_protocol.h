// The test module protocol the module installs on its image handle for the host.
#pragma once

#include "../platform/efi/status.h"

inline constexpr EFI_GUID gKelTestModuleProtocolGuid = {
    0xB49FB783, 0x6096, 0x4640, {0x81, 0x3B, 0xEE, 0x93, 0xBB, 0xE3, 0xE6, 0xCF}};

// Four slots; the functions take no interface pointer.
typedef struct {
  EFI_STATUS(EFIAPI *KelGetTestRunTime)(UINT32 Parameter, CHAR16 *Options, UINT32 *RunTime);
  EFI_STATUS(EFIAPI *KelGetTestName)(CHAR16 *Buffer, UINTN BufferSize);
  EFI_STATUS(EFIAPI *KelGetTestVersion)(UINT32 *Major, UINT32 *Minor, CHAR16 **VersionText);
  EFI_STATUS(EFIAPI *KelRunTest)(UINT32 Parameter, CHAR16 *Options, UINT32 *ResultKind, UINT32 *ErrorCode);
} KEL_TEST_MODULE_PROTOCOL;
static_assert(sizeof(KEL_TEST_MODULE_PROTOCOL) == 4 * sizeof(VOID *), "test module protocol layout");
