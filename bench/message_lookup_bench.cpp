// Benchmark of the message lookup (file read, parse, search, free) on generated message
// files, beside three XML libraries reading and searching the same bytes (libxml2 both as a
// tree and through its SAX interface).
#include <expat.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <memory>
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
//
// Each reads the file as a competent user of the library would. expat and pugixml take
// the size from fstat and one read(2) into the buffer they parse: expat's own buffer from
// XML_GetBuffer, pugixml's buffer parsed in place. libxml2 reads the file itself with its
// file parsers (as its own command-line tool does), which read it piece by piece as they
// parse; one read and its memory parsers took as many instructions or a few per cent more.

// The first element called Name at or after N in document order.
xmlNodePtr FirstElementNamed(xmlNodePtr N, const char *Name) {
  for (; N != nullptr; N = N->next) {
    if (N->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char *>(N->name), Name) == 0)
      return N;
    if (xmlNodePtr Inner = FirstElementNamed(N->children, Name)) return Inner;
  }
  return nullptr;
}

// libxml2 as a tree: xmlReadFile, then a walk of the tree.
bool FindWithLibxml2(const std::string &Path, unsigned Number) {
  xmlDocPtr Doc = xmlReadFile(Path.c_str(), nullptr, XML_PARSE_NONET);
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

// The event readers' search: the first "eng" at any depth, among its direct children the
// "Message" (any case) whose ID is the number, and that message's text.
struct EventSearch {
  std::string Wanted;
  int Depth = 0;
  int EngDepth = -1;  // depth of the first "eng" while inside it
  bool EngSeen = false;
  bool InWanted = false;
  bool Found = false;
  std::string Text;

  // An element opens; IdIs tells whether its ID attribute is the wanted number.
  template <typename IdTest>
  void Start(const char *Name, IdTest IdIs) {
    ++Depth;
    if (!EngSeen && std::strcmp(Name, "eng") == 0) {
      EngSeen = true;
      EngDepth = Depth;
      return;
    }
    if (EngDepth >= 0 && Depth == EngDepth + 1 && !Found && strcasecmp(Name, "Message") == 0 && IdIs()) {
      InWanted = true;
    }
  }
  void End() {
    if (InWanted && Depth == EngDepth + 1) {
      InWanted = false;
      Found = true;
    }
    if (Depth == EngDepth) EngDepth = -1;
    --Depth;
  }
  void Characters(const char *Chars, size_t Length) {
    if (InWanted) Text.append(Chars, Length);
  }
};

// The SAX2 callbacks of libxml2.
void SaxStart(void *User, const xmlChar *Name, const xmlChar *, const xmlChar *, int, const xmlChar **,
              int Attributes, int, const xmlChar **Values) {
  EventSearch *S = static_cast<EventSearch *>(User);
  S->Start(reinterpret_cast<const char *>(Name), [&] {
    // Five pointers per attribute: local name, prefix, URI, value and the value's end.
    for (int A = 0; A < Attributes; A++) {
      const xmlChar **At = Values + 5 * A;
      const size_t Length = static_cast<size_t>(At[4] - At[3]);
      if (std::strcmp(reinterpret_cast<const char *>(At[0]), "ID") == 0 && At[1] == nullptr &&
          S->Wanted.compare(0, std::string::npos, reinterpret_cast<const char *>(At[3]), Length) == 0) {
        return true;
      }
    }
    return false;
  });
}

void SaxEnd(void *User, const xmlChar *, const xmlChar *, const xmlChar *) {
  static_cast<EventSearch *>(User)->End();
}

void SaxText(void *User, const xmlChar *Text, int Length) {
  static_cast<EventSearch *>(User)->Characters(reinterpret_cast<const char *>(Text),
                                               static_cast<size_t>(Length));
}

// libxml2 through its SAX2 interface over the file (xmlSAXUserParseFile), building no tree.
bool FindWithLibxml2Sax(const std::string &Path, unsigned Number) {
  xmlSAXHandler Handler;
  std::memset(&Handler, 0, sizeof Handler);
  Handler.initialized = XML_SAX2_MAGIC;
  Handler.startElementNs = SaxStart;
  Handler.endElementNs = SaxEnd;
  Handler.characters = SaxText;
  EventSearch Search;
  Search.Wanted = std::to_string(Number);
  const bool Parsed = xmlSAXUserParseFile(&Handler, &Search, Path.c_str()) == 0;
  return Parsed && Search.Found;
}

void XMLCALL ExpatStart(void *User, const XML_Char *Name, const XML_Char **Attributes) {
  EventSearch *S = static_cast<EventSearch *>(User);
  S->Start(Name, [&] {
    for (const XML_Char **A = Attributes; *A != nullptr; A += 2) {
      if (std::strcmp(A[0], "ID") == 0 && S->Wanted == A[1]) return true;
    }
    return false;
  });
}

void XMLCALL ExpatEnd(void *User, const XML_Char *) {
  static_cast<EventSearch *>(User)->End();
}

void XMLCALL ExpatText(void *User, const XML_Char *Text, int Length) {
  static_cast<EventSearch *>(User)->Characters(Text, static_cast<size_t>(Length));
}

// expat: the file read straight into the parser's own buffer (XML_GetBuffer), parsed in
// one XML_ParseBuffer.
bool FindWithExpat(const std::string &Path, unsigned Number) {
  bench::HostFile File(Path);
  EventSearch Search;
  Search.Wanted = std::to_string(Number);
  XML_Parser Parser = XML_ParserCreate(nullptr);
  XML_SetUserData(Parser, &Search);
  XML_SetElementHandler(Parser, ExpatStart, ExpatEnd);
  XML_SetCharacterDataHandler(Parser, ExpatText);
  void *Buffer = XML_GetBuffer(Parser, static_cast<int>(File.Size()));
  bool Parsed = false;
  if (Buffer != nullptr) {
    File.ReadInto(Buffer);
    Parsed = XML_ParseBuffer(Parser, static_cast<int>(File.Size()), 1) == XML_STATUS_OK;
  }
  XML_ParserFree(Parser);
  return Parsed && Search.Found;
}

// pugixml: the file read into a buffer of our own and parsed in place (load_buffer_inplace),
// then a walk of the tree.
bool FindWithPugixml(const std::string &Path, unsigned Number) {
  bench::HostFile File(Path);
  std::unique_ptr<char[]> Bytes(new char[File.Size()]);
  File.ReadInto(Bytes.get());
  pugi::xml_document Doc;
  if (!Doc.load_buffer_inplace(Bytes.get(), File.Size())) return false;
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
      Peer("libxml2_sax", FindWithLibxml2Sax),
      Peer("expat", FindWithExpat),
      Peer("pugixml", FindWithPugixml),
  };
  return S;
}

