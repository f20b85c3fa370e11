// Message file lookup: loads the XML message file, finds the language element and the
// message by number, and falls back on the "x_" alternate file.
#include "messages/message_file.h"

#include "messages/xml_parser.h"
#include "platform/lib/format.h"
#include "platform/lib/pool.h"
#include "support/file_io.h"
#include "support/wide_string.h"

namespace {

constexpr UINTN LANGUAGE_NAME_SIZE = 32;  // bytes: the language word, 15 characters kept
constexpr CHAR16 kByteOrderMark = 0xFEFF;

BOOLEAN SameChars(const CHAR16 *A, UINTN Length, const CHAR16 *B) {
  for (UINTN i = 0; i < Length; i++) {
    if (A[i] != B[i] || B[i] == 0) {
      return FALSE;
    }
  }
  return B[Length] == 0;
}

// The value of the last attribute named exactly "ID" of the start tag at Tag (a later one of
// the same name replaces an earlier one, as in the document tree), or FALSE without one.
BOOLEAN FindIdAttribute(CHAR16 *Tag, CHAR16 **Value, UINTN *ValueLength) {
  CHAR16 *P = Tag + XmlSkipSpace(Tag) + 1;
  P += XmlNameLength(P);
  P += XmlSkipSpace(P);
  BOOLEAN Found = FALSE;
  while (*P != u'>' && *P != u'/') {
    CHAR16 *Name;
    UINTN NameLength;
    CHAR16 *Text;
    UINTN TextLength;
    UINTN Length = XmlParseAttribute(P, &Name, &NameLength, &Text, &TextLength);
    if (Length == 0) {
      break;  // cannot happen in a checked document
    }
    if (NameLength == 2 && Name[0] == u'I' && Name[1] == u'D') {
      *Value = Text;
      *ValueLength = TextLength;
      Found = TRUE;
    }
    P += Length;
    P += XmlSkipSpace(P);
  }
  return Found;
}

// A new pool copy of Length characters and a terminator.
EFI_STATUS CopyText(const CHAR16 *Text, UINTN Length, CHAR16 **Copy) {
  CHAR16 *Buffer = static_cast<CHAR16 *>(AllocatePool((Length + 1) * sizeof(CHAR16)));
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN I = 0; I < Length; I++) {
    Buffer[I] = Text[I];
  }
  Buffer[Length] = 0;
  *Copy = Buffer;
  return EFI_SUCCESS;
}

// Walks a checked document string token by token, in the order the tree would be built, and
// finds the first element named Language (at any depth), then among its direct children the
// first element named "Message" in any case whose only child is a text node and whose "ID"
// converts to Number. The tree itself is never made: the walk needs only the depth of the
// open elements and where the language element's children lie.
EFI_STATUS FindMessageInString(CHAR16 *Document, const CHAR16 *Language, UINT32 Number, CHAR16 **Text) {
  CHAR16 *P = Document;
  if (*P == kByteOrderMark) {
    P++;
  }
  UINTN Depth = 0;              // open elements
  UINTN LanguageDepth = 0;      // depth inside the language element; 0 until it is open
  CHAR16 *Candidate = nullptr;  // the start tag of a Message just opened, whose number matched
  BOOLEAN AfterOpen = FALSE;
  BOOLEAN AfterText = FALSE;
  CHAR16 *TextStart = nullptr;
  UINTN TextLength = 0;
  for (;;) {
    P += XmlSkipSpace(P);
    if (*P == 0) {
      return EFI_NOT_FOUND;
    }
    UINTN Length;
    if (!AfterText) {
      BOOLEAN Open = FALSE;
      Length = XmlParseDeclaration(P, nullptr);
      if (Length == 0) {
        Length = XmlParseComment(P, nullptr);
      }
      BOOLEAN Element = FALSE;
      if (Length == 0) {
        Length = XmlParseStartTag(P, nullptr, &Open);
        Element = Length != 0;
      }
      if (Length != 0) {
        Candidate = nullptr;  // a Message that gets another child first is no message
        if (Element) {
          CHAR16 *Tag = P + XmlSkipSpace(P);
          CHAR16 *Name = Tag + 1;
          UINTN NameLength = XmlNameLength(Name);
          if (LanguageDepth == 0) {
            if (SameChars(Name, NameLength, Language)) {
              if (!Open) {
                return EFI_NOT_FOUND;  // the language element has no children
              }
              LanguageDepth = Depth + 1;
            }
          } else if (Depth == LanguageDepth && Open && NameLength == 7 &&
                     StrniCmp(Name, u"Message", 7) == 0) {
            CHAR16 *Id;
            UINTN IdLength;
            if (FindIdAttribute(Tag, &Id, &IdLength)) {
              // IDs convert with the 32-bit arithmetic of the number parser, as message
              // numbers are; the value is terminated for a moment.
              CHAR16 After = Id[IdLength];
              Id[IdLength] = 0;
              BOOLEAN Matches = static_cast<UINT32>(StrToInteger(Id, nullptr, FALSE)) == Number;
              Id[IdLength] = After;
              if (Matches) {
                Candidate = Tag;
              }
            }
          }
          if (Open) {
            Depth++;
          }
        }
        AfterOpen = Open;
        P += Length;
        continue;
      }
    }
    if ((Length = XmlParseEndTag(P, nullptr, nullptr)) != 0) {
      if (Candidate != nullptr && AfterText) {
        return CopyText(TextStart, TextLength, Text);  // the Message's end tag after its text
      }
      Candidate = nullptr;
      if (LanguageDepth != 0 && Depth == LanguageDepth) {
        return EFI_NOT_FOUND;  // the language element ends
      }
      Depth--;
      AfterOpen = FALSE;
      AfterText = FALSE;
      P += Length;
      continue;
    }
    if (AfterOpen && (Length = XmlParseText(P, nullptr)) != 0) {
      // The text as the parser keeps it: no white space before or after.
      TextStart = P + XmlSkipSpace(P);
      CHAR16 *End = P + Length;
      while (End > TextStart &&
             (End[-1] == u' ' || End[-1] == u'\t' || End[-1] == u'\n' || End[-1] == u'\r')) {
        End--;
      }
      TextLength = (UINTN)(End - TextStart);
      AfterText = TRUE;
      AfterOpen = FALSE;
      P += Length;
      continue;
    }
    return EFI_NOT_FOUND;  // cannot happen in a checked document
  }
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

  // The document is read and checked as XmlLoadFile would load it in repair mode, and the
  // checked string is searched as the tree would be.
  CHAR16 *Loaded;
  EFI_STATUS Status = XmlLoadPreparedString(FilePath, TRUE, &Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPtr<CHAR16> Document(Loaded);

  CHAR16 LanguageName[LANGUAGE_NAME_SIZE / sizeof(CHAR16)];
  AsciiStrToStr(Language, LanguageName, sizeof(LanguageName));
  return FindMessageInString(Document.Get(), LanguageName, Number, Text);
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
