// A port-list INI file as bytes: its lines checked, a board's section found and replaced, the rest kept byte
// for byte.
#include "port_list_file.h"

namespace host {

namespace {

// Character I of the file, in its encoding; the byte-order mark is not a character.
struct Units {
  const UINT8 *Bytes;
  UINTN Size;
  BOOLEAN Utf16;
  // Utf16 is set only when the two mark bytes are there, so Size - 2 cannot wrap below zero. Ten
  // bytes of UTF-16 hold (10 - 2) / 2 = 4 characters.
  UINTN Count() const { return Utf16 ? (Size - 2) / 2 : Size; }
  CHAR16 At(UINTN I) const {
    return Utf16 ? static_cast<CHAR16>(Bytes[2 + 2 * I] | (Bytes[3 + 2 * I] << 8)) : Bytes[I];
  }
  // Turns a character index back into a byte offset: index 4 is byte 10 in UTF-16 and byte 4 in an
  // 8-bit file.
  UINTN Offset(UINTN I) const { return Utf16 ? 2 + 2 * I : I; }
};

BOOLEAN Blank(CHAR16 C) {
  return C == u' ' || C == u'\t';
}
BOOLEAN Separator(CHAR16 C) {
  return C == u' ' || C == u'\t' || C == u',';
}
BOOLEAN Digit(CHAR16 C) {
  return C >= u'0' && C <= u'9';
}
BOOLEAN HexDigit(CHAR16 C) {
  return Digit(C) || (C >= u'a' && C <= u'f') || (C >= u'A' && C <= u'F');
}
CHAR16 Lower(CHAR16 C) {
  return C >= u'A' && C <= u'Z' ? static_cast<CHAR16>(C + 32) : C;
}

// A message number as the module reads one: decimal, 0x hexadecimal or hexadecimal with a trailing h.
BOOLEAN IsNumber(const Units &U, UINTN From, UINTN To) {
  if (From == To) return FALSE;
  // The length test leaves a bare "0x" to the decimal loop, which refuses its 'x'.
  if (To - From > 2 && U.At(From) == u'0' && Lower(U.At(From + 1)) == u'x') {
    for (UINTN i = From + 2; i < To; i++)
      if (!HexDigit(U.At(i))) return FALSE;
    return TRUE;
  }
  if (Lower(U.At(To - 1)) == u'h') {
    for (UINTN i = From; i + 1 < To; i++)
      if (!HexDigit(U.At(i))) return FALSE;
    // A lone "h" passes the loop without a digit, so the length decides.
    return To - From > 1;
  }
  for (UINTN i = From; i < To; i++)
    if (!Digit(U.At(i))) return FALSE;
  return TRUE;
}

// A position field: numbers (the first may be -1) joined by ':'.
BOOLEAN IsPosition(const Units &U, UINTN From, UINTN To) {
  BOOLEAN InNumber = FALSE;
  for (UINTN i = From; i < To; i++) {
    const CHAR16 C = U.At(i);
    if (Digit(C)) {
      InNumber = TRUE;
    } else if (C == u':' && InNumber) {
      // Each ':' must follow a digit, which refuses "1::2" and "-:1"; a trailing ':' leaves
      // InNumber FALSE and fails at the return.
      InNumber = FALSE;
    } else if (C == u'-' && i == From) {
    } else {
      return FALSE;
    }
  }
  return InNumber;
}

// A line of the section body: fewer than three fields is a line the module skips, which
// only a comment may be; otherwise two message numbers and positions up to a comment.
BOOLEAN IsPortListLine(const Units &U, UINTN From, UINTN To) {
  UINTN Field = 0;
  UINTN i = From;
  for (;;) {
    while (i < To && Separator(U.At(i))) i++;
    if (i == To) break;
    UINTN Start = i;
    while (i < To && !Separator(U.At(i))) i++;
    // A comment counts only where a field starts, since ';' inside a field fails the field's own
    // check. Two numbers followed by a comment are accepted without a position; without the
    // comment a third field is needed.
    if (U.At(Start) == u';') return Field >= 2;
    if (Field < 2 ? !IsNumber(U, Start, i) : !IsPosition(U, Start, i)) return FALSE;
    Field++;
  }
  return Field >= 3;
}

// Does the header at From name Section? Its name runs from '[' to the first ']'; *After is
// set to the character after ']'.
BOOLEAN HeaderNames(const Units &U, UINTN From, UINTN To, const CHAR16 *Section, UINTN *After,
                    BOOLEAN *Closed) {
  UINTN Close = From + 1;
  while (Close < To && U.At(Close) != u']') Close++;
  *Closed = Close < To ? TRUE : FALSE;
  *After = *Closed ? Close + 1 : To;
  if (!*Closed) return FALSE;
  UINTN n = 0;
  // Testing Section's terminator first keeps n inside Section when the header's name is longer;
  // the return below refuses a header that is only the beginning of Section.
  for (UINTN i = From + 1; i < Close; i++, n++)
    if (Section[n] == 0 || Lower(Section[n]) != Lower(U.At(i))) return FALSE;
  return Section[n] == 0;
}

}  // namespace

VOID ReadPortListFile(const UINT8 *Bytes, UINTN Size, const CHAR16 *Section, PortListFile *File) {
  // The bytes are borrowed, not copied: the buffer must stay in place, unchanged, for as long as
  // File is used.
  File->Bytes = Bytes;
  File->Size = Size;
  File->Utf16 = Size >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE ? TRUE : FALSE;
  File->Check = PortListCheck::PortList;
  File->BadLine = 0;
  File->SectionCount = 0;
  // With no section found, both offsets stay at the file's end.
  File->SectionStart = File->SectionEnd = Size;
  const Units U = {Bytes, Size, File->Utf16};
  // Half a character at the end makes the UTF-16 unusable, so no line is looked at and BadLine
  // stays 0.
  if (File->Utf16 && Size % 2 != 0) {
    File->Check = PortListCheck::NotText;
    return;
  }
  const UINTN Count = U.Count();
  BOOLEAN InSection = FALSE;     // past a header
  BOOLEAN FirstPending = FALSE;  // the section's unread first line is still to come
  BOOLEAN InWanted = FALSE;
  UINTN Line = 0;
  for (UINTN Start = 0; Start < Count;) {
    UINTN End = Start;
    while (End < Count && U.At(End) != u'\n') End++;
    const UINTN Next = End < Count ? End + 1 : End;
    Line++;
    const BOOLEAN HasCr = End > Start && U.At(End - 1) == u'\r';
    UINTN To = HasCr ? End - 1 : End;
    // A last line without any line end is not a bare line feed. This check runs before the line's
    // content is judged, so on a line with both troubles BareLineFeeds is the one reported.
    if (End < Count && !HasCr && File->Check == PortListCheck::PortList) {
      File->Check = PortListCheck::BareLineFeeds;
      File->BadLine = Line;
    }
    for (UINTN i = Start; i < To; i++) {
      // A zero character overrides a milder finding from an earlier line, and BadLine moves to it;
      // further zeros change nothing.
      if (U.At(i) == 0 && File->Check != PortListCheck::NotText) {
        File->Check = PortListCheck::NotText;
        File->BadLine = Line;
      }
    }
    UINTN From = Start;
    while (From < To && Blank(U.At(From))) From++;
    while (To > From && Blank(U.At(To - 1))) To--;
    BOOLEAN Good = TRUE;
    if (From < To && U.At(From) == u'[') {
      UINTN After = To;
      BOOLEAN Closed = FALSE;
      const BOOLEAN Named = HeaderNames(U, From, To, Section, &After, &Closed);
      if (!Closed) Good = FALSE;
      InSection = TRUE;
      InWanted = Named;
      if (Named) {
        if (File->SectionCount++ == 0) {
          File->SectionStart = U.Offset(Start);
          File->SectionEnd = U.Offset(Next);
        } else {
          // Later sections of the same name are counted but must not stretch the range of the
          // first.
          InWanted = FALSE;
        }
      }
      while (After < To && Blank(U.At(After))) After++;
      // Text after ']' on the header line already is the section's unread first line, so the line
      // below is then read normally. Blank lines leave the flag set.
      FirstPending = After == To ? TRUE : FALSE;
    } else if (From == To) {
    } else if (InSection && FirstPending) {
      FirstPending = FALSE;  // the module drops it: anything goes
      if (InWanted) File->SectionEnd = U.Offset(Next);
    } else if (U.At(From) == u';' || U.At(From) == u'#') {
    } else if (InSection && IsPortListLine(U, From, To)) {
      // Only the unread first line and port-list lines move the end, so comments and blank lines
      // after the last of them lie outside the range and survive a replacement.
      if (InWanted) File->SectionEnd = U.Offset(Next);
    } else {
      Good = FALSE;
    }
    if (!Good && File->Check == PortListCheck::PortList) {
      File->Check = PortListCheck::NotPortList;
      File->BadLine = Line;
    }
    Start = Next;
  }
}

UINTN ReplacePortListSection(const PortListFile &File, const CHAR16 *Text, UINTN Length, UINT8 *Out,
                             UINTN Capacity) {
  const UINTN Unit = File.Utf16 ? 2 : 1;
  // A new section goes after the last line, which gets its line end first when it has none.
  const BOOLEAN Append = File.SectionCount == 0;
  BOOLEAN NeedsBreak = FALSE;
  // An empty file, or one holding just the byte-order mark, has no last line to end.
  if (Append && File.Size > (File.Utf16 ? 2u : 0u)) {
    const UINTN Last = File.Size - Unit;
    // In UTF-16 both bytes count: 0x010A also has the low byte 0x0A but is no line feed.
    NeedsBreak = File.Bytes[Last] != '\n' || (File.Utf16 && File.Bytes[Last + 1] != 0) ? TRUE : FALSE;
  }
  const UINTN Head = Append ? File.Size : File.SectionStart;
  const UINTN Tail = Append ? File.Size : File.SectionEnd;
  // The line break counts as two characters: appending 10 characters to a 50-byte UTF-16 file
  // without a final line feed needs 50 + 0 + (10 + 2) * 2 = 74 bytes.
  UINTN Need = Head + (File.Size - Tail) + (Length + (NeedsBreak ? 2 : 0)) * Unit;
  if (Need > Capacity) return 0;
  UINTN n = 0;
  for (UINTN i = 0; i < Head; i++) Out[n++] = File.Bytes[i];
  auto Put = [&](CHAR16 C) {
    Out[n++] = static_cast<UINT8>(C);
    if (Unit == 2) Out[n++] = static_cast<UINT8>(C >> 8);
  };
  if (NeedsBreak) {
    Put(u'\r');
    Put(u'\n');
  }
  for (UINTN i = 0; i < Length; i++) Put(Text[i]);
  // Nothing is put between Text and the kept tail, so Text must bring its own last line end. Out
  // must not overlap File.Bytes, or the new section could overwrite the tail before it is copied.
  for (UINTN i = Tail; i < File.Size; i++) Out[n++] = File.Bytes[i];
  return n;
}

BOOLEAN NextPortListLine(const PortListFile &File, UINTN *Cursor, PortListLine *Line) {
  if (File.SectionCount == 0 || File.Check == PortListCheck::NotText) return FALSE;
  const Units U = {File.Bytes, File.Size, File.Utf16};
  const UINTN Unit = File.Utf16 ? 2 : 1;
  const UINTN Base = File.Utf16 ? 2 : 0;
  UINTN At = *Cursor;
  // Back from bytes to characters, the unit *Cursor counts in: a UTF-16 SectionEnd of 42 gives (42
  // - 2) / 2 = 20.
  const UINTN End = (File.SectionEnd - Base) / Unit;
  // Zero can only mean the start, because every cursor handed back lies beyond the header.
  if (At == 0) {
    // Past the header line; its rest, or the first non-empty line under it, is not read.
    At = (File.SectionStart - Base) / Unit;
    UINTN Close = At;
    while (Close < End && U.At(Close) != u']') Close++;
    UINTN LineEnd = Close;
    while (LineEnd < End && U.At(LineEnd) != u'\n') LineEnd++;
    BOOLEAN Rest = FALSE;
    for (UINTN i = Close + 1; i < LineEnd; i++) Rest = Rest || (!Blank(U.At(i)) && U.At(i) != u'\r');
    At = LineEnd < End ? LineEnd + 1 : End;
    // Mirrors FirstPending in ReadPortListFile: blank lines are passed over up to and including
    // the first line with text, unless the header line carried text itself. The two must agree on
    // which line is unread.
    while (!Rest && At < End) {
      UINTN Stop = At;
      while (Stop < End && U.At(Stop) != u'\n') Stop++;
      BOOLEAN Empty = TRUE;
      for (UINTN i = At; i < Stop; i++) Empty = Empty && (Blank(U.At(i)) || U.At(i) == u'\r');
      At = Stop < End ? Stop + 1 : End;
      if (!Empty) break;
    }
  }
  while (At < End) {
    UINTN Stop = At;
    while (Stop < End && U.At(Stop) != u'\n') Stop++;
    UINTN From = At, To = Stop;
    if (To > From && U.At(To - 1) == u'\r') To--;
    At = Stop < End ? Stop + 1 : End;
    while (From < To && Blank(U.At(From))) From++;
    // The range may still hold comments and lines that failed the check; they are passed over, not
    // reported.
    if (From == To || U.At(From) == u';' || U.At(From) == u'#' || !IsPortListLine(U, From, To)) continue;
    Line->PositionCount = 0;
    Line->HasComment = FALSE;
    Line->Comment[0] = 0;
    UINTN Field = 0;
    for (UINTN i = From; i < To;) {
      while (i < To && Separator(U.At(i))) i++;
      if (i == To) break;
      const UINTN Start = i;
      if (U.At(Start) == u';') {
        UINTN C = Start + 1, E = To;
        while (C < E && Blank(U.At(C))) C++;
        while (E > C && Blank(U.At(E - 1))) E--;
        UINTN n = 0;
        // Keeps at most 127 characters, leaving room for the terminator.
        for (; C < E && n + 1 < PORT_LIST_COMMENT_CHARS; C++) Line->Comment[n++] = U.At(C);
        Line->Comment[n] = 0;
        Line->HasComment = TRUE;
        break;
      }
      while (i < To && !Separator(U.At(i))) i++;
      // The first two fields are the message numbers. Once the array is full, further positions
      // are passed over, but the loop goes on so that a comment behind them is still found.
      if (Field++ < 2 || Line->PositionCount == PORT_LIST_LINE_POSITIONS) continue;
      UsbPosition P = {};
      BOOLEAN First = TRUE, Negative = FALSE, Good = TRUE;
      INT64 Value = 0;
      // Runs one step past the field with a made-up ':' that closes the last number. "-1:2:3"
      // gives Controller -1, then Ports 2 and 3, Depth 2.
      for (UINTN k = Start; k <= i && Good; k++) {
        const CHAR16 C = k < i ? U.At(k) : u':';
        if (C == u'-') {
          Negative = TRUE;
        } else if (Digit(C)) {
          Value = Value * 10 + (C - u'0');
          // Checked after each digit, so Value cannot overflow however long the number is;
          // 2147483647 passes, 2147483648 drops the field.
          if (Value > 0x7FFFFFFF) Good = FALSE;
        } else if (First) {
          P.Controller = static_cast<INT32>(Negative ? -Value : Value);
          First = FALSE;
          Value = 0;
        } else if (P.Depth == USB_POSITION_PORTS) {
          Good = FALSE;
        } else {
          P.Ports[P.Depth++] = static_cast<UINT32>(Value);
          Value = 0;
        }
      }
      // A field with a controller but no port, such as "5", passes IsPosition and is dropped here.
      if (Good && P.Depth > 0) Line->Positions[Line->PositionCount++] = P;
    }
    *Cursor = At;
    return TRUE;
  }
  *Cursor = End;
  return FALSE;
}

}  // namespace host
