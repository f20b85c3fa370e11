// Parsing of the reference host's settings from a configuration file or a shell command line.
#include "settings.h"

#include "../support/wide_string.h"
#include "console.h"

namespace host {

// Turns configuration text or a shell command line into one Settings record. SettingsParseFile
// cuts its text into lines and SettingsParseCommandLine into words, and both hand the settings
// among them to SettingsApply, which splits key from value and stores the value. SettingsInit has
// to come first, because SettingsApply changes just the fields its key concerns. A later setting
// replaces an earlier one of the same key, except that runs add up and a refusal stays. Both
// parsers drop the answer of SettingsApply, so ignored text shows on the console alone, while too
// many runs also show in Refusal.
static_assert(HOST_MAX_RUNS == 32, "the refusal of a run beyond the last names the limit");

namespace {

BOOLEAN IsBlank(CHAR16 C) {
  return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n';
}

// Does Text[0..Length) equal Word, ignoring the case of ASCII letters?
BOOLEAN KeyIs(const CHAR16 *Text, UINTN Length, const CHAR16 *Word) {
  // Without the length test the comparison would take a prefix: "ma" equals "map" over its two
  // characters.
  return StrLen(Word) == Length && StrniCmp(Text, Word, Length) == 0 ? TRUE : FALSE;
}

// Copies Length characters into a HOST_TEXT_CHARS buffer, cut to fit; TRUE when cut.
BOOLEAN CopyValue(CHAR16 *Out, const CHAR16 *Value, UINTN Length) {
  // One place is kept for the terminator: a value of 1023 characters fits whole, one of 1024 loses
  // its last.
  BOOLEAN Cut = Length > HOST_TEXT_CHARS - 1 ? TRUE : FALSE;
  if (Cut) Length = HOST_TEXT_CHARS - 1;
  for (UINTN i = 0; i < Length; i++) Out[i] = Value[i];
  Out[Length] = 0;
  return Cut;
}

// A decimal number from 1 to HOST_MAX_REPEAT in Text[0..Length); 0 when it is none.
UINTN RepeatCount(const CHAR16 *Text, UINTN Length) {
  // An empty text and the number 0 both give 0, which the caller takes for a bad count.
  if (Length == 0) return 0;
  UINTN Count = 0;
  for (UINTN i = 0; i < Length; i++) {
    if (Text[i] < u'0' || Text[i] > u'9') return 0;
    Count = Count * 10 + (Text[i] - u'0');
    // Testing after every digit also keeps Count from overflowing on a long row of digits: "10001"
    // stands at 1000, then reaches 10001 and is turned down.
    if (Count > HOST_MAX_REPEAT) return 0;
  }
  return Count;
}

// Text need not be terminated at Length, so the piece is copied and ended here before %s prints
// it.
VOID Report(const CHAR16 *What, const CHAR16 *Text, UINTN Length) {
  static CHAR16 Piece[HOST_TEXT_CHARS];
  UINTN n = 0;
  for (; n < Length && n + 1 < HOST_TEXT_CHARS; n++) Piece[n] = Text[n];
  Piece[n] = 0;
  PrintLine(u"HOST setting %s: %s\n", What, Piece);
}

// "map" alone: the board map on the console.
BOOLEAN ApplyBareWord(Settings *S, const CHAR16 *Text, UINTN Length) {
  UINTN Start = 0, End = Length;
  while (Start < End && IsBlank(Text[Start])) Start++;
  while (End > Start && IsBlank(Text[End - 1])) End--;
  if (!KeyIs(Text + Start, End - Start, u"map")) return FALSE;
  S->Map = TRUE;
  return TRUE;
}

// What SettingsApply does next: NotBoard sends it on to the remaining keys, Value lets it copy the
// text, and the other two end the call.
enum class BoardKey { NotBoard, Taken, Ignored, Value };

// The board's keys: map=<file>, learn=<file>, learn_replace=0|1. Value: *Target is the
// buffer that takes the value; Taken: applied; Ignored: a bad value, reported.
BoardKey ApplyBoardSetting(Settings *S, const CHAR16 *Key, UINTN KeyLength, const CHAR16 *Value,
                           UINTN ValueLength, const CHAR16 *Text, UINTN Length, CHAR16 **Target) {
  *Target = nullptr;
  if (KeyIs(Key, KeyLength, u"map")) {
    S->Map = TRUE;
    // "map=" does the same as "map" alone; a file named by an earlier setting stays in force.
    if (ValueLength == 0) return BoardKey::Taken;
    S->HasMapFile = TRUE;
    *Target = S->MapFile;
    return BoardKey::Value;
  }
  if (KeyIs(Key, KeyLength, u"learn")) {
    // Tested before HasLearn is set, so an empty value leaves an earlier file name as it was.
    if (ValueLength == 0) {
      Report(u"without a port-list file ignored", Text, Length);
      return BoardKey::Ignored;
    }
    S->HasLearn = TRUE;
    *Target = S->Learn;
    return BoardKey::Value;
  }
  if (KeyIs(Key, KeyLength, u"learn_replace")) {
    if (KeyIs(Value, ValueLength, u"1")) {
      S->LearnReplace = TRUE;
    } else if (KeyIs(Value, ValueLength, u"0")) {
      S->LearnReplace = FALSE;
    } else {
      Report(u"with a learn_replace other than 0 or 1 ignored", Text, Length);
      return BoardKey::Ignored;
    }
    return BoardKey::Taken;
  }
  return BoardKey::NotBoard;
}

}  // namespace

// Runs is not cleared, since RunCount 0 already marks its slots as unfilled. The Has flags are
// kept apart from the texts because "DIAG_DEBUG=" is a value that is given and empty.
VOID SettingsInit(Settings *S) {
  S->Mode = HostMode::Host;
  S->HasDiagDebug = FALSE;
  S->DiagDebug[0] = 0;
  S->HasDebugLogPath = FALSE;
  S->DebugLogPath[0] = 0;
  S->RunCount = 0;
  S->Repeat = 1;
  S->Memory = MemoryReport::Off;
  S->HasResults = FALSE;
  S->Results[0] = 0;
  S->Map = FALSE;
  S->HasMapFile = FALSE;
  S->MapFile[0] = 0;
  S->HasLearn = FALSE;
  S->Learn[0] = 0;
  S->LearnReplace = FALSE;
  S->Refusal = nullptr;
}

BOOLEAN SettingsApply(Settings *S, const CHAR16 *Text, UINTN Length) {
  // The first '=' splits, so a value may hold more of them: "run=-test=A" gives the key "run" and
  // the value "-test=A".
  UINTN Equals = 0;
  while (Equals < Length && Text[Equals] != u'=') Equals++;
  if (Equals == Length && ApplyBareWord(S, Text, Length)) return TRUE;
  if (Equals == Length) {
    Report(u"without '=' ignored", Text, Length);
    return FALSE;
  }
  UINTN KeyEnd = Equals;
  while (KeyEnd > 0 && IsBlank(Text[KeyEnd - 1])) KeyEnd--;
  UINTN KeyStart = 0;
  while (KeyStart < KeyEnd && IsBlank(Text[KeyStart])) KeyStart++;
  const CHAR16 *Key = Text + KeyStart;
  UINTN KeyLength = KeyEnd - KeyStart;
  const CHAR16 *Value = Text + Equals + 1;
  UINTN ValueLength = Length - Equals - 1;
  while (ValueLength > 0 && IsBlank(Value[0])) {
    Value++;
    ValueLength--;
  }
  while (ValueLength > 0 && IsBlank(Value[ValueLength - 1])) ValueLength--;

  CHAR16 *Target = nullptr;
  if (KeyIs(Key, KeyLength, u"mode")) {
    if (KeyIs(Value, ValueLength, u"host")) {
      S->Mode = HostMode::Host;
    } else if (KeyIs(Value, ValueLength, u"standalone")) {
      S->Mode = HostMode::Standalone;
    } else {
      Report(u"with an unknown mode ignored", Text, Length);
      return FALSE;
    }
    return TRUE;
  } else if (KeyIs(Key, KeyLength, u"repeat")) {
    UINTN Count = RepeatCount(Value, ValueLength);
    if (Count == 0) {
      Report(u"with a bad repeat count ignored", Text, Length);
      return FALSE;
    }
    S->Repeat = Count;
    return TRUE;
  } else if (KeyIs(Key, KeyLength, u"memory")) {
    if (KeyIs(Value, ValueLength, u"on")) {
      S->Memory = MemoryReport::On;
    } else if (KeyIs(Value, ValueLength, u"runs")) {
      S->Memory = MemoryReport::Runs;
    } else if (KeyIs(Value, ValueLength, u"off")) {
      S->Memory = MemoryReport::Off;
    } else {
      Report(u"with an unknown memory report ignored", Text, Length);
      return FALSE;
    }
    return TRUE;
  } else if (KeyIs(Key, KeyLength, u"DIAG_DEBUG")) {
    S->HasDiagDebug = TRUE;
    Target = S->DiagDebug;
  } else if (KeyIs(Key, KeyLength, u"DEBUGLOGPATH")) {
    S->HasDebugLogPath = TRUE;
    Target = S->DebugLogPath;
  } else if (KeyIs(Key, KeyLength, u"results")) {
    if (ValueLength == 0) {
      Report(u"without a results path ignored", Text, Length);
      return FALSE;
    }
    S->HasResults = TRUE;
    Target = S->Results;
  } else if (BoardKey Board = ApplyBoardSetting(S, Key, KeyLength, Value, ValueLength, Text, Length, &Target);
             Board != BoardKey::NotBoard) {
    // Taken and Ignored leave nothing to copy, and Target is null for them. Value goes on to the
    // copy at the end.
    if (Board != BoardKey::Value) return Board == BoardKey::Taken ? TRUE : FALSE;
  } else if (KeyIs(Key, KeyLength, u"run")) {
    // Checked before the slot is taken, so the index used below stays within 0 to 31.
    if (S->RunCount == HOST_MAX_RUNS) {
      Report(u"beyond the last run refused (at most 32 runs)", Text, Length);
      // Later settings do not clear this, however valid they are.
      S->Refusal = u"more than 32 runs";
      return FALSE;
    }
    // An empty value takes a slot too: "run=" adds a run with an empty option string.
    Target = S->Runs[S->RunCount++];
  } else {
    Report(u"with an unknown key ignored", Text, Length);
    return FALSE;
  }
  // Each branch that gets this far has set Target. A cut value is still stored, hence the TRUE.
  if (CopyValue(Target, Value, ValueLength)) Report(u"value cut", Text, Length);
  return TRUE;
}

VOID SettingsParseFile(Settings *S, const CHAR16 *Text, UINTN Length) {
  UINTN Start = 0;
  while (Start < Length) {
    // Either character ends a line, so "\r\n" yields one more, empty line, which the test of First
    // below skips.
    UINTN End = Start;
    while (End < Length && Text[End] != u'\n' && Text[End] != u'\r') End++;
    UINTN First = Start;
    while (First < End && IsBlank(Text[First])) First++;
    // Further along the line a '#' is an ordinary character of the value.
    if (First < End && Text[First] != u'#') SettingsApply(S, Text + First, End - First);
    Start = End + 1;
  }
}

UINTN SettingsParseCommandLine(Settings *S, const CHAR16 *Text, UINTN Length) {
  // The 16 extra characters leave room for key and '=': "DEBUGLOGPATH=" takes 13, so 1027 remain
  // for the value, and one that is too long still reaches CopyValue above its limit and is
  // reported as cut.
  static CHAR16 Word[HOST_TEXT_CHARS + 16];
  constexpr UINTN WordCapacity = sizeof(Word) / sizeof(Word[0]);
  UINTN Words = 0;
  UINTN i = 0;
  for (;;) {
    while (i < Length && Text[i] != 0 && IsBlank(Text[i])) i++;
    if (i >= Length || Text[i] == 0) break;
    UINTN WordLength = 0;
    BOOLEAN Quoted = FALSE;
    // A quote may open in the middle of a word: run="a b" and "run=a b" both give the word run=a
    // b. An unclosed quote carries the word on to the end of the text.
    for (; i < Length && Text[i] != 0 && (Quoted || !IsBlank(Text[i])); i++) {
      if (Text[i] == u'"') {
        Quoted = Quoted ? FALSE : TRUE;
      } else if (WordLength < WordCapacity) {
        Word[WordLength++] = Text[i];
      }
    }
    if (Words++ > 0) SettingsApply(S, Word, WordLength);
  }
  // Counts ignored settings too. Without the test an empty line would wrap round to a huge number.
  return Words > 0 ? Words - 1 : 0;
}

BOOLEAN IsCommandLine(const VOID *LoadOptions, UINT32 LoadOptionsSize) {
  // The size is in bytes, so two-byte characters need an even one.
  if (LoadOptions == nullptr || LoadOptionsSize < 2 || LoadOptionsSize % 2 != 0) return FALSE;
  const CHAR16 *Text = static_cast<const CHAR16 *>(LoadOptions);
  for (UINTN i = 0; i < LoadOptionsSize / 2; i++) {
    // A terminator in first place means there is no word at all; what follows a terminator is not
    // looked at.
    if (Text[i] == 0) return i > 0 ? TRUE : FALSE;
    const CHAR16 C = Text[i];
    if (C != u'\t' && (C < 0x20 || (C >= 0x7F && C <= 0x9F) || C >= 0xFFFE)) return FALSE;
  }
  return FALSE;
}

UINTN DecodeText(const UINT8 *Bytes, UINTN Size, CHAR16 *Out, UINTN Capacity) {
  UINTN Count = 0;
  if (Capacity == 0) return 0;
  if (Size >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE) {
    // An odd last byte is half a character and is dropped.
    for (UINTN i = 2; i + 1 < Size && Count + 1 < Capacity; i += 2) {
      Out[Count++] = static_cast<CHAR16>(Bytes[i] | (Bytes[i + 1] << 8));
    }
    Out[Count] = 0;
    return Count;
  }
  UINTN i = (Size >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF) ? 3 : 0;
  while (i < Size && Count + 1 < Capacity) {
    UINT8 B = Bytes[i];
    UINT32 C = u'?';
    UINTN Need = 0;
    if (B < 0x80) {
      C = B;
    } else if ((B & 0xE0) == 0xC0) {
      C = B & 0x1F;
      Need = 1;
    } else if ((B & 0xF0) == 0xE0) {
      C = B & 0x0F;
      Need = 2;
    }
    i++;
    // A stray continuation byte and the lead byte of a four-byte sequence end here, so a four-byte
    // character becomes four '?'.
    if (B >= 0x80 && Need == 0) {
      C = u'?';
    } else {
      for (; Need > 0; Need--, i++) {
        // The byte that breaks a sequence is not consumed but decoded afresh: 0xC3 0x41 gives
        // "?A".
        if (i >= Size || (Bytes[i] & 0xC0) != 0x80) {
          C = u'?';
          break;
        }
        // Each continuation byte adds six bits: 0xC3 0xA9 starts from 3 and gives 3 * 64 + 41 =
        // 233, U+00E9.
        C = (C << 6) | (Bytes[i] & 0x3F);
      }
    }
    Out[Count++] = static_cast<CHAR16>(C);
  }
  Out[Count] = 0;
  return Count;
}

}  // namespace host
