// The firmware's English Unicode Collation protocol: Latin-1 case mapping, case-blind
// comparison and wildcard matching.
#include <cstring>

#include "sim/firmware_state.h"

namespace sim {

CHAR16 ToUpperLatin1(CHAR16 c) {
  if (c >= u'a' && c <= u'z') return static_cast<CHAR16>(c - 0x20);
  // 0xF7 is the division sign, not a letter. 0xFF also stays, since its capital lies outside
  // Latin-1.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<CHAR16>(c - 0x20);
  return c;
}

CHAR16 ToLowerLatin1(CHAR16 c) {
  if (c >= u'A' && c <= u'Z') return static_cast<CHAR16>(c + 0x20);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<CHAR16>(c + 0x20);
  return c;
}

namespace {

char kLanguages[] = "eng";

INTN EFIAPI StriColl(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str1, CHAR16 *Str2) {
  for (;; Str1++, Str2++) {
    CHAR16 a = ToUpperLatin1(*Str1), b = ToUpperLatin1(*Str2);
    // Testing a for zero is enough, as a shorter Str2 already differs. "ab" against "ABC" gives 0
    // - 0x43 = -67.
    if (a != b || a == 0) return static_cast<INTN>(a) - static_cast<INTN>(b);
  }
}

bool Match(const CHAR16 *s, const CHAR16 *p) {
  for (;; p++) {
    switch (*p) {
      case 0:
        return *s == 0;
      case u'*':
        // Tries the rest of the pattern at each remaining position, the terminator included, so a
        // star can match nothing. The loop leaves only by returning and never falls into the next
        // case.
        for (const CHAR16 *t = s;; t++) {
          if (Match(t, p + 1)) return true;
          if (*t == 0) return false;
        }
      case u'?':
        if (*s == 0) return false;
        s++;
        break;
      case u'[': {
        if (*s == 0) return false;
        CHAR16 c = ToUpperLatin1(*s);
        bool Hit = false;
        const CHAR16 *q = p + 1;
        for (; *q && *q != u']'; q++) {
          CHAR16 Low = ToUpperLatin1(*q);
          // A range takes three characters: two skipped here and one by the loop. A '-' just
          // before ']' fails this test and is compared as itself.
          if (q[1] == u'-' && q[2] && q[2] != u']') {
            CHAR16 High = ToUpperLatin1(q[2]);
            if (c >= Low && c <= High) Hit = true;
            q += 2;
          } else if (c == Low) {
            Hit = true;
          }
        }
        // An empty set matches nothing, and a set without its closing bracket fails even after a
        // hit.
        if (!Hit || *q == 0) return false;
        // Leaves p on the ']' so that the outer loop's increment steps past it.
        p = q;
        s++;
        break;
      }
      default:
        // At the end of s the zero differs from any pattern character reaching this case, so s
        // never moves past its terminator.
        if (ToUpperLatin1(*s) != ToUpperLatin1(*p)) return false;
        s++;
        break;
    }
  }
}

BOOLEAN EFIAPI MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *String, CHAR16 *Pattern) {
  return Match(String, Pattern) ? TRUE : FALSE;
}

VOID EFIAPI StrLwr(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str) {
  for (; *Str; Str++) *Str = ToLowerLatin1(*Str);
}

VOID EFIAPI StrUpr(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str) {
  for (; *Str; Str++) *Str = ToUpperLatin1(*Str);
}

VOID EFIAPI FatToStr(EFI_UNICODE_COLLATION_PROTOCOL *, UINTN FatSize, CHAR8 *Fat, CHAR16 *String) {
  UINTN i = 0;
  // String needs room for FatSize + 1 characters. The cast keeps bytes from 0x80 up from being
  // sign-extended.
  for (; i < FatSize && Fat[i] != 0; i++) String[i] = static_cast<unsigned char>(Fat[i]);
  String[i] = 0;
}

BOOLEAN EFIAPI StrToFat(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *String, UINTN FatSize, CHAR8 *Fat) {
  BOOLEAN Substituted = FALSE;
  for (; *String && FatSize > 0; String++) {
    CHAR16 c = *String;
    // Dropped characters use no space in Fat and don't count as substitutions: "a b.txt" becomes
    // "ABTXT" and returns FALSE.
    if (c == u'.' || c == u' ') continue;
    c = ToUpperLatin1(c);
    // The range test comes first, so the narrowing cast passed to strchr sees only printable
    // ASCII.
    if (c < 0x20 || c >= 0x7F || std::strchr("\"*+,/:;<=>?[\\]|", static_cast<char>(c)) != nullptr) {
      c = u'_';
      Substituted = TRUE;
    }
    *Fat++ = static_cast<CHAR8>(c);
    FatSize--;
  }
  return Substituted;
}

}  // namespace

void FillCollation(EFI_UNICODE_COLLATION_PROTOCOL *Collation) {
  Collation->StriColl = StriColl;
  Collation->MetaiMatch = MetaiMatch;
  Collation->StrLwr = StrLwr;
  Collation->StrUpr = StrUpr;
  Collation->FatToStr = FatToStr;
  Collation->StrToFat = StrToFat;
  Collation->SupportedLanguages = kLanguages;
}

}  // namespace sim
