// Loaded Image protocol: where an image came from, its load options and its Unload hook.
#pragma once

#include "../system_table.h"

// Describes a running image to itself and to others: its parent, the device and path it was loaded
// from, its options and its place in memory. The firmware installs the record on the image's
// handle, where code looks it up by this GUID.
inline constexpr EFI_GUID gEfiLoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000

typedef struct {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  // A byte count, not characters; LoadOptions need not end in a null.
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  // Called by UnloadImage; null means a started image cannot be unloaded.
  EFI_IMAGE_UNLOAD Unload;
} EFI_LOADED_IMAGE_PROTOCOL;

static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == EFI_OFFSET(12, 0x18), "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == EFI_OFFSET(16, 0x20), "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == EFI_OFFSET(24, 0x30), "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == EFI_OFFSET(28, 0x38), "loaded image layout");
// On IA32 ImageBase ends at 36, and four bytes of padding align this 64-bit field at 40.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == EFI_OFFSET(40, 0x48), "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == EFI_OFFSET(56, 0x58), "loaded image layout");
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == EFI_OFFSET(64, 0x60), "loaded image size");
