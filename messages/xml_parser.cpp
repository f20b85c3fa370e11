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

// The recognisers' own white space and name lengths, which the compiler may inline into them.
inline UINTN CountSpace(const CHAR16 *Position) {
  UINTN Count = 0;
  while (IsXmlSpace(Position[Count])) {
    Count++;
  }
  return Count;
}

inline UINTN CountNameChars(const CHAR16 *Position) {
  if (!IsNameStartChar(Position[0])) {
    return 0;
  }
  // ASCII characters straight from the table; the others through the full ranges.
  UINTN Length = 1;
  for (;;) {
    const CHAR16 C = Position[Length];
    if (C < 0x80 ? (kNameTable.Kind[C] & 2) == 0 : !IsNameChar(C)) {
      return Length;
    }
    Length++;
  }
}

// Optional white space, "=", optional white space and an opening quote; *Position is left after
// the quote.
BOOLEAN ReadEqualsAndQuote(CHAR16 **Position, CHAR16 *Quote) {
  CHAR16 *P = *Position;
  P += CountSpace(P);
  if (*P != u'=') {
    return FALSE;
  }
  P++;
  P += CountSpace(P);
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

BOOLEAN SameCharacters(const CHAR16 *A, const CHAR16 *B, UINTN Length) {
  for (UINTN i = 0; i < Length; i++) {
    if (A[i] != B[i]) {
      return FALSE;
    }
  }
  return TRUE;
}

// Four characters at any address, in one load that may alias the string's own type.
typedef UINT64 __attribute__((may_alias, aligned(1))) UNALIGNED_CHARS;

constexpr UINT64 kLaneOnes = 0x0001000100010001ull;
constexpr UINT64 kLaneTops = 0x8000800080008000ull;

// Non-zero when one of the four characters in Group (little-endian lanes) is the one repeated
// in every lane of Repeated.
inline UINT64 LanesHolding(UINT64 Group, UINT64 Repeated) {
  const UINT64 Lanes = Group ^ Repeated;
  return (Lanes - kLaneOnes) & ~Lanes & kLaneTops;
}

// The first "<" at or after S and before Limit, or Limit when there is none. Eight characters
// are looked at per step while eight remain; nothing at or past Limit is read.
CHAR16 *FindOpenBracket(CHAR16 *S, const CHAR16 *Limit) {
  constexpr UINT64 Brackets = kLaneOnes * u'<';
  while (Limit - S >= 8) {
    const UINT64 Low = *reinterpret_cast<const UNALIGNED_CHARS *>(S);
    const UINT64 High = *reinterpret_cast<const UNALIGNED_CHARS *>(S + 4);
    if ((LanesHolding(Low, Brackets) | LanesHolding(High, Brackets)) != 0) {
      break;
    }
    S += 8;
  }
  while (S < Limit && *S != u'<') {
    S++;
  }
  return S;
}

// The first "</" at or after S, or null when the string ends first. Limit, when known, is
// the string's terminator (its first zero character), and the scan goes by groups up to it.
CHAR16 *FindEndTagOpening(CHAR16 *S, const CHAR16 *Limit) {
  if (Limit == nullptr) {
    while (*S != 0 && (S[0] != u'<' || S[1] != u'/')) {
      S++;
    }
    return *S != 0 ? S : nullptr;
  }
  for (;;) {
    S = FindOpenBracket(S, Limit);
    if (S == Limit) {
      return nullptr;
    }
    if (S[1] == u'/') {
      return S;  // S[1] is at most the terminator
    }
    S++;
  }
}

VOID Blank(CHAR16 *From, const CHAR16 *To) {
  for (; From < To && *From != 0; From++) {
    *From = u' ';
  }
}

// An open element of the checking pass: where its start tag begins (its "<") and the length
// of its name.
struct OpenElement {
  CHAR16 *Tag;
  UINTN NameLength;
};

// The open-element stack of the checking pass, innermost last. Entries live in a small array
// of its own and, for deeper documents, in a pool array that doubles as it fills.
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

  EFI_STATUS Push(CHAR16 *Tag, UINTN NameLength) {
    if (Count == Capacity) {
      VOID *Memory;
      EFI_STATUS Status = AllocateZeroPoolStatus(Capacity * 2 * sizeof(OpenElement), &Memory);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      OpenElement *Grown = static_cast<OpenElement *>(Memory);
      for (UINTN i = 0; i < Count; i++) {
        Grown[i] = Entries[i];
      }
      if (Entries != Inline) {
        FreePool(Entries);
      }
      Entries = Grown;
      Capacity *= 2;
    }
    Entries[Count++] = {Tag, NameLength};
    return EFI_SUCCESS;
  }
  VOID Pop() { Count--; }
  BOOLEAN Empty() const { return Count == 0; }
  UINTN Size() const { return Count; }
  // The entry Depth places below the top (0: the innermost open element).
  const OpenElement &FromTop(UINTN Depth) const { return Entries[Count - 1 - Depth]; }

 private:
  static constexpr UINTN InlineEntries = 32;
  OpenElement Inline[InlineEntries] = {};
  OpenElement *Entries = Inline;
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

// Decodes UTF-8 sequences into low 16-bit characters until a malformed or cut sequence, or a
// character whose low 16 bits are zero (which would end the string anyway), and terminates the
// text there. Returns the characters decoded.
UINTN DecodeUtf8(const UINT8 *Bytes, UINTN Count, CHAR16 *Out) {
  CHAR16 *const First = Out;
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
        return (UINTN)(Out - First);
      }
      Value = (Value << 6) | (Continuation & 0x3F);
    }
    if ((Value & 0xFFFF) == 0) {
      break;
    }
    *Out++ = (CHAR16)(Value & 0xFFFF);
    i += Length;
  }
  *Out = 0;
  return (UINTN)(Out - First);
}

