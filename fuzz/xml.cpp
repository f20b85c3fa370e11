// Fuzz target of the XML loader: any file, in each encoding, strict and repaired.
//
// Conversion of the file bytes, parsing in strict and repair mode, and the same file
// loaded from the image's volume.
//
// Input: a settings byte, then the file. Bits 0 and 1 of the settings give the file's
// form: 0 the bytes as they are (their own byte-order mark, if any, decides), 1 UTF-8
// with a mark, 2 UTF-16LE with a mark, each byte widened to one character, 3 UTF-16LE
// with a mark followed by the bytes as they are. Bit 2 selects repair mode for the load
// from the volume.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "messages/xml_document.h"
#include "messages/xml_parser.h"
#include "platform/lib/pool.h"

namespace {

std::string Narrow(const CHAR16 *Text) {
  fuzz::Require(Text != nullptr, "node without its text");
  std::string Out;
  for (; *Text != 0; Text++) {
    Out += *Text < 0x80 ? static_cast<char>(*Text) : '?';
  }
  return Out;
}

// The document as text, walked without recursion, checking every link on the way.
std::string Dump(const XmlNode *First) {
  std::string Out;
  const XmlNode *Node = First;
  fuzz::Require(Node->Parent == nullptr && Node->PreviousSibling == nullptr,
                "document does not start at the top");
  while (Node != nullptr) {
    switch (Node->Kind) {
      case XmlNodeDeclaration:
        Out += "<?" + Narrow(Node->Text) + "|" + (Node->Encoding ? Narrow(Node->Encoding) : "-") + "|" +
               std::string(Node->Standalone[3] == 0 ? Narrow(Node->Standalone) : "unterminated") + "?>";
        break;
      case XmlNodeComment:
        Out += "<!--" + Narrow(Node->Text) + "-->";
        break;
      case XmlNodeText:
        Out += "\"" + Narrow(Node->Text) + "\"";
        break;
      case XmlNodeElement:
        Out += "<" + Narrow(Node->Text);
        fuzz::Require((Node->AttributeCount == 0) == (Node->Attributes == nullptr),
                      "attribute count and array");
        for (UINT32 K = 0; K < Node->AttributeCount; K++) {
          Out += " " + Narrow(Node->Attributes[K].Name) + "=\"" + Narrow(Node->Attributes[K].Value) + "\"";
          fuzz::Require(
              XmlGetAttribute(const_cast<XmlNode *>(Node), Node->Attributes[K].Name, TRUE) != nullptr,
              "attribute not found by its own name");
        }
        Out += ">";
        break;
      default:
        fuzz::Finding("node of unknown kind");
    }
    fuzz::Require(Node->Kind == XmlNodeElement || Node->FirstChild == nullptr, "children under a leaf node");
    fuzz::Require((Node->FirstChild == nullptr) == (Node->LastChild == nullptr), "first and last child");
    if (Node->FirstChild != nullptr) {
      fuzz::Require(Node->FirstChild->Parent == Node && Node->FirstChild->PreviousSibling == nullptr,
                    "first child's links");
      Node = Node->FirstChild;
      continue;
    }
    // Close every element left on the way up to the next sibling.
    while (Node != nullptr) {
      if (Node->Kind == XmlNodeElement) {
        Out += "</>";
      }
      if (Node->NextSibling != nullptr) {
        fuzz::Require(Node->NextSibling->PreviousSibling == Node && Node->NextSibling->Parent == Node->Parent,
                      "sibling links");
        Node = Node->NextSibling;
        break;
      }
      fuzz::Require(Node->Parent == nullptr || Node->Parent->LastChild == Node, "last child link");
      Node = Node->Parent;
    }
  }
  return Out;
}

// The file as the settings shape it.
std::vector<uint8_t> FileBytes(uint8_t Form, const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> File;
  switch (Form) {
    case 1:
      File = {0xEF, 0xBB, 0xBF};
      File.insert(File.end(), Data, Data + Size);
      break;
    case 2:
      File = {0xFF, 0xFE};
      for (size_t K = 0; K < Size; K++) {
        File.push_back(Data[K]);
        File.push_back(0);
      }
      break;
    case 3:
      File = {0xFF, 0xFE};
      File.insert(File.end(), Data, Data + Size);
      break;
    default:
      File.assign(Data, Data + Size);
  }
  return File;
}

// Parses String in one mode; the document's dump, or empty on failure.
EFI_STATUS Parse(const CHAR16 *String, BOOLEAN Repair, std::string *Out) {
  XmlNode *Document = reinterpret_cast<XmlNode *>(&Document);  // must stay untouched on failure
  EFI_STATUS Status = _XmlLoadString(String, &Document, Repair);
  fuzz::Require(Status == EFI_SUCCESS || Status == EFI_UNSUPPORTED || Status == EFI_INVALID_PARAMETER,
                "_XmlLoadString status");
  if (EFI_ERROR(Status)) {
    fuzz::Require(Document == reinterpret_cast<XmlNode *>(&Document), "document written on failure");
    return Status;
  }
  fuzz::Require(Document != nullptr, "no document on success");
  *Out = Dump(Document);
  XmlNode *Message =
      XmlFindNode(Document, 0, XmlAxisDocument, u"Message", FALSE, u"ID", FALSE, nullptr, FALSE);
  fuzz::Require(Message == nullptr || Message->Kind == XmlNodeElement, "found a node that is not an element");
  XmlFreeDocument(Document);
  return Status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Machine M(fuzz::Machine::Volume);
  fuzz::Input In(Data, Size);
  uint8_t Settings = In.Byte();
  size_t Taken = 0;
  const uint8_t *Rest = In.Rest(&Taken);
  std::vector<uint8_t> File = FileBytes(Settings & 3, Rest, Taken);
  BOOLEAN Repair = (Settings & 4) != 0;

  fuzz::OnSmallStack([&] {
    // The bytes in a block of exactly their size.
    std::unique_ptr<uint8_t[]> Bytes(new uint8_t[File.size()]);
    std::copy(File.begin(), File.end(), Bytes.get());
    CHAR16 *String = nullptr;
    fuzz::Require(FileData2XmlDocString(File.size(), Bytes.get(), &String) == EFI_SUCCESS,
                  "FileData2XmlDocString failed");
    PoolPtr<CHAR16> Owned(String);
    size_t Length = 0;
    while (String[Length] != 0) {
      Length++;
    }
    fuzz::Require(Length <= File.size(), "more characters than file bytes");

    std::string Strict, Repaired;
    EFI_STATUS StrictStatus = Parse(String, FALSE, &Strict);
    EFI_STATUS RepairStatus = Parse(String, TRUE, &Repaired);
    // What loads in strict mode needs no repair, and repair must leave it as it is.
    if (StrictStatus == EFI_SUCCESS) {
      fuzz::Require(RepairStatus == EFI_SUCCESS && Repaired == Strict, "repair changed a sound document");
    }

    M.PutFile("\\EFI\\Tools\\quelmar.msg.xml", File.data(), File.size());
    XmlNode *Document = nullptr;
    EFI_STATUS Loaded = XmlLoadFile(u"\\EFI\\Tools\\quelmar.msg.xml", &Document, Repair);
    fuzz::Require(Loaded == (Repair ? RepairStatus : StrictStatus), "file load and in-memory parse disagree");
    if (Loaded == EFI_SUCCESS) {
      fuzz::Require(Dump(Document) == (Repair ? Repaired : Strict), "file load gave another document");
      XmlFreeDocument(Document);
    }
  });

  M.CheckClean();
  return 0;
}
