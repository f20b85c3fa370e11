// The XML parser: decodes file bytes, checks and repairs the nesting, and builds the document.
#include "xml_parser.h"

#include "../platform/lib/pool.h"
#include "../support/file_io.h"
#include "../support/output.h"
#include "../support/wide_string.h"

namespace {

constexpr CHAR16 kByteOrderMark = 0xFEFF;

BOOLEAN IsXmlSpace(CHAR16 C) {
  return C == 0x20 || C == 0x09 || C == 0x0A || C == 0x0D;
}

// The ASCII characters of names: 1 may start a name, 2 may follow in one.
struct NameTable {
  UINT8 Kind[128];
};

constexpr NameTable MakeNameTable() {
  NameTable Table = {};
  for (UINTN C = 0; C < 128; C++) {
    const bool Letter = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || C == ':';
    const bool Other = (C >= '0' && C <= '9') || C == '-' || C == '.';
    Table.Kind[C] = Letter ? 3 : Other ? 2 : 0;
  }
  return Table;
}

constexpr NameTable kNameTable = MakeNameTable();

// The rest of the XML NameStartChar ranges lie above 0x7F.
BOOLEAN IsNameStartChar(CHAR16 C) {
  if (C < 0x80) {
    return (kNameTable.Kind[C] & 1) != 0;
  }
  return (C >= 0xC0 && C <= 0xD6) || (C >= 0xD8 && C <= 0xF6) || (C >= 0xF8 && C <= 0x2FF) ||
         (C >= 0x370 && C <= 0x37D) || (C >= 0x37F && C <= 0x1FFF) || (C >= 0x200C && C <= 0x200D) ||
         (C >= 0x2070 && C <= 0x218F) || (C >= 0x2C00 && C <= 0x2FEF) || (C >= 0x3001 && C <= 0xD7FF) ||
         (C >= 0xF900 && C <= 0xFDCF) || (C >= 0xFDF0 && C <= 0xFFFD);
}

BOOLEAN IsNameChar(CHAR16 C) {
  if (C < 0x80) {
    return (kNameTable.Kind[C] & 2) != 0;
  }
  return IsNameStartChar(C) || C == 0xB7 || (C >= 0x300 && C <= 0x36F) || (C >= 0x203F && C <= 0x2040);
}

BOOLEAN IsQuote(CHAR16 C) {
  return C == u'"' || C == u'\'';
}

// Optional white space, "=", optional white space and an opening quote; *Position is left after
// the quote.
BOOLEAN ReadEqualsAndQuote(CHAR16 **Position, CHAR16 *Quote) {
  CHAR16 *P = *Position;
  P += XmlSkipSpace(P);
  if (*P != u'=') {
    return FALSE;
  }
  P++;
  P += XmlSkipSpace(P);
  if (!IsQuote(*P)) {
    return FALSE;
  }
  *Quote = *P;
  *Position = P + 1;
  return TRUE;
}

// Characters up to the next Quote, or -1 when the string ends first.
INTN QuotedLength(const CHAR16 *Value, CHAR16 Quote) {
  for (INTN Length = 0;; Length++) {
    if (Value[Length] == Quote) {
      return Length;
    }
    if (Value[Length] == 0) {
      return -1;
    }
  }
}

// The characters of a version number at P: "1", "." and one or more decimal digits, all the
// digits that follow (the longest match of the pattern [1][.][0-9]+ that starts at P; digits
// and the dot have no other case), or 0 when P does not begin with one. The number is
// checked here directly rather than by the pattern matcher, which would compile the
// pattern into pool memory for every declaration and search the rest of the document
// whenever the value does not begin with a match.
UINTN VersionNumberLength(const CHAR16 *P) {
  if (P[0] != u'1' || P[1] != u'.') {
    return 0;
  }
  UINTN Length = 2;
  while (P[Length] >= u'0' && P[Length] <= u'9') {
    Length++;
  }
  return Length > 2 ? Length : 0;
}

// The first occurrence of Sub (two or three characters) from S, or null.
CHAR16 *FindMarker(CHAR16 *S, const CHAR16 *Sub) {
  for (; *S != 0; S++) {
    UINTN i = 0;
    while (Sub[i] != 0 && S[i] == Sub[i]) {
      i++;
    }
    if (Sub[i] == 0) {
      return S;
    }
  }
  return nullptr;
}

BOOLEAN NameEquals(const CHAR16 *Name, const CHAR16 *Other, UINTN OtherLength) {
  return Name != nullptr && StrLen(Name) == OtherLength && StrnCmp(Name, Other, OtherLength) == 0;
}

// Does the start tag at Tag (its "<") carry this name?
BOOLEAN TagHasName(const CHAR16 *Tag, const CHAR16 *Name, UINTN Length) {
  return XmlNameLength(Tag + 1) == Length && StrnCmp(Tag + 1, Name, Length) == 0;
}

VOID Blank(CHAR16 *From, const CHAR16 *To) {
  for (; From < To && *From != 0; From++) {
    *From = u' ';
  }
}

// The open-element stack of the checking pass: where each open start tag begins, innermost
// last. Entries live in a small array of its own and, for deeper documents, in a pool array
// that doubles as it fills.
class OpenStack {
 public:
  OpenStack() = default;
  ~OpenStack() {
    if (Entries != Inline) {
      FreePool(Entries);
    }
  }
  OpenStack(const OpenStack &) = delete;
  OpenStack &operator=(const OpenStack &) = delete;

