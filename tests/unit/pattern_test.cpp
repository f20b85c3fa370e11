// Tests of the pattern matcher: syntax and its errors, whole matches, searches, pool use.
#include "messages/pattern.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/lib/driver_lib.h"
#include "sim/firmware.h"
#include "tests/unit/small_stack.h"

namespace {

class PatternTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EfiInitializeDriverLib(Fw.CreateImageHandle(nullptr, u"\\Quelmar.efi"), Fw.SystemTable()),
              EFI_SUCCESS);
  }
  void TearDown() override { EXPECT_EQ(Fw.Pool().LiveAllocations, 0u) << "a compiled pattern leaked"; }

  sim::Firmware Fw;
};

std::string Show(const char16_t *Text) {
  return sim::ToUtf8(Text);
}

struct MatchCase {
  const char16_t *Pattern;
  const char16_t *Text;
  bool CaseSensitive;
  bool Matches;
};

TEST_F(PatternTest, WholeMatches) {
  const MatchCase Cases[] = {
      {u"[[:digit:]]{2,3}", u"12", true, true},
      {u"[[:digit:]]{2,3}", u"123", true, true},
      {u"[[:digit:]]{2,3}", u"1", true, false},
      {u"[[:digit:]]{2,3}", u"1234", true, false},
      {u"[[:xdigit:]]+", u"0aF", true, true},
      {u"[[:xdigit:]]+", u"0aG", true, false},
      {u"[a-c]+", u"ABC", false, true},
      {u"[a-c]+", u"ABC", true, false},
      {u"abc", u"aBc", false, true},
      {u"[A-Z]", u"q", false, true},
      {u"\\d", u"7", true, true},
      {u"\\D", u"7", true, false},
      {u"[^0-9]", u"7", true, false},
      {u"[^0-9]", u"x", true, true},
      {u"[\\x41-\\x43]", u"B", true, true},
      {u"[\\x41-\\x43]", u"D", true, false},
      {u"[\\x263Ab]", u"\u263A", true, true},  // four digits at most: the b is a character of its own
      {u"[\\x263Ab]", u"b", true, true},
      {u"[z-a]", u"m", true, true},         // a reversed range is swapped
      {u"[a-]]", u"_", true, true},         // the dash makes "]" the upper end of the range
      {u"[\\n\\t]+", u"\n\t", true, true},  // control escapes in brackets
      {u"\\n", u"n", true, true},           // outside brackets an escape is the character itself
      {u"\\.", u"x", true, true},           // escaped dot outside brackets: every character
      {u"[\\.]", u"x", true, false},        // inside brackets: a plain dot
      {u"[\\.]", u".", true, true},
      {u".", u"\u00E9", true, true},
      {u"\\w+", u"aZ_9", true, true},
      {u"\\W", u"a", true, false},
      {u"\\W", u"-", true, true},
      {u"\\s\\S", u"\tx", true, true},
      {u"\\S", u" ", true, false},
      {u"[[:punct:]]+", u"!/:@[`{~", true, true},
      {u"[[:punct:]]", u"a", true, false},
      {u"[[:cntrl:]]", u"\x1F", true, true},
      {u"[[:upper:][:digit:]]+", u"A1", true, true},
      {u"[[:lower:]]", u"A", true, false},
      {u"[[:space:][:blank:]]+", u" \t\r\n\v\f", true, true},
      {u"[[:graph:]]", u" ", true, false},
      {u"[[:print:]]", u" ", true, true},
      {u"[[:alpha:][:alnum:]]+", u"a1", true, true},
      {u"[[:DIGIT:]]", u":]", true, true},  // not a class name: a set, then a plain "]"
      {u"[]", u"a", true, false},
      {u"[]*", u"", true, true},
      {u"[^]", u"x", true, true},
      {u"[^]", u"xy", true, false},
      {u"", u"", true, true},
      {u"", u"a", true, false},
      {u"*a", u"*a", true, true},
      {u"*a", u"a", true, false},
      {u"$a", u"$a", true, true},
      {u"a**", u"aa*", true, true},  // a second quantifier is a plain character
      {u"(a|b)", u"(a|b)", true, true},
      {u"^a$", u"a", true, true},  // anchors play no part in a whole match
      {u"\\^", u"^", true, true},
      {u"[\\^x]", u"^", true, true},
      {u"a{ 3 , 1 }", u"a", true, true},
      {u"a{ 3 , 1 }", u"aa", true, true},
      {u"a{ 3 , 1 }", u"aaa", true, true},
      {u"a{ 3 , 1 }", u"aaaa", true, false},
      {u"a{ 3 , 1 }", u"", true, false},
      {u"a{2}", u"aa", true, true},
      {u"a{2}", u"a", true, false},
      {u"a{2,}", u"aaaaa", true, true},
      {u"a{2,}", u"a", true, false},
      {u"a?b*c+", u"c", true, true},
      {u"a?b*c+", u"abbcc", true, true},
      {u"a?b*c+", u"aac", true, false},
      {u"[ab]*b", u"abab", true, true},  // needs backtracking into the first atom
  };
  for (const MatchCase &Case : Cases) {
    BOOLEAN Matched = TRUE;
    EXPECT_EQ(PatternMatch(Case.Text, Case.Pattern, Case.CaseSensitive, &Matched), EFI_SUCCESS)
        << Show(Case.Pattern);
    EXPECT_EQ(Matched != FALSE, Case.Matches)
        << Show(Case.Pattern) << " on " << Show(Case.Text) << (Case.CaseSensitive ? "" : " (folded)");
  }
}

