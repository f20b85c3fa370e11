// The module's version numbers and the text built from them and the build timestamp.
#pragma once

#include "../platform/efi/uefi.h"

#define QUELMAR_MAJOR_VERSION 1
#define QUELMAR_MINOR_VERSION 1

// The build's date and time, "Oct 11 2012 10:05:04", fixed when this image was built.
extern const CHAR8 BuildTimestamp[];

// Writes "<major>.<minor, two digits> built <timestamp>" into Buffer (BufferSize
// bytes, cut to fit) and returns Buffer.
CHAR16 *BuildVersionString(CHAR16 *Buffer, UINTN BufferSize, UINT32 Major, UINT32 Minor,
                           const CHAR8 *Timestamp);
