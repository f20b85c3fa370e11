// One JSON object as a line of ASCII text in a bounded buffer, for the host's map and verdict lines.
#pragma once

#include "../platform/efi/uefi.h"

namespace host {

// Appends to Out (Capacity bytes, terminator included); what does not fit is dropped
// and Full says so. Strings are escaped so that the line stays ASCII: quotes,
// backslashes, control characters and everything beyond ASCII as \u escapes.
class JsonLine {
 public:
  JsonLine(CHAR8 *Out, UINTN Capacity) : Out(Out), Capacity(Capacity), Length(0), Full(FALSE) {
    if (Capacity > 0) Out[0] = 0;
  }

  VOID Char(CHAR8 C) {
    if (Length + 1 < Capacity) {
      Out[Length++] = C;
      Out[Length] = 0;
    } else {
      Full = TRUE;
    }
  }
  VOID Text(const CHAR8 *S) {
    for (; S != nullptr && *S != 0; S++) Char(*S);
  }
  VOID Hex(UINT64 Value, UINTN Digits) {
    for (UINTN i = Digits; i > 0; i--) Char("0123456789ABCDEF"[(Value >> ((i - 1) * 4)) & 0xF]);
  }
  VOID Decimal(INT64 Value) {
    if (Value < 0) Char('-');
    UINT64 Magnitude = Value < 0 ? 0u - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
    CHAR8 Digits[24];
    UINTN n = 0;
    do {
      Digits[n++] = static_cast<CHAR8>('0' + Magnitude % 10);
      Magnitude /= 10;
    } while (Magnitude != 0);
    while (n > 0) Char(Digits[--n]);
  }
  VOID Escaped(UINT32 C) {
    if (C == '"' || C == '\\') {
      Char('\\');
      Char(static_cast<CHAR8>(C));
    } else if (C < 0x20 || C >= 0x7F) {
      Text("\\u");
      Hex(C, 4);
    } else {
      Char(static_cast<CHAR8>(C));
    }
  }
  // A wide string, or null.
  VOID String(const CHAR16 *S) {
    if (S == nullptr) {
      Text("null");
      return;
    }
    Char('"');
    for (; *S != 0; S++) Escaped(*S);
    Char('"');
  }
  // An 8-bit string (bytes beyond ASCII kept as their code points), or null.
  VOID String8(const CHAR8 *S) {
    if (S == nullptr) {
      Text("null");
      return;
    }
    Char('"');
    for (; *S != 0; S++) Escaped(static_cast<UINT8>(*S));
    Char('"');
  }
  VOID Boolean(BOOLEAN Value) { Text(Value ? "true" : "false"); }
  // ,"Name": (or {"Name": for the first key)
  VOID Key(const CHAR8 *Name) {
    Text(Length == 0 ? "{\"" : ",\"");
    Text(Name);
    Text("\":");
  }
  // Ends the object and the line.
  VOID End() { Text("}\n"); }

  CHAR8 *Out;
  UINTN Capacity;
  UINTN Length;
  BOOLEAN Full;
};

}  // namespace host
