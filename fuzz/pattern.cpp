// Fuzz target of the pattern matcher: compilation of any pattern, whole matches and searches,
// each compared with the plain backtracking of tests/unit/pattern_reference.h.
//
// Input: a settings byte (bit 0 case-sensitive, bit 1 greedy, bit 2 characters are
// little-endian byte pairs), the pattern's length in characters (up to 255), the pattern,
// then the text, as long as the input. No pattern costs more than its atoms times the text,
// so neither is cut to keep a step short; the reference, whose cost grows with the square of
// the text, is asked about texts of up to kReferenceText characters.
#include "messages/pattern.h"

#include <cstdint>

#include "fuzz/harness.h"
#include "tests/unit/pattern_reference.h"

namespace {
constexpr size_t kReferenceText = 64;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Machine M;
  fuzz::Input In(Data, Size);
  uint8_t Settings = In.Byte();
  BOOLEAN CaseSensitive = (Settings & 1) != 0;
  BOOLEAN Greedy = (Settings & 2) != 0;
  bool Wide = (Settings & 4) != 0;
  size_t PatternLength = In.Byte();
  size_t Taken = 0;
  const uint8_t *PatternBytes = In.Take(PatternLength * (Wide ? 2 : 1), &Taken);
  fuzz::Text Pattern = fuzz::Text::From(PatternBytes, Taken, Wide);
  const uint8_t *TextBytes = In.Rest(&Taken);

  PatternAtom *Atoms = nullptr;
  EFI_STATUS Compiled = PatternCompile(Pattern.Get(), &Atoms);
  fuzz::Require(Compiled == EFI_SUCCESS || Compiled == EFI_INVALID_PARAMETER, "PatternCompile status");
  fuzz::Require(Compiled == EFI_SUCCESS || Atoms == nullptr, "PatternCompile left atoms on failure");
  BOOLEAN EndAnchor = FALSE;
  for (const PatternAtom *A = Atoms; A != nullptr; A = A->Next) {
    fuzz::Require(A->Minimum <= A->Maximum, "atom with a minimum above its maximum");
    fuzz::Require(!A->EndAnchor || A->Next == nullptr, "end anchor before the last atom");
    fuzz::Require(!A->StartAnchor || A == Atoms, "start anchor after the first atom");
    EndAnchor = A->EndAnchor;
  }
  fuzz::Text Subject = fuzz::Text::From(TextBytes, Taken, Wide);
  // What backtracking over the same atoms finds, for a text short enough to ask it.
  const bool Compare = Compiled == EFI_SUCCESS && Subject.Size() <= kReferenceText;
  bool WantWhole = false;
  pattern_reference::Found WantSearch;
  if (Compare) {
    const std::u16string Plain(Subject.Get(), Subject.Get() + Subject.Size());
    const std::vector<pattern_reference::RefAtom> Ref =
        pattern_reference::Atoms(Atoms, CaseSensitive != FALSE);
    WantWhole = pattern_reference::RefWhole(Ref, Plain);
    WantSearch = pattern_reference::RefSearch(Ref, Plain, Greedy != FALSE);
  }
  PatternFree(Atoms);

  BOOLEAN Matched = TRUE;
  EFI_STATUS Status = PatternMatch(Subject.Get(), Pattern.Get(), CaseSensitive, &Matched);
  fuzz::Require(Status == Compiled, "PatternMatch and PatternCompile disagree on the pattern");
  fuzz::Require(Status == EFI_SUCCESS || !Matched, "PatternMatch matched on failure");
  fuzz::Require(!Compare || (Matched != FALSE) == WantWhole, "PatternMatch differs from backtracking");

  const CHAR16 *Match = Subject.Get();
  UINTN MatchLength = 7;
  EFI_STATUS Searched =
      PatternSearch(Subject.Get(), Pattern.Get(), CaseSensitive, Greedy, &Match, &MatchLength);
  fuzz::Require(Searched == Compiled, "PatternSearch and PatternCompile disagree on the pattern");
  fuzz::Require(Searched == EFI_SUCCESS || (Match == nullptr && MatchLength == 0),
                "PatternSearch left a match on failure");
  if (Match == nullptr) {
    fuzz::Require(MatchLength == 0, "PatternSearch gave a length without a match");
  } else {
    fuzz::Require(fuzz::Within(Match, Subject.Get(), Subject.End()) &&
                      MatchLength <= static_cast<size_t>(Subject.End() - Match),
                  "PatternSearch match outside the text");
    fuzz::Require(!EndAnchor || Match + MatchLength == Subject.End(), "end-anchored match not at the end");
  }
  if (Compare) {
    const long At = Match == nullptr ? -1 : static_cast<long>(Match - Subject.Get());
    fuzz::Require(At == WantSearch.At, "PatternSearch starts elsewhere than backtracking");
    fuzz::Require(static_cast<long>(MatchLength) == WantSearch.Length,
                  "PatternSearch length differs from backtracking");
  }
  // A whole match is also a match at the first position, unless an end anchor turns down
  // the prefix that the search happens to find there.
  if (Matched && !EndAnchor) {
    fuzz::Require(Match == Subject.Get(), "whole match but the search starts later");
  }
  // The length is optional.
  PatternSearch(Subject.Get(), Pattern.Get(), CaseSensitive, !Greedy, &Match, nullptr);

  M.CheckClean();
  return 0;
}
