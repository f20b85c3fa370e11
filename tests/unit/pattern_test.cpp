// Tests of the pattern matcher: syntax and its errors, whole matches, searches, pool use.
#include "messages/pattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "platform/lib/driver_lib.h"
#include "sim/firmware.h"
#include "tests/unit/pattern_reference.h"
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

// ---- The matcher against the plain backtracking of tests/unit/pattern_reference.h ----

using pattern_reference::RefAtom;
using pattern_reference::RefPrefix;

// The matcher finds what backtracking finds: whole matches, and the position and length of
// searches greedy and not, on generated patterns (sets, classes, every quantifier, anchors)
// and texts.
TEST_F(PatternTest, AgreesWithBacktrackingOnGeneratedPatterns) {
  const char16_t *const Atoms[] = {u"a",   u"b",   u".",  u"[ab]", u"[^a]", u"[A-b]",
                                   u"\\w", u"\\S", u"[]", u"[^]",  u"B"};
  const char16_t *const Quantifiers[] = {u"", u"", u"*", u"+", u"?", u"{2}", u"{1,3}", u"{2,}", u"{3,1}"};
  const char16_t Letters[] = u"aabbcAB";
  std::mt19937 Random(4);
  for (int Round = 0; Round < 4000; Round++) {
    std::u16string Pattern = Random() % 5 == 0 ? u"^" : u"";
    for (int k = static_cast<int>(Random() % 5); k > 0; k--) {
      Pattern += Atoms[Random() % (sizeof Atoms / sizeof Atoms[0])];
      Pattern += Quantifiers[Random() % (sizeof Quantifiers / sizeof Quantifiers[0])];
    }
    if (Random() % 4 == 0 && !Pattern.empty() && Pattern != u"^") Pattern += u"$";
    std::u16string Text;
    for (int k = static_cast<int>(Random() % 9); k > 0; k--) Text += Letters[Random() % 7];
    const bool Sensitive = Random() % 2;
    SCOPED_TRACE(Show(Pattern.c_str()) + " in " + Show(Text.c_str()) + (Sensitive ? " (case)" : ""));

    PatternAtom *List = nullptr;
    ASSERT_EQ(PatternCompile(Pattern.c_str(), &List), EFI_SUCCESS);
    std::vector<RefAtom> A;
    for (const PatternAtom *P = List; P != nullptr; P = P->Next) A.push_back({P, Sensitive});
    const bool Anchored = List != nullptr && List->StartAnchor;
    const bool ToEnd = !A.empty() && A.back().Atom->EndAnchor;

    BOOLEAN Matched = FALSE;
    ASSERT_EQ(PatternMatch(Text.c_str(), Pattern.c_str(), Sensitive, &Matched), EFI_SUCCESS);
    EXPECT_EQ(Matched != FALSE, RefPrefix(A, 0, Text, 0, false, true) >= 0);
    for (bool Greedy : {false, true}) {
      long WantAt = -1, WantLength = 0;
      for (size_t t = 0; t <= Text.size() && (t == 0 || !Anchored); t++) {
        long L = RefPrefix(A, 0, Text, t, Greedy, ToEnd);
        if (L >= 0) {
          WantAt = static_cast<long>(t);
          WantLength = L;
          break;
        }
      }
      const CHAR16 *Match = nullptr;
      UINTN Length = 99;
      ASSERT_EQ(PatternSearch(Text.c_str(), Pattern.c_str(), Sensitive, Greedy, &Match, &Length),
                EFI_SUCCESS);
      EXPECT_EQ(Match == nullptr ? -1 : static_cast<long>(Match - Text.c_str()), WantAt) << Greedy;
      EXPECT_EQ(static_cast<long>(Length), WantLength) << Greedy;
    }
    PatternFree(List);
    if (HasFailure()) return;
  }
}

// Case folding over the whole alphabet: every ASCII letter alone, in a set and in a
// negated set, and the ranges that end at a letter of either case or cross from capitals
// to small letters, each tried on every ASCII character, alone, in a run and behind
// other text (where the search scans the character map), with and without case.
TEST_F(PatternTest, FoldsEveryAsciiLetterAsBacktrackingDoes) {
  std::vector<std::u16string> Patterns = {u"[a-z]",  u"[A-Z]",  u"[Y-b]",  u"[^a-z]", u"[^A-Z]",
                                          u"[^Y-b]", u"[a-z]+", u"[A-Z]+", u"[Y-b]+", u"[@-`]"};
  for (char16_t L = u'A'; L <= u'z'; L++) {
    if (L > u'Z' && L < u'a') continue;
    Patterns.push_back(std::u16string(1, L));
    Patterns.push_back(u"[" + std::u16string(1, L) + u"]");
    Patterns.push_back(u"[^" + std::u16string(1, L) + u"]");
  }
  std::u16string Alphabet;  // every ASCII character but the terminator
  for (char16_t C = 1; C < 128; C++) Alphabet += C;
  for (const std::u16string &Pattern : Patterns) {
    PatternAtom *List = nullptr;
    ASSERT_EQ(PatternCompile(Pattern.c_str(), &List), EFI_SUCCESS) << Show(Pattern.c_str());
    for (const bool Sensitive : {false, true}) {
      const std::vector<RefAtom> A = pattern_reference::Atoms(List, Sensitive);
      std::vector<std::u16string> Texts = {Alphabet};
      for (char16_t C = 1; C < 128; C++) {
        Texts.push_back(std::u16string(1, C));
        Texts.push_back(u"0123" + std::u16string(1, C) + u"~");
      }
      for (const std::u16string &Text : Texts) {
        auto Where = [&] {
          return Show(Pattern.c_str()) + " in \"" + Show(Text.c_str()) + "\"" + (Sensitive ? " (case)" : "");
        };
        BOOLEAN Matched = FALSE;
        ASSERT_EQ(PatternMatch(Text.c_str(), Pattern.c_str(), Sensitive, &Matched), EFI_SUCCESS) << Where();
        const bool Whole = pattern_reference::RefWhole(A, Text);
        if ((Matched != FALSE) != Whole) ADD_FAILURE() << "whole match " << Whole << " expected: " << Where();
        for (bool Greedy : {false, true}) {
          const pattern_reference::Found Want = pattern_reference::RefSearch(A, Text, Greedy);
          const CHAR16 *Match = nullptr;
          UINTN Length = 99;
          ASSERT_EQ(PatternSearch(Text.c_str(), Pattern.c_str(), Sensitive, Greedy, &Match, &Length),
                    EFI_SUCCESS);
          const long At = Match == nullptr ? -1 : static_cast<long>(Match - Text.c_str());
          if (At != Want.At || static_cast<long>(Length) != Want.Length)
            ADD_FAILURE() << "search found " << At << "+" << Length << ", backtracking " << Want.At << "+"
                          << Want.Length << (Greedy ? " (greedy): " : ": ") << Where();
        }
        if (HasFailure()) {
          PatternFree(List);
          return;
        }
      }
    }
    PatternFree(List);
  }
}

