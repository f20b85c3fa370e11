// ./quelmar check-messages: a message file loaded by the module's own XML loader and looked
// up by its own message lookup: the IDs found, duplicates, and the prompts the four tests
// use that the file lacks.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "include/option_table.h"
#include "messages/xml_document.h"
#include "messages/xml_parser.h"
#include "tools/module_session.h"

namespace {

using quelmar::ModuleSession;
using quelmar::Narrow;

using XmlLoadFileFn = EFI_STATUS(const CHAR16 *, XmlNode **, BOOLEAN);
using XmlFindNodeFn = XmlNode *(XmlNode *, INT32, INT32, const CHAR16 *, BOOLEAN, const CHAR16 *, BOOLEAN,
                                const CHAR16 *, BOOLEAN);
using XmlNextNodeFn = XmlNode *(XmlNode *, INT32, XmlNode *);
using XmlGetAttributeFn = CHAR16 *(XmlNode *, const CHAR16 *, BOOLEAN);
using XmlFreeDocumentFn = VOID(XmlNode *);
using FindMessageFn = EFI_STATUS(const CHAR8 *, UINT32, const CHAR16 *, CHAR16 **);
using StrToIntegerFn = INT64(const CHAR16 *, const CHAR16 **, BOOLEAN);
using XmlLoadPreparedStringFn = EFI_STATUS(const CHAR16 *, BOOLEAN, XmlCheckReader *, CHAR16 **);
using XmlParseFn = UINTN(CHAR16 *, XmlNode **);
using XmlParseStartTagFn = UINTN(CHAR16 *, XmlNode **, BOOLEAN *);
using XmlParseEndTagFn = UINTN(CHAR16 *, CHAR16 **, UINTN *);
using XmlSkipSpaceFn = UINTN(const CHAR16 *);
using XmlNameLengthFn = UINTN(const CHAR16 *);

constexpr int kExitClean = 0;    // every prompt the tests use is there
constexpr int kExitMissing = 1;  // the file is unreadable or lacks a prompt the tests use
constexpr int kExitUsage = 2;

const std::u16string kPath = u"\\EFI\\BOOT\\quelmar.msg.xml";
const std::u16string kBatchPath = u"\\EFI\\BOOT\\batch.msg.xml";  // some of the file's messages alone
constexpr size_t kBatchElements = 16;                             // elements of one such file

// The prompts the tests show by fixed numbers: the mouse test's 1000 to 1003, the device
// test's 1004 and 1005, the interactive port test's 1006 to 1008. The numbers of the
// -Prompt and -RetryPrompt options come from the module's own option table.
const std::pair<UINT32, const char *> kFixedPrompts[] = {
    {1000, "MouseDescriptorTest"}, {1001, "MouseDescriptorTest"}, {1002, "MouseDescriptorTest"},
    {1003, "MouseDescriptorTest"}, {1004, "USBDeviceTest"},       {1005, "USBDeviceTest"},
    {1006, "InteractivePortTest"}, {1007, "InteractivePortTest"}, {1008, "InteractivePortTest"}};

std::string Hex(unsigned long long Value) {
  std::ostringstream Out;
  Out << std::hex << std::uppercase << Value;
  return Out.str();
}

// The name of a status the loader gives, with its number.
std::string StatusText(EFI_STATUS Status) {
  struct Named {
    EFI_STATUS Status;
    const char *Name;
  };
  static const Named Names[] = {
      {EFI_UNSUPPORTED, "Unsupported"},           {EFI_NOT_FOUND, "Not Found"},
      {EFI_OUT_OF_RESOURCES, "Out of Resources"}, {EFI_INVALID_PARAMETER, "Invalid Parameter"},
      {EFI_BAD_BUFFER_SIZE, "Bad Buffer Size"},   {EFI_DEVICE_ERROR, "Device Error"}};
  for (const Named &N : Names)
    if (N.Status == Status) return std::string(N.Name) + ", 0x" + Hex(Status);
  return "0x" + Hex(Status);
}

// What is wrong with a file the module's XML reader refuses, from its bytes.
std::string WhyNotXml(const std::string &Bytes) {
  size_t At = 0;
  if (Bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) At = 3;
  const bool Wide = Bytes.compare(0, 2, "\xFF\xFE") == 0;
  if (Wide) At = 2;
  auto Unit = [&](size_t K) -> unsigned {
    return Wide ? static_cast<uint8_t>(Bytes[K]) | (static_cast<uint8_t>(Bytes[K + 1]) << 8)
                : static_cast<uint8_t>(Bytes[K]);
  };
  const size_t Step = Wide ? 2 : 1;
  while (At + Step <= Bytes.size() &&
         (Unit(At) == ' ' || Unit(At) == '\t' || Unit(At) == '\r' || Unit(At) == '\n'))
    At += Step;
  if (At + Step > Bytes.size()) return "the file is empty: it holds no element";
  if (!Wide && Bytes.compare(0, 2, "\xFE\xFF") == 0)
    return "the file is UTF-16 big-endian: save it as UTF-16 little-endian (FF FE) or UTF-8";
  if (Unit(At) != '<')
    return "the file is not XML: it does not begin with '<' (an XML declaration or an element)";
  if (!Wide && Bytes.find('\0') != std::string::npos)
    return "the file holds NUL bytes: without the FF FE mark of UTF-16 it is read as 8-bit text up to the "
           "first";
  return "the elements do not nest as XML requires (a tag left open or closed out of turn, text mixed with "
         "comments or elements in one element), or a tag or attribute is malformed";
}

// The module's token recognisers over a checked document string: where the source of
// each element directly under the first element named eng starts and ends (character
// offsets), in document order; nothing without such an element.
struct Walker {
  XmlParseFn *Declaration = nullptr, *Comment = nullptr, *Text = nullptr;
  XmlParseStartTagFn *StartTag = nullptr;
  XmlParseEndTagFn *EndTag = nullptr;
  XmlSkipSpaceFn *SkipSpace = nullptr;
  XmlNameLengthFn *NameLength = nullptr;