TEST_F(PatternTest, MalformedPatternsAreRefused) {
  const char16_t *Patterns[] = {
      u"a^",     u"^^a",    u"a$b",       u"a$$",   u"[abc",   u"[",      u"[^",  u"[a-",  u"[\\x]",
      u"[\\xg]", u"[\\x0]", u"[\\x0000]", u"a{0}",  u"a{0,2}", u"a{2,0}", u"a{3", u"a{3,", u"a{3,4",
      u"a{",     u"a{}",    u"a{x}",      u"a{-1}", u"a{3 x}", u"\\",     u"a\\", u"[a\\", u"[a-\\",
  };
  for (const char16_t *Pattern : Patterns) {
    PatternAtom *Atoms = reinterpret_cast<PatternAtom *>(1);
    EXPECT_EQ(PatternCompile(Pattern, &Atoms), EFI_INVALID_PARAMETER) << Show(Pattern);
    EXPECT_EQ(Atoms, nullptr) << Show(Pattern);
    BOOLEAN Matched = TRUE;
    EXPECT_EQ(PatternMatch(u"a", Pattern, TRUE, &Matched), EFI_INVALID_PARAMETER) << Show(Pattern);
    EXPECT_FALSE(Matched);
    const CHAR16 *Match = u"x";
    UINTN Length = 7;
    EXPECT_EQ(PatternSearch(u"a", Pattern, TRUE, TRUE, &Match, &Length), EFI_INVALID_PARAMETER)
        << Show(Pattern);
    EXPECT_EQ(Match, nullptr);
    EXPECT_EQ(Length, 0u);
  }
}

TEST_F(PatternTest, CompiledAtoms) {
  PatternAtom *Atoms = nullptr;
  ASSERT_EQ(PatternCompile(u"^[^a-c]x{5,2}\\D+$", &Atoms), EFI_SUCCESS);
  PatternAtom *Set = Atoms;
  ASSERT_NE(Set, nullptr);
  EXPECT_TRUE(Set->StartAnchor);
  EXPECT_FALSE(Set->EndAnchor);
  EXPECT_TRUE(Set->Negated);
  ASSERT_NE(Set->Ranges, nullptr);
  EXPECT_EQ(Set->Ranges->Low, u'a');
  EXPECT_EQ(Set->Ranges->High, u'c');
  EXPECT_EQ(Set->Ranges->Next, nullptr);
  EXPECT_EQ(Set->Minimum, 1u);
  EXPECT_EQ(Set->Maximum, 1u);
  PatternAtom *Repeated = Set->Next;
  ASSERT_NE(Repeated, nullptr);
  EXPECT_FALSE(Repeated->StartAnchor);
  EXPECT_FALSE(Repeated->Negated);
  EXPECT_EQ(Repeated->Minimum, 2u);
  EXPECT_EQ(Repeated->Maximum, 5u);
  PatternAtom *Last = Repeated->Next;
  ASSERT_NE(Last, nullptr);
  EXPECT_TRUE(Last->Negated);
  EXPECT_TRUE(Last->EndAnchor);
  EXPECT_EQ(Last->Minimum, 1u);
  EXPECT_EQ(Last->Maximum, PATTERN_UNBOUNDED);
  EXPECT_EQ(Last->Next, nullptr);
  PatternFree(Atoms);

  ASSERT_EQ(PatternCompile(u"", &Atoms), EFI_SUCCESS);
  EXPECT_EQ(Atoms, nullptr);
  PatternFree(nullptr);
}

struct SearchCase {
  const char16_t *Pattern;
  const char16_t *Text;
  bool CaseSensitive;
  bool Greedy;
  INTN Position;  // -1: no match
  UINTN Length;
};

