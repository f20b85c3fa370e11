// The pattern matcher: compiles a pattern into atoms and matches them position by position.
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

constexpr UINTN kNone = ~(UINTN)0;  // no position, no start

// Sets the bits Low to High (both below 128) of a 128-bit map.
VOID SetBits(UINT64 *Bits, UINTN Low, UINTN High) {
  for (UINTN Word = Low >> 6; Word <= (High >> 6); Word++) {
    const UINTN From = Word == (Low >> 6) ? (Low & 63) : 0;
    const UINTN To = Word == (High >> 6) ? (High & 63) : 63;
    const UINT64 Upper = To == 63 ? ~(UINT64)0 : (((UINT64)1 << (To + 1)) - 1);
    Bits[Word] |= Upper & ~(((UINT64)1 << From) - 1);
  }
}

// The ASCII characters of an atom's set as a 128-bit map, the answers InSet gives: without
// case sensitivity a character belongs when its folded form lies in a range whose bounds
// are folded, so a capital letter belongs when its small letter lies there and is not
// itself one of the characters of the range.
VOID AsciiMembers(const PatternAtom *Atom, BOOLEAN CaseSensitive, UINT64 *Bits) {
  Bits[0] = 0;
  Bits[1] = 0;
  for (const PatternRange *Range = Atom->Ranges; Range != nullptr; Range = Range->Next) {
    const CHAR16 Low = CaseSensitive ? Range->Low : CharToLower(Range->Low);
    const CHAR16 High = CaseSensitive ? Range->High : CharToLower(Range->High);
    if (Low > High || Low >= 128) {
      continue;
    }
    UINT64 Span[2] = {0, 0};
    SetBits(Span, Low, High < 128 ? High : 127);
    if (!CaseSensitive) {
      // Capitals fold away from themselves; they belong by their small letters (bits 97 to
      // 122 of the second word are 33 to 58, the capitals' 65 to 90 are 1 to 26).
      const UINT64 Capitals = (((UINT64)1 << 27) - 1) & ~(UINT64)1;  // bits 1 to 26
      const UINT64 Smalls = (Span[1] >> 32) & Capitals;
      Span[1] = (Span[1] & ~Capitals) | Smalls;
    }
    Bits[0] |= Span[0];
    Bits[1] |= Span[1];
  }
  if (Atom->Negated) {
    Bits[0] = ~Bits[0];
    Bits[1] = ~Bits[1];
  }
}

// A queue of (position, start) pairs with room for a few in itself and more in pool memory,
// which doubles as it fills. Pairs leave from the front, and from the back for the window
// minimum below. Init makes it empty; Release frees what it took from pool.
struct PairQueue {
  struct Pair {
    UINTN Position;
    UINTN Start;
  };
  static constexpr UINTN InlinePairs = 4;  // a power of two, as every capacity

  Pair Inline[InlinePairs];
  Pair *Data;  // Inline, or pool memory
  UINTN Mask;  // capacity - 1
  UINTN Head;
  UINTN Count;

  VOID Init() {
    Data = Inline;
    Mask = InlinePairs - 1;
    Head = 0;
    Count = 0;
  }
  const Pair &At(UINTN i) const { return Data[(Head + i) & Mask]; }
  BOOLEAN Empty() const { return Count == 0; }
  UINTN FrontPosition() const { return Data[Head].Position; }
  UINTN FrontStart() const { return Data[Head].Start; }
  UINTN BackStart() const { return At(Count - 1).Start; }
  VOID PopFront() {
    Head = (Head + 1) & Mask;
    Count--;
  }
  VOID PopBack() { Count--; }
  EFI_STATUS PushBack(UINTN Position, UINTN Start) {
    if (Count == Mask + 1) {
      VOID *Memory;
      EFI_STATUS Status = AllocateZeroPoolStatus(Count * 2 * sizeof(Pair), &Memory);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Pair *Larger = static_cast<Pair *>(Memory);
      for (UINTN i = 0; i < Count; i++) {
        Larger[i] = At(i);
      }
      Release();
      Data = Larger;
      Mask = Count * 2 - 1;
      Head = 0;
    }
    Data[(Head + Count) & Mask] = Pair{Position, Start};
    Count++;
    return EFI_SUCCESS;
  }
  // The least start held (a scan; used only now and then).
  UINTN LeastStart() const {
    UINTN Least = kNone;
    for (UINTN i = 0; i < Count; i++) {
      Least = At(i).Start < Least ? At(i).Start : Least;
    }
    return Least;
  }
  VOID Release() {
    if (Data != Inline) {
      FreePool(Data);
      Data = Inline;
    }
  }
};

