// Message file lookup: loads the XML message file, finds the language element and the
// message by number, and falls back on the "x_" alternate file.
#include "messages/message_file.h"

#include "messages/xml_parser.h"
#include "platform/lib/format.h"
#include "platform/lib/memory.h"
#include "platform/lib/pool.h"
#include "support/file_io.h"
#include "support/wide_string.h"

namespace {

constexpr UINTN LANGUAGE_NAME_SIZE = 32;  // bytes: the language word, 15 characters kept

BOOLEAN SameChars(const CHAR16 *A, UINTN Length, const CHAR16 *B) {
  for (UINTN i = 0; i < Length; i++) {
    if (A[i] != B[i] || B[i] == 0) {
      return FALSE;
    }
  }
  return B[Length] == 0;
}

// Is the name at Name, of Length characters, "Message" in any mix of ASCII case?
BOOLEAN IsMessageName(const CHAR16 *Name, UINTN Length) {
  static constexpr CHAR16 Lower[] = u"message";
  if (Length != 7) {
    return FALSE;
  }
  for (UINTN i = 0; i < 7; i++) {
    if (CharToLower(Name[i]) != Lower[i]) {
      return FALSE;
    }
  }
  return TRUE;
}

// The value of the last attribute named exactly "ID" of the start tag at Tag (a later one of
// the same name replaces an earlier one, as in the document tree), or FALSE without one.
BOOLEAN FindIdAttribute(CHAR16 *Tag, UINTN NameLength, CHAR16 **Value, UINTN *ValueLength) {
  CHAR16 *P = Tag + 1 + NameLength;
  P += XmlSkipSpace(P);
  BOOLEAN Found = FALSE;
  while (*P != u'>' && *P != u'/') {
    CHAR16 *Name;
    UINTN Length;
    CHAR16 *Text;
    UINTN TextLength;
    UINTN Recognised = XmlParseAttribute(P, &Name, &Length, &Text, &TextLength);
    if (Recognised == 0) {
      break;  // cannot happen in a checked start tag
    }
    if (Length == 2 && Name[0] == u'I' && Name[1] == u'D') {
      *Value = Text;
      *ValueLength = TextLength;
      Found = TRUE;
    }
    P += Recognised;
    P += XmlSkipSpace(P);
  }
  return Found;
}

// The message search, fed by the checking pass token by token, in the order the tree would
// be built: the first element named Language (at any depth), then among its direct children
// the first element named "Message" in any case whose only child is a text node and whose
// "ID" converts to Number. The tree itself is never made: the search needs only the depth of
// the open elements and where the language element's children lie. Where repair blanks out
// unclosed elements, whatever the search took from them is forgotten, so the answer is the
// one the repaired document gives.
class MessageSearch : public XmlCheckReader {
 public:
  MessageSearch(const CHAR16 *Language, UINT32 Number) : Language(Language), Number(Number) {}

  VOID Begin(const CHAR16 *Document) override { Base = Document; }

  VOID StartTag(CHAR16 *Tag, UINTN NameLength, BOOLEAN Open, UINTN Depth) override {
    Candidate = nullptr;  // a Message that gets another child first is no message
    CandidateText = nullptr;
    if (Decided) {
      return;
    }
    CHAR16 *Name = Tag + 1;
    if (LanguageTag == nullptr) {
      if (SameChars(Name, NameLength, Language)) {
        LanguageTag = Tag;
        LanguageDepth = Depth + 1;
        Decided = !Open;  // the language element has no children
      }
      return;
    }
    if (Depth == LanguageDepth && Open && IsMessageName(Name, NameLength)) {
      CHAR16 *Id;
      UINTN IdLength;
      if (FindIdAttribute(Tag, NameLength, &Id, &IdLength)) {
        // IDs convert with the 32-bit arithmetic of the number parser, as message numbers
        // are; the value is terminated for a moment.
        CHAR16 After = Id[IdLength];
        Id[IdLength] = 0;
        BOOLEAN Matches = static_cast<UINT32>(StrToInteger(Id, nullptr, FALSE)) == Number;
        Id[IdLength] = After;
        if (Matches) {
          Candidate = Tag;
        }
      }
    }
  }

  VOID OtherToken() override {
    Candidate = nullptr;
    CandidateText = nullptr;
  }

  VOID Text(const CHAR16 *Start, UINTN Length) override {
    if (Candidate != nullptr) {
      CandidateText = Start;
      CandidateLength = Length;
    }
  }

  VOID EndTag(UINTN Depth) override {
    const CHAR16 *Closed = Candidate != nullptr ? CandidateText : nullptr;
    Candidate = nullptr;
    CandidateText = nullptr;
    if (Decided) {
      return;
    }
    if (Closed != nullptr) {
      // The Message's end tag after its text.
      Found = TRUE;
      Decided = TRUE;
      FoundOffset = (UINTN)(Closed - Base);
      FoundLength = CandidateLength;
      return;
    }
    if (LanguageTag != nullptr && Depth == LanguageDepth) {
      Decided = TRUE;  // the language element ends without the message
    }
  }