// Patterns that begin with two characters of one member each are searched four characters
// at a time: the matcher still finds what backtracking finds wherever the text starts in
// memory, wherever its terminator falls in a group of four, with the pair across two
// groups, near misses, characters above ASCII and a letter that folds (which has two
// members, so is searched as before).
TEST_F(PatternTest, PrefixOfTwoCharactersAtEveryAlignment) {
  const char16_t *const Patterns[] = {u"ab",       u"ab+",        u"a{2}b*", u"[a][b]c?$",
                                      u"ab[0-9]+", u"[\\x00e9]a", u"aB",     u"a\\.c{2,}"};
  const char16_t Letters[] = u"aab0.c\u00e9B";
  std::mt19937 Random(7);
  std::vector<char16_t> Memory(64, u'z');  // 8-byte aligned storage the texts are copied into
  for (int Round = 0; Round < 3000; Round++) {
    const char16_t *Pattern = Patterns[Random() % (sizeof Patterns / sizeof Patterns[0])];
    std::u16string Text;
    for (int k = static_cast<int>(Random() % 24); k > 0; k--) Text += Letters[Random() % 8];
    if (Random() % 3 == 0) Text.insert(Random() % (Text.size() + 1), Random() % 2 ? u"ab" : u"a.cc");
    const bool Sensitive = Random() % 2;
    const size_t Offset = Random() % 4;
    std::copy(Text.begin(), Text.end(), Memory.begin() + Offset);
    Memory[Offset + Text.size()] = 0;
    const CHAR16 *Placed = reinterpret_cast<const CHAR16 *>(Memory.data()) + Offset;
    SCOPED_TRACE(Show(Pattern) + " in " + Show(Text.c_str()) + " at +" + std::to_string(Offset) +
                 (Sensitive ? " (case)" : ""));

    PatternAtom *List = nullptr;
    ASSERT_EQ(PatternCompile(Pattern, &List), EFI_SUCCESS);
    std::vector<RefAtom> A;
    for (const PatternAtom *P = List; P != nullptr; P = P->Next) A.push_back({P, Sensitive});
    const bool ToEnd = A.back().Atom->EndAnchor;
    long WantAt = -1, WantLength = 0;
    for (size_t t = 0; t <= Text.size(); t++) {
      long L = RefPrefix(A, 0, Text, t, true, ToEnd);
      if (L >= 0) {
        WantAt = static_cast<long>(t);
        WantLength = L;
        break;
      }
    }
    PatternFree(List);
    const CHAR16 *Match = nullptr;
    UINTN Length = 99;
    ASSERT_EQ(PatternSearch(Placed, Pattern, Sensitive, TRUE, &Match, &Length), EFI_SUCCESS);
    EXPECT_EQ(Match == nullptr ? -1 : static_cast<long>(Match - Placed), WantAt);
    EXPECT_EQ(static_cast<long>(Length), WantLength);
    if (HasFailure()) return;
  }
}

// No pattern costs more than its atoms times the text: patterns that make a backtracking
// matcher take exponential or quadratic time finish at once on long texts.
TEST_F(PatternTest, CostStaysLinearInTheText) {
  const std::u16string Long(200000, u'a');
  struct {
    const char16_t *Pattern;
    std::u16string Text;
  } const Cases[] = {
      {u"a*a*a*a*a*a*a*a*b", std::u16string(5000, u'a')},  // exponential when backtracking
      {u"a*b", Long},                                      // quadratic: a run at every start
      {u"a{1,100000}a{1,100000}c", Long},
      {u"[ab]*a*$", Long + u"b"},
      {u"a+a+a+a+$", Long + u"x"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Show(Case.Pattern));
    auto Began = std::chrono::steady_clock::now();
    BOOLEAN Matched = TRUE;
    const CHAR16 *Match = nullptr;
    UINTN Length = 0;
    ASSERT_EQ(PatternMatch(Case.Text.c_str(), Case.Pattern, TRUE, &Matched), EFI_SUCCESS);
    ASSERT_EQ(PatternSearch(Case.Text.c_str(), Case.Pattern, TRUE, TRUE, &Match, &Length), EFI_SUCCESS);
    ASSERT_EQ(PatternSearch(Case.Text.c_str(), Case.Pattern, TRUE, FALSE, &Match, &Length), EFI_SUCCESS);
    double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
    EXPECT_LT(Seconds, 10.0);  // well under a second unsanitized; minutes or more by backtracking
  }
}

}  // namespace
