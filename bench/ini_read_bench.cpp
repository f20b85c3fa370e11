// Benchmark of the INI reader's section mode on generated INI files, beside inih reading
// the same file and gathering the same section.
#include <ini.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_common.h"
#include "support/ini_reader.h"

namespace {

// An INI file of about Size bytes: one section per board, each with a comment and eight
// port lines. The wanted section is the last one. Returns the file and its name in *Last.
std::string IniFile(size_t Size, std::string *Last) {
  std::string File = "; generated port lists\r\n";
  char Text[128];
  for (unsigned Board = 1; File.size() < Size; Board++) {
    std::snprintf(Text, sizeof Text, "Board%06u", Board);
    *Last = Text;
    File += "[" + *Last + "]\r\n; ports of " + *Last + "\r\n";
    for (unsigned Port = 1; Port <= 8; Port++) {
      std::snprintf(Text, sizeof Text, "Port%u = 1001, 1002, 0:%u, 1:3:%u ;rear panel\r\n", Port, Port, Port);
      File += Text;
    }
  }
  return File;
}

struct InihSection {
  const char *Wanted;
  std::string Content;
};

int InihHandler(void *User, const char *Section, const char *Name, const char *Value) {
  InihSection *S = static_cast<InihSection *>(User);
  if (std::strcmp(Section, S->Wanted) == 0) {
    S->Content.append(Name).append("=").append(Value).append("\r\n");
  }
  return 1;
}

bench::Setup Make(bench::PoolKind Pool) {
  auto Machine = std::make_shared<bench::Machine>(Pool);
  bench::Machine *M = Machine.get();
  bench::Setup S;
  S.Keep = Machine;
  S.Contenders = {
      {"quelmar",
       [M](size_t Size) {
         std::string Last;
         M->Write("ports.ini", IniFile(Size, &Last));
         std::u16string Section(Last.begin(), Last.end());
         return bench::Work{[M, Section] {
                              UINT32 Encoding = INI_ENCODING_DETECT;
                              UINTN Count = 0;
                              CHAR16 **Items = nullptr;
                              // Flags as the port test reads its section: content only, quotes stripped.
                              EFI_STATUS Status =
                                  IniRead(u"\\EFI\\Tools\\ports.ini", &Encoding, Section.c_str(), nullptr,
                                          nullptr, INI_CONTENT_ONLY | INI_STRIP_QUOTES, &Count, &Items);
                              if (Status != EFI_SUCCESS || Count != 1) {
                                std::fprintf(stderr, "IniRead did not find the section\n");
                                std::exit(1);
                              }
                              IniFreeItems(Count, Items);
                              IniReleaseText();
                              M->CheckClean();
                            },
                            {}};
       },
       true, "ini_read"},
      {"inih",
       [M](size_t Size) {
         std::string Last;
         std::string Path = M->Write("peer.ini", IniFile(Size, &Last));
         return bench::Work{[Path, Last] {
                              InihSection S{Last.c_str(), {}};
                              if (ini_parse(Path.c_str(), InihHandler, &S) != 0 || S.Content.empty()) {
                                std::fprintf(stderr, "inih did not read the section\n");
                                std::exit(1);
                              }
                            },
                            {}};
       }},
  };
  return S;
}

}  // namespace

int main() {
  bench::RunTable({"INI section read: load the file and gather its last section",
                   {10u << 10, 100u << 10, 1u << 20, 10u << 20},
                   "B",
                   Make});
  return 0;
}
