// INI file reader: file loading and conversion, line and section searches, the read modes.
#include "ini_reader.h"

#include "../platform/lib/format.h"
#include "../platform/lib/memory.h"
#include "../platform/lib/pool.h"
#include "file_io.h"
#include "output.h"
#include "wide_string.h"

CHAR16 *IniText = nullptr;
UINT32 IniSize = 0;
UINT64 IniSectionStart = 0;
UINT64 IniSectionEnd = 0;
UINT64 IniLineStart = 0;
UINT64 IniLineEnd = 0;

namespace {

constexpr UINTN IniLineChars = INI_LINE_BUFFER_SIZE / sizeof(CHAR16) - 1;  // 1031
constexpr CHAR16 IniByteOrderMark = 0xFEFF;
constexpr UINT32 IniSectionLineFlags = INI_CONTENT_ONLY | INI_STRIP_QUOTES | INI_SPLIT_LINES;

// The line a search looks at: one CR LF line of IniText, cut to its first 1031 characters.
CHAR16 IniLine[INI_LINE_BUFFER_SIZE / sizeof(CHAR16)];

// The character at a byte position, or 0 outside the text.
CHAR16 IniCharAt(UINT64 Position) {
  return Position + 2 <= IniSize ? IniText[(UINTN)(Position >> 1)] : 0;
}

BOOLEAN IsLineBreak(CHAR16 C) {
  return C == u'\r' || C == u'\n';
}

// A new pool string holding Length characters of Source and a terminator, every byte of it
// written; null when pool runs out.
CHAR16 *IniCopyChars(const CHAR16 *Source, UINTN Length) {
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocatePool((Length + 1) * sizeof(CHAR16)));
  if (Copy != nullptr) {
    if (Length != 0) {
      CopyMem(Copy, Source, Length * sizeof(CHAR16));
    }
    Copy[Length] = 0;
  }
  return Copy;
}

CHAR16 *IniCopyString(const CHAR16 *Source) {
  return IniCopyChars(Source, StrLen(Source));
}

// A pool copy of IniText between two byte positions.
CHAR16 *IniCopyText(UINT64 Start, UINT64 End) {
  if (End > IniSize) {
    End = IniSize;
  }
  if (End <= Start) {
    return IniCopyChars(nullptr, 0);
  }
  return IniCopyChars(&IniText[(UINTN)(Start >> 1)], (UINTN)((End - Start) >> 1));
}

// The result of one call: the strings and their array, all freed unless handed over.
class IniItemList {
 public:
  IniItemList() : Items(nullptr), Count(0), Capacity(0) {}
  ~IniItemList() { IniFreeItems(Count, Items); }
  IniItemList(const IniItemList &) = delete;
  IniItemList &operator=(const IniItemList &) = delete;

  // Takes ownership of Text (null: the allocation that made it failed).
  EFI_STATUS Add(CHAR16 *Text) {
    if (Text == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Count == Capacity) {
      UINTN NewCapacity = Capacity == 0 ? 4 : Capacity * 2;
      CHAR16 **NewItems = static_cast<CHAR16 **>(AllocateZeroPool(NewCapacity * sizeof(CHAR16 *)));
      if (NewItems == nullptr) {
        FreePool(Text);
        return EFI_OUT_OF_RESOURCES;
      }
      if (Count != 0) {
        CopyMem(NewItems, Items, Count * sizeof(CHAR16 *));
      }
      FreePool(Items);
      Items = NewItems;
      Capacity = NewCapacity;
    }
    Items[Count++] = Text;
    return EFI_SUCCESS;
  }

  UINTN Size() const { return Count; }

  void HandOver(UINTN *OutCount, CHAR16 ***OutItems) {
    *OutCount = Count;
    *OutItems = Items;
    Items = nullptr;
    Count = 0;
    Capacity = 0;
  }

 private:
  CHAR16 **Items;
  UINTN Count;
  UINTN Capacity;
};

// "%s=%s" of a property name and a value, or "%s\n%s=%s" with the section header in front.
CHAR16 *IniFormatProperty(const CHAR16 *Header, const CHAR16 *Property, const CHAR16 *Value) {
  TextBuffer<INI_RESULT_TEXT_SIZE> Text;
  if (Header != nullptr) {
    Text.Format(u"%s\n%s=%s", Header, Property, Value);
  } else {
    Text.Format(u"%s=%s", Property, Value);
  }
  return IniCopyString(Text);
}

}  // namespace

