// Tests of the wide-string formatter: buffer limits, line ends, every directive and the status texts.
#include "platform/lib/format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A value that none of the texts formatted here contains, so a cell that still holds it has not
// been written.
constexpr CHAR16 kCanary = 0xBEEF;

// Formats into a buffer of SizeInBytes with canaries behind it; checks that nothing
// past the size was touched and returns the text.
template <typename... A>
std::u16string FormatInto(UINTN SizeInBytes, UINTN *Result, const CHAR16 *Fmt, const A &...Args) {
  CHAR16 Buffer[600];
  for (CHAR16 &c : Buffer) {
    c = kCanary;
  }
  // Keeps at least 8 guard cells behind the part the formatter may use; the 1000 bytes passed by
  // Format need 508 of the 600 cells.
  EXPECT_LE(SizeInBytes / 2 + 8, sizeof(Buffer) / 2);
  *Result = SPrint(Buffer, SizeInBytes, Fmt, Args...);
  // The division rounds down, so with 11 bytes the check starts at cell 5 and covers the odd byte
  // too.
  for (UINTN i = SizeInBytes / 2; i < sizeof(Buffer) / 2; ++i) {
    EXPECT_EQ(Buffer[i], kCanary) << "written past the buffer at character " << i;
  }
  // Below two bytes there is no room even for a terminator. The buffer then holds only guard
  // values and must not be read as a string.
  if (SizeInBytes < 2) {
    return u"(untouched)";
  }
  return std::u16string(Buffer);
}

template <typename... A>
std::u16string Format(const CHAR16 *Fmt, const A &...Args) {
  UINTN Result = 0;
  std::u16string Text = FormatInto(1000, &Result, Fmt, Args...);
  // The formatter's result counts the terminator: "abc" gives 4. The equality also shows that
  // nothing was cut at this size.
  EXPECT_EQ(Result, Text.size() + 1);
  return Text;
}

// Ten bytes are five cells: four characters and the terminator. Strings, numbers and status texts
// that come from arguments are cut at the same point as the format's own characters.
TEST(Format, WritesAtMostHalfTheSizeMinusOneAndTerminates) {
  UINTN Result = 0;
  EXPECT_EQ(FormatInto(10, &Result, u"abcdefgh"), u"abcd");
  EXPECT_EQ(Result, 5u);
  EXPECT_EQ(FormatInto(10, &Result, u"abc"), u"abc");
  EXPECT_EQ(Result, 4u);
  EXPECT_EQ(FormatInto(11, &Result, u"abcdefgh"), u"abcd");  // an odd byte holds no character
  EXPECT_EQ(FormatInto(10, &Result, u"%s", u"longer than the room"), u"long");
  EXPECT_EQ(FormatInto(10, &Result, u"%d", 123456789), u"1234");
  EXPECT_EQ(FormatInto(10, &Result, u"%r", EFI_INVALID_PARAMETER), u"Inva");
}

TEST(Format, TinyBuffers) {
  // The starting value differs from the results expected below, so a zero is seen to come from the
  // call.
  UINTN Result = 99;
  EXPECT_EQ(FormatInto(0, &Result, u"abc"), u"(untouched)");
  EXPECT_EQ(Result, 0u);
  EXPECT_EQ(FormatInto(1, &Result, u"abc"), u"(untouched)");
  EXPECT_EQ(Result, 0u);
  // Two bytes hold just the terminator, so the text is empty and the result is 1; that tells it
  // apart from the 0 of a buffer too small to be written.
  EXPECT_EQ(FormatInto(2, &Result, u"abc"), u"");
  EXPECT_EQ(Result, 1u);
  EXPECT_EQ(FormatInto(3, &Result, u"abc"), u"");
  EXPECT_EQ(Result, 1u);
  EXPECT_EQ(FormatInto(4, &Result, u"abc"), u"a");
  EXPECT_EQ(Result, 2u);
  // A null buffer is refused whatever size goes with it.
  EXPECT_EQ(SPrint(nullptr, 100, u"abc"), 0u);
}

