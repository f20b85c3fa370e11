// The memory routines compilers emit calls to in freestanding code (structure copies,
// initialisers), a machine word at a time.
#include <stddef.h>

namespace {

// A word at any address that may alias any other type: one move, no call.
typedef size_t __attribute__((may_alias, aligned(1))) UNALIGNED_WORD;
constexpr size_t WordSize = sizeof(size_t);

inline size_t LoadWord(const unsigned char *Source) {
  return *reinterpret_cast<const UNALIGNED_WORD *>(Source);
}

inline void StoreWord(unsigned char *Destination, size_t Word) {
  *reinterpret_cast<UNALIGNED_WORD *>(Destination) = Word;
}

// Each word is loaded before the store that could overlap it, so copying forwards is safe
// whenever the destination does not start inside the source.
__attribute__((no_builtin)) void CopyForwards(unsigned char *d, const unsigned char *s, size_t Count) {
  size_t At = 0;
  for (; At + WordSize <= Count; At += WordSize) {
    StoreWord(d + At, LoadWord(s + At));
  }
  for (; At < Count; ++At) {
    d[At] = s[At];
  }
}

}  // namespace

// no_builtin keeps the compiler from turning these very loops back into calls to themselves.
extern "C" {

__attribute__((no_builtin)) void *memset(void *Destination, int Value, size_t Count) {
  unsigned char *d = static_cast<unsigned char *>(Destination);
  const unsigned char Byte = static_cast<unsigned char>(Value);
  const size_t Word = (~static_cast<size_t>(0) / 0xFF) * Byte;  // the byte in every position
  size_t At = 0;
  for (; At + WordSize <= Count; At += WordSize) {
    StoreWord(d + At, Word);
  }
  for (; At < Count; ++At) {
    d[At] = Byte;
  }
  return Destination;
}

__attribute__((no_builtin)) void *memcpy(void *Destination, const void *Source, size_t Count) {
  CopyForwards(static_cast<unsigned char *>(Destination), static_cast<const unsigned char *>(Source), Count);
  return Destination;
}

__attribute__((no_builtin)) void *memmove(void *Destination, const void *Source, size_t Count) {
  unsigned char *d = static_cast<unsigned char *>(Destination);
  const unsigned char *s = static_cast<const unsigned char *>(Source);
  // Backwards when the destination starts inside the source, so no byte is overwritten
  // before it is read.
  const size_t From = reinterpret_cast<size_t>(s);
  const size_t To = reinterpret_cast<size_t>(d);
  if (To > From && To - From < Count) {
    size_t Left = Count;
    while (Left >= WordSize) {
      Left -= WordSize;
      StoreWord(d + Left, LoadWord(s + Left));
    }
    while (Left > 0) {
      --Left;
      d[Left] = s[Left];
    }
  } else {
    CopyForwards(d, s, Count);
  }
  return Destination;
}

__attribute__((no_builtin)) int memcmp(const void *A, const void *B, size_t Count) {
  const unsigned char *a = static_cast<const unsigned char *>(A);
  const unsigned char *b = static_cast<const unsigned char *>(B);
  size_t At = 0;
  // Skip equal words, then find the first differing byte.
  while (At + WordSize <= Count && LoadWord(a + At) == LoadWord(b + At)) {
    At += WordSize;
  }
  for (; At < Count; ++At) {
    if (a[At] != b[At]) {
      return a[At] < b[At] ? -1 : 1;
    }
  }
  return 0;
}
}