// True when one of the eight bytes of Group is zero.
inline BOOLEAN HasZeroByte(UINT64 Group) {
  return ((Group - 0x0101010101010101ull) & ~Group & 0x8080808080808080ull) != 0;
}

// Eight bytes at any address, in one load that may alias the characters being written.
typedef UINT64 __attribute__((may_alias, aligned(1))) UNALIGNED_GROUP;

// Converts file bytes to a terminated wide string at Out, which has room for one character
// per byte and the terminator, and returns its length. The byte-order mark alone decides the
// encoding (FF FE: UTF-16LE, EF BB BF: UTF-8, else one character per byte up to a zero
// byte); the string ends at its first zero character, so nothing after one is converted.
// Out may lie below Bytes in the same buffer with at least Count + 2 bytes between them: no
// character is written over a byte not yet read.
UINTN DecodeDocBytes(UINTN Count, const UINT8 *Bytes, CHAR16 *Out) {
  if (Count >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE) {
    const UINT8 *In = Bytes + 2;
    const UINTN Chars = (Count - 2) / 2;
    UINTN i = 0;
    for (; i < Chars; i++) {
      const CHAR16 C = (CHAR16)(In[2 * i] | (In[2 * i + 1] << 8));
      if (C == 0) {
        break;
      }
      Out[i] = C;
    }
    Out[i] = 0;
    return i;
  }
  if (Count >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF) {
    return DecodeUtf8(Bytes + 3, Count - 3, Out);
  }
  // Sixteen bytes at a time while none of them is zero. Each group is loaded whole before
  // its characters are stored, which keeps an in-place conversion safe; the widening of a
  // group is a plain loop of fixed length, which the host's compiler turns into vector code.
  UINTN i = 0;
  for (; i + 16 <= Count; i += 16) {
    const UINT64 Group[2] = {*reinterpret_cast<const UNALIGNED_GROUP *>(Bytes + i),
                             *reinterpret_cast<const UNALIGNED_GROUP *>(Bytes + i + 8)};
    if (HasZeroByte(Group[0]) || HasZeroByte(Group[1])) {
      break;
    }
    const UINT8 *Loaded = reinterpret_cast<const UINT8 *>(Group);
    for (UINTN k = 0; k < 16; k++) {
      Out[i + k] = Loaded[k];
    }
  }
  for (; i < Count && Bytes[i] != 0; i++) {
    Out[i] = Bytes[i];
  }
  Out[i] = 0;
  return i;
}

}  // namespace

UINTN XmlSkipSpace(const CHAR16 *Position) {
  return CountSpace(Position);
}

UINTN XmlNameLength(const CHAR16 *Position) {
  return CountNameChars(Position);
}