VOID IniFreeItems(UINTN Count, CHAR16 **Items) {
  if (Items == nullptr) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    FreePool(Items[Index]);
  }
  FreePool(Items);
}

VOID IniReleaseText() {
  FreePool(IniText);
  IniText = nullptr;
  IniSize = 0;
  IniSectionStart = 0;
  IniSectionEnd = 0;
  IniLineStart = 0;
  IniLineEnd = 0;
}

EFI_STATUS IniLoadFile(const CHAR16 *Path, UINT32 *Encoding) {
  IniReleaseText();
  if (Path == nullptr || Encoding == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  VOID *Raw = nullptr;
  UINTN RawSize = 0;
  EFI_STATUS Status = FileIoReadFile(Path, &Raw, &RawSize);
  PoolPtr<UINT8> File(static_cast<UINT8 *>(Raw));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!File && RawSize != 0) {
    return EFI_OUT_OF_RESOURCES;
  }

  UINT32 Resolved = *Encoding;
  if (Resolved == INI_ENCODING_DETECT) {
    Resolved = (RawSize >= 2 && File[0] == 0xFF && File[1] == 0xFE) ? INI_ENCODING_UTF16 : INI_ENCODING_8BIT;
  } else if (Resolved != INI_ENCODING_8BIT && Resolved != INI_ENCODING_UTF16) {
    return EFI_UNSUPPORTED;
  }
  *Encoding = Resolved;

  // A UTF-16 file of an odd size loses its last byte: the text holds whole characters only.
  UINTN Chars = Resolved == INI_ENCODING_UTF16 ? RawSize >> 1 : RawSize;
  if (Chars > (0xFFFFFFFFu - 6) / 2) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The file's characters, CR LF, and a terminator that is not counted in IniSize.
  CHAR16 *Text = static_cast<CHAR16 *>(AllocatePool((Chars + 3) * sizeof(CHAR16)));
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Resolved == INI_ENCODING_UTF16) {
    if (Chars != 0) {
      CopyMem(Text, File.Get(), Chars * sizeof(CHAR16));
    }
  } else {
    const UINT8 *Bytes = File.Get();
    for (UINTN Index = 0; Index < Chars; Index++) {
      Text[Index] = Bytes[Index];
    }
  }
  // A NUL would end every string taken from the text there: the rest of its line, and
  // every line after it in a section's content, would be lost without a word. It is read
  // as a blank, which keeps the lines and fields around it as they are.
  UINTN Nuls = 0;
  for (UINTN Index = 0; Index < Chars; Index++) {
    if (Text[Index] == 0) {
      Text[Index] = u' ';
      Nuls++;
    }
  }
  if (Nuls != 0) {
    DebugLogPrint(u"INI file %s holds %d NUL characters, read as blanks\n", Path, Nuls);
  }
  Text[Chars] = u'\r';
  Text[Chars + 1] = u'\n';
  Text[Chars + 2] = 0;

  IniText = Text;
  IniSize = (UINT32)(Chars * sizeof(CHAR16) + 4);
  return EFI_SUCCESS;
}