  VOID Blanked(const CHAR16 *From) override {
    Candidate = nullptr;
    CandidateText = nullptr;
    if (LanguageTag != nullptr && LanguageTag >= From) {
      // The language element is gone, and with it all that was found in it; the search
      // starts again after the blanked stretch.
      LanguageTag = nullptr;
      LanguageDepth = 0;
      Decided = FALSE;
      Found = FALSE;
    }
  }

  // The message's text in the prepared string, which keeps the working copy's offsets.
  BOOLEAN Result(const CHAR16 *Prepared, const CHAR16 **Text, UINTN *Length) const {
    if (!Found) {
      return FALSE;
    }
    *Text = Prepared + FoundOffset;
    *Length = FoundLength;
    return TRUE;
  }

 private:
  const CHAR16 *Language;
  UINT32 Number;
  const CHAR16 *Base = nullptr;
  CHAR16 *LanguageTag = nullptr;  // the language element's start tag, once seen
  UINTN LanguageDepth = 0;        // the depth of its children
  BOOLEAN Decided = FALSE;        // the answer is known (Found or not) unless repair takes it
  CHAR16 *Candidate = nullptr;    // a matching Message just opened
  const CHAR16 *CandidateText = nullptr;
  UINTN CandidateLength = 0;
  BOOLEAN Found = FALSE;
  UINTN FoundOffset = 0;
  UINTN FoundLength = 0;
};

// A new pool copy of Length characters and a terminator.
EFI_STATUS CopyText(const CHAR16 *Text, UINTN Length, CHAR16 **Copy) {
  CHAR16 *Buffer = static_cast<CHAR16 *>(AllocatePool((Length + 1) * sizeof(CHAR16)));
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Buffer, Text, Length * sizeof(CHAR16));
  Buffer[Length] = 0;
  *Copy = Buffer;
  return EFI_SUCCESS;
}

}  // namespace

VOID MsgFileAlternatePath(const CHAR16 *Path, CHAR16 *Alternate, UINTN Size) {
  const UINTN Limit = Size / sizeof(CHAR16);
  if (Limit == 0) {
    return;
  }
  const CHAR16 *Name = StrRChr(Path, u'\\');
  Name = Name != nullptr ? Name + 1 : Path;
  UINTN Out = 0;
  auto Put = [&](CHAR16 C) {
    if (Out + 1 < Limit) {
      Alternate[Out++] = C;
    }
  };
  for (const CHAR16 *P = Path; P < Name; P++) {
    Put(*P);
  }
  Put(u'x');
  Put(u'_');
  for (const CHAR16 *P = Name; *P != 0; P++) {
    Put(*P);
  }
  Alternate[Out] = 0;
}

EFI_STATUS MsgFileFindMessage(const CHAR8 *Language, UINT32 Number, const CHAR16 *Path, CHAR16 **Text) {
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Text = nullptr;
  if (Language == nullptr || Path == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  TextBuffer<MESSAGE_FILE_PATH_SIZE> FilePath;
  FilePath.Format(u"%s", Path);
  FileIoResolvePath(FilePath);

  // The document is read and checked as XmlLoadFile would load it in repair mode, and
  // searched as the tree would be while it is checked.
  CHAR16 LanguageName[LANGUAGE_NAME_SIZE / sizeof(CHAR16)];
  AsciiStrToStr(Language, LanguageName, sizeof(LanguageName));
  MessageSearch Search(LanguageName, Number);
  CHAR16 *Loaded;
  EFI_STATUS Status = XmlLoadPreparedString(FilePath, TRUE, &Search, &Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPtr<CHAR16> Document(Loaded);
  const CHAR16 *Found;
  UINTN Length;
  if (!Search.Result(Document.Get(), &Found, &Length)) {
    return EFI_NOT_FOUND;
  }
  return CopyText(Found, Length, Text);
}

EFI_STATUS MsgFileGetMessage(const CHAR8 *Language, UINT32 Number, const CHAR16 *Path, CHAR16 **Text) {
  EFI_STATUS Status = MsgFileFindMessage(Language, Number, Path, Text);
  if (!EFI_ERROR(Status)) {
    return EFI_SUCCESS;
  }
  if (Path == nullptr) {
    return Status;
  }
  TextBuffer<MESSAGE_FILE_PATH_SIZE> Alternate;
  MsgFileAlternatePath(Path, Alternate, Alternate.Size());
  return MsgFileFindMessage(Language, Number, Alternate, Text);
}
