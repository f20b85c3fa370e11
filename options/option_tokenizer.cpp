// The tokenizer of the option string: one -name[=value] at a time, cut in place.
#include "options/option_parser.h"
#include "support/wide_string.h"

UINT32 GetNextOption(CHAR16 **Cursor, CHAR16 **Name, CHAR16 **Value) {
  *Name = nullptr;
  *Value = nullptr;
  CHAR16 *Position = *Cursor;
  if (*Position == 0) {
    return NEXT_OPTION_NONE;
  }

  // The name starts after a '-' at the cursor, or else after the next blank-dash pair;
  // whatever stands before it is stray text.
  if (*Position == u'-') {
    ++Position;
  } else {
    for (;;) {
      if (Position[0] == 0) {
        *Cursor = Position;
        return NEXT_OPTION_NONE;
      }
      if (Position[0] == u' ' && Position[1] == u'-') {
        Position += 2;
        break;
      }
      ++Position;
    }
  }

  CHAR16 *NameStart = Position;
  while (*Position != 0 && *Position != u'=' && *Position != u' ') {
    ++Position;
  }
  *Name = NameStart;
  if (*Position == u' ') {
    *Position = 0;
    *Cursor = Position + 1;
    StrLwr(NameStart);
    return NEXT_OPTION_FOUND;
  }
  if (*Position == 0) {
    *Cursor = Position;
    StrLwr(NameStart);
    return NEXT_OPTION_FOUND;
  }

  // '=': the value follows, to the closing quote or to the next blank.
  *Position = 0;
  StrLwr(NameStart);
  ++Position;
  CHAR16 Closing = u' ';
  if (*Position == u'"') {
    Closing = u'"';
    ++Position;
  }
  *Value = Position;
  while (*Position != 0 && *Position != Closing) {
    ++Position;
  }
  if (*Position == 0) {
    *Cursor = Position;
    return NEXT_OPTION_AT_END;
  }
  *Position = 0;
  *Cursor = Position + 1;
  return NEXT_OPTION_FOUND;
}
