// The reference host's own volume: its directory, files beside it and device paths to them.
#pragma once

#include "../platform/efi/uefi.h"

namespace host {

#define HOST_PATH_CHARS 512

// The directory of the image's file path (its media file path nodes joined), ending
// with a backslash; "\" when the path names no file.
VOID ImageDirectory(const EFI_LOADED_IMAGE_PROTOCOL *Image, CHAR16 *Directory, UINTN Capacity);

// Reads at most Capacity bytes of the file at Path on the volume of Device into
// Buffer; *Size receives the bytes read. EFI_BUFFER_TOO_SMALL when the file is longer
// (Buffer then holds its first Capacity bytes).
EFI_STATUS ReadVolumeFile(EFI_HANDLE Device, const CHAR16 *Path, UINT8 *Buffer, UINTN Capacity, UINTN *Size);

// Makes the file at Path on the volume of Device empty, creating it when missing (its
// directory must exist).
EFI_STATUS EmptyVolumeFile(EFI_HANDLE Device, const CHAR16 *Path);

// Appends Size bytes to the file at Path on the volume of Device and flushes them, so
// that what was written survives a run that never returns.
EFI_STATUS AppendVolumeFile(EFI_HANDLE Device, const CHAR16 *Path, const VOID *Bytes, UINTN Size);

// Deletes the file at Path on the volume of Device; EFI_SUCCESS when it is not there.
EFI_STATUS DeleteVolumeFile(EFI_HANDLE Device, const CHAR16 *Path);

// A new pool device path: Device's own path followed by a media file path node for
// Path. The caller frees it with FreePool; null when pool runs out.
EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Device, const CHAR16 *Path);

}  // namespace host
