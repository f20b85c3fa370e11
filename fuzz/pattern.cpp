// Fuzz target of the pattern matcher: compilation of any pattern, whole matches and searches.
//
// Input: a settings byte (bit 0 case-sensitive, bit 1 greedy, bit 2 characters are
// little-endian byte pairs), the pattern's length in characters, the pattern, then the
// text. Patterns are at most 24 characters and texts at most 256; the text is cut further
// when the pattern's backtracking could take longer than a fuzzing step should.
#include "messages/pattern.h"

#include <cstdint>

#include "fuzz/harness.h"

namespace {

constexpr size_t kMaxPattern = 24;
constexpr size_t kMaxText = 256;
// Steps of matching allowed per input (about a tenth of a second, sanitized).
constexpr double kStepBudget = 3e6;

// An upper bound of the steps one search of Atoms over Length characters takes. Every
// atom whose count can vary picks one of its counts, and the counts add up to at most
// Length, so a match explores at most C(Length + v, v) ways for v such atoms; each way
// visits every atom, each visit reads a run of up to Length characters, and a search
// starts at each of the Length + 1 positions.
double SearchSteps(const PatternAtom *Atoms, size_t Length) {
  size_t Count = 0;
  size_t Varying = 0;
  for (const PatternAtom *A = Atoms; A != nullptr; A = A->Next) {
    Count++;
    Varying += A->Maximum != A->Minimum ? 1 : 0;
  }
  double Ways = 1;
  for (size_t K = 1; K <= Varying; K++) {
    Ways = Ways * static_cast<double>(Length + K) / static_cast<double>(K);
  }
  return Ways * static_cast<double>(Count + 1) * static_cast<double>(Length + 1) *
         static_cast<double>(Length + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Machine M;
  fuzz::Input In(Data, Size);
  uint8_t Settings = In.Byte();
  BOOLEAN CaseSensitive = (Settings & 1) != 0;
  BOOLEAN Greedy = (Settings & 2) != 0;
  bool Wide = (Settings & 4) != 0;
  size_t PatternLength = In.Byte() % (kMaxPattern + 1);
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
  size_t Length = kMaxText;
  while (Length > 0 && SearchSteps(Atoms, Length) > kStepBudget) {
    Length = Length * 3 / 4;
  }
  PatternFree(Atoms);
  fuzz::Text Subject = fuzz::Text::From(TextBytes, Taken, Wide, Length);

  BOOLEAN Matched = TRUE;
  EFI_STATUS Status = PatternMatch(Subject.Get(), Pattern.Get(), CaseSensitive, &Matched);
  fuzz::Require(Status == Compiled, "PatternMatch and PatternCompile disagree on the pattern");
  fuzz::Require(Status == EFI_SUCCESS || !Matched, "PatternMatch matched on failure");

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
