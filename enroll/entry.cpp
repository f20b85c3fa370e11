// Entry point of the key enrollment application: writes db, KEK and PK, in that order,
// from signed update files beside it, into a firmware whose Secure Boot store is in
// setup mode, then reports the firmware's mode and powers the machine off.
#include "../host/console.h"
#include "../host/settings.h"
#include "../host/volume.h"
#include "../platform/efi/authenticated_variables.h"
#include "../platform/lib/driver_lib.h"
#include "auth_update.h"

namespace enroll {

namespace {

constexpr UINTN UpdateBytes = 64 * 1024;
constexpr UINT32 UpdateAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS |
                                    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

struct KeyVariable {
  const CHAR16 *Name;
  const EFI_GUID *Vendor;
  const CHAR16 *File;
};

// PK goes last: once it is written the store leaves setup mode, and db and KEK would
// need updates signed by the keys above them.
constexpr KeyVariable KeyVariables[] = {
    {u"db", &gEfiImageSecurityDatabaseGuid, u"db.auth"},
    {u"KEK", &gEfiGlobalVariableGuid, u"KEK.auth"},
    {u"PK", &gEfiGlobalVariableGuid, u"PK.auth"},
};

// Static storage: the firmware's stack is small.
UINT8 Update[UpdateBytes];

// Reads one signed update from Directory, checks its layout and writes it.
EFI_STATUS EnrollOne(EFI_HANDLE Device, const CHAR16 *Directory, const KeyVariable &Key) {
  TextBuffer<HOST_PATH_CHARS * sizeof(CHAR16)> Path;
  Path.Format(u"%s%s", Directory, Key.File);
  UINTN Size = 0;
  EFI_STATUS Status = host::ReadVolumeFile(Device, Path, Update, UpdateBytes, &Size);
  if (EFI_ERROR(Status)) {
    host::PrintLine(u"ENROLL variable=%s file=%s read status=%r\n", Key.Name,
                    static_cast<const CHAR16 *>(Path), Status);
    return Status;
  }
  UINTN Lists = 0;
  Status = CheckAuthenticatedUpdate(Update, Size, &Lists);
  if (EFI_ERROR(Status)) {
    host::PrintLine(u"ENROLL variable=%s file=%s bytes=%d layout status=%r\n", Key.Name,
                    static_cast<const CHAR16 *>(Path), Size, Status);
    return Status;
  }
  Status = gRT->SetVariable(Key.Name, Key.Vendor, UpdateAttributes, Size, Update);
  host::PrintLine(u"ENROLL variable=%s bytes=%d lists=%d status=%r\n", Key.Name, Size, Lists, Status);
  return Status;
}

// A one-byte variable of the global vendor, or -1 when it cannot be read as one.
INTN ReadModeVariable(const CHAR16 *Name) {
  UINT8 Value = 0;
  UINTN Size = sizeof(Value);
  EFI_STATUS Status = gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, &Value);
  return EFI_ERROR(Status) || Size != sizeof(Value) ? -1 : Value;
}

}  // namespace

}  // namespace enroll

extern "C" EFI_STATUS EFIAPI QuelmarEnrollEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  using namespace enroll;
  EFI_STATUS Status = EfiInitializeDriverLib(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  if (gRT == nullptr) return EFI_INVALID_PARAMETER;

  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image));
  if (EFI_ERROR(Status) || Image == nullptr) {
    host::PrintLine(u"ENROLL loaded image status=%r\n", Status);
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  CHAR16 Directory[HOST_PATH_CHARS];
  host::ImageDirectory(Image, Directory, HOST_PATH_CHARS);
  const BOOLEAN FromShell = host::IsCommandLine(Image->LoadOptions, Image->LoadOptionsSize);

  // The mode before: a store that already holds a PK takes only updates signed by the keys above.
  host::PrintLine(u"ENROLL setup_mode=%d secure_boot=%d\n", ReadModeVariable(u"SetupMode"),
                  ReadModeVariable(u"SecureBoot"));
  Status = EFI_SUCCESS;
  for (const KeyVariable &Key : KeyVariables) {
    Status = EnrollOne(Image->DeviceHandle, Directory, Key);
    if (EFI_ERROR(Status)) break;  // never a PK over keys that did not go in
  }
  // SecureBoot follows at the next boot; SetupMode drops to 0 as soon as PK is in.
  host::PrintLine(u"ENROLL setup_mode=%d secure_boot=%d\n", ReadModeVariable(u"SetupMode"),
                  ReadModeVariable(u"SecureBoot"));
  host::PrintLine(u"ENROLL done status=%r\n", Status);

  if (!FromShell) {
    gBS->Stall(500000);  // the serial console's last line
    gRT->ResetSystem(EfiResetShutdown, Status, 0, nullptr);
  }
  return Status;
}
