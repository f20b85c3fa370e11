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

// The wanted message's number per size, for the peak measurement.
unsigned WriteMessageFile(bench::Machine &M, const std::string &Name, size_t Size) {
  unsigned Last = 0;
  M.Write(Name, MessageFile(Size, &Last));
  return Last;
}

bench::Setup Make(bench::PoolKind Pool) {
  auto Machine = std::make_shared<bench::Machine>(Pool);
  bench::Machine *M = Machine.get();
  auto Peer = [M](const char *Name, bool (*Find)(const std::string &, unsigned)) {
    return bench::Contender{
        Name, [M, Name, Find](size_t Size) {
          unsigned Last = 0;
          std::string Path = M->Write(std::string("peer.") + Name + ".msg.xml", MessageFile(Size, &Last));
          return bench::Work{[Path, Last, Name, Find] { Check(Find(Path, Last), Name); }, {}};
        }};
  };
  bench::Setup S;
  S.Keep = Machine;
  S.Contenders = {
      {"quelmar",
       [M](size_t Size) {
         const unsigned Last = WriteMessageFile(*M, "quelmar.msg.xml", Size);
         return bench::Work{[M, Last] {
                              CHAR16 *Text = nullptr;
                              Check(MsgFileFindMessage("eng", Last, u"quelmar.msg.xml", &Text) == EFI_SUCCESS,
                                    "quelmar");
                              FreePool(Text);
                              M->CheckClean();
                            },
                            {}};
       },
       true, "message_lookup"},
      Peer("libxml2", FindWithLibxml2),
      Peer("expat", FindWithExpat),
      Peer("pugixml", FindWithPugixml),
  };
  return S;
}

// The most pool one lookup holds at once, beside the file's size.
void PrintPeakPool(const std::vector<size_t> &Sizes) {
  bench::Machine M;
  std::printf("\nMessage lookup: most pool held at once during one lookup\n");
  for (size_t Size : Sizes) {
    const unsigned Last = WriteMessageFile(M, "quelmar.msg.xml", Size);
    const size_t FileBytes = M.Disk->ReadHostFile("\\EFI\\Tools\\quelmar.msg.xml")->size();
    const size_t Before = M.Fw.Pool().LiveBytes;
    M.Fw.ResetPoolPeak();
    CHAR16 *Text = nullptr;
    Check(MsgFileFindMessage("eng", Last, u"quelmar.msg.xml", &Text) == EFI_SUCCESS, "quelmar");
    FreePool(Text);
    M.CheckClean();
    const size_t Peak = M.Fw.Pool().PeakBytes - Before;
    std::printf("  %-8s %10zu bytes of pool, %.2f times the file\n", bench::SizeName(Size).c_str(), Peak,
                static_cast<double>(Peak) / static_cast<double>(FileBytes));
    bench::PrintBench("message_lookup_peak_pool", Size, "file_size", static_cast<double>(Peak),
                      static_cast<double>(FileBytes), "bytes");
  }
}

}  // namespace

int main() {
  const std::vector<size_t> Sizes = {10u << 10, 100u << 10, 1u << 20, 10u << 20};
  bench::RunTable(
      {"Message lookup: read the file, parse it and find its last message by ID", Sizes, "B", Make});
  PrintPeakPool(Sizes);
  xmlCleanupParser();
  return 0;
}
