// Platform library initialisation: the firmware tables and the protocols the library uses.
#include "driver_lib.h"

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;

namespace {
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *DevicePathToTextProtocol;
}

EFI_STATUS EfiInitializeDriverLib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (SystemTable == nullptr || SystemTable->BootServices == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;

  // The firmware's own device-path text is optional; without it the library renders
  // paths itself. A protocol found with a null interface counts as absent.
  VOID *Interface = nullptr;
  const EFI_STATUS Status = gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, &Interface);
  DevicePathToTextProtocol =
      EFI_ERROR(Status) ? nullptr : static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(Interface);
  return EFI_SUCCESS;
}

EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *DriverLibDevicePathToText() {
  return DevicePathToTextProtocol;
}
