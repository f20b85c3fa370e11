// File access on the image's own volume: path resolution, whole-file reads, text files.
#pragma once

#include "../platform/efi/uefi.h"
#include "../platform/lib/format.h"

// Set by DebugLogInit: the image's file system (null when its device has none) and
// its directory, always ending with a backslash.
extern EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *ImageVolume;
extern CHAR16 ImageDirectory[512];
extern CHAR16 DebugLogPath[512];

#define FILE_IO_PATH_SIZE 1024  // bytes of every path buffer (511 characters)

// Makes an input file name absolute on the image's volume, in place (1024-byte buffer).
VOID FileIoResolvePath(CHAR16 *Path);
// The variant for output files: also takes '/' as a separator. Returns Path.
CHAR16 *FileIoNormalizePath(CHAR16 *Path);
VOID FileIoGetImageDirectory(CHAR16 *Buffer, UINTN BufferSize);

// Reads a whole file into new zeroed pool memory of exactly its size (caller frees).
EFI_STATUS FileIoReadFile(const CHAR16 *Path, VOID **Buffer, UINTN *Size);
// The same into a buffer of 2 x Size + 2 bytes whose last Size bytes hold the file (the rest
// is not cleared), so that the bytes can be widened to a terminated UTF-16 string in place,
// front to back.
EFI_STATUS FileIoReadFileToWiden(const CHAR16 *Path, VOID **Buffer, UINTN *Size);
// Writes Size bytes at Position (all bits set: the end), creating the file if missing.
EFI_STATUS FileIoWriteFile(const CHAR16 *Path, const VOID *Data, UINTN Size, UINT64 Position);

// UTF-16 text output files: create or replace (with the byte-order mark), append, close.
EFI_STATUS FileIoOpenTextFile(const CHAR16 *Path, EFI_FILE_PROTOCOL **Root, EFI_FILE_PROTOCOL **File);
EFI_STATUS FileIoWriteText(EFI_FILE_PROTOCOL *File, const CHAR16 *Text);
EFI_STATUS FileIoPrintTextV(EFI_FILE_PROTOCOL *File, const CHAR16 *Format, FormatArgs Args);
EFI_STATUS FileIoCloseFile(EFI_FILE_PROTOCOL **Root, EFI_FILE_PROTOCOL **File);

template <typename... A>
inline EFI_STATUS FileIoPrintText(EFI_FILE_PROTOCOL *File, const CHAR16 *Format, const A &...Args) {
  const FormatArg Items[sizeof...(A) + 1] = {FormatArg(Args)...};
  return FileIoPrintTextV(File, Format, FormatArgs{Items, sizeof...(A)});
}
