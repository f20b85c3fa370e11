// The host pointer: where the host's manager protocol is kept once located.
#include "support/kel_manager.h"

KEL_MANAGER_PROTOCOL *KelManager = nullptr;

EFI_STATUS LocateKelManager(EFI_BOOT_SERVICES *BootServices) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(&gKelManagerProtocolGuid, nullptr, &Interface);
  KelManager = EFI_ERROR(Status) ? nullptr : static_cast<KEL_MANAGER_PROTOCOL *>(Interface);
  return Status;
}
