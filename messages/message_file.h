// The message file: prompt texts looked up by number in the XML file beside the image.
#pragma once

#include "../platform/efi/uefi.h"

// Name of the message file the tests prompt from, relative to the image's directory.
#define MESSAGE_FILE_NAME u"quelmar.msg.xml"
// Bytes of every message-file path buffer (511 characters and the terminator).
#define MESSAGE_FILE_PATH_SIZE 1024

// Looks message Number up in the file at Path and, when that fails for any reason, in
// its alternate: the same path with "x_" in front of the file-name part. *Text is a
// new pool string owned by the caller. The status is the last lookup's.
EFI_STATUS MsgFileGetMessage(const CHAR8 *Language, UINT32 Number, const CHAR16 *Path, CHAR16 **Text);

// One lookup in one file. The first element named exactly Language (anywhere in the
// document) holds the messages: its direct children named "Message" in any case with
// exactly one child, a text node, and an "ID" attribute (case-sensitive name; decimal,
// or hexadecimal with a 0x prefix or an h suffix). The first one whose ID is Number
// wins. *Text is null on failure; EFI_NOT_FOUND when no message matches.
EFI_STATUS MsgFileFindMessage(const CHAR8 *Language, UINT32 Number, const CHAR16 *Path, CHAR16 **Text);

// Writes Path's alternate, "x_" before the part after the last backslash (before the
// whole name when it has none), into Alternate (Size bytes), cut to fit.
VOID MsgFileAlternatePath(const CHAR16 *Path, CHAR16 *Alternate, UINTN Size);