// A line feed in the format gains a carriage return unless one stands right before it. The rule
// covers the format only, so a %s argument with a bare line feed keeps it.
TEST(Format, LineFeedsOfTheFormatBecomeCrLf) {
  EXPECT_EQ(Format(u"a\nb"), u"a\r\nb");
  EXPECT_EQ(Format(u"a\r\nb"), u"a\r\nb");  // a pair stays one pair
  EXPECT_EQ(Format(u"\n\n"), u"\r\n\r\n");
  EXPECT_EQ(Format(u"a\rb"), u"a\rb");                   // a lone carriage return is an ordinary character
  EXPECT_EQ(Format(u"[%s]\n", u"x\ny"), u"[x\ny]\r\n");  // argument text is copied unchanged
}

TEST(Format, LineEndAtTheEdgeOfTheBuffer) {
  UINTN Result = 0;
  // Room for 3 characters: "a" and a whole CR LF.
  EXPECT_EQ(FormatInto(8, &Result, u"a\nb"), u"a\r\n");
  EXPECT_EQ(Result, 4u);
  // Room for 2: after "a" only one character fits, so the output stops, with no half pair.
  EXPECT_EQ(FormatInto(6, &Result, u"a\nb"), u"a");
  EXPECT_EQ(Result, 2u);
  // A pair spelled out in the format is also written whole or not at all.
  EXPECT_EQ(FormatInto(6, &Result, u"a\r\nb"), u"a");
  EXPECT_EQ(Result, 2u);
  // Nothing after the stop is written even where it would fit.
  EXPECT_EQ(FormatInto(6, &Result, u"a\n"), u"a");
}

// Got is computed while the table is built, so the length check inside Format reports before the
// loop and without the case's name.
struct DirectiveCase {
  const char *Name;
  std::u16string Got;
  std::u16string Want;
};

