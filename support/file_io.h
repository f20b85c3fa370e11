// File access on the image's own volume: path resolution, whole-file reads, text files.
#pragma once

#include "../platform/efi/uefi.h"
#include "../platform/lib/format.h"
#include "kept_files.h"

// Set by DebugLogInit: the image's file system (null when its device has none) and
// its directory, always ending with a backslash.
extern EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *ImageVolume;
extern CHAR16 ImageDirectory[512];
extern CHAR16 DebugLogPath[512];
extern CHAR16 ImageFilePath[512];  // the image file's own path on ImageVolume ("" when unknown)

// Makes an input file name absolute on the image's volume, in place (1024-byte buffer).
VOID FileIoResolvePath(CHAR16 *Path);
// The variant for output files: also takes '/' as a separator. Returns Path.
CHAR16 *FileIoNormalizePath(CHAR16 *Path);
VOID FileIoGetImageDirectory(CHAR16 *Buffer, UINTN BufferSize);

// Does Path name a file an output must never replace: the module's image, any image
// (".efi" or ".kel" in any case) or script (".nsh"), the message file beside the image or its alternate,
// or (with WithLog) the debug log? Names compare as the volume does: without regard to
// case, and with the dots and blanks that end a component passed over. A relative
// Path is taken from Base (the image's directory when null); '/' counts as '\'.
BOOLEAN FileIoIsReservedPath(const CHAR16 *Path, const CHAR16 *Base, BOOLEAN WithLog);
// The same, and also TRUE when the file Path opens on ImageVolume is one of those files
// or an image under another spelling of its name (a FAT short name, say).
BOOLEAN FileIoOpensReservedFile(const CHAR16 *Path, const CHAR16 *Base, BOOLEAN WithLog);

// The largest file FileIoReadFile takes: sizes are 32-bit on IA32, and both builds read alike.
#define FILE_IO_READ_LIMIT 0xFFFFFFFFu

// Reads a whole file into new zeroed pool memory of exactly its size (caller frees).
// A file over FILE_IO_READ_LIMIT bytes is refused with EFI_BAD_BUFFER_SIZE and an error line.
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