  EFI_STATUS Push(CHAR16 *Tag) {
    if (Count == Capacity) {
      VOID *Memory;
      EFI_STATUS Status = AllocateZeroPoolStatus(Capacity * 2 * sizeof(CHAR16 *), &Memory);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      CHAR16 **Grown = static_cast<CHAR16 **>(Memory);
      for (UINTN i = 0; i < Count; i++) {
        Grown[i] = Entries[i];
      }
      if (Entries != Inline) {
        FreePool(Entries);
      }
      Entries = Grown;
      Capacity *= 2;
    }
    Entries[Count++] = Tag;
    return EFI_SUCCESS;
  }
  VOID Pop() { Count--; }
  BOOLEAN Empty() const { return Count == 0; }
  UINTN Size() const { return Count; }
  // The entry Depth places below the top (0: the innermost open element).
  CHAR16 *FromTop(UINTN Depth) const { return Entries[Count - 1 - Depth]; }

 private:
  static constexpr UINTN InlineEntries = 32;
  CHAR16 *Inline[InlineEntries] = {};
  CHAR16 **Entries = Inline;
  UINTN Count = 0;
  UINTN Capacity = InlineEntries;
};

// The nodes built so far; freed with their whole document unless handed over.
class PartialDocument {
 public:
  PartialDocument() = default;
  ~PartialDocument() { XmlFreeDocument(Current); }
  PartialDocument(const PartialDocument &) = delete;
  PartialDocument &operator=(const PartialDocument &) = delete;

  XmlNode *Release() {
    XmlNode *First = XmlDocumentFirst(Current);
    Current = nullptr;
    return First;
  }

