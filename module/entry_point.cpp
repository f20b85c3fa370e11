// Image entry point: start-up of the module's services, the banner and the protocol for the host.
#include "include/option_table.h"
#include "machine/smbios.h"
#include "messages/key_input.h"
#include "module/test_module_protocol.h"
#include "module/version.h"
#include "platform/lib/device_path_lib.h"
#include "platform/lib/driver_lib.h"
#include "platform/lib/pool.h"
#include "support/kel_manager.h"
#include "support/output.h"
#include "support/wide_string.h"

namespace {

// Recorded at entry, for the life of the loaded image.
EFI_HANDLE ModuleImageHandle = nullptr;
EFI_SYSTEM_TABLE *ModuleSystemTable = nullptr;
EFI_BOOT_SERVICES *ModuleBootServices = nullptr;
EFI_RUNTIME_SERVICES *ModuleRuntimeServices = nullptr;
EFI_LOADED_IMAGE_PROTOCOL *ModuleLoadedImage = nullptr;

constexpr UINTN BANNER_LINE_SIZE = 2000;  // bytes of a banner line's text, as a message

// The platform library, the collation protocol for case folding, and the debug log.
EFI_STATUS InitializeServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = EfiInitializeDriverLib(ImageHandle, SystemTable);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  VOID *Collation = nullptr;
  if (!EFI_ERROR(
          ModuleBootServices->LocateProtocol(&gEfiUnicodeCollationProtocolGuid, nullptr, &Collation)) &&
      Collation != nullptr) {
    StringSetCollation(static_cast<EFI_UNICODE_COLLATION_PROTOCOL *>(Collation));
  }
  return DebugLogInit(ImageHandle, SystemTable);
}

// The load options as text: at most the characters the loader says it passed, so
// options without a terminator of their own are read no further than their size.
VOID LoadOptionsText(const EFI_LOADED_IMAGE_PROTOCOL *LoadedImage, CHAR16 *Buffer, UINTN BufferSize) {
  const CHAR16 *Options = static_cast<const CHAR16 *>(LoadedImage->LoadOptions);
  UINTN Limit = LoadedImage->LoadOptionsSize / sizeof(CHAR16);
  UINTN Count = 0;
  for (; Count + 1 < BufferSize / sizeof(CHAR16) && Count < Limit && Options[Count] != 0; Count++) {
    Buffer[Count] = Options[Count];
  }
  Buffer[Count] = 0;
}

VOID WriteBanner(const EFI_LOADED_IMAGE_PROTOCOL *LoadedImage) {
  DiagLog(u"===========================================================\r\n");
  DiagLog(u"Starting %s.%s version %s\r\n", ModuleInfo.Name, u"kel",
          static_cast<const CHAR16 *>(ModuleInfo.Version));
  {
    PoolPtr<CHAR16> ImagePath(DevicePathToText(LoadedImage->FilePath));
    DiagLog(u"Module Image Path = '%s'\r\n", static_cast<const CHAR16 *>(ImagePath.Get()));
  }
  if (LoadedImage->LoadOptions == nullptr) {
    DiagLog(u"Module Options = '%s'\r\n", nullptr);
  } else {
    CHAR16 Options[BANNER_LINE_SIZE / sizeof(CHAR16)];
    LoadOptionsText(LoadedImage, Options, sizeof(Options));
    DiagLog(u"Module Options = '%s'\r\n", static_cast<const CHAR16 *>(Options));
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI KelTestModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (SystemTable == nullptr || SystemTable->BootServices == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ModuleImageHandle = ImageHandle;
  ModuleSystemTable = SystemTable;
  ModuleBootServices = SystemTable->BootServices;
  ModuleRuntimeServices = SystemTable->RuntimeServices;

  EFI_STATUS Status = InitializeServices(ImageHandle, SystemTable);
  if (Status != EFI_SUCCESS) {
    return Status;
  }

  Status = LocateSmbiosTable(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Reads the SMBIOS system family, so it follows the table look-up.
  Status = KeyInputInit(ImageHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Status = ModuleBootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                              reinterpret_cast<VOID **>(&ModuleLoadedImage));
  if (EFI_ERROR(Status)) {
    DiagDebug(u"Failed Loading Loaded Image Protocol, %r\n", Status);
    return Status;
  }
  ModuleLoadedImage->Unload = KelUnloadTestModule;

  Status = LocateKelManager(ModuleBootServices);
  if (EFI_ERROR(Status)) {
    DiagDebug(u"Failed Loading KEL Manager Protocol, %r\n", Status);
    return Status;
  }

  DiagInitialize(ImageHandle, SystemTable, &KelManager);

  BuildVersionString(ModuleInfo.Version, sizeof(ModuleInfo.Version), QUELMAR_MAJOR_VERSION,
                     QUELMAR_MINOR_VERSION, BuildTimestamp);
  WriteBanner(ModuleLoadedImage);

  Status = KelInstallTestModuleProtocol(ImageHandle);
  if (EFI_ERROR(Status)) {
    DiagDebug(u"Failed Installation of KEL Test Module Protocol, %r\n", Status);
    return Status;
  }

  DiagLog(u"Test Module Protocol Installed.\r\n");
  DiagLog(u"%s.KEL init complete.\r\n", ModuleInfo.Name);
  return EFI_SUCCESS;
}
