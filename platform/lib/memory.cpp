// Copies and fills a machine word at a time, usable before the library knows the firmware tables.
#include "memory.h"

namespace {

constexpr UINTN WordSize = sizeof(UINTN);

// A word at any address that may alias any other type: one move, no call.
typedef UINTN __attribute__((may_alias, aligned(1))) UNALIGNED_WORD;

inline UINTN LoadWord(const UINT8 *Source) {
  return *reinterpret_cast<const UNALIGNED_WORD *>(Source);
}

inline VOID StoreWord(UINT8 *Destination, UINTN Word) {
  *reinterpret_cast<UNALIGNED_WORD *>(Destination) = Word;
}

}  // namespace

// Every word is loaded before the store that could overlap it, so an overlapping copy is safe
// in both directions: forwards when the destination lies below the source, backwards when it
// starts inside the source.
VOID CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *d = static_cast<UINT8 *>(Destination);
  const UINT8 *s = static_cast<const UINT8 *>(Source);
  if (d == s || Length == 0) {
    return;
  }
  // Compared as addresses: the two buffers need not be parts of one object.
  const UINTN From = reinterpret_cast<UINTN>(s);
  const UINTN To = reinterpret_cast<UINTN>(d);
  if (To > From && To - From < Length) {
    UINTN Left = Length;
    while (Left >= WordSize) {
      Left -= WordSize;
      StoreWord(d + Left, LoadWord(s + Left));
    }
    while (Left > 0) {
      --Left;
      d[Left] = s[Left];
    }
  } else {
    UINTN At = 0;
    for (; At + WordSize <= Length; At += WordSize) {
      StoreWord(d + At, LoadWord(s + At));
    }
    for (; At < Length; ++At) {
      d[At] = s[At];
    }
  }
}

VOID SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  UINT8 *d = static_cast<UINT8 *>(Buffer);
  const UINTN Word = static_cast<UINTN>(~static_cast<UINTN>(0) / 0xFF) * Value;  // Value in every byte
  UINTN At = 0;
  for (; At + WordSize <= Size; At += WordSize) {
    StoreWord(d + At, Word);
  }
  for (; At < Size; ++At) {
    d[At] = Value;
  }
}

VOID ZeroMem(VOID *Buffer, UINTN Size) {
  SetMem(Buffer, Size, 0);
}