  XmlNode *Current = nullptr;
};

// Decodes UTF-8 sequences into low 16-bit characters until a malformed or cut sequence, and
// terminates the text there.
VOID DecodeUtf8(const UINT8 *Bytes, UINTN Count, CHAR16 *Out) {
  UINTN i = 0;
  while (i < Count) {
    UINT8 Lead = Bytes[i];
    UINTN Length;
    UINT32 Value;
    if (Lead < 0x80) {
      Length = 1;
      Value = Lead;
    } else if (Lead < 0xC0) {
      break;
    } else if (Lead < 0xE0) {
      Length = 2;
      Value = Lead & 0x1F;
    } else if (Lead < 0xF0) {
      Length = 3;
      Value = Lead & 0x0F;
    } else if (Lead < 0xF8) {
      Length = 4;
      Value = Lead & 0x07;
    } else if (Lead < 0xFC) {
      Length = 5;
      Value = Lead & 0x03;
    } else if (Lead < 0xFE) {
      Length = 6;
      Value = Lead & 0x01;
    } else {
      break;
    }
    if (Length > Count - i) {
      break;
    }
    for (UINTN j = 1; j < Length; j++) {
      UINT8 Continuation = Bytes[i + j];
      if ((Continuation & 0xC0) != 0x80) {
        *Out = 0;
        return;
      }
      Value = (Value << 6) | (Continuation & 0x3F);
    }
    *Out++ = (CHAR16)(Value & 0xFFFF);
    i += Length;
  }
  *Out = 0;
}

// Eight bytes at any address, in one load that may alias the characters being written.
typedef UINT64 __attribute__((may_alias, aligned(1))) UNALIGNED_GROUP;

// Converts file bytes to a terminated wide string at Out, which has room for one character
// per byte and the terminator. The byte-order mark alone decides the encoding (FF FE:
// UTF-16LE, EF BB BF: UTF-8, else one character per byte up to a zero byte). Out may lie
// below Bytes in the same buffer with at least Count + 2 bytes between them: no character
// is written over a byte not yet read.
VOID DecodeDocBytes(UINTN Count, const UINT8 *Bytes, CHAR16 *Out) {
  if (Count >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE) {
    const UINT8 *In = Bytes + 2;
    const UINTN Chars = (Count - 2) / 2;
    for (UINTN i = 0; i < Chars; i++) {
      Out[i] = (CHAR16)(In[2 * i] | (In[2 * i + 1] << 8));
    }
    Out[Chars] = 0;
  } else if (Count >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF) {
    DecodeUtf8(Bytes + 3, Count - 3, Out);
  } else {
    // Eight bytes at a time while none of them is zero: each group is loaded before its
    // characters are stored, which keeps an in-place conversion safe.
    UINTN i = 0;
    for (; i + 8 <= Count; i += 8) {
      const UINT64 Group = *reinterpret_cast<const UNALIGNED_GROUP *>(Bytes + i);  // little-endian
      if (((Group - 0x0101010101010101ull) & ~Group & 0x8080808080808080ull) != 0) {
        break;  // a zero byte among them
      }
      for (UINTN k = 0; k < 8; k++) {
        Out[i + k] = (CHAR16)((Group >> (8 * k)) & 0xFF);
      }
    }
    for (; i < Count && Bytes[i] != 0; i++) {
      Out[i] = Bytes[i];
    }
    Out[i] = 0;
  }
}

}  // namespace

UINTN XmlSkipSpace(const CHAR16 *Position) {
  UINTN Count = 0;
  while (IsXmlSpace(Position[Count])) {
    Count++;
  }
  return Count;
}

UINTN XmlNameLength(const CHAR16 *Position) {
  if (!IsNameStartChar(Position[0])) {
    return 0;
  }
  UINTN Length = 1;
  while (IsNameChar(Position[Length])) {
    Length++;
  }
  return Length;
}

UINTN XmlParseDeclaration(CHAR16 *Position, XmlNode **Node) {
  if (Node != nullptr) {
    *Node = nullptr;
  }
  CHAR16 *P = Position + XmlSkipSpace(Position);
  if (P[0] != u'<' || P[1] != u'?' || StrniCmp(P, u"<?xml", 5) != 0) {
    return 0;
  }
  P += 5;
  P += XmlSkipSpace(P);
  if (StrniCmp(P, u"version", 7) != 0) {
    return 0;
  }
  P += 7;
  CHAR16 Quote;
  if (!ReadEqualsAndQuote(&P, &Quote)) {
    return 0;
  }
  const UINTN VersionLength = VersionNumberLength(P);
  if (VersionLength == 0 || P[VersionLength] != Quote) {
    return 0;
  }
  const CHAR16 *Version = P;
  P += VersionLength + 1;
  P += XmlSkipSpace(P);

  const CHAR16 *Encoding = nullptr;
  INTN EncodingLength = 0;
  if (StrniCmp(P, u"encoding", 8) == 0) {
    P += 8;
    if (!ReadEqualsAndQuote(&P, &Quote)) {
      return 0;
    }
    EncodingLength = QuotedLength(P, Quote);
    if (EncodingLength < 0) {
      return 0;
    }
    Encoding = P;
    P += EncodingLength + 1;
    P += XmlSkipSpace(P);
  }

  const CHAR16 *Standalone = u"";
  if (StrniCmp(P, u"standalone", 10) == 0) {
    P += 10;
    if (!ReadEqualsAndQuote(&P, &Quote)) {
      return 0;
    }
    if (StrnCmp(P, u"yes", 3) == 0 && P[3] == Quote) {
      Standalone = u"yes";
      P += 4;
    } else if (StrnCmp(P, u"no", 2) == 0 && P[2] == Quote) {
      Standalone = u"no";
      P += 3;
    } else {
      return 0;
    }
    P += XmlSkipSpace(P);
  }

  if (P[0] != u'?' || P[1] != u'>') {
    return 0;
  }
  P += 2;

  if (Node != nullptr) {
    XmlNode *Declaration;
    if (EFI_ERROR(XmlCreateNode(XmlNodeDeclaration, Version, VersionLength, &Declaration))) {
      return 0;
    }
    if (Encoding != nullptr &&
        EFI_ERROR(XmlCopyString(Encoding, (UINTN)EncodingLength, &Declaration->Encoding))) {
      XmlFreeNode(Declaration);
      return 0;
    }
    StrCpy(Declaration->Standalone, Standalone);
    *Node = Declaration;
  }
  return (UINTN)(P - Position);
}

