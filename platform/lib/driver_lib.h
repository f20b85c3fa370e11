// Platform library initialisation and the firmware tables it records for the library routines.
#pragma once

#include "../efi/uefi.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Records the image handle and the firmware tables for the library routines. Returns
// EFI_INVALID_PARAMETER for a null system table or one without boot services.
EFI_STATUS EfiInitializeDriverLib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The firmware's Device Path To Text protocol as EfiInitializeDriverLib found it, or
// null when the firmware has none (the library then renders device paths itself).
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *DriverLibDevicePathToText();