  bool Bound() const {
    return Declaration && Comment && Text && StartTag && EndTag && SkipSpace && NameLength;
  }

  std::optional<std::vector<std::pair<size_t, size_t>>> ChildElements(CHAR16 *Document) const {
    std::vector<std::pair<size_t, size_t>> Found;
    auto At = [&](const CHAR16 *P) { return static_cast<size_t>(P - Document); };
    CHAR16 *P = Document;
    if (*P == 0xFEFF) P++;
    size_t Depth = 0, LanguageDepth = 0;  // open elements; depth inside the language element
    CHAR16 *ChildStart = nullptr;
    for (;;) {
      P += SkipSpace(P);
      if (*P == 0) return LanguageDepth != 0 ? std::make_optional(Found) : std::nullopt;
      UINTN Length = Declaration(P, nullptr);
      if (Length == 0) Length = Comment(P, nullptr);
      if (Length != 0) {
        P += Length;
        continue;
      }
      BOOLEAN Open = FALSE;
      if ((Length = StartTag(P, nullptr, &Open)) != 0) {
        CHAR16 *Name = P + SkipSpace(P) + 1;
        const UINTN NameSize = NameLength(Name);
        if (LanguageDepth == 0) {
          if (std::u16string(Name, Name + NameSize) == u"eng") {
            if (!Open) return Found;  // the language element has no children
            LanguageDepth = Depth + 1;
          }
        } else if (Depth == LanguageDepth) {
          ChildStart = P + SkipSpace(P);
          if (!Open) {
            Found.emplace_back(At(ChildStart), At(P + Length));
            ChildStart = nullptr;
          }
        }
        if (Open) Depth++;
        P += Length;
        continue;
      }
      if ((Length = EndTag(P, nullptr, nullptr)) != 0) {
        if (LanguageDepth != 0 && Depth == LanguageDepth) return Found;  // the language element ends
        Depth--;
        P += Length;
        if (LanguageDepth != 0 && Depth == LanguageDepth && ChildStart != nullptr) {
          Found.emplace_back(At(ChildStart), At(P));
          ChildStart = nullptr;
        }
        continue;
      }
      if ((Length = Text(P, nullptr)) != 0) {
        P += Length;
        continue;
      }
      return LanguageDepth != 0 ? std::make_optional(Found) : std::nullopt;  // not in a checked document
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 || std::string(argv[1]).rfind("-", 0) == 0) {
    std::cerr << "usage: ./quelmar check-messages FILE\n";
    return argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help") ? kExitClean
                                                                                           : kExitUsage;
  }
  std::ifstream In(argv[1], std::ios::binary);
  if (!In) {
    std::cerr << "check-messages: cannot read " << argv[1] << "\n";
    return kExitUsage;
  }
  std::ostringstream Bytes;
  Bytes << In.rdbuf();

  ModuleSession S;
  if (!S.Ready()) {
    std::cerr << "check-messages: " << S.Problem() << "\n";
    return kExitUsage;
  }
  auto *Load = S.Function<XmlLoadFileFn>("_Z11XmlLoadFilePKDsPP7XmlNodeh");
  auto *Find = S.Function<XmlFindNodeFn>("_Z11XmlFindNodeP7XmlNodeiiPKDshS2_hS2_h");
  auto *Next = S.Function<XmlNextNodeFn>("_Z11XmlNextNodeP7XmlNodeiS0_");
  auto *Attribute = S.Function<XmlGetAttributeFn>("_Z15XmlGetAttributeP7XmlNodePKDsh");
  auto *FreeDocument = S.Function<XmlFreeDocumentFn>("_Z15XmlFreeDocumentP7XmlNode");
  auto *FindMessage = S.Function<FindMessageFn>("_Z18MsgFileFindMessagePKcjPKDsPPDs");
  auto *ToInteger = S.Function<StrToIntegerFn>("_Z12StrToIntegerPKDsPS0_h");
  const DIAG_TEST *Tests = S.Data<const DIAG_TEST>("TestTable");
  auto *Prepare = S.Function<XmlLoadPreparedStringFn>("_Z21XmlLoadPreparedStringPKDshP14XmlCheckReaderPPDs");
  Walker W;
  W.Declaration = S.Function<XmlParseFn>("_Z19XmlParseDeclarationPDsPP7XmlNode");
  W.Comment = S.Function<XmlParseFn>("_Z15XmlParseCommentPDsPP7XmlNode");
  W.Text = S.Function<XmlParseFn>("_Z12XmlParseTextPDsPP7XmlNode");
  W.StartTag = S.Function<XmlParseStartTagFn>("_Z16XmlParseStartTagPDsPP7XmlNodePh");
  W.EndTag = S.Function<XmlParseEndTagFn>("_Z14XmlParseEndTagPDsPS_Pm");
  W.SkipSpace = S.Function<XmlSkipSpaceFn>("_Z12XmlSkipSpacePKDs");
  W.NameLength = S.Function<XmlNameLengthFn>("_Z13XmlNameLengthPKDs");
  if (!Load || !Find || !Next || !Attribute || !FreeDocument || !FindMessage || !ToInteger || !Tests ||
      !Prepare || !W.Bound()) {
    std::cerr << "check-messages: the module lacks its XML loader or message lookup\n";
    return kExitUsage;
  }
  S.WriteFile(Narrow(kPath.c_str()), Bytes.str());

  // The file as the lookup loads it (in repair mode): read and checked; the lookup
  // walks this string and never builds the tree.
  CHAR16 *Prepared = nullptr;
  EFI_STATUS Status = Prepare(kPath.c_str(), TRUE, nullptr, &Prepared);
  S.TakeMessages();
  if (EFI_ERROR(Status)) {
    std::cout << "ERROR the module cannot read the file (status " << StatusText(Status)
              << "): " << WhyNotXml(Bytes.str()) << "\n";
    return kExitMissing;
  }
  int Code = kExitClean;
  const std::optional<std::vector<std::pair<size_t, size_t>>> Elements = W.ChildElements(Prepared);
  if (!Elements) {
    std::cout << "ERROR the file has no element named eng: the module finds no message in it\n";
    Code = kExitMissing;
  }

  // Every element under the language element that carries an ID, in document order; the
  // lookup answers a number with the first element that qualifies, and whether one does
  // is its own affair. The elements go to the loader and the lookup a batch at a time,
  // each batch a file of its own holding those elements alone under the language
  // element, so that every load and lookup reads a batch and the whole file costs its
  // length.
  std::map<UINT32, int> Count;
  std::vector<UINT32> Order;
  std::map<UINT32, std::string> Answers;
  for (size_t First = 0; Elements && First < Elements->size(); First += kBatchElements) {
    const size_t Last = std::min(Elements->size(), First + kBatchElements);
    std::u16string Batch = u"\uFEFF<eng>";
    for (size_t K = First; K < Last; K++)
      Batch.append(Prepared + (*Elements)[K].first, Prepared + (*Elements)[K].second);
    Batch += u"</eng>";
    std::string Utf16;
    for (char16_t C : Batch) {
      Utf16.push_back(static_cast<char>(C & 0xFF));
      Utf16.push_back(static_cast<char>(C >> 8));
    }
    S.WriteFile(Narrow(kBatchPath.c_str()), Utf16);
    XmlNode *Document = nullptr;
    if (EFI_ERROR(Load(kBatchPath.c_str(), &Document, TRUE))) continue;
    XmlNode *Language = Find(Document, 0, XmlAxisDocument, u"eng", FALSE, nullptr, FALSE, nullptr, FALSE);
    std::vector<UINT32> Asked;
    for (XmlNode *Child = Language != nullptr ? Language->FirstChild : nullptr; Child != nullptr;
         Child = Next(Child, XmlAxisSibling, nullptr)) {
      if (Child->Kind != XmlNodeElement) continue;
      const CHAR16 *Id = Attribute(Child, u"ID", TRUE);
      if (Id == nullptr) continue;
      UINT32 Number = static_cast<UINT32>(ToInteger(Id, nullptr, FALSE));
      if (Count[Number]++ == 0) Order.push_back(Number);
      if (Answers.count(Number) == 0) Asked.push_back(Number);
    }
    FreeDocument(Document);
    S.TakeMessages();
    for (UINT32 Number : Asked) {
      if (Answers.count(Number) != 0) continue;  // twice in this batch
      CHAR16 *Found = nullptr;
      if (!EFI_ERROR(FindMessage("eng", Number, kBatchPath.c_str(), &Found))) Answers[Number] = Narrow(Found);
      S.Free(Found);
      S.TakeMessages();
    }
  }
  S.Free(Prepared);
  for (UINT32 Number : Order) {
    auto Found = Answers.find(Number);
    if (Found != Answers.end()) {
      std::cout << "MESSAGE id=" << Number << " text=" << Found->second << "\n";
    } else {
      std::cout << "WARNING id=" << Number
                << " the module skips this element: not a Message holding one text alone\n";
    }
    if (Count[Number] > 1)
      std::cout << "DUPLICATE id=" << Number << " count=" << Count[Number] << " the first one is shown\n";
  }
  // A number no element answers is one the whole file does not answer.
  auto Lookup = [&](UINT32 Number, std::string *) { return Answers.count(Number) != 0; };

  // The prompts the four tests use.
  std::vector<std::pair<UINT32, std::string>> Used;
  for (const auto &P : kFixedPrompts) Used.push_back({P.first, P.second});
  for (const DIAG_TEST *T = Tests; T->Name != nullptr; T++)
    for (const DIAG_OPTION *O = T->Options; O != nullptr && O->Name != nullptr; O++) {
      std::string Name = Narrow(O->Name);
      if ((Name == "-Prompt" || Name == "-RetryPrompt") && O->Default != nullptr)
        Used.push_back({static_cast<UINT32>(ToInteger(O->Default, nullptr, FALSE)),
                        Narrow(T->Name) + " " + Name + " default"});
    }
  for (const auto &U : Used) {
    if (!Lookup(U.first, nullptr)) {
      std::cout << "MISSING id=" << U.first << " used by " << U.second << "\n";
      Code = kExitMissing;
    }
  }
  return Code;
}