UINTN XmlParseComment(CHAR16 *Position, XmlNode **Node) {
  if (Node != nullptr) {
    *Node = nullptr;
  }
  CHAR16 *P = Position + XmlSkipSpace(Position);
  if (P[0] != u'<' || P[1] != u'!' || StrnCmp(P, u"<!--", 4) != 0) {
    return 0;
  }
  CHAR16 *Body = P + 4;
  if (*Body == 0 || *Body == u'-') {
    return 0;
  }
  CHAR16 *End = FindMarker(Body, u"-->");
  // The body cannot be empty here, so End[-1] lies inside it.
  if (End == nullptr || End[-1] == u'-') {
    return 0;
  }
  if (Node != nullptr && EFI_ERROR(XmlCreateNode(XmlNodeComment, Body, (UINTN)(End - Body), Node))) {
    *Node = nullptr;
    return 0;
  }
  return (UINTN)(End + 3 - Position);
}

UINTN XmlParseAttribute(CHAR16 *Position, CHAR16 **Name, UINTN *NameLength, CHAR16 **Value,
                        UINTN *ValueLength) {
  CHAR16 *P = Position;
  UINTN Length = XmlNameLength(P);
  if (Length == 0) {
    return 0;
  }
  *Name = P;
  *NameLength = Length;
  P += Length;
  CHAR16 Quote;
  if (!ReadEqualsAndQuote(&P, &Quote)) {
    return 0;
  }
  INTN Quoted = QuotedLength(P, Quote);
  if (Quoted < 0) {
    return 0;
  }
  *Value = P;
  *ValueLength = (UINTN)Quoted;
  P += Quoted + 1;
  return (UINTN)(P - Position);
}

UINTN XmlParseStartTag(CHAR16 *Position, XmlNode **Node, BOOLEAN *Open) {
  if (Node != nullptr) {
    *Node = nullptr;
  }
  CHAR16 *P = Position + XmlSkipSpace(Position);
  if (*P != u'<') {
    return 0;
  }
  UINTN NameLength = XmlNameLength(P + 1);
  if (NameLength == 0) {
    return 0;
  }
  XmlNode *Element = nullptr;
  if (Node != nullptr && EFI_ERROR(XmlCreateNode(XmlNodeElement, P + 1, NameLength, &Element))) {
    return 0;
  }
  P += 1 + NameLength;
  P += XmlSkipSpace(P);
  BOOLEAN Ended = FALSE;
  BOOLEAN EndedOpen = FALSE;
  while (!Ended) {
    if (P[0] == u'>') {
      Ended = TRUE;
      EndedOpen = TRUE;
      P += 1;
    } else if (P[0] == u'/' && P[1] == u'>') {
      Ended = TRUE;
      P += 2;
    } else {
      CHAR16 *AttributeName;
      UINTN AttributeNameLength;
      CHAR16 *Value;
      UINTN ValueLength;
      UINTN Length = XmlParseAttribute(P, &AttributeName, &AttributeNameLength, &Value, &ValueLength);
      if (Length == 0) {
        XmlFreeNode(Element);
        return 0;
      }
      if (Element != nullptr) {
        // Terminate name and value in place for a moment to hand them over as strings.
        CHAR16 AfterName = AttributeName[AttributeNameLength];
        CHAR16 AfterValue = Value[ValueLength];
        AttributeName[AttributeNameLength] = 0;
        Value[ValueLength] = 0;
        EFI_STATUS Status =
            XmlSetAttribute(Element, AttributeName, u"%s", static_cast<const CHAR16 *>(Value));
        AttributeName[AttributeNameLength] = AfterName;
        Value[ValueLength] = AfterValue;
        if (EFI_ERROR(Status)) {
          XmlFreeNode(Element);
          return 0;
        }
      }
      P += Length;
      P += XmlSkipSpace(P);
    }
  }
  if (Open != nullptr) {
    *Open = EndedOpen;
  }
  if (Node != nullptr) {
    *Node = Element;
  }
  return (UINTN)(P - Position);
}

