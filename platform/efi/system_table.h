// The EFI system table and its configuration table.
#pragma once

#include "boot_services.h"
#include "runtime_services.h"

// Lays out the table firmware hands to an image's entry point, from which consoles, boot services,
// runtime services and configuration tables are all reached. The console protocols are only
// declared, since pointers to them need no full definition.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

typedef struct {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == EFI_OFFSET(20, 24), "configuration table entry");

typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // On 64-bit targets 4 bytes of padding follow, so ConsoleInHandle lands at 0x28 and ConIn at
  // 0x30; 32-bit targets have no gap.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // Bounds the ConfigurationTable array, which has no end marker; a lookup compares VendorGuid
  // entry by entry up to this count.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;

static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == EFI_OFFSET(0x1C, 0x20), "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == EFI_OFFSET(0x24, 0x30), "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == EFI_OFFSET(0x2C, 0x40), "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, StdErr) == EFI_OFFSET(0x34, 0x50), "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == EFI_OFFSET(0x3C, 0x60), "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == EFI_OFFSET(0x44, 0x70), "system table layout");
static_assert(sizeof(EFI_SYSTEM_TABLE) == EFI_OFFSET(0x48, 0x78), "system table size");

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);