// One atom prepared for matching: its membership for the ASCII characters as a bit map
// (the same answers InSet gives), its counts, and the two queues of the start search.
struct AtomState {
  const PatternAtom *Atom;
  UINT64 Ascii[2];
  UINTN Minimum;
  UINTN Maximum;      // kNone when unbounded
  UINTN LastBreak;    // the position after the latest character outside the set
  PairQueue Pending;  // (position, start) pairs not yet Minimum characters back
  PairQueue Window;   // admitted pairs, starts rising from the front: the window minimum
};

inline BOOLEAN Member(const AtomState &State, CHAR16 Char, BOOLEAN CaseSensitive) {
  if (Char < 128) {
    return (State.Ascii[Char >> 6] >> (Char & 63)) & 1;
  }
  return InSet(State.Atom, Char, CaseSensitive);
}

// Characters from Text in the atom's set, at most Limit, stopping at the terminator.
UINTN Run(const AtomState &State, const CHAR16 *Text, UINTN Limit, BOOLEAN CaseSensitive) {
  UINTN Length = 0;
  while (Length < Limit && Text[Length] != 0 && Member(State, Text[Length], CaseSensitive)) {
    Length++;
  }
  return Length;
}

// The one character an atom's set can hold, or 0 when it can hold more, none or the
// terminator: a set of one ASCII character that is not negated (no character above ASCII
// folds into ASCII, so none of those belongs).
CHAR16 OnlyMember(const AtomState &State) {
  if (State.Atom->Negated) {
    return 0;
  }
  for (const PatternRange *Range = State.Atom->Ranges; Range != nullptr; Range = Range->Next) {
    if (Range->High >= 128) {
      return 0;
    }
  }
  const UINT64 Low = State.Ascii[0];
  const UINT64 High = State.Ascii[1];
  UINT64 Bits = Low != 0 ? Low : High;
  if ((Low != 0 && High != 0) || Bits == 0 || (Bits & (Bits - 1)) != 0 || (Low & 1) != 0) {
    return 0;  // members in both halves, none, more than one, or the terminator
  }
  CHAR16 Only = Low != 0 ? 0 : 64;
  for (; (Bits & 1) == 0; Bits >>= 1) {
    Only++;
  }
  return Only;
}

// A group of four characters in one aligned load; the group never crosses a page, so a
// load of the group that holds the terminator stays within readable memory.
typedef UINT64 __attribute__((may_alias)) ALIGNED_GROUP;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a group's first character is its low lane");

// A compiled pattern with its per-atom states, freed on every path.
//
// Matching works on positions rather than by trying the repetition counts of every atom in
// turn, so that no pattern costs more than the number of atoms times the text's length
// (plus the counts an atom's window holds): a backtracking matcher can take time that grows
// exponentially with the number of repeated atoms, and tries every count again at every
// start position.
//
// Leftmost start (FindStart): for every position u of the text and every atom i, the least
// start s from which atoms 0 to i-1 match exactly the text from s to u. Atom i then carries a
// start from position t on to u when it may take u - t characters there: Minimum <= u - t <=
// Maximum, and all of them in its set. That is a sliding window over t for each atom, whose
// least start a queue with rising starts keeps (a pair waits in Pending until it lies Minimum
// characters back). The search stops once no live start can beat the best match found.
//
// Match length (MatchLength), from the start found: which positions each atom can start from
// and still let the rest of the pattern match (backward, one bit row per atom over the part of
// the text the atoms can reach from that start); then the counts, atom by atom from the
// first, as backtracking would choose them: the most characters each atom can take with the
// rest still matching (greedy), or the fewest.
class CompiledPattern {
 public:
  CompiledPattern() = default;
  ~CompiledPattern() {
    if (States != nullptr) {
      for (UINTN i = 0; i < Prepared; i++) {
        States[i].Pending.Release();
        States[i].Window.Release();
      }
      FreePool(States);
    }
    FreePool(Rows);
    PatternFree(Atoms);
  }
  CompiledPattern(const CompiledPattern &) = delete;
  CompiledPattern &operator=(const CompiledPattern &) = delete;

