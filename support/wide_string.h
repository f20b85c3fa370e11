// Wide-string utilities: compares, ASCII case folding, searches, tokenizing, integer parsing.
#pragma once

#include "../platform/efi/uefi.h"

// Case conversion uses this collation protocol when start-up found one (null: ASCII only).
VOID StringSetCollation(EFI_UNICODE_COLLATION_PROTOCOL *Collation);

// Integer with a base picked from a 0x prefix, an h suffix or HexDefault; 32-bit
// wrapping arithmetic, sign-extended. End (optional) receives where the number ended.
INT64 StrToInteger(const CHAR16 *Text, const CHAR16 **End, BOOLEAN HexDefault);
// Re-entrant tokenizer: writes terminators into Text; Position keeps the place.
CHAR16 *StrToken(CHAR16 *Text, const CHAR16 *Delimiters, CHAR16 **Position);

INTN StrCmp(const CHAR16 *A, const CHAR16 *B);
INTN StrnCmp(const CHAR16 *A, const CHAR16 *B, UINTN Count);
INTN StriCmp(const CHAR16 *A, const CHAR16 *B);
INTN StrniCmp(const CHAR16 *A, const CHAR16 *B, UINTN Count);

CHAR16 *StrChr(const CHAR16 *S, CHAR16 C);
CHAR16 *StrRChr(const CHAR16 *S, CHAR16 C);
CHAR16 *StriChr(const CHAR16 *S, CHAR16 C);
CHAR16 *StrStr(const CHAR16 *S, const CHAR16 *Sub);
CHAR16 *StriStr(const CHAR16 *S, const CHAR16 *Sub);

CHAR16 *StrLwr(CHAR16 *S);
CHAR16 *StrUpr(CHAR16 *S);
// ASCII folding of one character, inline: the searches fold every character they look at.
inline CHAR16 CharToLower(CHAR16 C) {
  return (C >= u'A' && C <= u'Z') ? (CHAR16)(C + 0x20) : C;
}
BOOLEAN IsSpace(CHAR16 C);

UINTN StrLen(const CHAR16 *S);
UINTN StrSize(const CHAR16 *S);
CHAR16 *StrCpy(CHAR16 *Destination, const CHAR16 *Source);
CHAR16 *StrnCpy(CHAR16 *Destination, const CHAR16 *Source, UINTN Count);
CHAR16 *StrCat(CHAR16 *Destination, const CHAR16 *Source);
// Copies SizeInBytes/2 characters, repeating the terminator; adds none beyond the size.
CHAR16 *StrCopyBytes(CHAR16 *Destination, const CHAR16 *Source, UINTN SizeInBytes);
// Widens 8-bit text into at most SizeInBytes/2 - 1 characters plus a terminator.
CHAR16 *AsciiStrToStr(const CHAR8 *Source, CHAR16 *Destination, UINTN SizeInBytes);

UINTN AsciiStrLen(const CHAR8 *S);
CHAR8 *AsciiStrCpy(CHAR8 *Destination, const CHAR8 *Source);

INTN CompareMem(const VOID *A, const VOID *B, UINTN Length);
BOOLEAN CompareGuid(const EFI_GUID *A, const EFI_GUID *B);
