// Benchmark of the pattern matcher searching texts for the XML version pattern, beside
// POSIX regcomp and regexec doing the same search.
#include <regex.h>

#include <cstdio>
#include <string>

#include "bench/bench_common.h"
#include "messages/pattern.h"

namespace {

// A text of Size characters full of near misses ("1." without a digit, other versions),
// with the only match, 1.10, at its very end.
std::string VersionText(size_t Size) {
  // Each near miss opens a match and then fails it: 1.x has no digit after the dot, 2.0 starts
  // with the wrong digit, and v1 has no dot.
  const std::string Filler = "xml ver=1.x 2.0 v1 ";
  const std::string End = "version=\"1.10\"";
  std::string Text;
  while (Text.size() + Filler.size() + End.size() <= Size) Text += Filler;
  // Spaces make up the exact size. For 1024, 53 fillers of 19 characters give 1007, 3 spaces
  // follow, and the 14 characters of End complete it. Size must be at least End.size(), or this
  // unsigned subtraction wraps.
  Text.append(Size - End.size() - Text.size(), ' ');
  return Text + End;
}

bench::Setup Make(bench::PoolKind Pool) {
  auto Machine = std::make_shared<bench::Machine>(Pool);  // the matcher allocates from the pool
  bench::Machine *M = Machine.get();
  bench::Setup S;
  // The lambda below captures only the raw pointer M, so the setup has to keep the machine alive
  // for as long as its contenders can run.
  S.Keep = Machine;
  S.Contenders = {
      {"quelmar",
       [M](size_t Size) {
         std::string Narrow = VersionText(Size);
         // Widening one char to one CHAR16 is enough because the text is plain ASCII.
         std::u16string Text(Narrow.begin(), Narrow.end());
         return bench::Work{[M, Text] {
                              const CHAR16 *Match = nullptr;
                              UINTN Length = 0;
                              // The match must be all of 1.10, four characters; stopping at the
                              // first digit after the dot would give 1.1 and a length of 3.
                              if (PatternSearch(Text.c_str(), u"[1][.][0-9]+", FALSE, TRUE, &Match,
                                                &Length) != EFI_SUCCESS ||
                                  Match == nullptr || Length != 4) {
                                std::fprintf(stderr, "PatternSearch did not find the version\n");
                                std::exit(1);
                              }
                              M->CheckClean();
                            },
                            {}};
       },
       true, "pattern_search"},
      {"regexec",
       [](size_t Size) {
         std::string Text = VersionText(Size);
         return bench::Work{[Text] {
                              regex_t Compiled;
                              regmatch_t Match[1];
                              // Compiled on every run, since PatternSearch also starts from the
                              // pattern's text. Without REG_EXTENDED the + would be a literal
                              // character.
                              if (regcomp(&Compiled, "[1][.][0-9]+", REG_EXTENDED | REG_ICASE) != 0)
                                std::exit(1);
                              const int Result = regexec(&Compiled, Text.c_str(), 1, Match, 0);
                              // Match holds offsets into Text, so it stays valid after the
                              // compiled pattern is freed.
                              regfree(&Compiled);
                              if (Result != 0 || Match[0].rm_eo - Match[0].rm_so != 4) {
                                std::fprintf(stderr, "regexec did not find the version\n");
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
  bench::RunTable({"Pattern search: compile [1][.][0-9]+ and find its first match, at the end of the text",
                   {16, 1u << 10, 10u << 10, 100u << 10, 1u << 20},
                   "ch",
                   Make});
  return 0;
}
