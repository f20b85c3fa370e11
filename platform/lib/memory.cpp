// Byte copies and fills in plain loops, usable before the library knows the firmware tables.
#include "memory.h"

VOID CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *d = static_cast<UINT8 *>(Destination);
  const UINT8 *s = static_cast<const UINT8 *>(Source);
  if (d == s || Length == 0) {
    return;
  }
  // Copy backwards when the destination overlaps the source's tail (compared as
  // addresses: the two buffers need not be parts of one object).
  const UINTN From = reinterpret_cast<UINTN>(s);
  const UINTN To = reinterpret_cast<UINTN>(d);
  if (To > From && To - From < Length) {
    for (UINTN i = Length; i > 0; --i) {
      d[i - 1] = s[i - 1];
    }
  } else {
    for (UINTN i = 0; i < Length; ++i) {
      d[i] = s[i];
    }
  }
}

VOID SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  UINT8 *d = static_cast<UINT8 *>(Buffer);
  for (UINTN i = 0; i < Size; ++i) {
    d[i] = Value;
  }
}

VOID ZeroMem(VOID *Buffer, UINTN Size) {
  SetMem(Buffer, Size, 0);
}
