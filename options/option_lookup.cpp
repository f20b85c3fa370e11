// Look-ups by name in the option table, comparing lower-cased copies of bounded size.
#include "options/option_lookup.h"

#include "support/wide_string.h"

namespace {

// Copies Text into Buffer (OPTION_NAME_CAPACITY characters) and lower-cases it there;
// FALSE, with nothing copied, when Text is null or does not fit whole.
BOOLEAN LowerCaseCopy(const CHAR16 *Text, CHAR16 (&Buffer)[OPTION_NAME_CAPACITY]) {
  if (Text == nullptr) {
    return FALSE;
  }
  UINTN Length = 0;
  for (; Text[Length] != 0; ++Length) {
    if (Length + 1 >= OPTION_NAME_CAPACITY) {
      return FALSE;
    }
    Buffer[Length] = Text[Length];
  }
  Buffer[Length] = 0;
  StrLwr(Buffer);
  return TRUE;
}

}  // namespace

BOOLEAN OptionNamesEqual(const CHAR16 *A, const CHAR16 *B) {
  CHAR16 LowerA[OPTION_NAME_CAPACITY];
  CHAR16 LowerB[OPTION_NAME_CAPACITY];
  if (!LowerCaseCopy(A, LowerA) || !LowerCaseCopy(B, LowerB)) {
    return FALSE;
  }
  return StrCmp(LowerA, LowerB) == 0 ? TRUE : FALSE;
}

const DIAG_TEST *FindTest(const DIAG_TEST *Tests, const CHAR16 *Name) {
  for (const DIAG_TEST *Test = Tests; Test != nullptr && Test->Name != nullptr; ++Test) {
    if (OptionNamesEqual(Test->Name, Name)) {
      return Test;
    }
  }
  return nullptr;
}

const DIAG_OPTION *FindOption(const DIAG_OPTION *Options, const CHAR16 *Name) {
  for (const DIAG_OPTION *Option = Options; Option != nullptr && Option->Name != nullptr; ++Option) {
    if (OptionNamesEqual(Option->Name, Name)) {
      return Option;
    }
  }
  return nullptr;
}
