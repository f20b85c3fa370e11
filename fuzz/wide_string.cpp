// Fuzz target of the wide-string routines whose behaviour differs from their namesakes.
//
// Integer parsing, tokenizing, folded compares and searches, case conversion, bounded
// copies and widening.
//
// Input: a settings byte (bit 0 hexadecimal by default, bit 1 characters are
// little-endian byte pairs, bit 2 case conversion through the collation protocol), a
// buffer size in bytes for the bounded copies, then two texts separated by a zero
// character: the subject, and the delimiters or the text searched for.
#include "support/wide_string.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"

namespace {

bool Contains(const std::u16string &Set, char16_t C) {
  return Set.find(C) != std::u16string::npos;
}

char16_t Fold(char16_t C) {
  return (C >= u'A' && C <= u'Z') ? static_cast<char16_t>(C + 0x20) : C;
}

std::u16string FoldAll(const std::u16string &S) {
  std::u16string Out = S;
  for (char16_t &C : Out) {
    C = Fold(C);
  }
  return Out;
}

// The two texts of the input: up to the first zero character, and after it.
void Split(const uint8_t *Bytes, size_t Count, bool Wide, std::u16string *A, std::u16string *B) {
  size_t Step = Wide ? 2 : 1;
  std::u16string *Into = A;
  for (size_t K = 0; K + Step <= Count; K += Step) {
    char16_t C = Wide ? static_cast<char16_t>(Bytes[K] | Bytes[K + 1] << 8) : Bytes[K];
    if (C == 0) {
      if (Into == B) {
        break;
      }
      Into = B;
      continue;
    }
    Into->push_back(C);
  }
}

void CheckInteger(const std::u16string &S, BOOLEAN HexDefault) {
  fuzz::Text T(S);
  const CHAR16 *End = reinterpret_cast<const CHAR16 *>(&End);  // must stay untouched for empty text
  INT64 Value = StrToInteger(T.Get(), &End, HexDefault);
  fuzz::Require(Value >= INT32_MIN && Value <= INT32_MAX, "StrToInteger outside 32 bits");
  if (S.empty()) {
    fuzz::Require(Value == 0 && End == reinterpret_cast<const CHAR16 *>(&End), "StrToInteger of empty text");
    return;
  }
  fuzz::Require(fuzz::Within(End, T.Get(), T.End()), "StrToInteger end outside the text");
  // At most 101 characters take part, or 102 when a "0x" prefix, read as one step, comes last.
  fuzz::Require(End - T.Get() <= 102, "StrToInteger read too many characters");
  fuzz::Require(StrToInteger(T.Get(), nullptr, HexDefault) == Value,
                "StrToInteger depends on its end argument");
  // The number is what lies before the end: reading that part alone gives the same.
  fuzz::Text Prefix(S.substr(0, static_cast<size_t>(End - T.Get())));
  const CHAR16 *PrefixEnd = nullptr;
  INT64 Again = StrToInteger(Prefix.Get(), &PrefixEnd, HexDefault);
  if (Prefix.Size() != 0) {
    fuzz::Require(Again == Value && PrefixEnd == Prefix.End(), "StrToInteger of its own number differs");
  }
}

void CheckTokens(const std::u16string &S, const std::u16string &Delimiters) {
  // The tokens are the runs of characters outside the set, in order.
  std::vector<std::u16string> Expected;
  std::u16string Run;
  for (char16_t C : S) {
    if (Contains(Delimiters, C)) {
      if (!Run.empty()) {
        Expected.push_back(Run);
      }
      Run.clear();
    } else {
      Run.push_back(C);
    }
  }
  if (!Run.empty()) {
    Expected.push_back(Run);
  }

  fuzz::Text T(S);
  fuzz::Text Set(Delimiters);
  CHAR16 *Position = nullptr;
  size_t Count = 0;
  for (CHAR16 *Token = StrToken(T.Get(), Set.Get(), &Position); Token != nullptr;
       Token = StrToken(nullptr, Set.Get(), &Position)) {
    fuzz::Require(fuzz::Within(Token, T.Get(), T.End()) && fuzz::Within(Position, T.Get(), T.End()),
                  "StrToken outside the text");
    fuzz::Require(Count < Expected.size(), "StrToken gave too many tokens");
    fuzz::Require(std::u16string(Token) == Expected[Count], "StrToken gave another token");
    Count++;
  }
  fuzz::Require(Count == Expected.size(), "StrToken gave too few tokens");
  CHAR16 *Last = Position;
  fuzz::Require(StrToken(nullptr, Set.Get(), &Position) == nullptr && Position == Last,
                "StrToken went on after the last token");
}

void CheckCompares(const std::u16string &A, const std::u16string &B, size_t Count) {
  fuzz::Text TA(A), TB(B);
  bool FoldedEqual = FoldAll(A) == FoldAll(B);
  fuzz::Require((StriCmp(TA.Get(), TB.Get()) == 0) == FoldedEqual, "StriCmp");
  fuzz::Require((StrCmp(TA.Get(), TB.Get()) == 0) == (A == B), "StrCmp");
  fuzz::Require(StrCmp(TA.Get(), TA.Get()) == 0 && StriCmp(TB.Get(), TB.Get()) == 0, "compare with itself");
  bool PrefixFolded = FoldAll(A.substr(0, Count)) == FoldAll(B.substr(0, Count));
  fuzz::Require((StrniCmp(TA.Get(), TB.Get(), Count) == 0) == PrefixFolded, "StrniCmp");
  fuzz::Require((StrnCmp(TA.Get(), TB.Get(), Count) == 0) == (A.substr(0, Count) == B.substr(0, Count)),
                "StrnCmp");
}

void CheckSearches(const std::u16string &S, const std::u16string &Sub) {
  fuzz::Text T(S), TS(Sub);
  size_t Exact = S.find(Sub);
  CHAR16 *Found = StrStr(T.Get(), TS.Get());
  fuzz::Require(Exact == std::u16string::npos ? Found == nullptr : Found == T.Get() + Exact, "StrStr");
  size_t Folded = FoldAll(S).find(FoldAll(Sub));
  Found = StriStr(T.Get(), TS.Get());
  fuzz::Require(Folded == std::u16string::npos ? Found == nullptr : Found == T.Get() + Folded, "StriStr");
  char16_t C = Sub.empty() ? u'x' : Sub[0];
  size_t First = S.find(C), Last = S.rfind(C), FoldedFirst = FoldAll(S).find(Fold(C));
  fuzz::Require(StrChr(T.Get(), C) == (First == std::u16string::npos ? nullptr : T.Get() + First), "StrChr");
  fuzz::Require(StrRChr(T.Get(), C) == (Last == std::u16string::npos ? nullptr : T.Get() + Last), "StrRChr");
  fuzz::Require(
      StriChr(T.Get(), C) == (FoldedFirst == std::u16string::npos ? nullptr : T.Get() + FoldedFirst),
      "StriChr");
  // The terminator is found as a character of its own.
  fuzz::Require(
      StrChr(T.Get(), 0) == T.End() && StrRChr(T.Get(), 0) == T.End() && StriChr(T.Get(), 0) == T.End(),
      "search for the terminator");
}

void CheckCopies(const std::u16string &S, size_t SizeInBytes) {
  fuzz::Text Source(S);
  size_t Room = SizeInBytes / 2;
  // Destinations of exactly the size given, so a write past them is caught.
  std::unique_ptr<CHAR16[]> Destination(new CHAR16[Room]);
  StrCopyBytes(Destination.get(), Source.Get(), SizeInBytes);
  for (size_t K = 0; K < Room; K++) {
    fuzz::Require(Destination[K] == (K < S.size() ? S[K] : 0), "StrCopyBytes");
  }
  std::string Narrow;
  for (char16_t C : S) {
    Narrow.push_back(static_cast<char>(C & 0xFF));
  }
  std::unique_ptr<CHAR8[]> Ascii(new CHAR8[Narrow.size() + 1]);
  std::memcpy(Ascii.get(), Narrow.c_str(), Narrow.size() + 1);
  CHAR16 *Widened = AsciiStrToStr(Ascii.get(), Destination.get(), SizeInBytes);
  if (Room == 0) {
    return;
  }
  fuzz::Require(Widened == Destination.get(), "AsciiStrToStr result");
  size_t Expected = std::min(std::strlen(Narrow.c_str()), Room - 1);
  for (size_t K = 0; K < Expected; K++) {
    fuzz::Require(Destination[K] == static_cast<UINT8>(Narrow[K]), "AsciiStrToStr character");
  }
  fuzz::Require(Destination[Expected] == 0, "AsciiStrToStr terminator");
  fuzz::Require(AsciiStrLen(Ascii.get()) == std::strlen(Narrow.c_str()), "AsciiStrLen");
}

void CheckCase(const std::u16string &S, bool Collation) {
  fuzz::Text Lower(S), Upper(S);
  fuzz::Require(StrLwr(Lower.Get()) == Lower.Get() && StrUpr(Upper.Get()) == Upper.Get(), "case result");
  fuzz::Require(StrLen(Lower.Get()) == S.size() && StrLen(Upper.Get()) == S.size(),
                "case changed the length");
  if (!Collation) {
    fuzz::Require(std::u16string(Lower.Get()) == FoldAll(S), "StrLwr without collation");
  }
  for (size_t K = 0; K < S.size(); K++) {
    fuzz::Require(IsSpace(S[K]) == (Contains(u" \t\n\v\f\r", S[K]) ? TRUE : FALSE), "IsSpace");
  }
  fuzz::Require(StrSize(Lower.Get()) == 2 * S.size() + 2, "StrSize");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Machine M(fuzz::Machine::Collation);
  fuzz::Input In(Data, Size);
  uint8_t Settings = In.Byte();
  BOOLEAN HexDefault = (Settings & 1) != 0;
  bool Wide = (Settings & 2) != 0;
  bool Collation = (Settings & 4) != 0;
  size_t SizeInBytes = In.Byte();
  size_t Taken = 0;
  const uint8_t *Rest = In.Rest(&Taken);
  std::u16string A, B;
  Split(Rest, Taken, Wide, &A, &B);

  StringSetCollation(Collation ? M.CollationInterface() : nullptr);
  CheckInteger(A, HexDefault);
  CheckTokens(A, B);
  CheckCompares(A, B, SizeInBytes);
  CheckSearches(A, B);
  CheckCopies(A, SizeInBytes);
  CheckCase(A, Collation);

  M.CheckClean();
  return 0;
}