UINTN XmlParseEndTag(CHAR16 *Position, CHAR16 **Name, UINTN *NameLength) {
  CHAR16 *P = Position + XmlSkipSpace(Position);
  if (P[0] != u'<' || P[1] != u'/') {
    return 0;
  }
  UINTN Length = XmlNameLength(P + 2);
  if (Length == 0) {
    return 0;
  }
  CHAR16 *TagName = P + 2;
  P += 2 + Length;
  P += XmlSkipSpace(P);
  if (*P != u'>') {
    return 0;
  }
  if (Name != nullptr) {
    *Name = TagName;
  }
  if (NameLength != nullptr) {
    *NameLength = Length;
  }
  return (UINTN)(P + 1 - Position);
}

UINTN XmlParseText(CHAR16 *Position, XmlNode **Node) {
  if (Node != nullptr) {
    *Node = nullptr;
  }
  CHAR16 *Text = Position + XmlSkipSpace(Position);
  if (*Text == 0 || *Text == u'<') {
    return 0;
  }
  // The first "</" from the text on.
  CHAR16 *EndTag = Text;
  while (*EndTag != 0 && (EndTag[0] != u'<' || EndTag[1] != u'/')) {
    EndTag++;
  }
  if (*EndTag == 0) {
    return 0;
  }
  CHAR16 *End = EndTag;
  while (End > Text && IsXmlSpace(End[-1])) {
    End--;
  }
  if (Node != nullptr && EFI_ERROR(XmlCreateNode(XmlNodeText, Text, (UINTN)(End - Text), Node))) {
    *Node = nullptr;
    return 0;
  }
  return (UINTN)(EndTag - Position);
}