// Lines end with CR LF or with a lone LF. The line is searched in place, over the part that
// the line buffer would hold (its first 1031 characters, up to a NUL), and only the line
// found is copied into the line buffer, where the callers go on reading it.
BOOLEAN IniFindLine(const CHAR16 *Needle, UINT64 Start, UINT64 End, UINT64 *Match, UINT64 *LineStart,
                    UINT64 *LineEnd) {
  if (End == 0 || End > IniSize) {
    End = IniSize;
  }
  if (Needle == nullptr || IniText == nullptr) {
    return FALSE;
  }
  const CHAR16 *Text = IniText;
  const UINTN Stop = (UINTN)(End >> 1);
  const UINTN NeedleLength = StrLen(Needle);
  const CHAR16 First = CharToLower(Needle[0]);
  UINTN Position = (UINTN)(Start >> 1);
  while (Position < Stop) {
    // The line runs to its LF (a CR just before it is not part of the line), or to End
    // when the range stops inside it.
    UINTN ContentEnd = Stop;
    UINTN Next = Stop;
    for (UINTN At = Position; At < Stop; At++) {
      if (Text[At] == u'\n') {
        ContentEnd = (At > Position && Text[At - 1] == u'\r') ? At - 1 : At;
        Next = At + 1;
        break;
      }
    }

    UINTN Limit = ContentEnd - Position < IniLineChars ? ContentEnd : Position + IniLineChars;
    UINTN Found = Limit + 1;
    if (NeedleLength == 0) {
      Found = Position;
    } else {
      for (UINTN At = Position; At + NeedleLength <= Limit; At++) {
        const CHAR16 C = Text[At];
        if (C == 0) {
          break;  // the copied line would end here
        }
        if (CharToLower(C) != First) {
          continue;
        }
        UINTN Index = 1;
        while (Index < NeedleLength && CharToLower(Text[At + Index]) == CharToLower(Needle[Index])) {
          Index++;
        }
        if (Index == NeedleLength) {
          Found = At;
          break;
        }
      }
    }

    if (Found <= Limit) {
      UINTN Length = Limit - Position;
      CopyMem(IniLine, &Text[Position], Length * sizeof(CHAR16));
      IniLine[Length] = 0;
      *Match = (UINT64)Found << 1;
      *LineStart = (UINT64)Position << 1;
      *LineEnd = (UINT64)Next << 1;
      return TRUE;
    }
    Position = Next;
  }
  return FALSE;
}

BOOLEAN IniFindLineStart(const CHAR16 *Needle, UINT64 Start, BOOLEAN ContentOnly, UINT64 *Position,
                         UINT64 *LineEnd, UINT64 *LineStart) {
  UINT64 From = Start;
  UINT64 Match = 0;
  UINT64 Begin = 0;
  UINT64 End = 0;
  while (IniFindLine(Needle, From, 0, &Match, &Begin, &End)) {
    UINT64 At = Begin;
    if (At == 0 && At < Match && IniCharAt(0) == IniByteOrderMark) {
      At = 2;
    }
    while (At < Match && IniCharAt(At) == u' ') {
      At += 2;
    }
    if (At == Match) {
      if (ContentOnly) {
        At += (UINT64)StrLen(Needle) << 1;
        while (At < IniSize && IsLineBreak(IniCharAt(At))) {
          At += 2;
        }
      }
      *Position = At;
      *LineEnd = End;
      if (LineStart != nullptr) {
        *LineStart = Begin;
      }
      return TRUE;
    }
    From = End;
  }
  return FALSE;
}

EFI_STATUS IniSelectSection(const CHAR16 *Name, UINT32 Flags, CHAR16 **Header) {
  if (Header != nullptr) {
    *Header = nullptr;
  }
  UINT64 Position = 0;
  UINT64 LineEnd = 0;
  UINT64 LineStart = 0;
  if (Name != nullptr) {
    TextBuffer<INI_SECTION_NEEDLE_SIZE> Needle;
    Needle.Format(u"[%s]", Name);
    if (!IniFindLineStart(Needle, 0, (Flags & INI_CONTENT_ONLY) != 0, &Position, &LineEnd, nullptr)) {
      return EFI_NOT_FOUND;
    }
    IniSectionStart = Position;
    IniSectionEnd = LineEnd;
  } else {
    if (!IniFindLineStart(u"[", IniSectionEnd, FALSE, &Position, &LineEnd, &LineStart)) {
      return EFI_NOT_FOUND;
    }
    IniSectionStart = Position;
    IniSectionEnd = LineEnd;
    if (Header != nullptr) {
      // The header is in the line buffer; a line without ']' is a boundary without a name.
      CHAR16 *Open = &IniLine[(UINTN)((Position - LineStart) >> 1)];
      CHAR16 *Close = StrChr(Open, u']');
      if (Close != nullptr) {
        *Header = IniCopyChars(Open, (UINTN)(Close - Open) + 1);
        if (*Header == nullptr) {
          return EFI_OUT_OF_RESOURCES;
        }
      }
    }
  }

  // The section ends at the next line that begins with '['.
  if (IniFindLineStart(u"[", IniSectionEnd, FALSE, &Position, &LineEnd, nullptr)) {
    IniSectionEnd = Position;
  } else {
    IniSectionEnd = IniSize;
  }
  return EFI_SUCCESS;
}

