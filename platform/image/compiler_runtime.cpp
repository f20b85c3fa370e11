// The memory routines compilers emit calls to in freestanding code (structure copies,
// initialisers), as plain byte loops.
#include <stddef.h>

// no_builtin keeps the compiler from turning these very loops back into calls to themselves.
extern "C" {

__attribute__((no_builtin)) void *memset(void *Destination, int Value, size_t Count) {
  unsigned char *d = static_cast<unsigned char *>(Destination);
  for (size_t i = 0; i < Count; ++i) {
    d[i] = static_cast<unsigned char>(Value);
  }
  return Destination;
}

__attribute__((no_builtin)) void *memcpy(void *Destination, const void *Source, size_t Count) {
  unsigned char *d = static_cast<unsigned char *>(Destination);
  const unsigned char *s = static_cast<const unsigned char *>(Source);
  for (size_t i = 0; i < Count; ++i) {
    d[i] = s[i];
  }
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
    for (size_t i = Count; i > 0; --i) {
      d[i - 1] = s[i - 1];
    }
  } else {
    for (size_t i = 0; i < Count; ++i) {
      d[i] = s[i];
    }
  }
  return Destination;
}

__attribute__((no_builtin)) int memcmp(const void *A, const void *B, size_t Count) {
  const unsigned char *a = static_cast<const unsigned char *>(A);
  const unsigned char *b = static_cast<const unsigned char *>(B);
  for (size_t i = 0; i < Count; ++i) {
    if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  return 0;
}
}