TEST_F(PatternTest, Searches) {
  const SearchCase Cases[] = {
      {u"[1][.][0-9]+", u"1.10\"?>", true, true, 0, 4},
      {u"[1][.][0-9]+", u"1.10\"?>", false, true, 0, 4},
      {u"[1][.][0-9]+", u"v 1.2.3", true, true, 2, 3},
      {u"a+", u"baaa", true, true, 1, 3},
      {u"a+", u"baaa", true, false, 1, 1},
      {u"a{2,3}", u"abaaaa", true, true, 2, 3},
      {u"a{2,3}", u"abaaaa", true, false, 2, 2},
      {u"^a", u"ba", true, true, -1, 0},
      {u"^b+", u"bbc", true, true, 0, 2},
      {u"a$", u"aba", true, true, 2, 1},
      {u"x*$", u"abc", true, true, 3, 0},
      {u"b+$", u"abb", true, true, 1, 2},
      {u"a+$", u"aa", true, false, 0, 2},  // the earliest match that reaches the end
      {u"[ab]+$", u"xab", true, false, 1, 2},
      {u"a*", u"baa", true, true, 0, 0},
      {u"", u"abc", true, true, 0, 0},
      {u"", u"", true, true, 0, 0},
      {u"x*", u"", true, true, 0, 0},
      {u"a", u"", true, true, -1, 0},
      {u"B", u"abc", false, true, 1, 1},
      {u"B", u"abc", true, true, -1, 0},
      {u"[0-9]+", u"ab12c", true, false, 2, 1},
      {u"c\\d", u"abc", true, true, -1, 0},
  };
  for (const SearchCase &Case : Cases) {
    const CHAR16 *Match = u"x";
    UINTN Length = 99;
    EXPECT_EQ(PatternSearch(Case.Text, Case.Pattern, Case.CaseSensitive, Case.Greedy, &Match, &Length),
              EFI_SUCCESS);
    INTN Position = Match == nullptr ? -1 : Match - reinterpret_cast<const CHAR16 *>(Case.Text);
    EXPECT_EQ(Position, Case.Position)
        << Show(Case.Pattern) << " in " << Show(Case.Text) << (Case.Greedy ? " greedy" : " non-greedy");
    EXPECT_EQ(Length, Case.Length) << Show(Case.Pattern) << " in " << Show(Case.Text)
                                   << (Case.Greedy ? " greedy" : " non-greedy");
  }
}

TEST_F(PatternTest, AbsentArguments) {
  BOOLEAN Matched = TRUE;
  EXPECT_EQ(PatternMatch(nullptr, u"a", TRUE, &Matched), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(Matched);
  Matched = TRUE;
  EXPECT_EQ(PatternMatch(u"a", nullptr, TRUE, &Matched), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(Matched);
  EXPECT_EQ(PatternMatch(u"a", u"a", TRUE, nullptr), EFI_INVALID_PARAMETER);
  PatternAtom *Atoms;
  EXPECT_EQ(PatternCompile(nullptr, &Atoms), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PatternCompile(u"a", nullptr), EFI_INVALID_PARAMETER);

  const CHAR16 *Match = u"x";
  UINTN Length = 5;
  EXPECT_EQ(PatternSearch(nullptr, u"a", TRUE, TRUE, &Match, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Match, nullptr);
  EXPECT_EQ(Length, 0u);
  EXPECT_EQ(PatternSearch(u"a", nullptr, TRUE, TRUE, &Match, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PatternSearch(u"a", u"a", TRUE, TRUE, nullptr, &Length), EFI_INVALID_PARAMETER);
  // The length is optional.
  const CHAR16 *Text = u"xya";
  EXPECT_EQ(PatternSearch(Text, u"a", TRUE, TRUE, &Match, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Match, Text + 2);
}

// Every allocation of a compile can fail: the pool's status comes back and nothing is left.
TEST_F(PatternTest, AllocationFailuresFreeEverything) {
  const CHAR16 *Pattern = u"^[a-c[:digit:]x-z]\\w{2,}[^\\x20]$";
  size_t Failures = 0;
  for (size_t Nth = 1;; Nth++) {
    Fw.FailCall(sim::Call::AllocatePool, Nth, EFI_DEVICE_ERROR);
    BOOLEAN Matched = TRUE;
    EFI_STATUS Status = PatternMatch(u"b7_Q!", Pattern, TRUE, &Matched);
    Fw.ClearFaults();
    ASSERT_EQ(Fw.Pool().LiveAllocations, 0u) << "allocation " << Nth;
    if (Status == EFI_SUCCESS) {
      EXPECT_TRUE(Matched);
      break;
    }
    EXPECT_EQ(Status, EFI_DEVICE_ERROR) << "allocation " << Nth;
    EXPECT_FALSE(Matched);
    Failures++;
    ASSERT_LT(Nth, 100u);
  }
  EXPECT_GE(Failures, 10u);  // atoms, every range, and the matcher's frames
}

// Long patterns and texts are matched without native recursion per atom or per character.
TEST_F(PatternTest, LongPatternsAndTexts) {
  std::u16string Pattern(20000, u'a');
  std::u16string Text(20000, u'a');
  BOOLEAN Whole = FALSE;
  BOOLEAN Cut = TRUE;
  const CHAR16 *Match = nullptr;
  UINTN Length = 0;
  OnSmallStack([&] {
    PatternMatch(Text.c_str(), Pattern.c_str(), TRUE, &Whole);
    Text.back() = u'b';
    PatternMatch(Text.c_str(), Pattern.c_str(), TRUE, &Cut);
    PatternSearch(Text.c_str(), u"a+b$", TRUE, TRUE, &Match, &Length);
  });
  EXPECT_TRUE(Whole);
  EXPECT_FALSE(Cut);
  EXPECT_EQ(Match, Text.c_str());
  EXPECT_EQ(Length, Text.size());
}

}  // namespace