BOOLEAN IniFindValueStart(const CHAR16 *Line, UINTN *Index) {
  UINTN At = *Index;
  while (Line[At] == u' ') {
    At++;
  }
  if (Line[At] != u'=') {
    return FALSE;
  }
  At++;
  while (Line[At] == u' ') {
    At++;
  }
  if (Line[At] == 0 || IsLineBreak(Line[At]) || Line[At] == u';') {
    return FALSE;
  }
  *Index = At;
  return TRUE;
}

EFI_STATUS IniFindProperty(const CHAR16 *Name, UINT32 Flags, CHAR16 **Value) {
  if (Value != nullptr) {
    *Value = nullptr;
  }
  if (Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN NameLength = StrLen(Name);
  UINT64 From = IniSectionStart;
  UINT64 Match = 0;
  UINT64 Begin = 0;
  UINT64 End = 0;
  while (From < IniSectionEnd && IniFindLine(Name, From, IniSectionEnd, &Match, &Begin, &End)) {
    IniLineStart = Begin;
    IniLineEnd = End;
    From = End;

    // The line must begin with the name, bare or in double quotes, after spaces.
    UINTN MatchIndex = (UINTN)((Match - Begin) >> 1);
    UINTN At = 0;
    if (Begin == 0 && MatchIndex > 0 && IniLine[0] == IniByteOrderMark) {
      At = 1;
    }
    while (At < MatchIndex && IniLine[At] == u' ') {
      At++;
    }
    UINTN ValueIndex;
    if (At == MatchIndex) {
      ValueIndex = MatchIndex + NameLength;
    } else if (IniLine[At] == u'"' && MatchIndex == At + 1 && IniLine[MatchIndex + NameLength] == u'"') {
      ValueIndex = MatchIndex + NameLength + 1;
    } else {
      continue;
    }
    if (!IniFindValueStart(IniLine, &ValueIndex)) {
      continue;
    }

    const CHAR16 *Text = &IniLine[ValueIndex];
    UINTN Length = 0;
    if (Text[0] == u'"') {
      // A quoted value runs to the next quote on the line; "" or no closing quote: no value.
      UINTN Close = 1;
      while (Text[Close] != 0 && Text[Close] != u'"' && !IsLineBreak(Text[Close])) {
        Close++;
      }
      if (Text[Close] != u'"' || Close == 1) {
        continue;
      }
      if ((Flags & INI_STRIP_QUOTES) != 0) {
        Text++;
        Length = Close - 1;
      } else {
        Length = Close + 1;
      }
    } else {
      while (Text[Length] != 0 && Text[Length] != u';' && !IsLineBreak(Text[Length])) {
        Length++;
      }
      if (Length == 0) {
        continue;
      }
    }

    if (Value != nullptr) {
      *Value = IniCopyChars(Text, Length);
      if (*Value == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
    }
    return EFI_SUCCESS;
  }
  IniLineStart = IniSectionStart;
  IniLineEnd = IniSectionStart;
  return EFI_NOT_FOUND;
}

EFI_STATUS IniReadEntireFile(UINTN *Count, CHAR16 ***Items) {
  if (Count == nullptr || Items == nullptr) {
    DebugLogPrint(u"Invalid parameter of IniReadEntireFile\n");
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  *Items = nullptr;
  IniItemList List;
  EFI_STATUS Status = List.Add(IniCopyText(0, IniSize));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  List.HandOver(Count, Items);
  return EFI_SUCCESS;
}

EFI_STATUS IniReadSpecifiedProperty(const CHAR16 *Property, UINT32 Flags, UINTN *Count, CHAR16 ***Items) {
  if (Property == nullptr || Count == nullptr || Items == nullptr) {
    DebugLogPrint(u"Invalid parameter of IniReadSpecifiedProperty\n");
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  *Items = nullptr;
  IniItemList List;
  BOOLEAN AnySection = FALSE;
  EFI_STATUS Status;

  IniSectionStart = 0;
  IniSectionEnd = 0;
  for (;;) {
    PoolPtr<CHAR16> Header;
    Status = IniSelectSection(nullptr, 0, Header.OutParam());
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    AnySection = TRUE;
    if (!Header && (Flags & INI_CONTENT_ONLY) == 0) {
      continue;  // a boundary without a name has no header to put in front of its value
    }
    PoolPtr<CHAR16> Found;
    Status = IniFindProperty(Property, Flags, Found.OutParam());
    if (Status == EFI_NOT_FOUND) {
      continue;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status =
        List.Add((Flags & INI_CONTENT_ONLY) != 0 ? Found.Release()
                                                 : IniFormatProperty(Header.Get(), Property, Found.Get()));
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  if (!AnySection) {
    // A file without sections is searched as a whole.
    IniSectionStart = 0;
    IniSectionEnd = IniSize;
    PoolPtr<CHAR16> Found;
    Status = IniFindProperty(Property, Flags, Found.OutParam());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = List.Add((Flags & INI_CONTENT_ONLY) != 0 ? Found.Release()
                                                      : IniFormatProperty(nullptr, Property, Found.Get()));
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  if (List.Size() == 0) {
    return EFI_NOT_FOUND;
  }
  List.HandOver(Count, Items);
  return EFI_SUCCESS;
}

EFI_STATUS IniReadSpecifiedSection(const CHAR16 *Section, UINT32 Flags, UINTN *Count, CHAR16 ***Items) {
  if (Section == nullptr || Count == nullptr || Items == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  *Items = nullptr;
  EFI_STATUS Status = IniSelectSection(Section, Flags, nullptr);
  if (EFI_ERROR(Status)) {
    DebugLogPrint(u"Failed to read section %s - %r\n", Section, Status);
    return Status;
  }

  UINT64 Start = IniSectionStart;
  UINT64 End = IniSectionEnd > IniSize ? IniSize : IniSectionEnd;
  IniItemList List;
  if ((Flags & INI_SPLIT_LINES) != 0) {
    // One item per line up to its first CR or LF; runs of line breaks give no empty items.
    UINT64 Position = Start;
    while (Position < End) {
      UINT64 LineStop = Position;
      while (LineStop < End && !IsLineBreak(IniCharAt(LineStop))) {
        LineStop += 2;
      }
      if (LineStop > Position) {
        Status = List.Add(IniCopyText(Position, LineStop));
        if (EFI_ERROR(Status)) {
          return Status;
        }
      }
      Position = LineStop;
      while (Position < End && IsLineBreak(IniCharAt(Position))) {
        Position += 2;
      }
    }
  } else {
    Status = List.Add(IniCopyText(Start, End));
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  List.HandOver(Count, Items);
  return EFI_SUCCESS;
}

EFI_STATUS IniReadSpecifiedSectionProperty(const CHAR16 *Section, const CHAR16 *Property, UINT32 Flags,
                                           UINTN *Count, CHAR16 ***Items) {
  if (Section == nullptr || Property == nullptr || Count == nullptr || Items == nullptr) {
    DebugLogPrint(u"Invalid parameter of IniReadSpecifiedSectionProperty\n");
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  *Items = nullptr;
  EFI_STATUS Status = IniSelectSection(Section, Flags, nullptr);
  if (EFI_ERROR(Status)) {
    DebugLogPrint(u"Failed to read section %s - %r\n", Section, Status);
    return Status;
  }
  PoolPtr<CHAR16> Found;
  Status = IniFindProperty(Property, Flags, Found.OutParam());
  if (EFI_ERROR(Status)) {
    DebugLogPrint(u"Failed to read property %s - %r\n", Property, Status);
    return Status;
  }
  IniItemList List;
  Status = List.Add((Flags & INI_CONTENT_ONLY) != 0 ? Found.Release()
                                                    : IniFormatProperty(nullptr, Property, Found.Get()));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  List.HandOver(Count, Items);
  return EFI_SUCCESS;
}

EFI_STATUS IniReadSpecifiedPropertyValue(const CHAR16 *Property, const CHAR16 *Value, UINT32 Flags,
                                         UINTN *Count, CHAR16 ***Items) {
  (void)Flags;
  if (Value == nullptr || Count == nullptr || Items == nullptr) {
    DebugLogPrint(u"Invalid parameter of IniReadSpecifiedPropertyValue\n");
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  *Items = nullptr;
  TextBuffer<INI_RESULT_TEXT_SIZE> Target;
  if (Property != nullptr) {
    Target.Format(u"%s=%s", Property, Value);
  } else {
    Target.Format(u"%s", Value);
  }

  IniItemList List;
  EFI_STATUS Status;
  IniSectionStart = 0;
  IniSectionEnd = 0;
  do {
    PoolPtr<CHAR16> Header;
    Status = IniSelectSection(nullptr, 0, Header.OutParam());
    if (EFI_ERROR(Status)) {
      DebugLogPrint(u"Failed to find section - %r\n", Status);
      return Status;
    }
    if (!Header) {
      continue;  // a boundary without a name: nothing to report for it
    }
    UINT64 HeaderAt = IniSectionStart;
    UINT64 Cursor = IniSectionEnd;
    CHAR16 *Name = Header.Get() + 1;
    Name[StrLen(Name) - 1] = 0;  // the header ends with ']'

    // Reading the section by name moves the cursor; it is put back afterwards. A later
    // header of a name already seen is not judged again: the first one of a name wins.
    Status = IniSelectSection(Name, 0, nullptr);
    if (EFI_ERROR(Status) || IniSectionStart == HeaderAt) {
      UINTN LineCount = 0;
      CHAR16 **Lines = nullptr;
      Status = IniReadSpecifiedSection(Name, IniSectionLineFlags, &LineCount, &Lines);
      if (EFI_ERROR(Status)) {
        DebugLogPrint(u"Failed to find content of section %s - %r\n", Name, Status);
        return Status;
      }
      BOOLEAN Holds = FALSE;
      for (UINTN Index = 0; Index < LineCount && !Holds; Index++) {
        Holds = StriCmp(Lines[Index], Target) == 0;
      }
      IniFreeItems(LineCount, Lines);
      if (Holds) {
        Status = List.Add(IniCopyString(Name));
        if (EFI_ERROR(Status)) {
          return Status;
        }
      }
    }
    IniSectionStart = HeaderAt;
    IniSectionEnd = Cursor;
  } while (IniSectionEnd < IniSize);

  List.HandOver(Count, Items);
  return EFI_SUCCESS;
}

EFI_STATUS IniRead(const CHAR16 *Path, UINT32 *Encoding, const CHAR16 *Section, const CHAR16 *Property,
                   const CHAR16 *Value, UINT32 Flags, UINTN *Count, CHAR16 ***Items) {
  if (Path == nullptr || Encoding == nullptr || Count == nullptr || Items == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  *Items = nullptr;
  EFI_STATUS Status = IniLoadFile(Path, Encoding);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  if (Section != nullptr && Value != nullptr) {
    DebugLogPrint(u"Unsupported read mode of INI lib\n");
    return EFI_UNSUPPORTED;
  }
  if (Value != nullptr) {
    Status = IniReadSpecifiedPropertyValue(Property, Value, Flags, Count, Items);
    if (EFI_ERROR(Status)) {
      DebugLogPrint(u"Failed to read content with property %s value %s - %r\n", Property, Value, Status);
    }
  } else if (Section != nullptr && Property != nullptr) {
    Status = IniReadSpecifiedSectionProperty(Section, Property, Flags, Count, Items);
    if (EFI_ERROR(Status)) {
      DebugLogPrint(u"Failed to read content with section %s property %s - %r\n", Section, Property, Status);
    }
  } else if (Section != nullptr) {
    Status = IniReadSpecifiedSection(Section, Flags, Count, Items);
    if (EFI_ERROR(Status)) {
      DebugLogPrint(u"Failed to read content with section %s - %r\n", Section, Status);
    }
  } else if (Property != nullptr) {
    Status = IniReadSpecifiedProperty(Property, Flags, Count, Items);
    if (EFI_ERROR(Status)) {
      DebugLogPrint(u"Failed to read content with property %s - %r\n", Property, Status);
    }
  } else {
    Status = IniReadEntireFile(Count, Items);
    if (EFI_ERROR(Status)) {
      DebugLogPrint(u"Failed to read entire file - %r\n", Status);
    }
  }
  return Status;
}
