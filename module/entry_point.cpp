// Image entry point of the test module.
#include "platform/efi/uefi.h"

extern "C" EFI_STATUS EFIAPI KelTestModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  return EFI_SUCCESS;
}