// Arguments carry their type and width. %d reads an unsigned value as signed in its own width, so
// 4294967295 as 32 bits prints -1 while 4294967315 as 64 bits stays positive. %x keeps to the
// width too: a short of -2 gives FFFE. %X pads to 16 digits. A width counts the sign, so %05d of
// -42 is -0042. A wrong type prints <bad arg> and still uses up the argument.
TEST(Format, Directives) {
  const DirectiveCase Cases[] = {
      {"wide string", Format(u"<%s>", u"abc"), u"<abc>"},
      {"8-bit string", Format(u"<%a>", "abc"), u"<abc>"},
      {"8-bit high byte", Format(u"%a", "\xE9"), u"\u00E9"},
      {"character", Format(u"%c", u'Z'), u"Z"},
      {"character from int", Format(u"%c", 'q'), u"q"},
      {"decimal", Format(u"%d", 42), u"42"},
      {"negative decimal", Format(u"%d", -42), u"-42"},
      {"zero", Format(u"%d", 0), u"0"},
      {"unsigned 32-bit of 2^31 or more is signed", Format(u"%d", 4294967295u), u"-1"},
      {"unsigned 32-bit below 2^31", Format(u"%d", 2147483647u), u"2147483647"},
      {"unsigned 32-bit most negative", Format(u"%d", 2147483648u), u"-2147483648"},
      {"unsigned 16-bit", Format(u"%d", static_cast<unsigned short>(0xFFFE)), u"-2"},
      {"64-bit unsigned", Format(u"%d", 18446744073709551615ull), u"-1"},
      {"64-bit unsigned of 2^32 and more", Format(u"%d", 4294967315ull), u"4294967315"},
      {"padded negative from unsigned", Format(u"%05d", 4294967295u), u"-0001"},
      {"most negative", Format(u"%d", static_cast<long long>(-9223372036854775807ll - 1)),
       u"-9223372036854775808"},
      {"two digits", Format(u"%02d", 5), u"05"},
      {"two digits, wider value", Format(u"%02d", 123), u"123"},
      {"zero padding after the sign", Format(u"%05d", -42), u"-0042"},
      {"space padding", Format(u"[%5d]", 42), u"[   42]"},
      {"hex upper case", Format(u"%x", 0xABCDEFu), u"ABCDEF"},
      {"hex zero", Format(u"%x", 0u), u"0"},
      {"hex four digits", Format(u"%04x", 0x1Fu), u"001F"},
      {"hex eight digits", Format(u"%08x", 0x1234u), u"00001234"},
      {"hex eight, full", Format(u"%08x", 0xDEADBEEFu), u"DEADBEEF"},
      {"hex of negative int", Format(u"%x", -1), u"FFFFFFFF"},
      {"hex of negative short", Format(u"%x", static_cast<short>(-2)), u"FFFE"},
      {"hex of negative char", Format(u"%x", static_cast<signed char>(-1)), u"FF"},
      {"hex of negative 64-bit", Format(u"%x", -1ll), u"FFFFFFFFFFFFFFFF"},
      {"hex of UINT8", Format(u"%02x", static_cast<UINT8>(7)), u"07"},
      {"padded hex", Format(u"%X", 0x1234u), u"0000000000001234"},
      {"padded hex, negative", Format(u"%X", -1), u"00000000FFFFFFFF"},
      {"l modifier ignored", Format(u"%ld %lx %lX", 7l, 0xAul, 1ul), u"7 A 0000000000000001"},
      {"percent", Format(u"100%%"), u"100%"},
      {"percent consumes no argument", Format(u"%%%d", 3), u"%3"},
      {"unknown directive stands", Format(u"%q%d", 3), u"%q3"},
      {"unknown with width stands", Format(u"%08z"), u"%08z"},
      {"lone percent at the end", Format(u"50%"), u"50%"},
      {"width on strings", Format(u"[%5s]", u"ab"), u"[   ab]"},
      {"null wide string", Format(u"%s", static_cast<const CHAR16 *>(nullptr)), u"<null string>"},
      {"null literal", Format(u"%s", nullptr), u"<null string>"},
      {"null 8-bit string", Format(u"%a", static_cast<const CHAR8 *>(nullptr)), u"<null string>"},
      {"number for a string", Format(u"%s", 5), u"<bad arg>"},
      {"8-bit text for %s", Format(u"%s", "abc"), u"<bad arg>"},
      {"wide text for %a", Format(u"%a", u"abc"), u"<bad arg>"},
      {"string for a number", Format(u"%d|%x|%X|%c|%r", u"a", u"b", u"c", u"d", u"e"),
       u"<bad arg>|<bad arg>|<bad arg>|<bad arg>|<bad arg>"},
      {"bad argument is consumed", Format(u"%d %s", u"x", u"y"), u"<bad arg> y"},
      {"missing argument", Format(u"%d %d %s", 1), u"1 <missing arg> <missing arg>"},
      {"several in order", Format(u"%s=%d (%a) %c", u"n", 12, "z", u'!'), u"n=12 (z) !"},
  };
  for (const DirectiveCase &c : Cases) {
    EXPECT_EQ(c.Got, c.Want) << c.Name;
  }
}