  EFI_STATUS Compile(const CHAR16 *Pattern, BOOLEAN CaseSensitive) {
    Sensitive = CaseSensitive;
    EFI_STATUS Status = PatternCompile(Pattern, &Atoms);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    for (const PatternAtom *Atom = Atoms; Atom != nullptr; Atom = Atom->Next) {
      Count++;
      Last = Atom;
    }
    if (Count == 0) {
      return EFI_SUCCESS;
    }
    VOID *Memory;
    if (Count > ~(UINTN)0 / (sizeof(AtomState) + 2 * sizeof(UINTN))) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The states, then the two lists of live atoms.
    Status = AllocateZeroPoolStatus(Count * (sizeof(AtomState) + 2 * sizeof(UINTN)), &Memory);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    States = static_cast<AtomState *>(Memory);
    Live = reinterpret_cast<UINTN *>(States + Count);
    NextLive = Live + Count;
    UINTN Index = 0;
    for (const PatternAtom *Atom = Atoms; Atom != nullptr; Atom = Atom->Next, Index++) {
      AtomState *State = &States[Index];
      State->Pending.Init();
      State->Window.Init();
      Prepared = Index + 1;
      State->Atom = Atom;
      State->Minimum = Atom->Minimum;
      State->Maximum = Atom->Maximum == PATTERN_UNBOUNDED ? kNone : Atom->Maximum;
      if (Fixed == Index && State->Minimum == State->Maximum) {
        Fixed++;
        FixedLength += State->Minimum;
      }
      AsciiMembers(Atom, CaseSensitive, State->Ascii);
    }
    for (UINTN C = 0; C < 128; C++) {
      FirstStops[C] = (C == 0 || ((States[0].Ascii[C >> 6] >> (C & 63)) & 1)) ? 1 : 0;
    }
    if (FixedLength >= 2) {
      LiteralFirst = OnlyMember(States[0]);
      LiteralSecond = OnlyMember(States[States[0].Minimum >= 2 ? 0 : 1]);
    }
    return EFI_SUCCESS;
  }

  // The least position from From on where the atoms of fixed counts match, or the
  // terminator's.
  UINTN NextPrefix(const CHAR16 *Text, UINTN From) const {
    if (LiteralFirst != 0 && LiteralSecond != 0) {
      return NextLiteralPair(Text, From);
    }
    for (;; From++) {
      const CHAR16 C = Text[From];
      // Stops (the terminator, and the first atom's ASCII characters) end the tight scan.
      if (C < 128 ? FirstStops[C] != 0 : InSet(States[0].Atom, C, Sensitive)) {
        if (C == 0 || CanStartAt(Text + From)) {
          return From;
        }
      }
    }
  }

  // NextPrefix when the prefix's first two characters are LiteralFirst and LiteralSecond:
  // four characters at a time, looking closely only at a group that may hold the
  // terminator or the pair (or the first character in its last lane, whose next one is in
  // the next group). The groups are aligned loads, which may read the rest of the
  // terminator's group; the address checker is told so. Kept apart from FindStart, whose
  // many values would otherwise crowd the loop's out of registers.
  __attribute__((noinline, no_sanitize("address"))) UINTN NextLiteralPair(const CHAR16 *Text,
                                                                          UINTN At) const {
    for (; ((UINTN)(Text + At) & 7) != 0; At++) {
      const CHAR16 C = Text[At];
      if (C == 0 || (C == LiteralFirst && CanStartAt(Text + At))) {
        return At;
      }
    }
    const UINT64 Ones = 0x0001000100010001ull;
    const UINT64 Tops = 0x8000800080008000ull;
    const UINT64 First = LiteralFirst * Ones;
    const UINT64 Second = LiteralSecond * Ones;
    for (;; At += 4) {
      const UINT64 Group = *reinterpret_cast<const ALIGNED_GROUP *>(Text + At);
      const UINT64 A = Group ^ First;
      const UINT64 B = Group ^ Second;
      // (X - Ones) & ~X marks the top bit of every lane of X that holds zero, and may mark
      // lanes above such a lane too: never too few, which is all a filter needs.
      const UINT64 Pairs = (A - Ones) & ~A & ((((B - Ones) & ~B) >> 16) | (1ull << 63));
      const UINT64 Ends = (Group - Ones) & ~Group;
      if (((Pairs | Ends) & Tops) == 0) {
        continue;
      }
      for (UINTN k = 0; k < 4; k++) {
        const CHAR16 C = Text[At + k];
        if (C == 0 || (C == LiteralFirst && CanStartAt(Text + At + k))) {
          return At + k;
        }
      }
    }
  }

