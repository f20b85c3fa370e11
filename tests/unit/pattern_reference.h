// The pattern matching rules as plain backtracking over the compiled atoms, to compare
// the matcher with (the unit tests and the fuzz target).
#pragma once

#include <string>
#include <vector>

#include "messages/pattern.h"

namespace pattern_reference {

// One compiled atom: a character belongs when its folded form (ASCII capitals to small
// letters, without case sensitivity) lies in a range whose bounds are folded the same way.
struct RefAtom {
  const PatternAtom *Atom;
  bool CaseSensitive;
  static char16_t Fold(char16_t C) { return (C >= u'A' && C <= u'Z') ? static_cast<char16_t>(C + 0x20) : C; }
  bool Has(char16_t C) const {
    const char16_t Folded = CaseSensitive ? C : Fold(C);
    bool Found = false;
    for (const PatternRange *R = Atom->Ranges; R != nullptr; R = R->Next) {
      const char16_t Low = CaseSensitive ? R->Low : Fold(R->Low);
      const char16_t High = CaseSensitive ? R->High : Fold(R->High);
      Found = Found || (Low <= Folded && Folded <= High);
    }
    return Atom->Negated ? !Found : Found;
  }
};

inline std::vector<RefAtom> Atoms(const PatternAtom *List, bool CaseSensitive) {
  std::vector<RefAtom> A;
  for (const PatternAtom *P = List; P != nullptr; P = P->Next) A.push_back({P, CaseSensitive});
  return A;
}

// Prefix match of atoms [i..] at Text[t..]: the length, or -1. The first choice of count
// that lets the rest match wins: the longest first when Greedy, else the shortest. Memo,
// when given, holds (atoms + 1) x (text + 1) answers, -2 for none yet: the same
// backtracking, only each (atom, position) answered once.
inline long RefPrefix(const std::vector<RefAtom> &A, size_t i, const std::u16string &Text, size_t t,
                      bool Greedy, bool ToEnd, std::vector<long> *Memo = nullptr) {
  if (i == A.size()) return (!ToEnd || t == Text.size()) ? 0 : -1;
  long *Known = Memo != nullptr ? &(*Memo)[i * (Text.size() + 1) + t] : nullptr;
  if (Known != nullptr && *Known != -2) return *Known;
  long Answer = -1;
  if (t == Text.size()) {
    Answer = 0;
    for (size_t k = i; k < A.size(); k++)
      if (A[k].Atom->Minimum != 0) Answer = -1;
  } else {
    size_t Run = 0;
    while (t + Run < Text.size() && Run < A[i].Atom->Maximum && A[i].Has(Text[t + Run])) Run++;
    if (Run >= A[i].Atom->Minimum) {
      for (size_t n = 0; n <= Run - A[i].Atom->Minimum && Answer < 0; n++) {
        const size_t k = Greedy ? Run - n : A[i].Atom->Minimum + n;
        const long Rest = RefPrefix(A, i + 1, Text, t + k, Greedy, ToEnd, Memo);
        if (Rest >= 0) Answer = static_cast<long>(k) + Rest;
      }
    }
  }
  if (Known != nullptr) *Known = Answer;
  return Answer;
}

struct Found {
  long At = -1;  // -1: no match
  long Length = 0;
};

// The first start at which the atoms match (only the text's start when anchored there).
inline Found RefSearch(const std::vector<RefAtom> &A, const std::u16string &Text, bool Greedy) {
  const bool Anchored = !A.empty() && A.front().Atom->StartAnchor;
  const bool ToEnd = !A.empty() && A.back().Atom->EndAnchor;
  std::vector<long> Memo((A.size() + 1) * (Text.size() + 1), -2);
  for (size_t t = 0; t <= Text.size() && (t == 0 || !Anchored); t++) {
    const long L = RefPrefix(A, 0, Text, t, Greedy, ToEnd, &Memo);
    if (L >= 0) return {static_cast<long>(t), L};
  }
  return {};
}

// A whole match: the atoms take the text from its start to its end.
inline bool RefWhole(const std::vector<RefAtom> &A, const std::u16string &Text) {
  std::vector<long> Memo((A.size() + 1) * (Text.size() + 1), -2);
  return RefPrefix(A, 0, Text, 0, false, true, &Memo) >= 0;
}

}  // namespace pattern_reference
