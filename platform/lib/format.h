// Wide-string formatter with typed arguments: each argument carries its kind, so a
// directive that does not match its argument prints a marker instead of reading
// the wrong memory.
#pragma once

#include "../efi/status.h"

enum class FormatArgKind : UINT8 { None, WideString, AsciiString, Signed, Unsigned, Character };

// One formatting argument. Built implicitly from the argument types the module
// passes; an unsupported type (a raw pointer, a structure) does not compile.
struct FormatArg {
  FormatArgKind Kind;
  UINT8 Bytes;  // width of the original integer type, for %x of negative values
  union {
    const CHAR16 *Wide;
    const CHAR8 *Ascii;
    INT64 Signed;
    UINT64 Unsigned;
  };

  constexpr FormatArg() : Kind(FormatArgKind::None), Bytes(0), Unsigned(0) {}
  constexpr FormatArg(const CHAR16 *s) : Kind(FormatArgKind::WideString), Bytes(0), Wide(s) {}
  constexpr FormatArg(const CHAR8 *s) : Kind(FormatArgKind::AsciiString), Bytes(0), Ascii(s) {}
  constexpr FormatArg(decltype(nullptr)) : Kind(FormatArgKind::WideString), Bytes(0), Wide(nullptr) {}
  constexpr FormatArg(CHAR16 c) : Kind(FormatArgKind::Character), Bytes(2), Unsigned(c) {}
  constexpr FormatArg(bool v) : Kind(FormatArgKind::Unsigned), Bytes(1), Unsigned(v ? 1 : 0) {}
  constexpr FormatArg(signed char v) : Kind(FormatArgKind::Signed), Bytes(1), Signed(v) {}
  constexpr FormatArg(short v) : Kind(FormatArgKind::Signed), Bytes(2), Signed(v) {}
  constexpr FormatArg(int v) : Kind(FormatArgKind::Signed), Bytes(sizeof(int)), Signed(v) {}
  constexpr FormatArg(long v) : Kind(FormatArgKind::Signed), Bytes(sizeof(long)), Signed(v) {}
  constexpr FormatArg(long long v) : Kind(FormatArgKind::Signed), Bytes(8), Signed(v) {}
  constexpr FormatArg(unsigned char v) : Kind(FormatArgKind::Unsigned), Bytes(1), Unsigned(v) {}
  constexpr FormatArg(unsigned short v) : Kind(FormatArgKind::Unsigned), Bytes(2), Unsigned(v) {}
  constexpr FormatArg(unsigned int v) : Kind(FormatArgKind::Unsigned), Bytes(sizeof(int)), Unsigned(v) {}
  constexpr FormatArg(unsigned long v) : Kind(FormatArgKind::Unsigned), Bytes(sizeof(long)), Unsigned(v) {}
  constexpr FormatArg(unsigned long long v) : Kind(FormatArgKind::Unsigned), Bytes(8), Unsigned(v) {}
};

// A counted list of arguments, passed down to the non-template formatting core.
struct FormatArgs {
  const FormatArg *Items;
  UINTN Count;
};

// Formats Format with Args into Buffer, whose size is given in bytes. Writes at most
// BufferSize/2 - 1 characters and always terminates (when BufferSize >= 2). A line
// feed of the format is written as CR LF (a CR LF pair of the format stays one pair)
// when two characters still fit. Returns the characters written plus one, or 0 when
// the buffer cannot hold even the terminator.
//
// Directives: %s wide string, %a 8-bit string, %c character, %d signed decimal (an
// unsigned argument is read as the signed integer of its width), %x hexadecimal, %X hexadecimal padded to 16
// digits, %r status text, %% percent; a width with an optional 0 flag (%02d, %08x)
// and an ignored l modifier. A null string prints "<null string>"; an argument of the
// wrong kind prints "<bad arg>", a missing one "<missing arg>".
UINTN VSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, FormatArgs Args);

template <typename... A>
inline UINTN SPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, const A &...Args) {
  const FormatArg Items[sizeof...(A) + 1] = {FormatArg(Args)...};
  return VSPrint(Buffer, BufferSize, Format, FormatArgs{Items, sizeof...(A)});
}

// The text %r prints for Status, never null: a static string for the statuses with a
// text; for any other value its 16 hexadecimal digits formatted into Scratch (cut to
// ScratchSize/2 - 1 characters), or an empty static string when Scratch cannot even
// hold a terminator.
const CHAR16 *StatusToText(EFI_STATUS Status, CHAR16 *Scratch, UINTN ScratchSize);

// A fixed-size wide text buffer, sized in bytes as the callers' buffers are; formatting
// into it can never write past its end.
template <UINTN SizeInBytes>
struct TextBuffer {
  static_assert(SizeInBytes >= 2 && SizeInBytes % 2 == 0, "text buffers hold whole characters");
  CHAR16 Text[SizeInBytes / 2];

  static constexpr UINTN Size() { return SizeInBytes; }
  template <typename... A>
  UINTN Format(const CHAR16 *Fmt, const A &...Args) {
    return SPrint(Text, SizeInBytes, Fmt, Args...);
  }
  UINTN FormatV(const CHAR16 *Fmt, FormatArgs Args) { return VSPrint(Text, SizeInBytes, Fmt, Args); }
  void Clear() { Text[0] = 0; }
  operator CHAR16 *() { return Text; }
  operator const CHAR16 *() const { return Text; }
};
