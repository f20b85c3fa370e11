// Benchmark of the message lookup (file read, parse, search, free) on generated message
// files, beside three XML libraries reading and searching the same bytes.
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <pugixml.hpp>
#include <string>

#include "bench/bench_common.h"
#include "messages/message_file.h"
#include "platform/lib/pool.h"

namespace {

// A message file of about Size bytes: a declaration, a comment, and messages numbered
// from 1 in an "eng" element. The wanted message is the last one, so every lookup walks
// the whole file. Returns the file and, in *Last, the last number.
std::string MessageFile(size_t Size, unsigned *Last) {
  std::string File =
      "<?xml version=\"1.0\" encoding=\"us-ascii\"?>\n<!-- generated messages -->\n<Messages>\n  <eng>\n";
  const std::string Close = "  </eng>\n</Messages>\n";
  unsigned Number = 0;
  char Line[256];
  while (File.size() + Close.size() < Size) {
    ++Number;
    std::snprintf(Line, sizeof Line,
                  "    <Message ID=\"%u\">Connect the USB device %u to the port under test, then press "
                  "Enter.</Message>\n",
                  Number, Number);
    File += Line;
  }
  *Last = Number;
  return File + Close;
}

void Check(bool Found, const char *Who) {
  if (!Found) {
    std::fprintf(stderr, "%s did not find the message\n", Who);
    std::exit(1);
  }
}

// ---- Peers: read the file, parse it, find the message by its ID in the first "eng" ----

// The first element called Name at or after N in document order.
xmlNodePtr FirstElementNamed(xmlNodePtr N, const char *Name) {
  for (; N != nullptr; N = N->next) {
    if (N->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char *>(N->name), Name) == 0)
      return N;
    if (xmlNodePtr Inner = FirstElementNamed(N->children, Name)) return Inner;
  }
  return nullptr;
}

bool FindWithLibxml2(const std::string &Path, unsigned Number) {
  std::string Bytes = bench::ReadHostFile(Path);
  xmlDocPtr Doc =
      xmlReadMemory(Bytes.data(), static_cast<int>(Bytes.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (Doc == nullptr) return false;
  xmlNodePtr Eng = FirstElementNamed(xmlDocGetRootElement(Doc), "eng");
  bool Found = false;
  const std::string Wanted = std::to_string(Number);
  for (xmlNodePtr M = Eng ? Eng->children : nullptr; M != nullptr && !Found; M = M->next) {
    if (M->type != XML_ELEMENT_NODE || xmlStrcasecmp(M->name, BAD_CAST "Message") != 0) continue;
    xmlChar *Id = xmlGetProp(M, BAD_CAST "ID");
    if (Id != nullptr && Wanted == reinterpret_cast<const char *>(Id)) {
      xmlChar *Text = xmlNodeGetContent(M);
      Found = Text != nullptr;
      xmlFree(Text);
    }
    xmlFree(Id);
  }
  xmlFreeDoc(Doc);
  return Found;
}

struct ExpatSearch {
  std::string Wanted;
  int Depth = 0;
  int EngDepth = -1;  // depth of the first "eng" while inside it
  bool EngSeen = false;
  bool InWanted = false;
  bool Found = false;
  std::string Text;
};

void XMLCALL ExpatStart(void *User, const XML_Char *Name, const XML_Char **Attributes) {
  ExpatSearch *S = static_cast<ExpatSearch *>(User);
  ++S->Depth;
  if (!S->EngSeen && std::strcmp(Name, "eng") == 0) {
    S->EngSeen = true;
    S->EngDepth = S->Depth;
    return;
  }
  if (S->EngDepth >= 0 && S->Depth == S->EngDepth + 1 && !S->Found && strcasecmp(Name, "Message") == 0) {
    for (const XML_Char **A = Attributes; *A != nullptr; A += 2) {
      if (std::strcmp(A[0], "ID") == 0 && S->Wanted == A[1]) S->InWanted = true;
    }
  }
}

void XMLCALL ExpatEnd(void *User, const XML_Char *) {
  ExpatSearch *S = static_cast<ExpatSearch *>(User);
  if (S->InWanted && S->Depth == S->EngDepth + 1) {
    S->InWanted = false;
    S->Found = true;
  }
  if (S->Depth == S->EngDepth) S->EngDepth = -1;
  --S->Depth;
}

void XMLCALL ExpatText(void *User, const XML_Char *Text, int Length) {
  ExpatSearch *S = static_cast<ExpatSearch *>(User);
  if (S->InWanted) S->Text.append(Text, static_cast<size_t>(Length));
}

bool FindWithExpat(const std::string &Path, unsigned Number) {
  std::string Bytes = bench::ReadHostFile(Path);
  ExpatSearch Search;
  Search.Wanted = std::to_string(Number);
  XML_Parser Parser = XML_ParserCreate(nullptr);
  XML_SetUserData(Parser, &Search);
  XML_SetElementHandler(Parser, ExpatStart, ExpatEnd);
  XML_SetCharacterDataHandler(Parser, ExpatText);
  bool Parsed = XML_Parse(Parser, Bytes.data(), static_cast<int>(Bytes.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(Parser);
  return Parsed && Search.Found;
}

bool FindWithPugixml(const std::string &Path, unsigned Number) {
  std::string Bytes = bench::ReadHostFile(Path);
  pugi::xml_document Doc;
  if (!Doc.load_buffer(Bytes.data(), Bytes.size())) return false;
  pugi::xml_node Eng = Doc.find_node([](pugi::xml_node N) { return std::strcmp(N.name(), "eng") == 0; });
  for (pugi::xml_node M = Eng.first_child(); M; M = M.next_sibling()) {
    if (M.type() == pugi::node_element && strcasecmp(M.name(), "Message") == 0 &&
        M.attribute("ID").as_uint() == Number) {
      return M.child_value()[0] != 0;
    }
  }
  return false;
}

}  // namespace

int main() {
  bench::Machine Machine;
  std::vector<bench::Contender> Contenders = {
      {"quelmar",
       [&](size_t Size) {
         unsigned Last = 0;
         Machine.Write("quelmar.msg.xml", MessageFile(Size, &Last));
         return std::function<void()>([&Machine, Last] {
           CHAR16 *Text = nullptr;
           Check(MsgFileFindMessage("eng", Last, u"quelmar.msg.xml", &Text) == EFI_SUCCESS, "quelmar");
           FreePool(Text);
           Machine.CheckClean();
         });
       }},
      {"libxml2",
       [&](size_t Size) {
         unsigned Last = 0;
         std::string Path = Machine.Write("peer.msg.xml", MessageFile(Size, &Last));
         return std::function<void()>([Path, Last] { Check(FindWithLibxml2(Path, Last), "libxml2"); });
       }},
      {"expat",
       [&](size_t Size) {
         unsigned Last = 0;
         std::string Path = Machine.Write("peer.msg.xml", MessageFile(Size, &Last));
         return std::function<void()>([Path, Last] { Check(FindWithExpat(Path, Last), "expat"); });
       }},
      {"pugixml",
       [&](size_t Size) {
         unsigned Last = 0;
         std::string Path = Machine.Write("peer.msg.xml", MessageFile(Size, &Last));
         return std::function<void()>([Path, Last] { Check(FindWithPugixml(Path, Last), "pugixml"); });
       }},
  };
  bench::RunTable(
      "Message lookup: read the file, parse it and find its last message by ID (time per call, median)",
      Contenders);
  xmlCleanupParser();
  return 0;
}
