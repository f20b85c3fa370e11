// Wide-string utilities: compares, ASCII case folding, searches, tokenizing, integer parsing.
#include "support/wide_string.h"

#include "platform/efi/protocols/unicode_collation.h"

namespace {

// The collation protocol start-up found; null means ASCII case mapping only.
EFI_UNICODE_COLLATION_PROTOCOL *gCollation = nullptr;

// At most this many characters take part in a number (the count stops once it is exceeded).
constexpr UINTN kMaxNumberCharacters = 100;

bool IsDecimalDigit(CHAR16 C) {
  return C >= u'0' && C <= u'9';
}

CHAR16 CharToUpper(CHAR16 C) {
  return (C >= u'a' && C <= u'z') ? (CHAR16)(C - 0x20) : C;
}

// Difference of two code units taken as unsigned 16-bit values, first minus second.
INTN CharDifference(CHAR16 A, CHAR16 B) {
  return (INTN)(UINT16)A - (INTN)(UINT16)B;
}

}  // namespace

VOID StringSetCollation(EFI_UNICODE_COLLATION_PROTOCOL *Collation) {
  gCollation = Collation;
}

// Two accumulators run side by side: D reads the text as decimal, H as hexadecimal,
// and the base known at the end picks one. Both wrap modulo 2^32 without any check.
// For text with hexadecimal letters between decimal digits and no hexadecimal
// indication (12a3), the decimal reading counts only the digits before the first
// non-decimal character (12), so the value always matches the text up to the end
// position handed back.
INT64 StrToInteger(const CHAR16 *Text, const CHAR16 **End, BOOLEAN HexDefault) {
  if (Text == nullptr || *Text == 0) {
    return 0;
  }

  bool Hexadecimal = HexDefault != FALSE;
  bool Negative = false;
  UINT32 Decimal = 0;
  UINT32 Hex = 0;
  const CHAR16 *FirstNonDecimal = nullptr;
  bool Started = false;
  bool Prefix = false;
  UINTN Consumed = 0;

  while (Text[Consumed] != 0) {
    const CHAR16 C = Text[Consumed];

    if (!Started) {
      if (C == u'-') {
        Negative = !Negative;
        ++Consumed;
        if (Consumed > kMaxNumberCharacters) break;
        continue;
      }
      if (C == u' ' || C == u'+') {
        ++Consumed;
        if (Consumed > kMaxNumberCharacters) break;
        continue;
      }
      if (C == u'0' && (Text[Consumed + 1] == u'x' || Text[Consumed + 1] == u'X')) {
        Consumed += 2;
        Hexadecimal = true;
        Prefix = true;
        Started = true;
        if (Consumed > kMaxNumberCharacters) break;
        continue;
      }
    } else if (C == u'h' || C == u'H') {
      // A suffix after a 0x prefix is not part of the number.
      Hexadecimal = true;
      if (!Prefix) ++Consumed;
      break;
    }

    if (IsDecimalDigit(C)) {
      const UINT32 Digit = (UINT32)(C - u'0');
      if (FirstNonDecimal == nullptr) Decimal = Decimal * 10u + Digit;
      Hex = Hex * 16u + Digit;
    } else {
      if (FirstNonDecimal == nullptr) FirstNonDecimal = Text + Consumed;
      if (C >= u'a' && C <= u'f') {
        Hex = Hex * 16u + (UINT32)(C - u'a' + 10);
      } else if (C >= u'A' && C <= u'F') {
        Hex = Hex * 16u + (UINT32)(C - u'A' + 10);
      } else {
        break;
      }
    }
    Started = true;
    ++Consumed;
    if (Consumed > kMaxNumberCharacters) break;
  }

  UINT32 Magnitude;
  const CHAR16 *Stop;
  if (!Hexadecimal && FirstNonDecimal != nullptr) {
    Stop = FirstNonDecimal;
    Magnitude = Decimal;
  } else {
    Stop = Text + Consumed;
    Magnitude = Hexadecimal ? Hex : Decimal;
  }
  if (End != nullptr) *End = Stop;

  // The product in 32 bits, sign-extended without relying on a narrowing conversion.
  const UINT32 Value = Negative ? 0u - Magnitude : Magnitude;
  return (Value & 0x80000000u) ? (INT64)Value - (INT64)0x100000000 : (INT64)Value;
}

