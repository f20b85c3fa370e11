// Unit tests of the wide-string utilities.
#include "support/wide_string.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/firmware.h"

namespace {

// Checks the wide-string routines mostly by tables: a row holds the input and the exact result,
// and a loop runs the routine over the rows. Pointer results are turned into offsets so that a row
// can state them as numbers. Routines that write get a destination prefilled with this mark, and
// the comparison takes in cells behind the expected text, so a write too far shows up. The
// collation protocol is state shared by the whole library, which the fixture resets around the
// tests; only the case conversion tests depend on it.
constexpr CHAR16 kFill = 0xAAAA;  // marks buffer cells a routine must not write

// Every test starts without a collation protocol.
class WideString : public ::testing::Test {
 protected:
  void SetUp() override { StringSetCollation(nullptr); }
  // The interface installed by the collation test comes from a firmware object local to that test,
  // so the pointer must not carry over into the next one.
  void TearDown() override { StringSetCollation(nullptr); }
};

// Offset of a result pointer into S, or -1 for null.
ptrdiff_t OffsetIn(const CHAR16 *S, const CHAR16 *Result) {
  // The difference counts CHAR16 units, not bytes, and a result inside S cannot be negative, which
  // leaves -1 free to stand for null.
  return Result ? Result - S : -1;
}

// One call of StrToInteger: HexDefault is passed as its third argument, and EndOffset is the
// number of characters before the end position it reports.
struct IntegerCase {
  const char16_t *Text;
  bool HexDefault;
  INT64 Value;
  ptrdiff_t EndOffset;  // -1: the end position is not written
};

// Pins down both the value and where reading stops. A value is built in 32 bits and then
// sign-extended: "4294967295" is 0xFFFFFFFF and gives -1, while "4294967296" wraps to 0. An "h"
// behind the digits makes them hexadecimal even without HexDefault, so "12a3h" is 0x12A3 with five
// characters consumed, but "12a3" alone stops after 12. Two minus signs cancel, and blanks may
// stand between sign and digits.
TEST_F(WideString, StrToIntegerTable) {
  const IntegerCase Cases[] = {
      {u"42", false, 42, 2},
      {u"-17", false, -17, 3},
      {u"  +8", false, 8, 4},
      {u"0x1F", false, 31, 4},
      {u"0X1f", false, 31, 4},
      {u"1Fh", false, 31, 3},
      {u"0x1Fh", false, 31, 4},  // the suffix after a prefix stays unconsumed
      {u"10h", false, 16, 3},
      {u"10H", false, 16, 3},
      {u"FF", true, 255, 2},
      {u"FF", false, 0, 0},
      {u"12 34", false, 12, 2},
      {u"12 34", true, 0x12, 2},
      {u"4294967296", false, 0, 10},
      {u"4294967295", false, -1, 10},  // 32-bit result, sign-extended
      {u"2147483648", false, -2147483647 - 1, 10},
      {u"-2147483648", false, -2147483647 - 1, 11},
      {u"0xFFFFFFFF", false, -1, 10},
      {u"0x100000010", false, 0x10, 11},  // wraps modulo 2^32
      {u"--5", false, 5, 3},
      {u"- 5", false, -5, 3},
      {u"-0x10", false, -16, 5},
      {u"12a3", false, 12, 2},  // decimal reading stops at the first letter
      {u"12a3h", false, 0x12A3, 5},
      {u"12a3", true, 0x12A3, 4},
      {u"abc", false, 0, 0},
      {u"xyz", false, 0, 0},
      {u"h", false, 0, 0},
      {u"0x", false, 0, 2},
      {u"7,8", false, 7, 1},
      {u"", false, 0, -1},
  };
  for (const IntegerCase &Case : Cases) {
    // A string of its own gives End a known address outside the text, so an end position that was
    // not written can be told from one that points at the start of the text.
    const CHAR16 Sentinel[] = u"?";
    const CHAR16 *End = Sentinel;
    EXPECT_EQ(StrToInteger(Case.Text, &End, Case.HexDefault), Case.Value)
        << "text \"" << std::string(Case.Text, Case.Text + StrLen(Case.Text)) << "\" hex " << Case.HexDefault;
    if (Case.EndOffset < 0) {
      EXPECT_EQ(End, Sentinel);
    } else {
      EXPECT_EQ(End - Case.Text, Case.EndOffset)
          << "text \"" << std::string(Case.Text, Case.Text + StrLen(Case.Text)) << "\"";
    }
    EXPECT_EQ(StrToInteger(Case.Text, nullptr, Case.HexDefault), Case.Value);  // the end is optional
  }
}

// Null text behaves like empty text: the result is 0 and the caller's end pointer keeps its old
// value.
TEST_F(WideString, StrToIntegerNullText) {
  const CHAR16 Sentinel[] = u"?";
  const CHAR16 *End = Sentinel;
  EXPECT_EQ(StrToInteger(nullptr, &End, TRUE), 0);
  EXPECT_EQ(End, Sentinel);
}

// At most 101 characters take part: padding decides whether the digit is reached.
TEST_F(WideString, StrToIntegerStopsAfter101Characters) {
  // With 99 blanks the two digits are characters 100 and 101, so both count. With 100 blanks only
  // the "5" is still within the limit, and with 101 no digit is reached. The end offset is 101 in
  // all three rows, because the blanks count towards the limit too.
  const struct {
    size_t Spaces;
    INT64 Value;
    ptrdiff_t EndOffset;
  } Cases[] = {{99, 57, 101}, {100, 5, 101}, {101, 0, 101}};
  for (const auto &Case : Cases) {
    std::u16string Text(Case.Spaces, u' ');
    Text += u"57";
    const CHAR16 *End = nullptr;
    EXPECT_EQ(StrToInteger(Text.c_str(), &End, FALSE), Case.Value) << Case.Spaces << " spaces";
    EXPECT_EQ(End - Text.c_str(), Case.EndOffset) << Case.Spaces << " spaces";
  }
}

// The first call passes the text, later calls pass null and go on from Position. Leading and
// doubled commas produce no empty tokens, so ",,1,2,,3" gives three tokens and then null, and a
// further call after the end still gives null.
TEST_F(WideString, StrTokenCutsTokensInPlace) {
  CHAR16 Text[] = u",,1,2,,3";
  CHAR16 *Position = nullptr;
  const char16_t *Expected[] = {u"1", u"2", u"3"};
  CHAR16 *Token = StrToken(Text, u",", &Position);
  for (const char16_t *Want : Expected) {
    ASSERT_NE(Token, nullptr);
    EXPECT_EQ(std::u16string(Token), Want);
    Token = StrToken(nullptr, u",", &Position);
  }
  EXPECT_EQ(Token, nullptr);
  EXPECT_EQ(StrToken(nullptr, u",", &Position), nullptr);

  // The commas that ended tokens became terminators; the others stay.
  const CHAR16 After[] = {u',', u',', u'1', 0, u'2', 0, u',', u'3', 0};
  // Compares by explicit length because the text now holds terminators in the middle; all nine
  // cells, including the final one, are checked.
  EXPECT_EQ(std::u16string(Text, 9), std::u16string(After, 9));
}

// A delimiter argument is a set of single characters, not a separator string: with "\r\n" a run of
// carriage returns and line feeds in any number parts two tokens. Text made up of delimiters alone
// gives no token at all.
TEST_F(WideString, StrTokenDelimiterSets) {
  const struct {
    const char16_t *Text;
    const char16_t *Delimiters;
    std::u16string Joined;  // tokens joined by '|'
  } Cases[] = {
      {u"Port1\r\n\r\nPort2\r\n", u"\r\n", u"Port1|Port2"},
      {u"\\EFI\\Tools\\ports.ini", u"\\", u"EFI|Tools|ports.ini"},
      {u"a b,c", u" ,", u"a|b|c"},
      {u"single", u",", u"single"},
      {u",,,", u",", u""},
      {u"", u",", u""},
  };
  for (const auto &Case : Cases) {
    std::u16string Buffer(Case.Text);
    CHAR16 *Position = nullptr;
    std::u16string Joined;
    // StrToken writes terminators into the text it cuts, so it works on a copy and not on the
    // literal in the table.
    for (CHAR16 *Token = StrToken(&Buffer[0], Case.Delimiters, &Position); Token != nullptr;
         Token = StrToken(nullptr, Case.Delimiters, &Position)) {
      if (!Joined.empty()) Joined += u'|';
      Joined += Token;
    }
    EXPECT_EQ(Joined, Case.Joined);
  }
}

// The progress of a scan lives in the caller's Position alone, so two texts with different
// delimiters can be cut in turn without disturbing each other.
TEST_F(WideString, StrTokenPositionsInterleaveAndNeverPointBack) {
  CHAR16 First[] = u"a,b";
  CHAR16 Second[] = u"x;y";
  CHAR16 *P1 = nullptr;
  CHAR16 *P2 = nullptr;
  EXPECT_EQ(std::u16string(StrToken(First, u",", &P1)), u"a");
  EXPECT_EQ(std::u16string(StrToken(Second, u";", &P2)), u"x");
  EXPECT_EQ(std::u16string(StrToken(nullptr, u",", &P1)), u"b");
  EXPECT_EQ(std::u16string(StrToken(nullptr, u";", &P2)), u"y");

  // A fresh text without tokens leaves the caller's position as it was.
  CHAR16 Old[] = u"1,2";
  CHAR16 Empty[] = u",,";
  CHAR16 *Position = nullptr;
  // Cutting "1" moves Position into Old, giving it a non-null value that the following call on
  // Empty could overwrite.
  ASSERT_NE(StrToken(Old, u",", &Position), nullptr);
  CHAR16 *Before = Position;
  EXPECT_EQ(StrToken(Empty, u",", &Position), nullptr);
  EXPECT_EQ(Position, Before);
  CHAR16 *Untouched = nullptr;
  EXPECT_EQ(StrToken(Empty, u",", &Untouched), nullptr);
  EXPECT_EQ(Untouched, nullptr);
  // A null text before any text was given finds nothing.
  EXPECT_EQ(StrToken(nullptr, u",", &Untouched), nullptr);
}

// Expected results are exact differences of the first two units that differ, not just their signs;
// a string that ends first contributes its terminator, so "abc" against "ab" gives the value of
// "c".
struct CompareCase {
  const char16_t *A;
  const char16_t *B;
  INTN Sensitive;    // StrCmp
  INTN Insensitive;  // StriCmp
};

// StriCmp folds case only to decide whether two units are equal and returns the difference of the
// original units. For "a" and "B" that is 0x61 - 0x42 = 31, although the folded letters would give
// -1, so its result suits a test for equality but not alphabetical sorting.
TEST_F(WideString, WholeStringCompares) {
  const CompareCase Cases[] = {
      {u"USBPortTest", u"usbporttest", u'U' - u'u', 0},
      {u"a", u"B", 0x61 - 0x42, 0x61 - 0x42},  // unfolded difference, although a sorts before b
      {u"B", u"a", 0x42 - 0x61, 0x42 - 0x61},
      {u"abc", u"abc", 0, 0},
      {u"abc", u"ab", u'c', u'c'},
      {u"Ab", u"aBc", u'A' - u'a', -INTN(u'c')},
      {u"", u"", 0, 0},
      {u"[", u"{", 0x5B - 0x7B, 0x5B - 0x7B},  // only letters fold
      {u"\u00C4", u"\u00E4", 0xC4 - 0xE4, 0xC4 - 0xE4},
      {u"\uFFFF", u"a", 0xFFFF - 0x61, 0xFFFF - 0x61},  // units compare as unsigned
  };
  for (const CompareCase &Case : Cases) {
    EXPECT_EQ(StrCmp(Case.A, Case.B), Case.Sensitive) << "case " << (&Case - Cases);
    EXPECT_EQ(StriCmp(Case.A, Case.B), Case.Insensitive) << "case " << (&Case - Cases);
  }
}

// Count is an upper limit in characters. Zero compares nothing and gives 0 whatever the strings
// are, and a count beyond both strings is harmless because the comparison ends with the
// terminators.
TEST_F(WideString, CountedCompares) {
  const struct {
    const char16_t *A;
    const char16_t *B;
    UINTN Count;
    INTN Sensitive;    // StrnCmp
    INTN Insensitive;  // StrniCmp
  } Cases[] = {
      {u"abc", u"ABD", 2, u'a' - u'A', 0},
      {u"abc", u"ABD", 3, u'a' - u'A', u'c' - u'D'},
      {u"abc", u"abd", 2, 0, 0},
      {u"abc", u"xyz", 0, 0, 0},
      {u"ab", u"AB", 10, u'a' - u'A', 0},  // stops at the terminators
      {u"ab", u"abc", 3, -INTN(u'c'), -INTN(u'c')},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(StrnCmp(Case.A, Case.B, Case.Count), Case.Sensitive) << "case " << (&Case - Cases);
    EXPECT_EQ(StrniCmp(Case.A, Case.B, Case.Count), Case.Insensitive) << "case " << (&Case - Cases);
  }
}

// In "aBcAab" the capital and small letters are placed so that the three searches disagree: "b" is
// at 5 for the exact searches but at 1 when case is folded. Searching for the zero character finds
// the terminator at 6 instead of failing.
TEST_F(WideString, CharacterSearches) {
  const CHAR16 S[] = u"aBcAab";
  const struct {
    CHAR16 C;
    ptrdiff_t First, Last, Folded;  // StrChr, StrRChr, StriChr; -1 for null
  } Cases[] = {
      {u'a', 0, 4, 0},   {u'A', 3, 3, 0},    {u'b', 5, 5, 1},
      {u'C', -1, -1, 2}, {u'z', -1, -1, -1}, {0, 6, 6, 6},  // the terminator
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(OffsetIn(S, StrChr(S, Case.C)), Case.First) << char(Case.C);
    EXPECT_EQ(OffsetIn(S, StrRChr(S, Case.C)), Case.Last) << char(Case.C);
    EXPECT_EQ(OffsetIn(S, StriChr(S, Case.C)), Case.Folded) << char(Case.C);
  }
}

// In "aaab" a search for "aab" fails at offset 0 on the third character and must try again at
// offset 1, not behind the characters already compared, or the match would be skipped. An empty
// search string matches at offset 0, even in an empty text.
TEST_F(WideString, SubstringSearches) {
  const struct {
    const char16_t *S;
    const char16_t *Sub;
    ptrdiff_t Sensitive;    // StrStr
    ptrdiff_t Insensitive;  // StriStr
  } Cases[] = {
      {u"Controller(1)/Hub(2)", u"hub", -1, 14},
      {u"Controller(1)/Hub(2)", u"Hub", 14, 14},
      {u"Controller(1)/Hub(2)", u"(2)", 17, 17},
      {u"Controller(1)/Hub(2)", u"", 0, 0},
      {u"", u"", 0, 0},
      {u"ab", u"abc", -1, -1},
      {u"aaab", u"AAB", -1, 1},  // a failed candidate moves on by one
      {u"aaab", u"aab", 1, 1},
      {u"abcab", u"b", 1, 1},
      {u"abc", u"x", -1, -1},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(OffsetIn(Case.S, StrStr(Case.S, Case.Sub)), Case.Sensitive) << "case " << (&Case - Cases);
    EXPECT_EQ(OffsetIn(Case.S, StriStr(Case.S, Case.Sub)), Case.Insensitive) << "case " << (&Case - Cases);
  }
}

// The characters "@", "[", "`" and "{" are direct neighbours of the letter ranges in ASCII, so a
// range check that is off by one would change them.
TEST_F(WideString, CaseConversionWithoutCollationIsAsciiOnly) {
  CHAR16 Lower[] = u"AbZ@[\u00C4";
  EXPECT_EQ(StrLwr(Lower), Lower);
  EXPECT_EQ(std::u16string(Lower), u"abz@[\u00C4");

  CHAR16 Upper[] = u"aBz`{\u00E4";
  EXPECT_EQ(StrUpr(Upper), Upper);
  EXPECT_EQ(std::u16string(Upper), u"ABZ`{\u00E4");

  // The counter is wider than CHAR16 on purpose: a 16-bit counter would wrap from 0xFFFF to 0 and
  // the loop would not end.
  for (UINT32 C = 0; C <= 0xFFFF; ++C) {
    const CHAR16 Expected = (C >= 'A' && C <= 'Z') ? CHAR16(C + 0x20) : CHAR16(C);
    ASSERT_EQ(CharToLower(CHAR16(C)), Expected) << C;
  }
}

// With the platform's collation protocol, case conversion goes beyond ASCII; the
// folded compares stay ASCII-only.
TEST_F(WideString, CaseConversionUsesTheCollationProtocol) {
  // Local to the test, so the interface found through it is only usable until the end of this
  // body; the collation pointer is therefore reset below.
  sim::Firmware Fw;
  Fw.AddUnicodeCollation();
  VOID *Interface = nullptr;
  ASSERT_EQ(Fw.BootServices()->LocateProtocol(&gEfiUnicodeCollationProtocolGuid, nullptr, &Interface),
            EFI_SUCCESS);
  StringSetCollation(static_cast<EFI_UNICODE_COLLATION_PROTOCOL *>(Interface));

  CHAR16 Lower[] = u"AbZ\u00C4\u00DE";
  EXPECT_EQ(StrLwr(Lower), Lower);
  EXPECT_EQ(std::u16string(Lower), u"abz\u00E4\u00FE");

  CHAR16 Upper[] = u"aBz\u00E4\u00FE";
  EXPECT_EQ(StrUpr(Upper), Upper);
  EXPECT_EQ(std::u16string(Upper), u"ABZ\u00C4\u00DE");

  // The same pair of letters that StrLwr and StrUpr just converted into each other still counts as
  // different here.
  EXPECT_EQ(StriCmp(u"\u00C4", u"\u00E4"), 0xC4 - 0xE4);
  EXPECT_EQ(CharToLower(0xC4), 0xC4);

  // Without the protocol again, only ASCII letters change.
  StringSetCollation(nullptr);
  CHAR16 Ascii[] = u"A\u00C4";
  EXPECT_EQ(std::u16string(StrLwr(Ascii)), u"a\u00C4");
}

// The range 0x09 to 0x0D and the blank 0x20 are accepted, six values in all; other Unicode spaces
// such as 0xA0 are refused.
TEST_F(WideString, IsSpaceOnlyTheSixControlsAndBlank) {
  for (UINT32 C = 0; C <= 0xFFFF; ++C) {
    const bool Expected = C == 0x20 || (C >= 0x09 && C <= 0x0D);
    ASSERT_EQ(IsSpace(CHAR16(C)) != FALSE, Expected) << C;
  }
}

// Size counts bytes and covers the whole write. Ten bytes are five cells, so "abc" is followed by
// two terminators; four bytes are two cells, which leaves the copy without a terminator.
TEST_F(WideString, StrCopyBytesRepeatsTheTerminatorWithinTheSize) {
  const struct {
    UINTN Size;
    std::u16string Expected;  // the first 6 cells afterwards
  } Cases[] = {
      {4, {u'a', u'b', kFill, kFill, kFill, kFill}},  // no terminator fits
      {5, {u'a', u'b', kFill, kFill, kFill, kFill}},  // odd size: whole characters only
      {10, {u'a', u'b', u'c', 0, 0, kFill}},
      {0, {kFill, kFill, kFill, kFill, kFill, kFill}},
  };
  for (const auto &Case : Cases) {
    CHAR16 Destination[6];
    for (CHAR16 &C : Destination) C = kFill;
    EXPECT_EQ(StrCopyBytes(Destination, u"abc", Case.Size), Destination);
    EXPECT_EQ(std::u16string(Destination, 6), Case.Expected) << Case.Size << " bytes";
  }
}

// Size is the destination's size in bytes, terminator included. Ten bytes are five cells, so
// "abcdefg" is cut to four characters; two bytes leave room for the terminator alone. With less
// than one cell, or without a source, the result is null and the destination is not touched.
TEST_F(WideString, AsciiStrToStrBoundsAndWidens) {
  const struct {
    const CHAR8 *Source;
    UINTN Size;
    bool Null;
    std::u16string Expected;  // the first 6 cells afterwards
  } Cases[] = {
      {"abcdefg", 10, false, {u'a', u'b', u'c', u'd', 0, kFill}},
      {"ab", 10, false, {u'a', u'b', 0, kFill, kFill, kFill}},
      {"\xC4\xFF", 10, false, {0xC4, 0xFF, 0, kFill, kFill, kFill}},  // bytes widen unsigned
      {"abc", 5, false, {u'a', 0, kFill, kFill, kFill, kFill}},       // odd size: whole characters only
      {"abc", 2, false, {0, kFill, kFill, kFill, kFill, kFill}},
      {"abc", 1, true, {kFill, kFill, kFill, kFill, kFill, kFill}},  // no room for a terminator
      {nullptr, 10, true, {kFill, kFill, kFill, kFill, kFill, kFill}},
  };
  for (const auto &Case : Cases) {
    CHAR16 Destination[6];
    for (CHAR16 &C : Destination) C = kFill;
    CHAR16 *Result = AsciiStrToStr(Case.Source, Destination, Case.Size);
    EXPECT_EQ(Result, Case.Null ? nullptr : Destination) << "case " << (&Case - Cases);
    EXPECT_EQ(std::u16string(Destination, 6), Case.Expected) << "case " << (&Case - Cases);
  }
  EXPECT_EQ(AsciiStrToStr("abc", nullptr, 10), nullptr);
}

// StrLen counts characters without the terminator and StrSize counts bytes with it: "Hub(2)" has 6
// characters and (6 + 1) * 2 = 14 bytes. The copy and append routines return their destination.
TEST_F(WideString, PlainRoutines) {
  EXPECT_EQ(StrLen(u""), 0u);
  EXPECT_EQ(StrLen(u"Hub(2)"), 6u);
  EXPECT_EQ(StrSize(u""), 2u);
  EXPECT_EQ(StrSize(u"Hub(2)"), 14u);
  EXPECT_EQ(AsciiStrLen(""), 0u);
  EXPECT_EQ(AsciiStrLen("Debug.log"), 9u);

  CHAR16 Buffer[12];
  for (CHAR16 &C : Buffer) C = kFill;
  EXPECT_EQ(StrCpy(Buffer, u"Port"), Buffer);
  EXPECT_EQ(std::u16string(Buffer, 6), (std::u16string{u'P', u'o', u'r', u't', 0, kFill}));
  EXPECT_EQ(StrCat(Buffer, u"(3)"), Buffer);
  EXPECT_EQ(std::u16string(Buffer, 9), (std::u16string{u'P', u'o', u'r', u't', u'(', u'3', u')', 0, kFill}));
  EXPECT_EQ(StrCat(Buffer, u""), Buffer);
  EXPECT_EQ(std::u16string(Buffer), u"Port(3)");

  CHAR8 Ascii[6];
  for (CHAR8 &C : Ascii) C = 'x';
  EXPECT_EQ(AsciiStrCpy(Ascii, "log"), Ascii);
  // The explicit length keeps the zero inside the literal, so the terminator and the mark behind
  // it are both compared.
  EXPECT_EQ(std::string(Ascii, 5), std::string("log\0x", 5));
}

// Count is in characters. A shorter source is padded with zeros up to the count, and a source that
// reaches the count gets no terminator, so callers have to add one.
TEST_F(WideString, StrnCpyFillsToCountWithoutTerminatorBeyond) {
  const struct {
    const char16_t *Source;
    UINTN Count;
    std::u16string Expected;  // the first 6 cells afterwards
  } Cases[] = {
      {u"ab", 5, {u'a', u'b', 0, 0, 0, kFill}},
      {u"abcdef", 3, {u'a', u'b', u'c', kFill, kFill, kFill}},
      {u"abc", 3, {u'a', u'b', u'c', kFill, kFill, kFill}},
      {u"abc", 0, {kFill, kFill, kFill, kFill, kFill, kFill}},
  };
  for (const auto &Case : Cases) {
    CHAR16 Destination[6];
    for (CHAR16 &C : Destination) C = kFill;
    EXPECT_EQ(StrnCpy(Destination, Case.Source, Case.Count), Destination);
    EXPECT_EQ(std::u16string(Destination, 6), Case.Expected) << "case " << (&Case - Cases);
  }
}

// CompareMem returns the difference of the first two bytes that differ and ignores later ones: in
// the four-byte compare the third byte decides and the last pair plays no part.
TEST_F(WideString, MemoryAndGuidCompares) {
  const UINT8 A[] = {1, 2, 0xFF, 4};
  const UINT8 B[] = {1, 2, 0x01, 9};
  EXPECT_EQ(CompareMem(A, B, 2), 0);
  EXPECT_EQ(CompareMem(A, B, 3), 0xFF - 0x01);  // bytes compare as unsigned
  EXPECT_EQ(CompareMem(B, A, 4), 0x01 - 0xFF);
  EXPECT_EQ(CompareMem(A, B, 0), 0);

  const EFI_GUID G1 = {0xB49FB783, 0x6096, 0x4640, {0x81, 0x3B, 0xEE, 0x93, 0xBB, 0xE3, 0xE6, 0xCF}};
  EFI_GUID G2 = G1;
  EXPECT_TRUE(CompareGuid(&G1, &G2));
  // This change is in the GUID's last byte and the later one in the top bit of its first field, so
  // a comparison that left out either end would be noticed.
  G2.Data4[7] ^= 1;
  EXPECT_FALSE(CompareGuid(&G1, &G2));
  G2 = G1;
  G2.Data1 ^= 0x80000000u;
  EXPECT_FALSE(CompareGuid(&G1, &G2));
}

}  // namespace
