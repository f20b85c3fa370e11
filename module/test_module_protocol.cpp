// The test module protocol: its table on the image handle, the name and version slots, and unloading.
#include "module/test_module_protocol.h"

#include "include/option_table.h"
#include "module/test_module_slots.h"
#include "module/version.h"
#include "options/option_parser.h"
#include "platform/lib/driver_lib.h"
#include "platform/lib/pool.h"
#include "support/output.h"

namespace {

constexpr UINTN VERSION_TEXT_SIZE = 64;  // bytes of the version text handed to the host

// Installed until unload.
KEL_TEST_MODULE_PROTOCOL *TestModuleProtocol = nullptr;

}  // namespace

EFI_STATUS KelInstallTestModuleProtocol(EFI_HANDLE ImageHandle) {
  PoolPtr<KEL_TEST_MODULE_PROTOCOL> Table(
      static_cast<KEL_TEST_MODULE_PROTOCOL *>(AllocateZeroPool(sizeof(KEL_TEST_MODULE_PROTOCOL))));
  if (!Table) {
    DiagDebug(u"Failed allocating the KEL Test Module Protocol table, %r\n", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  Table->KelRunTest = KelRunTest;
  Table->KelGetTestName = KelGetTestName;
  Table->KelGetTestRunTime = KelGetTestRunTime;
  Table->KelGetTestVersion = KelGetTestVersion;

  EFI_HANDLE Handle = ImageHandle;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gKelTestModuleProtocolGuid,
                                                             Table.Get(), static_cast<VOID *>(nullptr));
  if (EFI_ERROR(Status)) {
    DiagDebug(u"InstallMultipleProtocolInterfaces failure, %r\n", Status);
    return Status;
  }
  TestModuleProtocol = Table.Release();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI KelGetTestName(CHAR16 *Buffer, UINTN BufferSize) {
  DiagDebug(u"KelGetTestName called().\r\n");
  if (Buffer != nullptr) {
    SPrint(Buffer, BufferSize, u"%s", ModuleInfo.Name);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI KelGetTestVersion(UINT32 *Major, UINT32 *Minor, CHAR16 **VersionText) {
  DiagDebug(u"KelGetTestVersion() called.\r\n");
  if (Major != nullptr) {
    *Major = QUELMAR_MAJOR_VERSION;
  }
  if (Minor != nullptr) {
    *Minor = QUELMAR_MINOR_VERSION;
  }
  if (VersionText != nullptr) {
    // A new buffer on every call, owned by the caller.
    CHAR16 *Text = static_cast<CHAR16 *>(AllocatePool(VERSION_TEXT_SIZE));
    *VersionText = Text;
    if (Text == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Text[0] = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI KelUnloadTestModule(EFI_HANDLE ImageHandle) {
  DiagDebug(u"KelUnloadTestModule() called.\r\n");
  if (TestModuleProtocol == nullptr) {
    return EFI_SUCCESS;  // nothing was installed, nothing holds the image
  }
  EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
      ImageHandle, &gKelTestModuleProtocolGuid, TestModuleProtocol, static_cast<VOID *>(nullptr));
  if (EFI_ERROR(Status)) {
    // The table is still installed: the host can reach it, so it stays.
    DiagDebug(u"UninstallMultipleProtocolInterfaces failure, %r\n", Status);
    return Status;
  }
  FreePool(TestModuleProtocol);
  TestModuleProtocol = nullptr;
  // Nothing can parse again: the last parse's working copy goes with the image.
  ReleaseTestOptions();
  return EFI_SUCCESS;
}
