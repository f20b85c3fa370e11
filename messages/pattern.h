// A small regular-expression engine over wide strings: a flat sequence of character sets with
// repetition ranges, optionally anchored at the start or the end; no alternation, no grouping.
#pragma once

#include "../platform/efi/uefi.h"

#define PATTERN_UNBOUNDED 0xFFFFFFFFu  // Maximum of "*", "+" and {n,}

// One inclusive range of a character set.
struct PatternRange {
  PatternRange *Next;
  CHAR16 Low;
  CHAR16 High;
};

// One atom of a compiled pattern: a character set repeated Minimum to Maximum times.
struct PatternAtom {
  PatternAtom *Next;
  BOOLEAN StartAnchor;  // "^" before the first atom
  BOOLEAN EndAnchor;    // "$" after this atom (only on the last one)
  PatternRange *Ranges;
  BOOLEAN Negated;  // the set is the complement of the ranges
  UINT32 Minimum;
  UINT32 Maximum;  // PATTERN_UNBOUNDED for no upper limit
};

// Compiles Pattern into a list of atoms (null for the empty pattern), freed with PatternFree.
// A malformed pattern gives EFI_INVALID_PARAMETER, a failed allocation the pool's status;
// nothing is left allocated on failure.
EFI_STATUS PatternCompile(const CHAR16 *Pattern, PatternAtom **Atoms);
// Frees every atom and range of a compiled list (null is ignored).
VOID PatternFree(PatternAtom *Atoms);

// Does the whole of Text match Pattern? *Matched is FALSE unless it does.
EFI_STATUS PatternMatch(const CHAR16 *Text, const CHAR16 *Pattern, BOOLEAN CaseSensitive, BOOLEAN *Matched);

// Finds the first position of Text where Pattern matches, preferring the longest (Greedy) or
// the shortest match there. *Match is null and *Length 0 when there is none; Length may be
// null. Finding nothing is a success.
EFI_STATUS PatternSearch(const CHAR16 *Text, const CHAR16 *Pattern, BOOLEAN CaseSensitive, BOOLEAN Greedy,
                         const CHAR16 **Match, UINTN *Length);