  // Can a match start at P with nothing else under way? The atoms of fixed counts must
  // match there, and the atom after them, when it must take a character, must take the one
  // that follows (else the search's next step would drop the start at once).
  BOOLEAN CanStartAt(const CHAR16 *P) const {
    if (!FixedPrefixAt(P)) {
      return FALSE;
    }
    if (Fixed == Count || States[Fixed].Minimum == 0) {
      return TRUE;
    }
    const CHAR16 Next = P[FixedLength];
    return Next != 0 && Member(States[Fixed], Next, Sensitive);
  }

  // Do the leading atoms of fixed counts match the text at P?
  BOOLEAN FixedPrefixAt(const CHAR16 *P) const {
    for (UINTN i = 0; i < Fixed; i++) {
      for (UINTN k = States[i].Minimum; k > 0; k--, P++) {
        if (*P == 0 || !Member(States[i], *P, Sensitive)) {
          return FALSE;
        }
      }
    }
    return TRUE;
  }

  BOOLEAN StartAnchored() const { return Atoms != nullptr && Atoms->StartAnchor; }
  BOOLEAN EndAnchored() const { return Last != nullptr && Last->EndAnchor; }

  // The least position of Text from which the atoms match (to the terminator with ToEnd),
  // trying only the first position when Anchored; kNone when there is none. Only the atoms
  // with pairs in their queues, and those a start is carried into, are looked at each step.
  EFI_STATUS FindStart(const CHAR16 *Text, BOOLEAN Anchored, BOOLEAN ToEnd, UINTN *Start) {
    *Start = kNone;
    UINTN Best = kNone;
    UINTN NextCheck = 0;
    for (UINTN u = 0;; u++) {
      UINTN Carried;  // the start carried into the first atom that is not of a fixed count
      if (Fixed == 0) {
        // With nothing under way, a match can only start where the first atom can take a
        // character (or none, when it may take none).
        if (!Anchored && Count != 0 && States[0].Minimum != 0 && LiveCount == 0) {
          while (Text[u] != 0 && !Member(States[0], Text[u], Sensitive)) {
            u++;
          }
          if (Text[u] == 0) {
            break;  // no atom can take the terminator, and the first must take a character
          }
        }
        Carried = (Anchored && u != 0) ? kNone : u;
      } else if (Anchored) {
        // The one start, 0, reaches the other atoms FixedLength characters on, or never.
        if (u == 0) {
          if (!FixedPrefixAt(Text)) {
            break;
          }
          u = FixedLength;
          Carried = 0;
        } else {
          Carried = kNone;
        }
      } else if (LiveCount == 0) {
        // Nothing under way: on to the next start where the atoms of fixed counts match.
        const UINTN Next = NextPrefix(Text, u >= FixedLength ? u - FixedLength : 0);
        if (Text[Next] == 0) {
          break;  // an atom of a fixed count takes at least one character
        }
        u = Next + FixedLength;
        Carried = Next;
      } else {
        Carried = (u >= FixedLength && FixedPrefixAt(Text + u - FixedLength)) ? u - FixedLength : kNone;
      }
      UINTN Final = Count == Fixed ? Carried : kNone;  // the start of a whole match ending at u
      const CHAR16 Before = u == 0 ? 0 : Text[u - 1];
      UINTN Seen = 0;  // live atoms of the last step looked at so far
      UINTN Kept = 0;
      UINTN i = Carried != kNone ? Fixed : (LiveCount != 0 ? Live[0] : Count);
      while (i < Count) {
        if (Seen < LiveCount && Live[Seen] == i) {
          Seen++;
        }
        AtomState &State = States[i];
        if (u != 0 && !Member(State, Before, Sensitive)) {
          State.LastBreak = u;
        }
        // A start that the atom cannot carry (it must take a character and the next one is
        // not in its set) is dropped at once.
        if (Carried != kNone && (State.Minimum == 0 || (Text[u] != 0 && Member(State, Text[u], Sensitive)))) {
          EFI_STATUS Status = State.Pending.PushBack(u, Carried);
          if (EFI_ERROR(Status)) {
            return Status;
          }
        }
        while (!State.Pending.Empty() && u - State.Pending.FrontPosition() >= State.Minimum) {
          const UINTN From = State.Pending.FrontStart();
          const UINTN Position = State.Pending.FrontPosition();
          State.Pending.PopFront();
          while (!State.Window.Empty() && State.Window.BackStart() >= From) {
            State.Window.PopBack();
          }
          EFI_STATUS Status = State.Window.PushBack(Position, From);
          if (EFI_ERROR(Status)) {
            return Status;
          }
        }
        while (!State.Window.Empty() &&
               (State.Window.FrontPosition() < State.LastBreak ||
                (State.Maximum != kNone && u - State.Window.FrontPosition() > State.Maximum))) {
          State.Window.PopFront();
        }
        Carried = State.Window.Empty() ? kNone : State.Window.FrontStart();
        if (!State.Pending.Empty() || !State.Window.Empty()) {
          NextLive[Kept++] = i;
        }
        if (i + 1 == Count) {
          Final = Carried;
        }
        i = Carried != kNone ? i + 1 : (Seen < LiveCount ? Live[Seen] : Count);
      }
      UINTN *Swap = Live;
      Live = NextLive;
      NextLive = Swap;
      LiveCount = Kept;

      if (Final != kNone && (!ToEnd || Text[u] == 0) && Final < Best) {
        Best = Final;
      }
      if (Best != kNone && u >= NextCheck) {
        // Starts only rise from here on; stop once none held can be less than the best.
        UINTN Least = kNone;
        UINTN Held = 0;
        for (UINTN k = 0; k < LiveCount; k++) {
          const AtomState &State = States[Live[k]];
          UINTN A = State.Pending.LeastStart();
          UINTN B = State.Window.Empty() ? kNone : State.Window.FrontStart();
          Least = A < Least ? A : Least;
          Least = B < Least ? B : Least;
          Held += State.Pending.Count + 1;
        }
        if (Least >= Best) {
          break;
        }
        NextCheck = u + Held;  // the scans cost no more than the steps between them
      }
      if (Text[u] == 0 || (Anchored && LiveCount == 0)) {
        break;
      }
    }
    *Start = Best;
    return EFI_SUCCESS;
  }

