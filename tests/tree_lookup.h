// The message lookup as the document tree gives it, for the checks that hold the module's
// own search (which runs inside the checking pass and builds no tree) against it: the unit
// tests of the message file and the message fuzz target.
#pragma once

#include <string>

#include "messages/xml_document.h"
#include "messages/xml_parser.h"
#include "support/wide_string.h"

struct MessageAnswer {
  EFI_STATUS Status;
  std::u16string Text;  // empty when none came back
};

// Loads the file in repair mode, finds the first element named Language in document order
// and walks its children for the first one named "Message" in any case whose only child is
// text and whose ID converts to Number.
inline MessageAnswer TreeLookup(const CHAR16 *Path, const CHAR16 *Language, UINT32 Number) {
  XmlNode *First = nullptr;
  EFI_STATUS Status = XmlLoadFile(Path, &First, TRUE);
  if (EFI_ERROR(Status)) return {Status, u""};
  MessageAnswer Answer{EFI_NOT_FOUND, u""};
  XmlNode *Element = XmlFindNode(First, 0, XmlAxisDocument, Language, FALSE, nullptr, FALSE, nullptr, FALSE);
  for (XmlNode *Child = Element ? Element->FirstChild : nullptr; Child != nullptr;
       Child = Child->NextSibling) {
    if (Child->Kind != XmlNodeElement || StriCmp(Child->Text, u"Message") != 0) continue;
    XmlNode *Only = Child->FirstChild;
    if (Only == nullptr || Only != Child->LastChild || Only->Kind != XmlNodeText) continue;
    const CHAR16 *Id = XmlGetAttribute(Child, u"ID", TRUE);
    if (Id != nullptr && static_cast<UINT32>(StrToInteger(Id, nullptr, FALSE)) == Number) {
      Answer = {EFI_SUCCESS, Only->Text};
      break;
    }
  }
  XmlFreeDocument(First);
  return Answer;
}
