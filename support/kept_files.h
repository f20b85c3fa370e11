// Files an output must never replace: the images, scripts and files a run reads, by name
// and by the file a name opens on the volume (so a FAT short name is caught too).
#pragma once

#include "../platform/efi/uefi.h"

// The message file kept beside the image, and the prefix of its alternate.
#define FILE_IO_MESSAGE_FILE_NAME u"quelmar.msg.xml"
#define FILE_IO_ALTERNATE_PREFIX u"x_"

#define FILE_IO_PATH_SIZE 1024  // bytes of every path buffer (511 characters)

// What an output path is checked against: the volume it opens on (null: names only),
// the directory a relative path is taken from, and the absolute paths of the files kept
// (empty entries are passed over). Every image (".efi", ".kel") and script (".nsh") is
// kept whatever the list holds.
struct KEPT_FILES {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume;
  const CHAR16 *Base;
  const CHAR16 *const *Paths;
  UINTN PathCount;
};

// Does Path name a kept file? Names compare as the volume does: without regard to case,
// and with the dots and blanks that end a component passed over; '/' counts as '\'.
BOOLEAN IsKeptPath(const KEPT_FILES &Kept, const CHAR16 *Path);
// The same, and also TRUE when the file Path opens on Kept.Volume is an image or a
// script, or the same file as one of the kept paths under another spelling of its name.
BOOLEAN OpensKeptFile(const KEPT_FILES &Kept, const CHAR16 *Path);

// Folds the backslash-separated components of Work (changed in place) into Result
// (FILE_IO_PATH_SIZE bytes): ".." drops the last component, "." and empty ones vanish.
VOID FoldPathComponents(CHAR16 *Work, CHAR16 *Result);