EFI_STATUS XmlAppendEndTag(const CHAR16 *String, const CHAR16 *StartTag, CHAR16 **Result) {
  if (String == nullptr || StartTag == nullptr || Result == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Result = nullptr;
  const CHAR16 *Tag = StartTag + XmlSkipSpace(StartTag);
  if (*Tag != u'<') {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Name = Tag + 1;
  UINTN NameLength = XmlNameLength(Name);
  if (NameLength == 0 || (Name[NameLength] != u' ' && Name[NameLength] != u'>')) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Length = StrLen(String);
  VOID *Memory;
  EFI_STATUS Status = AllocateZeroPoolStatus((Length + NameLength + 5) * sizeof(CHAR16), &Memory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The document followed by " </name>".
  CHAR16 *Out = static_cast<CHAR16 *>(Memory);
  StrCpy(Out, String);
  CHAR16 *Tail = Out + Length;
  *Tail++ = u' ';
  *Tail++ = u'<';
  *Tail++ = u'/';
  for (UINTN i = 0; i < NameLength; i++) {
    *Tail++ = Name[i];
  }
  *Tail++ = u'>';
  *Tail = 0;
  *Result = Out;
  return EFI_SUCCESS;
}

namespace {

// The checking pass over Working, a pool string it owns and changes in place (repair blanks
// out unclosed elements). On success *Prepared receives the string to build from: Working
// itself, or a new string with an end tag appended, Working then freed. On failure Working
// is freed.
EFI_STATUS CheckInPlace(CHAR16 *Working, BOOLEAN Repair, CHAR16 **Prepared) {
  PoolPtr<CHAR16> Owned(Working);
  CHAR16 *P = Working;
  if (*P == kByteOrderMark) {
    P++;
  }

  OpenStack Stack;
  BOOLEAN AfterOpen = FALSE;
  BOOLEAN AfterText = FALSE;
  EFI_STATUS Status;
  for (;;) {
    P += XmlSkipSpace(P);
    if (*P == 0) {
      break;
    }
    UINTN Length;
    if (!AfterText) {
      BOOLEAN Open = FALSE;
      if ((Length = XmlParseDeclaration(P, nullptr)) != 0 || (Length = XmlParseComment(P, nullptr)) != 0) {
        AfterOpen = FALSE;
        P += Length;
        continue;
      }
      if ((Length = XmlParseStartTag(P, nullptr, &Open)) != 0) {
        if (Open) {
          Status = Stack.Push(P);
          if (EFI_ERROR(Status)) {
            return Status;
          }
        }
        AfterOpen = Open;
        P += Length;
        continue;
      }
    }
    CHAR16 *Name;
    UINTN NameLength;
    if ((Length = XmlParseEndTag(P, &Name, &NameLength)) != 0) {
      // The named open element, counted from the innermost one.
      UINTN Named = 0;
      while (Named < Stack.Size() && !TagHasName(Stack.FromTop(Named), Name, NameLength)) {
        Named++;
      }
      if (Named == Stack.Size()) {
        return EFI_UNSUPPORTED;
      }
      if (Named != 0) {
        if (!Repair) {
          return EFI_UNSUPPORTED;
        }
        // Drop the unclosed elements with all their content up to this end tag, from the
        // start tag of the one directly inside the named element.
        Blank(Stack.FromTop(Named - 1), P);
        for (UINTN i = 0; i < Named; i++) {
          Stack.Pop();
        }
      }
      Stack.Pop();
      AfterOpen = FALSE;
      AfterText = FALSE;
      P += Length;
      continue;
    }
    if (AfterOpen && !Stack.Empty() && (Length = XmlParseText(P, nullptr)) != 0) {
      AfterText = TRUE;
      AfterOpen = FALSE;
      P += Length;
      continue;
    }
    return EFI_UNSUPPORTED;
  }

  if (!Stack.Empty()) {
    if (!Repair) {
      return EFI_UNSUPPORTED;
    }
    // P is at the terminator: the second-outermost open element and all after it go.
    if (Stack.Size() > 1) {
      Blank(Stack.FromTop(Stack.Size() - 2), P);
    }
    CHAR16 *Repaired;
    Status = XmlAppendEndTag(Working, Stack.FromTop(Stack.Size() - 1), &Repaired);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Owned.Reset(Repaired);
  }
  *Prepared = Owned.Release();
  return EFI_SUCCESS;
}

// Reads the file and converts it to a wide string in the same buffer, logging a failure as
// XmlLoadFile does.
EFI_STATUS ReadDocString(const CHAR16 *Path, CHAR16 **String) {
  VOID *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = FileIoReadFileToWiden(Path, &Data, &Size);
  if (EFI_ERROR(Status)) {
    DebugLogPrint(u"XmlLoadFile: FileIoReadFile failure - %r\n", Status);
    return Status;
  }
  CHAR16 *Out = static_cast<CHAR16 *>(Data);
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data) + Size + 2;
  DecodeDocBytes(Size, Bytes, Out);
  *String = Out;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS _XmlCheckString(const CHAR16 *String, BOOLEAN Repair, CHAR16 **Prepared) {
  if (Prepared != nullptr) {
    *Prepared = nullptr;
  }
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Copy;
  EFI_STATUS Status = XmlCopyString(String, StrLen(String), &Copy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Result;
  Status = CheckInPlace(Copy, Repair, &Result);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Prepared != nullptr) {
    *Prepared = Result;
  } else {
    FreePool(Result);
  }
  return EFI_SUCCESS;
}

EFI_STATUS XmlLoadPreparedString(const CHAR16 *Path, BOOLEAN Repair, CHAR16 **Prepared) {
  if (Path == nullptr || Prepared == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Converted;
  EFI_STATUS Status = ReadDocString(Path, &Converted);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Result;
  Status = CheckInPlace(Converted, Repair, &Result);
  if (!EFI_ERROR(Status)) {
    const CHAR16 *P = Result;
    if (*P == kByteOrderMark) {
      P++;
    }
    if (P[XmlSkipSpace(P)] == 0) {
      FreePool(Result);
      Status = EFI_UNSUPPORTED;  // an empty document
    }
  }
  if (EFI_ERROR(Status)) {
    DebugLogPrint(u"XmlLoadFile: _XmlLoadString failure - %r\n", Status);
    return Status;
  }
  *Prepared = Result;
  return EFI_SUCCESS;
}

namespace {

// The building pass over a prepared string (freed here on every path).
EFI_STATUS BuildDocument(CHAR16 *String, XmlNode **Document) {
  PoolPtr<CHAR16> Prepared(String);
  CHAR16 *P = Prepared.Get();
  if (*P == kByteOrderMark) {
    P++;
  }
  P += XmlSkipSpace(P);
  if (*P == 0) {
    return EFI_UNSUPPORTED;
  }

  PartialDocument Built;
  BOOLEAN AfterOpen = FALSE;
  BOOLEAN AfterText = FALSE;
  for (;;) {
    P += XmlSkipSpace(P);
    if (*P == 0) {
      break;
    }
    XmlNode *Node = nullptr;
    UINTN Length = 0;
    if (!AfterText) {
      BOOLEAN Open = FALSE;
      Length = XmlParseDeclaration(P, &Node);
      if (Length == 0) {
        Length = XmlParseComment(P, &Node);
      }
      if (Length == 0) {
        Length = XmlParseStartTag(P, &Node, &Open);
      }
      if (Length != 0) {
        if (AfterOpen) {
          XmlLinkNode(Node, Built.Current, nullptr, TRUE);
        } else {
          XmlLinkNode(Node, Built.Current != nullptr ? Built.Current->Parent : nullptr, Built.Current, FALSE);
        }
        Built.Current = Node;
        AfterOpen = Open;
        P += Length;
        continue;
      }
    }
    CHAR16 *Name;
    UINTN NameLength;
    if ((Length = XmlParseEndTag(P, &Name, &NameLength)) != 0) {
      XmlNode *Current = Built.Current;
      if (Current == nullptr) {
        return EFI_UNSUPPORTED;
      }
      if (AfterOpen) {
        if (!NameEquals(Current->Text, Name, NameLength)) {
          return EFI_UNSUPPORTED;
        }
      } else {
        if (Current->Parent == nullptr || !NameEquals(Current->Parent->Text, Name, NameLength)) {
          return EFI_UNSUPPORTED;
        }
        Built.Current = Current->Parent;
      }
      AfterOpen = FALSE;
      AfterText = FALSE;
      P += Length;
      continue;
    }
    if (AfterOpen && (Length = XmlParseText(P, &Node)) != 0) {
      XmlLinkNode(Node, Built.Current, nullptr, TRUE);
      Built.Current = Node;
      AfterText = TRUE;
      AfterOpen = FALSE;
      P += Length;
      continue;
    }
    return EFI_UNSUPPORTED;
  }

  XmlNode *Current = Built.Current;
  if (Current == nullptr || AfterOpen || Current->Parent != nullptr || Current->NextSibling != nullptr) {
    return EFI_UNSUPPORTED;
  }
  *Document = Built.Release();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS _XmlLoadString(const CHAR16 *String, XmlNode **Document, BOOLEAN Repair) {
  if (String == nullptr || Document == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Prepared;
  EFI_STATUS Status = _XmlCheckString(String, Repair, &Prepared);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BuildDocument(Prepared, Document);
}

EFI_STATUS FileData2XmlDocString(UINTN Count, const UINT8 *Bytes, CHAR16 **String) {
  if (String == nullptr || (Bytes == nullptr && Count != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  *String = nullptr;
  if (Count >= ((UINTN)-1) / sizeof(CHAR16) - 1) {
    return EFI_OUT_OF_RESOURCES;
  }
  // One character per byte and the terminator: every conversion fits.
  VOID *Memory;
  EFI_STATUS Status = AllocateZeroPoolStatus((Count + 1) * sizeof(CHAR16), &Memory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DecodeDocBytes(Count, Bytes, static_cast<CHAR16 *>(Memory));
  *String = static_cast<CHAR16 *>(Memory);
  return EFI_SUCCESS;
}

EFI_STATUS XmlLoadFile(const CHAR16 *Path, XmlNode **Document, BOOLEAN Repair) {
  if (Path == nullptr || Document == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Converted;
  EFI_STATUS Status = ReadDocString(Path, &Converted);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Prepared;
  Status = CheckInPlace(Converted, Repair, &Prepared);
  XmlNode *Loaded = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = BuildDocument(Prepared, &Loaded);
  }
  if (EFI_ERROR(Status)) {
    DebugLogPrint(u"XmlLoadFile: _XmlLoadString failure - %r\n", Status);
    return Status;
  }
  *Document = Loaded;
  return EFI_SUCCESS;
}