// The lookup alone, on to sizes too large to run every peer at: its figure per call (time or
// instructions, taken as in the table) with the growth from the size before, and the most
// pool one lookup holds at once beside the file's size.
void PrintAlone(const std::vector<size_t> &Sizes) {
  bench::Machine M;
  std::printf(
      "\nMessage lookup alone: %s per call and its growth, and the most pool held at once during one "
      "lookup\n",
      bench::CountingInstructions() ? "instructions" : "time");
  double Before = -1;
  for (size_t Size : Sizes) {
    const unsigned Last = WriteMessageFile(M, "quelmar.msg.xml", Size);
    const size_t FileBytes = M.Disk->ReadHostFile("\\EFI\\Tools\\quelmar.msg.xml")->size();
    auto Lookup = [&M, Last] {
      CHAR16 *Text = nullptr;
      Check(MsgFileFindMessage("eng", Last, u"quelmar.msg.xml", &Text) == EFI_SUCCESS, "quelmar");
      FreePool(Text);
      M.CheckClean();
    };
    const size_t Live = M.Fw.Pool().LiveBytes;
    M.Fw.ResetPoolPeak();
    Lookup();
    const size_t Peak = M.Fw.Pool().PeakBytes - Live;
    const double Figure = bench::MeasureSideBySide({bench::Work{Lookup, {}}})[0].Median;
    char Growth[16] = "";
    if (Before > 0) std::snprintf(Growth, sizeof Growth, "x%.1f", Figure / Before);
    std::printf("  %-8s %-12s %6s   %10zu bytes of pool, %.2f times the file\n",
                bench::SizeName(Size).c_str(), bench::ValueText(Figure).c_str(), Growth, Peak,
                static_cast<double>(Peak) / static_cast<double>(FileBytes));
    if (Before > 0) {
      bench::PrintBench("message_lookup_growth", Size, "size_before", Figure, Before, bench::UnitName());
    }
    bench::PrintBench("message_lookup_peak_pool", Size, "file_size", static_cast<double>(Peak),
                      static_cast<double>(FileBytes), "bytes");
    Before = Figure;
  }
}

}  // namespace

int main() {
  const std::vector<size_t> Sizes = {10u << 10, 100u << 10, 1u << 20, 10u << 20};
  bench::RunTable(
      {"Message lookup: read the file, parse it and find its last message by ID", Sizes, "B", Make});
  PrintAlone({10u << 10, 100u << 10, 1u << 20, 10u << 20, 100u << 20});
  xmlCleanupParser();
  return 0;
}