UINTN XmlParseDeclaration(CHAR16 *Position, XmlNode **Node) {
  if (Node != nullptr) {
    *Node = nullptr;
  }
  CHAR16 *P = Position + CountSpace(Position);
  if (P[0] != u'<' || P[1] != u'?' || StrniCmp(P, u"<?xml", 5) != 0) {
    return 0;
  }
  P += 5;
  P += CountSpace(P);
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
  P += CountSpace(P);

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
    P += CountSpace(P);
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
    P += CountSpace(P);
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
  CHAR16 *P = Position + CountSpace(Position);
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
  UINTN Length = CountNameChars(P);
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

namespace {

// XmlParseStartTag, giving the name's length too.
UINTN ScanStartTag(CHAR16 *Position, XmlNode **Node, BOOLEAN *Open, UINTN *TagNameLength) {
  if (Node != nullptr) {
    *Node = nullptr;
  }
  CHAR16 *P = Position + CountSpace(Position);
  if (*P != u'<') {
    return 0;
  }
  UINTN NameLength = CountNameChars(P + 1);
  if (NameLength == 0) {
    return 0;
  }
  *TagNameLength = NameLength;
  XmlNode *Element = nullptr;
  if (Node != nullptr && EFI_ERROR(XmlCreateNode(XmlNodeElement, P + 1, NameLength, &Element))) {
    return 0;
  }
  P += 1 + NameLength;
  P += CountSpace(P);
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
      P += CountSpace(P);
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

// XmlParseText, giving where the text starts and its length without the white space around
// it; Limit as for FindEndTagOpening.
UINTN ScanText(CHAR16 *Position, const CHAR16 *Limit, CHAR16 **Start, UINTN *Length) {
  CHAR16 *Text = Position + CountSpace(Position);
  if (*Text == 0 || *Text == u'<') {
    return 0;
  }
  CHAR16 *EndTag = FindEndTagOpening(Text, Limit);
  if (EndTag == nullptr) {
    return 0;
  }
  CHAR16 *End = EndTag;
  while (End > Text && IsXmlSpace(End[-1])) {
    End--;
  }
  *Start = Text;
  *Length = (UINTN)(End - Text);
  return (UINTN)(EndTag - Position);
}

// XmlParseText, with the string's terminator at Limit when it is known (null when not).
UINTN ParseText(CHAR16 *Position, const CHAR16 *Limit, XmlNode **Node) {
  if (Node != nullptr) {
    *Node = nullptr;
  }
  CHAR16 *Text;
  UINTN Length;
  const UINTN Recognised = ScanText(Position, Limit, &Text, &Length);
  if (Recognised == 0) {
    return 0;
  }
  if (Node != nullptr && EFI_ERROR(XmlCreateNode(XmlNodeText, Text, Length, Node))) {
    *Node = nullptr;
    return 0;
  }
  return Recognised;
}

}  // namespace

UINTN XmlParseStartTag(CHAR16 *Position, XmlNode **Node, BOOLEAN *Open) {
  UINTN NameLength;
  return ScanStartTag(Position, Node, Open, &NameLength);
}

UINTN XmlParseEndTag(CHAR16 *Position, CHAR16 **Name, UINTN *NameLength) {
  CHAR16 *P = Position + CountSpace(Position);
  if (P[0] != u'<' || P[1] != u'/') {
    return 0;
  }
  UINTN Length = CountNameChars(P + 2);
  if (Length == 0) {
    return 0;
  }
  CHAR16 *TagName = P + 2;
  P += 2 + Length;
  P += CountSpace(P);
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
  return ParseText(Position, nullptr, Node);
}

EFI_STATUS XmlAppendEndTag(const CHAR16 *String, const CHAR16 *StartTag, CHAR16 **Result) {
  if (String == nullptr || StartTag == nullptr || Result == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Result = nullptr;
  const CHAR16 *Tag = StartTag + CountSpace(StartTag);
  if (*Tag != u'<') {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Name = Tag + 1;
  UINTN NameLength = CountNameChars(Name);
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
// out unclosed elements), whose terminator (first zero character) is Working[Length]. Reader,
// when given, is told of every token. On success *Prepared receives the string to build
// from: Working itself, or a new string with an end tag appended, Working then freed. On
// failure Working is freed.
EFI_STATUS CheckInPlace(CHAR16 *Working, UINTN Length, BOOLEAN Repair, XmlCheckReader *Reader,
                        CHAR16 **Prepared) {
  PoolPtr<CHAR16> Owned(Working);
  const CHAR16 *const Limit = Working + Length;
  CHAR16 *P = Working;
  if (*P == kByteOrderMark) {
    P++;
  }
  if (Reader != nullptr) {
    Reader->Begin(Working);
  }

  OpenStack Stack;
  BOOLEAN AfterOpen = FALSE;
  BOOLEAN AfterText = FALSE;
  EFI_STATUS Status;
  for (;;) {
    P += CountSpace(P);
    if (*P == 0) {
      break;
    }
    // Every token but text begins with "<", and the character after it tells which token
    // it can be: "?" a declaration, "!" a comment, "/" an end tag, anything else a start tag.
    // Text follows only a start tag that ended with ">", and only an end tag follows text.
    UINTN Recognised;
    if (P[0] == u'<' && P[1] != u'/') {
      if (AfterText) {
        return EFI_UNSUPPORTED;
      }
      if (P[1] == u'?' || P[1] == u'!') {
        Recognised = P[1] == u'?' ? XmlParseDeclaration(P, nullptr) : XmlParseComment(P, nullptr);
        if (Recognised == 0) {
          return EFI_UNSUPPORTED;
        }
        if (Reader != nullptr) {
          Reader->OtherToken();
        }
        AfterOpen = FALSE;
        P += Recognised;
        continue;
      }
      BOOLEAN Open = FALSE;
      UINTN NameLength = 0;
      if ((Recognised = ScanStartTag(P, nullptr, &Open, &NameLength)) == 0) {
        return EFI_UNSUPPORTED;
      }
      if (Reader != nullptr) {
        Reader->StartTag(P, NameLength, Open, Stack.Size());
      }
      if (Open) {
        Status = Stack.Push(P, NameLength);
        if (EFI_ERROR(Status)) {
          return Status;
        }
      }
      AfterOpen = Open;
      P += Recognised;
      continue;
    }
    if (P[0] == u'<') {
      CHAR16 *Name;
      UINTN NameLength;
      if ((Recognised = XmlParseEndTag(P, &Name, &NameLength)) == 0) {
        return EFI_UNSUPPORTED;
      }
      // The named open element, counted from the innermost one.
      UINTN Named = 0;
      while (Named < Stack.Size() && (Stack.FromTop(Named).NameLength != NameLength ||
                                      !SameCharacters(Stack.FromTop(Named).Tag + 1, Name, NameLength))) {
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
        CHAR16 *From = Stack.FromTop(Named - 1).Tag;
        Blank(From, P);
        if (Reader != nullptr) {
          Reader->Blanked(From);
        }
        for (UINTN i = 0; i < Named; i++) {
          Stack.Pop();
        }
      }
      if (Reader != nullptr) {
        Reader->EndTag(Stack.Size());
      }
      Stack.Pop();
      AfterOpen = FALSE;
      AfterText = FALSE;
      P += Recognised;
      continue;
    }
    CHAR16 *Text;
    UINTN TextLength;
    if (AfterOpen && !Stack.Empty() && (Recognised = ScanText(P, Limit, &Text, &TextLength)) != 0) {
      if (Reader != nullptr) {
        Reader->Text(Text, TextLength);
      }
      AfterText = TRUE;
      AfterOpen = FALSE;
      P += Recognised;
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
      CHAR16 *From = Stack.FromTop(Stack.Size() - 2).Tag;
      Blank(From, P);
      if (Reader != nullptr) {
        Reader->Blanked(From);
      }
    }
    CHAR16 *Repaired;
    Status = XmlAppendEndTag(Working, Stack.FromTop(Stack.Size() - 1).Tag, &Repaired);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Owned.Reset(Repaired);
  }
  *Prepared = Owned.Release();
  return EFI_SUCCESS;
}

// Reads the file and converts it to a wide string in the same buffer, logging a failure as
// XmlLoadFile does; *Length is the string's length.
EFI_STATUS ReadDocString(const CHAR16 *Path, CHAR16 **String, UINTN *Length) {
  VOID *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = FileIoReadFileToWiden(Path, &Data, &Size);
  if (EFI_ERROR(Status)) {
    DebugLogPrint(u"XmlLoadFile: FileIoReadFile failure - %r\n", Status);
    return Status;
  }
  CHAR16 *Out = static_cast<CHAR16 *>(Data);
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data) + Size + 2;
  *Length = DecodeDocBytes(Size, Bytes, Out);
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
  const UINTN Length = StrLen(String);
  CHAR16 *Copy;
  EFI_STATUS Status = XmlCopyString(String, Length, &Copy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Result;
  Status = CheckInPlace(Copy, Length, Repair, nullptr, &Result);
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

EFI_STATUS XmlLoadPreparedString(const CHAR16 *Path, BOOLEAN Repair, XmlCheckReader *Reader,
                                 CHAR16 **Prepared) {
  if (Path == nullptr || Prepared == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Converted;
  UINTN Length;
  EFI_STATUS Status = ReadDocString(Path, &Converted, &Length);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Result;
  Status = CheckInPlace(Converted, Length, Repair, Reader, &Result);
  if (!EFI_ERROR(Status)) {
    const CHAR16 *P = Result;
    if (*P == kByteOrderMark) {
      P++;
    }
    if (P[CountSpace(P)] == 0) {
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
  const CHAR16 *const Limit = String + StrLen(String);
  CHAR16 *P = Prepared.Get();
  if (*P == kByteOrderMark) {
    P++;
  }
  P += CountSpace(P);
  if (*P == 0) {
    return EFI_UNSUPPORTED;
  }

  PartialDocument Built;
  BOOLEAN AfterOpen = FALSE;
  BOOLEAN AfterText = FALSE;
  for (;;) {
    P += CountSpace(P);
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
    if (AfterOpen && (Length = ParseText(P, Limit, &Node)) != 0) {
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
  UINTN Length;
  EFI_STATUS Status = ReadDocString(Path, &Converted, &Length);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Prepared;
  Status = CheckInPlace(Converted, Length, Repair, nullptr, &Prepared);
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