namespace {

bool IsDelimiter(CHAR16 C, const CHAR16 *Delimiters) {
  for (; *Delimiters != 0; ++Delimiters) {
    if (*Delimiters == C) return true;
  }
  return false;
}

}  // namespace

CHAR16 *StrToken(CHAR16 *Text, const CHAR16 *Delimiters, CHAR16 **Position) {
  CHAR16 *Cursor = (Text != nullptr) ? Text : *Position;
  if (Cursor == nullptr) {
    return nullptr;  // no text given yet
  }
  while (*Cursor != 0 && IsDelimiter(*Cursor, Delimiters)) ++Cursor;
  if (*Cursor == 0) {
    return nullptr;  // no token left: the caller's position stays as it was
  }

  CHAR16 *Token = Cursor;
  while (*Cursor != 0 && !IsDelimiter(*Cursor, Delimiters)) ++Cursor;
  if (*Cursor != 0) {
    *Cursor = 0;
    ++Cursor;
  }
  *Position = Cursor;
  return Token;
}

INTN StrCmp(const CHAR16 *A, const CHAR16 *B) {
  while (*A != 0 && *A == *B) {
    ++A;
    ++B;
  }
  return CharDifference(*A, *B);
}

INTN StrnCmp(const CHAR16 *A, const CHAR16 *B, UINTN Count) {
  for (; Count != 0; --Count, ++A, ++B) {
    if (*A != *B) return CharDifference(*A, *B);
    if (*A == 0) break;
  }
  return 0;
}

INTN StriCmp(const CHAR16 *A, const CHAR16 *B) {
  while (*A != 0 && CharToLower(*A) == CharToLower(*B)) {
    ++A;
    ++B;
  }
  if (CharToLower(*A) == CharToLower(*B)) return 0;
  return CharDifference(*A, *B);
}

INTN StrniCmp(const CHAR16 *A, const CHAR16 *B, UINTN Count) {
  for (; Count != 0; --Count, ++A, ++B) {
    if (CharToLower(*A) != CharToLower(*B)) return CharDifference(*A, *B);
    if (*A == 0) break;
  }
  return 0;
}

CHAR16 *StrChr(const CHAR16 *S, CHAR16 C) {
  for (;; ++S) {
    if (*S == C) return const_cast<CHAR16 *>(S);
    if (*S == 0) return nullptr;
  }
}

CHAR16 *StrRChr(const CHAR16 *S, CHAR16 C) {
  const CHAR16 *Last = nullptr;
  for (;; ++S) {
    if (*S == C) Last = S;
    if (*S == 0) return const_cast<CHAR16 *>(Last);
  }
}

CHAR16 *StriChr(const CHAR16 *S, CHAR16 C) {
  const CHAR16 Folded = CharToLower(C);
  for (;; ++S) {
    if (CharToLower(*S) == Folded) return const_cast<CHAR16 *>(S);
    if (*S == 0) return nullptr;
  }
}

CHAR16 *StrStr(const CHAR16 *S, const CHAR16 *Sub) {
  if (*Sub == 0) return const_cast<CHAR16 *>(S);
  const UINTN Length = StrLen(S);
  const UINTN SubLength = StrLen(Sub);
  if (SubLength > Length) return nullptr;
  for (UINTN Index = 0; Index <= Length - SubLength; ++Index) {
    if (CompareMem(S + Index, Sub, SubLength * sizeof(CHAR16)) == 0) return const_cast<CHAR16 *>(S + Index);
  }
  return nullptr;
}

// One pass: each candidate is tested in place, and the search gives up once a candidate
// runs into the end of S, since no later one could fit.
CHAR16 *StriStr(const CHAR16 *S, const CHAR16 *Sub) {
  if (*Sub == 0) return const_cast<CHAR16 *>(S);
  const CHAR16 First = CharToLower(*Sub);
  for (;; ++S) {
    const CHAR16 C = *S;
    if (C == 0) return nullptr;
    if (CharToLower(C) != First) continue;
    UINTN Index = 1;
    while (Sub[Index] != 0 && S[Index] != 0 && CharToLower(S[Index]) == CharToLower(Sub[Index])) ++Index;
    if (Sub[Index] == 0) return const_cast<CHAR16 *>(S);
    if (S[Index] == 0) return nullptr;
  }
}