  // The length of the match at Start, which FindStart found, with the counts chosen as
  // backtracking chooses them.
  EFI_STATUS MatchLength(const CHAR16 *Start, BOOLEAN Greedy, BOOLEAN ToEnd, UINTN *Length) {
    *Length = 0;
    if (Count == 0) {
      return EFI_SUCCESS;
    }
    // The furthest position any atom can reach from Start bounds the part of the text looked at.
    UINTN Reach = 0;
    for (UINTN i = 0; i < Count; i++) {
      Reach += Run(States[i], Start + Reach, States[i].Maximum, Sensitive);
    }
    // Rows[i] bit t: atoms i onwards match from Start + t (row Count: the pattern has ended).
    const UINTN Width = Reach + 1;
    const UINTN WordsPerRow = (Width + 63) / 64;
    if (WordsPerRow > (~(UINTN)0 / sizeof(UINT64)) / (Count + 1)) {
      return EFI_OUT_OF_RESOURCES;
    }
    VOID *Memory;
    EFI_STATUS Status = AllocateZeroPoolStatus((Count + 1) * WordsPerRow * sizeof(UINT64), &Memory);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Rows = static_cast<UINT64 *>(Memory);
    auto Row = [&](UINTN i) { return Rows + i * WordsPerRow; };
    auto Test = [](const UINT64 *Bits, UINTN t) { return (Bits[t >> 6] >> (t & 63)) & 1; };
    for (UINTN t = 0; t < Width; t++) {
      if (!ToEnd || Start[t] == 0) {
        Row(Count)[t >> 6] |= (UINT64)1 << (t & 63);
      }
    }
    for (UINTN i = Count; i-- > 0;) {
      const AtomState &State = States[i];
      const UINT64 *Next = Row(i + 1);
      UINT64 *Bits = Row(i);
      UINTN Nearest = kNone;  // the least u >= t + Minimum whose bit is set in Next
      UINTN Length = 0;       // characters from t in the set (within the part looked at)
      for (UINTN t = Width; t-- > 0;) {
        Length = (Start[t] != 0 && Member(State, Start[t], Sensitive)) ? Length + 1 : 0;
        if (State.Minimum <= Reach - t && Test(Next, t + State.Minimum)) {
          Nearest = t + State.Minimum;
        }
        const UINTN Takes = (State.Maximum != kNone && State.Maximum < Length) ? State.Maximum : Length;
        if (Nearest != kNone && Nearest - t <= Takes) {
          Bits[t >> 6] |= (UINT64)1 << (t & 63);
        }
      }
    }
    UINTN t = 0;
    for (UINTN i = 0; i < Count; i++) {
      const AtomState &State = States[i];
      const UINT64 *Next = Row(i + 1);
      const UINTN Takes = Run(State, Start + t, State.Maximum, Sensitive);
      if (Takes < State.Minimum) {
        return EFI_NOT_FOUND;
      }
      UINTN Chosen = kNone;
      if (Greedy) {
        for (UINTN k = Takes + 1; k-- > State.Minimum;) {
          if (t + k < Width && Test(Next, t + k)) {
            Chosen = k;
            break;
          }
        }
      } else {
        for (UINTN k = State.Minimum; k <= Takes && t + k < Width; k++) {
          if (Test(Next, t + k)) {
            Chosen = k;
            break;
          }
        }
      }
      if (Chosen == kNone) {
        return EFI_NOT_FOUND;
      }
      t += Chosen;
    }
    *Length = t;
    return EFI_SUCCESS;
  }

