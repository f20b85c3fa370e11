// Message file lookup: loads the XML message file, finds the language element and the
// message by number, and falls back on the "x_" alternate file.
#include "messages/message_file.h"

#include "messages/xml_document.h"
#include "messages/xml_parser.h"
#include "platform/lib/format.h"
#include "platform/lib/pool.h"
#include "support/file_io.h"
#include "support/wide_string.h"

namespace {

constexpr UINTN LANGUAGE_NAME_SIZE = 32;  // bytes: the language word, 15 characters kept

// Owns a loaded document and frees all of it when the lookup ends.
class LoadedDocument {
 public:
  LoadedDocument() : First(nullptr) {}
  ~LoadedDocument() { XmlFreeDocument(First); }
  LoadedDocument(const LoadedDocument &) = delete;
  LoadedDocument &operator=(const LoadedDocument &) = delete;

  XmlNode *First;
};

// A direct child of the language element that can hold a message: an element named
// "Message" in any case whose only child is a text node.
BOOLEAN IsMessageElement(const XmlNode *Node) {
  if (Node->Kind != XmlNodeElement || Node->Text == nullptr || StriCmp(Node->Text, u"Message") != 0) {
    return FALSE;
  }
  const XmlNode *Child = Node->FirstChild;
  return Child != nullptr && Child == Node->LastChild && Child->Kind == XmlNodeText && Child->Text != nullptr;
}

// A new pool copy of Text, terminator included.
EFI_STATUS CopyText(const CHAR16 *Text, CHAR16 **Copy) {
  const UINTN Size = (StrLen(Text) + 1) * sizeof(CHAR16);
  CHAR16 *Buffer = static_cast<CHAR16 *>(AllocatePool(Size));
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN I = 0; I < Size / sizeof(CHAR16); I++) {
    Buffer[I] = Text[I];
  }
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

  LoadedDocument Document;
  EFI_STATUS Status = XmlLoadFile(FilePath, &Document.First, TRUE);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  CHAR16 LanguageName[LANGUAGE_NAME_SIZE / sizeof(CHAR16)];
  AsciiStrToStr(Language, LanguageName, sizeof(LanguageName));

  XmlNode *LanguageElement =
      XmlFindNode(Document.First, 0, XmlAxisDocument, LanguageName, FALSE, nullptr, FALSE, nullptr, FALSE);
  if (LanguageElement == nullptr) {
    return EFI_NOT_FOUND;
  }

  for (XmlNode *Child = LanguageElement->FirstChild; Child != nullptr;
       Child = XmlNextNode(Child, XmlAxisSibling, nullptr)) {
    if (!IsMessageElement(Child)) {
      continue;
    }
    const CHAR16 *Id = XmlGetAttribute(Child, u"ID", TRUE);
    if (Id == nullptr) {
      continue;
    }
    // IDs convert with the 32-bit arithmetic of the number parser, as message numbers are.
    if (static_cast<UINT32>(StrToInteger(Id, nullptr, FALSE)) == Number) {
      return CopyText(Child->FirstChild->Text, Text);
    }
  }
  return EFI_NOT_FOUND;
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
