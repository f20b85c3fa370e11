// The version text: version numbers, the word built and the build timestamp.
#include "module/version.h"

#include "platform/lib/format.h"

const CHAR8 BuildTimestamp[] = __DATE__ " " __TIME__;

CHAR16 *BuildVersionString(CHAR16 *Buffer, UINTN BufferSize, UINT32 Major, UINT32 Minor,
                           const CHAR8 *Timestamp) {
  SPrint(Buffer, BufferSize, u"%d.%02d built %a", Major, Minor, Timestamp);
  return Buffer;
}
