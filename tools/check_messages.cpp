// ./quelmar check-messages: a message file loaded by the module's own XML loader and looked
// up by its own message lookup: the IDs found, duplicates, and the prompts the four tests
// use that the file lacks.
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "include/option_table.h"
#include "messages/xml_document.h"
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

constexpr int kExitClean = 0;    // every prompt the tests use is there
constexpr int kExitMissing = 1;  // the file is unreadable or lacks a prompt the tests use
constexpr int kExitUsage = 2;

const std::u16string kPath = u"\\EFI\\BOOT\\quelmar.msg.xml";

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
  if (!Load || !Find || !Next || !Attribute || !FreeDocument || !FindMessage || !ToInteger || !Tests) {
    std::cerr << "check-messages: the module lacks its XML loader or message lookup\n";
    return kExitUsage;
  }
  S.WriteFile(Narrow(kPath.c_str()), Bytes.str());

  // The file as the lookup loads it (in repair mode).
  XmlNode *Document = nullptr;
  EFI_STATUS Status = Load(kPath.c_str(), &Document, TRUE);
  if (EFI_ERROR(Status)) {
    std::cout << "ERROR the module cannot read the file (status 0x" << Hex(Status) << ")\n";
    return kExitMissing;
  }
  int Code = kExitClean;
  // Every element under the language element that carries an ID, in document order;
  // the lookup decides which of them it answers with.
  std::map<UINT32, int> Count;
  std::vector<UINT32> Order;
  XmlNode *Language = Find(Document, 0, XmlAxisDocument, u"eng", FALSE, nullptr, FALSE, nullptr, FALSE);
  if (Language == nullptr) {
    std::cout << "ERROR the file has no element named eng: the module finds no message in it\n";
    Code = kExitMissing;
  } else {
    for (XmlNode *Child = Language->FirstChild; Child != nullptr;
         Child = Next(Child, XmlAxisSibling, nullptr)) {
      if (Child->Kind != XmlNodeElement) continue;
      const CHAR16 *Id = Attribute(Child, u"ID", TRUE);
      if (Id == nullptr) continue;
      UINT32 Number = static_cast<UINT32>(ToInteger(Id, nullptr, FALSE));
      if (Count[Number]++ == 0) Order.push_back(Number);
    }
  }
  FreeDocument(Document);
  S.TakeMessages();

  auto Lookup = [&](UINT32 Number, std::string *Text) {
    CHAR16 *Found = nullptr;
    EFI_STATUS Result = FindMessage("eng", Number, kPath.c_str(), &Found);
    if (Text != nullptr) *Text = Narrow(Found);
    S.Free(Found);
    S.TakeMessages();
    return !EFI_ERROR(Result);
  };
  for (UINT32 Number : Order) {
    std::string Text;
    if (Lookup(Number, &Text)) {
      std::cout << "MESSAGE id=" << Number << " text=" << Text << "\n";
    } else {
      std::cout << "WARNING id=" << Number
                << " the module skips this element: not a Message holding one text alone\n";
    }
    if (Count[Number] > 1)
      std::cout << "DUPLICATE id=" << Number << " count=" << Count[Number] << " the first one is shown\n";
  }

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