 private:
  PatternAtom *Atoms = nullptr;
  const PatternAtom *Last = nullptr;
  AtomState *States = nullptr;
  UINTN Count = 0;
  UINT64 *Rows = nullptr;
  UINTN *Live = nullptr;  // the atoms with pairs in their queues after the last step, rising
  UINTN *NextLive = nullptr;
  UINTN LiveCount = 0;
  UINTN Prepared = 0;          // states whose queues were made
  UINT8 FirstStops[128] = {};  // the first atom's ASCII characters, and the terminator
  CHAR16 LiteralFirst = 0;     // with a fixed prefix of two or more characters whose first
  CHAR16 LiteralSecond = 0;    // two can each be one character only: those characters
  UINTN Fixed = 0;             // the leading atoms of a fixed count (Minimum equal to Maximum)
  UINTN FixedLength = 0;       // the characters they take together
  BOOLEAN Sensitive = FALSE;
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
  EFI_STATUS Status = Compiled.Compile(Pattern, CaseSensitive);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The whole text: from its first position to its terminator; the anchors play no part.
  UINTN Start;
  Status = Compiled.FindStart(Text, TRUE, TRUE, &Start);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Matched = Start == 0;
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
  EFI_STATUS Status = Compiled.Compile(Pattern, CaseSensitive);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An end anchor is part of matching at each position, so a position is only passed over
  // when no repetition count there reaches the end of the text.
  const BOOLEAN ToEnd = Compiled.EndAnchored();
  UINTN Start;
  Status = Compiled.FindStart(Text, Compiled.StartAnchored(), ToEnd, &Start);
  if (EFI_ERROR(Status) || Start == kNone) {
    return Status;
  }
  UINTN Found;
  Status = Compiled.MatchLength(Text + Start, Greedy, ToEnd, &Found);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;  // cannot happen: the start was found by the same rules
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Match = Text + Start;
  if (Length != nullptr) {
    *Length = Found;
  }
  return EFI_SUCCESS;
}