TEST(Format, EveryStatusText) {
  struct {
    EFI_STATUS Status;
    const char16_t *Text;
  } const Texts[] = {
      {0, u"Success"},
      {1, u"Warning Unknown Glyph"},
      {2, u"Warning Delete Failure"},
      {3, u"Warning Write Failure"},
      {4, u"Warning Buffer Too Small"},
      {EFIERR(1), u"Load Error"},
      {EFIERR(2), u"Invalid Parameter"},
      {EFIERR(3), u"Unsupported"},
      {EFIERR(4), u"Bad Buffer Size"},
      {EFIERR(5), u"Buffer Too Small"},
      {EFIERR(6), u"Not Ready"},
      {EFIERR(7), u"Device Error"},
      {EFIERR(8), u"Write Protected"},
      {EFIERR(9), u"Out of Resources"},
      {EFIERR(10), u"Volume Corrupt"},
      {EFIERR(11), u"Volume Full"},
      {EFIERR(12), u"No Media"},
      {EFIERR(13), u"Media changed"},
      {EFIERR(14), u"Not Found"},
      {EFIERR(15), u"Access Denied"},
      {EFIERR(16), u"No Response"},
      {EFIERR(17), u"No mapping"},
      {EFIERR(18), u"Time out"},
      {EFIERR(19), u"Not started"},
      {EFIERR(20), u"Already started"},
      {EFIERR(21), u"Aborted"},
      {EFIERR(22), u"ICMP Error"},
      {EFIERR(23), u"TFTP Error"},
      {EFIERR(24), u"Protocol Error"},
  };
  for (const auto &t : Texts) {
    EXPECT_EQ(Format(u"%r", t.Status), t.Text) << std::hex << t.Status;
    // Four cells cannot hold most of these names, and yet the full text comes back: a named status
    // is returned from its own string, not through the scratch buffer.
    CHAR16 Scratch[4];
    EXPECT_EQ(std::u16string(StatusToText(t.Status, Scratch, sizeof(Scratch))), t.Text);
  }
}

// The values 5 and EFIERR(25) lie just past the named warnings and errors. The digits are sixteen
// on both word sizes, but the error bit is the top bit of UINTN, so 25 (0x19) reads
// 8000000000000019 or 0000000080000019.
TEST(Format, OtherStatusesPrintAsSixteenHexDigits) {
  EXPECT_EQ(Format(u"%r", EFI_WARN_STALE_DATA), u"0000000000000005");
  EXPECT_EQ(Format(u"%r", EFIERR(25)), (sizeof(UINTN) == 8 ? u"8000000000000019" : u"0000000080000019"));
  EXPECT_EQ(Format(u"%r", EFIERR(0)), (sizeof(UINTN) == 8 ? u"8000000000000000" : u"0000000080000000"));
  // An error number without its top bit is not the error.
  EXPECT_EQ(Format(u"%r", static_cast<EFI_STATUS>(0x80000002u)),
            (sizeof(UINTN) == 8 ? u"0000000080000002" : u"Invalid Parameter"));

  // Sixteen digits and the terminator. For an unnamed status the returned pointer is this buffer,
  // so the text lasts only as long as the caller's array.
  CHAR16 Scratch[17];
  const CHAR16 *Text = StatusToText(EFI_WARN_STALE_DATA, Scratch, sizeof(Scratch));
  EXPECT_EQ(Text, Scratch);
  EXPECT_EQ(std::u16string(Text), u"0000000000000005");
  // The call is told 8 bytes, four cells, of an array of five: three digits and the terminator
  // fit, and the fifth cell must keep its value.
  CHAR16 Small[5] = {kCanary, kCanary, kCanary, kCanary, kCanary};
  EXPECT_EQ(std::u16string(StatusToText(EFI_WARN_STALE_DATA, Small, 8)), u"000");
  EXPECT_EQ(Small[4], kCanary);
  // Without a scratch buffer the result is an empty text, so a caller can still read through the
  // pointer.
  EXPECT_EQ(std::u16string(StatusToText(EFI_WARN_STALE_DATA, nullptr, 0)), u"");
}

TEST(Format, TextBufferStaysInsideItsSize) {
  struct {
    // The template argument counts bytes: 8 give four cells, three characters and the terminator.
    // The guard array follows inside the same struct, so a write past the end would land in it.
    TextBuffer<8> Text;
    CHAR16 After[4];
  } Guarded;
  for (CHAR16 &c : Guarded.After) {
    c = kCanary;
  }
  EXPECT_EQ(Guarded.Text.Format(u"%s and more\n", u"text"), 4u);
  EXPECT_EQ(std::u16string(Guarded.Text), u"tex");
  for (CHAR16 c : Guarded.After) {
    EXPECT_EQ(c, kCanary);
  }
  // Clearing leaves a valid empty string, so the object can still be converted and read.
  Guarded.Text.Clear();
  EXPECT_EQ(std::u16string(Guarded.Text), u"");
}

}  // namespace
