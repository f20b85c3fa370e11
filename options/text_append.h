// Appending formatted text at the end of a bounded wide-text buffer.
#pragma once

#include "../platform/lib/format.h"
#include "../support/wide_string.h"

// Formats at the terminator of Buffer (BufferSize bytes, holding a terminated text),
// cut where the buffer ends. Nothing is written when the buffer is already full.
template <typename... A>
inline VOID AppendText(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, const A &...Args) {
  UINTN Length = StrLen(Buffer);
  if ((Length + 1) * sizeof(CHAR16) < BufferSize) {
    SPrint(Buffer + Length, BufferSize - Length * sizeof(CHAR16), Format, Args...);
  }
}

template <UINTN Size, typename... A>
inline VOID AppendText(TextBuffer<Size> &Buffer, const CHAR16 *Format, const A &...Args) {
  AppendText(Buffer.Text, Size, Format, Args...);
}