CHAR16 *StrLwr(CHAR16 *S) {
  if (gCollation != nullptr) {
    gCollation->StrLwr(gCollation, S);
    return S;
  }
  for (CHAR16 *P = S; *P != 0; ++P) *P = CharToLower(*P);
  return S;
}

CHAR16 *StrUpr(CHAR16 *S) {
  if (gCollation != nullptr) {
    gCollation->StrUpr(gCollation, S);
    return S;
  }
  for (CHAR16 *P = S; *P != 0; ++P) *P = CharToUpper(*P);
  return S;
}

BOOLEAN IsSpace(CHAR16 C) {
  return (C == 0x20 || C == 0x09 || C == 0x0A || C == 0x0B || C == 0x0C || C == 0x0D) ? TRUE : FALSE;
}

UINTN StrLen(const CHAR16 *S) {
  UINTN Length = 0;
  while (S[Length] != 0) ++Length;
  return Length;
}

UINTN StrSize(const CHAR16 *S) {
  return (StrLen(S) + 1) * sizeof(CHAR16);
}

CHAR16 *StrCpy(CHAR16 *Destination, const CHAR16 *Source) {
  CHAR16 *Out = Destination;
  while ((*Out++ = *Source++) != 0) {
  }
  return Destination;
}

CHAR16 *StrnCpy(CHAR16 *Destination, const CHAR16 *Source, UINTN Count) {
  UINTN Index = 0;
  for (; Index < Count && Source[Index] != 0; ++Index) Destination[Index] = Source[Index];
  for (; Index < Count; ++Index) Destination[Index] = 0;
  return Destination;
}

CHAR16 *StrCat(CHAR16 *Destination, const CHAR16 *Source) {
  StrCpy(Destination + StrLen(Destination), Source);
  return Destination;
}

CHAR16 *StrCopyBytes(CHAR16 *Destination, const CHAR16 *Source, UINTN SizeInBytes) {
  // Behaves as StrnCpy over the whole characters that fit: the source's terminator
  // is repeated up to the size, and nothing is written beyond it.
  return StrnCpy(Destination, Source, SizeInBytes / sizeof(CHAR16));
}

// A destination too small for even the terminator is left untouched and gives null,
// as there is no string to hand back.
CHAR16 *AsciiStrToStr(const CHAR8 *Source, CHAR16 *Destination, UINTN SizeInBytes) {
  if (Source == nullptr || Destination == nullptr) return nullptr;
  const UINTN Capacity = SizeInBytes / sizeof(CHAR16);
  if (Capacity == 0) return nullptr;
  UINTN Index = 0;
  for (; Index < Capacity - 1 && Source[Index] != 0; ++Index)
    Destination[Index] = (CHAR16)(UINT8)Source[Index];
  Destination[Index] = 0;
  return Destination;
}

UINTN AsciiStrLen(const CHAR8 *S) {
  UINTN Length = 0;
  while (S[Length] != 0) ++Length;
  return Length;
}

CHAR8 *AsciiStrCpy(CHAR8 *Destination, const CHAR8 *Source) {
  CHAR8 *Out = Destination;
  while ((*Out++ = *Source++) != 0) {
  }
  return Destination;
}

INTN CompareMem(const VOID *A, const VOID *B, UINTN Length) {
  const UINT8 *Left = static_cast<const UINT8 *>(A);
  const UINT8 *Right = static_cast<const UINT8 *>(B);
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (Left[Index] != Right[Index]) return (INTN)Left[Index] - (INTN)Right[Index];
  }
  return 0;
}

BOOLEAN CompareGuid(const EFI_GUID *A, const EFI_GUID *B) {
  return CompareMem(A, B, sizeof(EFI_GUID)) == 0;
}
