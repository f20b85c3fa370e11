// The pattern matcher: compiles a pattern into atoms and matches them by bounded backtracking.
#include "pattern.h"

#include "../platform/lib/driver_lib.h"
#include "../platform/lib/memory.h"
#include "../platform/lib/pool.h"
#include "../support/wide_string.h"

namespace {

struct ClassRange {
  CHAR16 Low;
  CHAR16 High;
};

struct NamedClass {
  const CHAR16 *Name;
  UINTN NameLength;
  const ClassRange *Ranges;
  UINTN Count;
};

constexpr ClassRange kEvery[] = {{0x0001, 0xFFFF}};
constexpr ClassRange kBlank[] = {{u' ', u' '}, {u'\t', u'\t'}};
// Tab, line feed, vertical tab, form feed and carriage return are 0x09 to 0x0D.
constexpr ClassRange kSpace[] = {{u' ', u' '}, {0x09, 0x0D}};
constexpr ClassRange kAlpha[] = {{u'A', u'Z'}, {u'a', u'z'}};
constexpr ClassRange kUpper[] = {{u'A', u'Z'}};
constexpr ClassRange kLower[] = {{u'a', u'z'}};
constexpr ClassRange kAlnum[] = {{u'A', u'Z'}, {u'a', u'z'}, {u'0', u'9'}};
constexpr ClassRange kDigit[] = {{u'0', u'9'}};
constexpr ClassRange kXdigit[] = {{u'0', u'9'}, {u'A', u'F'}, {u'a', u'f'}};
constexpr ClassRange kGraph[] = {{0x21, 0x7E}};
constexpr ClassRange kPrint[] = {{0x20, 0x7E}};
constexpr ClassRange kPunct[] = {{0x21, 0x2F}, {0x3A, 0x40}, {0x5B, 0x60}, {0x7B, 0x7E}};
constexpr ClassRange kCntrl[] = {{0x00, 0x1F}, {0x7F, 0x7F}};
constexpr ClassRange kWord[] = {{u'A', u'Z'}, {u'a', u'z'}, {u'0', u'9'}, {u'_', u'_'}};

template <UINTN N, UINTN M>
constexpr NamedClass Named(const CHAR16 (&Name)[N], const ClassRange (&Ranges)[M]) {
  return NamedClass{Name, N - 1, Ranges, M};
}

constexpr NamedClass kNamedClasses[] = {
    Named(u"[:blank:]", kBlank), Named(u"[:space:]", kSpace),   Named(u"[:alpha:]", kAlpha),
    Named(u"[:upper:]", kUpper), Named(u"[:lower:]", kLower),   Named(u"[:alnum:]", kAlnum),
    Named(u"[:digit:]", kDigit), Named(u"[:xdigit:]", kXdigit), Named(u"[:graph:]", kGraph),
    Named(u"[:print:]", kPrint), Named(u"[:punct:]", kPunct),   Named(u"[:cntrl:]", kCntrl),
};

EFI_STATUS AddRange(PatternAtom *Atom, CHAR16 Low, CHAR16 High) {
  VOID *Memory;
  EFI_STATUS Status = AllocateZeroPoolStatus(sizeof(PatternRange), &Memory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PatternRange *Range = static_cast<PatternRange *>(Memory);
  Range->Low = Low <= High ? Low : High;
  Range->High = Low <= High ? High : Low;
  Range->Next = Atom->Ranges;
  Atom->Ranges = Range;
  return EFI_SUCCESS;
}

EFI_STATUS AddRanges(PatternAtom *Atom, const ClassRange *Ranges, UINTN Count) {
  for (UINTN i = 0; i < Count; i++) {
    EFI_STATUS Status = AddRange(Atom, Ranges[i].Low, Ranges[i].High);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

template <UINTN M>
EFI_STATUS AddClass(PatternAtom *Atom, const ClassRange (&Ranges)[M]) {
  return AddRanges(Atom, Ranges, M);
}

INT32 HexDigitValue(CHAR16 C) {
  if (C >= u'0' && C <= u'9') {
    return C - u'0';
  }
  if (C >= u'A' && C <= u'F') {
    return C - u'A' + 10;
  }
  if (C >= u'a' && C <= u'f') {
    return C - u'a' + 10;
  }
  return -1;
}

// One character of a bracket expression: \x with one to four hexadecimal digits, a control
// escape, an escaped character or a plain one.
EFI_STATUS ReadBracketChar(const CHAR16 **Position, CHAR16 *Char) {
  const CHAR16 *P = *Position;
  if (*P == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (*P != u'\\') {
    *Char = *P;
    *Position = P + 1;
    return EFI_SUCCESS;
  }
  CHAR16 Escaped = P[1];
  switch (Escaped) {
    case 0:
      return EFI_INVALID_PARAMETER;
    case u'x': {
      P += 2;
      UINT32 Value = 0;
      UINTN Digits = 0;
      while (Digits < 4 && HexDigitValue(*P) >= 0) {
        Value = Value * 16 + (UINT32)HexDigitValue(*P);
        P++;
        Digits++;
      }
      if (Digits == 0 || Value == 0) {
        return EFI_INVALID_PARAMETER;
      }
      *Char = (CHAR16)Value;
      *Position = P;
      return EFI_SUCCESS;
    }
    case u'0':
      *Char = 0;
      break;
    case u'f':
      *Char = 0x0C;
      break;
    case u'n':
      *Char = 0x0A;
      break;
    case u'r':
      *Char = 0x0D;
      break;
    case u't':
      *Char = 0x09;
      break;
    case u'v':
      *Char = 0x0B;
      break;
    default:
      *Char = Escaped;
      break;
  }
  *Position = P + 2;
  return EFI_SUCCESS;
}

// "[" ... "]" with *Position just after the "[".
EFI_STATUS ParseBracket(const CHAR16 **Position, PatternAtom *Atom) {
  const CHAR16 *P = *Position;
  if (*P == u'^') {
    Atom->Negated = TRUE;
    P++;
  }
  for (;;) {
    if (*P == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (*P == u']') {
      *Position = P + 1;
      return EFI_SUCCESS;
    }
    const NamedClass *Class = nullptr;
    for (const NamedClass &Candidate : kNamedClasses) {
      if (StrnCmp(P, Candidate.Name, Candidate.NameLength) == 0) {
        Class = &Candidate;
        break;
      }
    }
    EFI_STATUS Status;
    if (Class != nullptr) {
      Status = AddRanges(Atom, Class->Ranges, Class->Count);
      P += Class->NameLength;
    } else {
      CHAR16 Low;
      CHAR16 High;
      Status = ReadBracketChar(&P, &Low);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      High = Low;
      if (*P == u'-') {
        // A dash always makes a range, even when a "]" follows: that bracket is then the
        // range's upper end.
        P++;
        Status = ReadBracketChar(&P, &High);
        if (EFI_ERROR(Status)) {
          return Status;
        }
      }
      Status = AddRange(Atom, Low, High);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
}

// The set of one atom, by its first character.
EFI_STATUS ParseSet(const CHAR16 **Position, PatternAtom *Atom) {
  const CHAR16 *P = *Position;
  if (*P == u'.') {
    *Position = P + 1;
    return AddClass(Atom, kEvery);
  }
  if (*P == u'[') {
    *Position = P + 1;
    return ParseBracket(Position, Atom);
  }
  if (*P != u'\\') {
    *Position = P + 1;
    return AddRange(Atom, *P, *P);
  }
  CHAR16 Escaped = P[1];
  if (Escaped == 0) {
    return EFI_INVALID_PARAMETER;  // a pattern may not end inside an escape
  }
  *Position = P + 2;
  switch (Escaped) {
    case u'D':
      Atom->Negated = TRUE;
      [[fallthrough]];
    case u'd':
      return AddClass(Atom, kDigit);
    case u'W':
      Atom->Negated = TRUE;
      [[fallthrough]];
    case u'w':
      return AddClass(Atom, kWord);
    case u'S':
      Atom->Negated = TRUE;
      [[fallthrough]];
    case u's':
      return AddClass(Atom, kSpace);
    case u'.':
      return AddClass(Atom, kEvery);
    default:
      return AddRange(Atom, Escaped, Escaped);
  }
}

const CHAR16 *SkipSpace(const CHAR16 *P) {
  while (*P != 0 && IsSpace(*P)) {
    P++;
  }
  return P;
}

// A repetition count inside braces: a positive decimal number (zero and negative are refused).
EFI_STATUS ReadCount(const CHAR16 **Position, UINT32 *Count) {
  const CHAR16 *End = *Position;
  INT64 Value = StrToInteger(*Position, &End, FALSE);
  if (Value <= 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = (UINT32)Value;
  *Position = SkipSpace(End);
  return EFI_SUCCESS;
}

// {n}, {n,} or {n,m} with *Position just after the "{".
EFI_STATUS ParseBraces(const CHAR16 **Position, PatternAtom *Atom) {
  const CHAR16 *P = SkipSpace(*Position);
  UINT32 Low;
  EFI_STATUS Status = ReadCount(&P, &Low);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 High = Low;
  if (*P == u',') {
    P = SkipSpace(P + 1);
    if (*P == u'}') {
      High = PATTERN_UNBOUNDED;
    } else {
      Status = ReadCount(&P, &High);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  if (*P != u'}') {
    return EFI_INVALID_PARAMETER;
  }
  Atom->Minimum = Low <= High ? Low : High;
  Atom->Maximum = Low <= High ? High : Low;
  *Position = P + 1;
  return EFI_SUCCESS;
}

EFI_STATUS ParseQuantifier(const CHAR16 **Position, PatternAtom *Atom) {
  const CHAR16 *P = *Position;
  Atom->Minimum = 1;
  Atom->Maximum = 1;
  switch (*P) {
    case u'*':
      Atom->Minimum = 0;
      Atom->Maximum = PATTERN_UNBOUNDED;
      break;
    case u'+':
      Atom->Maximum = PATTERN_UNBOUNDED;
      break;
    case u'?':
      Atom->Minimum = 0;
      break;
    case u'{':
      *Position = P + 1;
      return ParseBraces(Position, Atom);
    default:
      return EFI_SUCCESS;
  }
  *Position = P + 1;
  return EFI_SUCCESS;
}

BOOLEAN InSet(const PatternAtom *Atom, CHAR16 Char, BOOLEAN CaseSensitive) {
  if (!CaseSensitive) {
    Char = CharToLower(Char);
  }
  BOOLEAN Found = FALSE;
  for (const PatternRange *Range = Atom->Ranges; Range != nullptr && !Found; Range = Range->Next) {
    CHAR16 Low = CaseSensitive ? Range->Low : CharToLower(Range->Low);
    CHAR16 High = CaseSensitive ? Range->High : CharToLower(Range->High);
    Found = Low <= Char && Char <= High;
  }
  return Atom->Negated ? !Found : Found;
}

// Consecutive characters from Text in the atom's set, at most its maximum.
UINTN RunLength(const PatternAtom *Atom, const CHAR16 *Text, BOOLEAN CaseSensitive) {
  UINTN Run = 0;
  while (Text[Run] != 0 && Run < Atom->Maximum && InSet(Atom, Text[Run], CaseSensitive)) {
    Run++;
  }
  return Run;
}

BOOLEAN AllOptional(const PatternAtom *Atom) {
  for (; Atom != nullptr; Atom = Atom->Next) {
    if (Atom->Minimum != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// The repetition count chosen for one atom, and what it can still try.
struct MatchFrame {
  const PatternAtom *Atom;
  const CHAR16 *At;
  UINTN Count;
  UINTN Run;
};

// Matches the atoms at Start, trying the repetition counts of every atom in turn (longest
// first when Greedy) and backtracking over them. Frames holds one entry per atom, so the
// depth is bounded by the pattern and no native recursion is used. With ToEnd the match must
// end at the text's terminator.
BOOLEAN MatchAt(const PatternAtom *Atoms, const CHAR16 *Start, BOOLEAN CaseSensitive, BOOLEAN Greedy,
                BOOLEAN ToEnd, MatchFrame *Frames, UINTN *Length) {
  UINTN Depth = 0;
  const PatternAtom *Atom = Atoms;
  const CHAR16 *At = Start;
  for (;;) {
    if (Atom == nullptr) {
      if (!ToEnd || *At == 0) {
        *Length = (UINTN)(At - Start);
        return TRUE;
      }
    } else if (*At == 0) {
      if (AllOptional(Atom)) {
        *Length = (UINTN)(At - Start);
        return TRUE;
      }
    } else {
      UINTN Run = RunLength(Atom, At, CaseSensitive);
      if (Run >= Atom->Minimum) {
        MatchFrame &Frame = Frames[Depth++];
        Frame.Atom = Atom;
        Frame.At = At;
        Frame.Count = Greedy ? Run : Atom->Minimum;
        Frame.Run = Run;
        At += Frame.Count;
        Atom = Atom->Next;
        continue;
      }
    }
    // Back to the latest atom that has another repetition count to try.
    for (;;) {
      if (Depth == 0) {
        return FALSE;
      }
      MatchFrame &Frame = Frames[Depth - 1];
      if (Greedy ? Frame.Count > Frame.Atom->Minimum : Frame.Count < Frame.Run) {
        Frame.Count = Greedy ? Frame.Count - 1 : Frame.Count + 1;
        At = Frame.At + Frame.Count;
        Atom = Frame.Atom->Next;
        break;
      }
      Depth--;
    }
  }
}

// A compiled pattern with the backtracking frames it needs, freed on every path.
class CompiledPattern {
 public:
  CompiledPattern() = default;
  ~CompiledPattern() {
    PatternFree(Atoms);
    FreePool(Frames);
  }
  CompiledPattern(const CompiledPattern &) = delete;
  CompiledPattern &operator=(const CompiledPattern &) = delete;

  EFI_STATUS Compile(const CHAR16 *Pattern) {
    EFI_STATUS Status = PatternCompile(Pattern, &Atoms);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINTN Count = 0;
    for (const PatternAtom *Atom = Atoms; Atom != nullptr; Atom = Atom->Next) {
      Count++;
      Last = Atom;
    }
    if (Count == 0) {
      return EFI_SUCCESS;
    }
    VOID *Memory;
    Status = AllocateZeroPoolStatus(Count * sizeof(MatchFrame), &Memory);
    Frames = static_cast<MatchFrame *>(Memory);
    return Status;
  }

  PatternAtom *Atoms = nullptr;
  const PatternAtom *Last = nullptr;
  MatchFrame *Frames = nullptr;
};

}  // namespace

VOID PatternFree(PatternAtom *Atoms) {
  while (Atoms != nullptr) {
    PatternAtom *Next = Atoms->Next;
    PatternRange *Range = Atoms->Ranges;
    while (Range != nullptr) {
      PatternRange *NextRange = Range->Next;
      FreePool(Range);
      Range = NextRange;
    }
    FreePool(Atoms);
    Atoms = Next;
  }
}

EFI_STATUS PatternCompile(const CHAR16 *Pattern, PatternAtom **Atoms) {
  if (Pattern == nullptr || Atoms == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Atoms = nullptr;
  const CHAR16 *P = Pattern;
  BOOLEAN StartAnchor = FALSE;
  if (*P == u'^') {
    StartAnchor = TRUE;
    P++;
  }
  PatternAtom *First = nullptr;
  PatternAtom *Last = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  while (*P != 0) {
    if ((Last != nullptr && Last->EndAnchor) || *P == u'^') {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    VOID *Memory;
    Status = AllocateZeroPoolStatus(sizeof(PatternAtom), &Memory);
    if (EFI_ERROR(Status)) {
      break;
    }
    PatternAtom *Atom = static_cast<PatternAtom *>(Memory);
    if (Last == nullptr) {
      First = Atom;
    } else {
      Last->Next = Atom;
    }
    Last = Atom;
    Status = ParseSet(&P, Atom);
    if (EFI_ERROR(Status)) {
      break;
    }
    Status = ParseQuantifier(&P, Atom);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (*P == u'$') {
      Atom->EndAnchor = TRUE;
      P++;
    }
  }
  if (EFI_ERROR(Status)) {
    PatternFree(First);
    return Status;
  }
  if (First != nullptr) {
    First->StartAnchor = StartAnchor;
  }
  *Atoms = First;
  return EFI_SUCCESS;
}

EFI_STATUS PatternMatch(const CHAR16 *Text, const CHAR16 *Pattern, BOOLEAN CaseSensitive, BOOLEAN *Matched) {
  if (Matched == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Matched = FALSE;
  if (Text == nullptr || Pattern == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CompiledPattern Compiled;
  EFI_STATUS Status = Compiled.Compile(Pattern);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Length;
  *Matched = MatchAt(Compiled.Atoms, Text, CaseSensitive, FALSE, TRUE, Compiled.Frames, &Length);
  return EFI_SUCCESS;
}

EFI_STATUS PatternSearch(const CHAR16 *Text, const CHAR16 *Pattern, BOOLEAN CaseSensitive, BOOLEAN Greedy,
                         const CHAR16 **Match, UINTN *Length) {
  if (Match == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Match = nullptr;
  if (Length != nullptr) {
    *Length = 0;
  }
  if (Text == nullptr || Pattern == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CompiledPattern Compiled;
  EFI_STATUS Status = Compiled.Compile(Pattern);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An end anchor is part of matching at each position, so a position is only passed over
  // when no repetition count there reaches the end of the text.
  BOOLEAN ToEnd = Compiled.Last != nullptr && Compiled.Last->EndAnchor;
  BOOLEAN Anchored = Compiled.Atoms != nullptr && Compiled.Atoms->StartAnchor;
  for (const CHAR16 *At = Text;; At++) {
    UINTN Found;
    if (MatchAt(Compiled.Atoms, At, CaseSensitive, Greedy, ToEnd, Compiled.Frames, &Found)) {
      *Match = At;
      if (Length != nullptr) {
        *Length = Found;
      }
      break;
    }
    if (Anchored || *At == 0) {
      break;
    }
  }
  return EFI_SUCCESS;
}
