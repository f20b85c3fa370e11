// ./quelmar check-ports: a port-list INI file read by the module's own INI reader and
// port-list parser, printed entry by entry as the module will use it, with every thing
// a person must know about the file.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/ini_reader.h"
#include "tools/module_session.h"
#include "usbtests/port_list.h"

namespace {

using quelmar::ModuleSession;
using quelmar::Narrow;

// The module's entry points, by their link names.
using IniReadFn = EFI_STATUS(const CHAR16 *, UINT32 *, const CHAR16 *, const CHAR16 *, const CHAR16 *, UINT32,
                             UINTN *, CHAR16 ***);
using IniLoadFileFn = EFI_STATUS(const CHAR16 *, UINT32 *);
using IniSelectSectionFn = EFI_STATUS(const CHAR16 *, UINT32, CHAR16 **);
using IniFreeItemsFn = VOID(UINTN, CHAR16 **);
using IniReleaseTextFn = VOID();
using StrTokenFn = CHAR16 *(CHAR16 *, const CHAR16 *, CHAR16 **);
using ParseFn = EFI_STATUS(const CHAR16 *, const CHAR16 *, UsbPortEntry **, UINTN *);

constexpr int kExitClean = 0;    // the module reads the whole list
constexpr int kExitRefused = 1;  // the module would refuse part of it
constexpr int kExitUsage = 2;    // bad arguments, an unreadable file, or no module

const std::u16string kPath = u"\\ports.ini";           // the file as the module sees it
const std::u16string kProbePath = u"\\probe.ini";      // one line, read alone
const std::u16string kCrLfPath = u"\\ports-crlf.ini";  // the file with CR LF line ends

// The file's code units as the module's reader takes them: UTF-16 with FF FE, else bytes.
std::vector<uint16_t> Units(const std::string &Bytes) {
  std::vector<uint16_t> Out;
  if (Bytes.size() >= 2 && static_cast<uint8_t>(Bytes[0]) == 0xFF && static_cast<uint8_t>(Bytes[1]) == 0xFE) {
    for (size_t i = 0; i + 1 < Bytes.size(); i += 2)
      Out.push_back(
          static_cast<uint16_t>(static_cast<uint8_t>(Bytes[i]) | (static_cast<uint8_t>(Bytes[i + 1]) << 8)));
  } else {
    for (char C : Bytes) Out.push_back(static_cast<uint8_t>(C));
  }
  return Out;
}

// The editor's line number (from 1) of every code unit: LF, CR LF and a lone CR end lines.
std::vector<int> LineNumbers(const std::vector<uint16_t> &U) {
  std::vector<int> Line(U.size() + 1);
  int N = 1;
  for (size_t i = 0; i < U.size(); i++) {
    Line[i] = N;
    if (U[i] == '\n' || (U[i] == '\r' && (i + 1 >= U.size() || U[i + 1] != '\n'))) N++;
  }
  Line[U.size()] = N;
  return Line;
}

// The file with every line end made CR LF, in its own encoding.
std::string WithCrLf(const std::string &Bytes) {
  std::vector<uint16_t> U = Units(Bytes);
  bool Wide = U.size() * 2 <= Bytes.size() && Bytes.size() >= 2 && static_cast<uint8_t>(Bytes[0]) == 0xFF &&
              static_cast<uint8_t>(Bytes[1]) == 0xFE;
  std::vector<uint16_t> Out;
  for (size_t i = 0; i < U.size(); i++) {
    if (U[i] == '\n' && (i == 0 || U[i - 1] != '\r')) Out.push_back('\r');
    Out.push_back(U[i]);
  }
  std::string Text;
  for (uint16_t C : Out) {
    Text.push_back(static_cast<char>(C & 0xFF));
    if (Wide) Text.push_back(static_cast<char>(C >> 8));
  }
  return Text;
}

std::string Positions(const UsbPortEntry &E) {
  std::string Text;
  for (UINT32 D = 0; D < E.DeviceCount; D++) {
    if (D > 0) Text += ",";
    Text += std::to_string(E.Devices[D].Controller);
    for (UINT32 P = 0; P < E.Devices[D].Depth; P++) Text += ":" + std::to_string(E.Devices[D].Ports[P]);
  }
  return Text;
}

bool StartsWith(const std::string &Text, const char *Prefix) {
  return Text.rfind(Prefix, 0) == 0;
}

// The parser's own traces; every other message it gives is a refusal a person must see.
bool IsTrace(const std::string &M) {
  static const char *const Traces[] = {
      "   Parsing line: ",       "   Parsed PromptMessage = ", "   Parsed RemoveMessage = ",
      "   Parsing USB Device: ", "      USB Controller = ",    "      USB Port = ",
      "Parsed USB device: ",     "   Parsing comment: ",       "Begin to parse section",
      "End parsing section",     "Failed reading INI file"};
  for (const char *T : Traces)
    if (StartsWith(M, T)) return true;
  if (M.size() > 1 && M[0] == '[' && M.find("] Parsing INI file section:") != std::string::npos) return true;
  return StartsWith(M, "Parsed ") && M.find(" UBS devices") != std::string::npos;
}

std::string Trimmed(std::string M) {
  while (!M.empty() && (M.back() == '\n' || M.back() == '\r')) M.pop_back();
  return M;
}

std::u16string Wide(const std::string &Text) {
  return sim::FromUtf8(Text);
}

// One line of a section as the parser met it.
struct LineRead {
  int Line = 0;
  std::string Text;
  bool Entry = false;
  std::vector<std::string> Refusals;
};

// What the module made of one section.
struct SectionRead {
  EFI_STATUS Status = EFI_SUCCESS;
  int Header = 0;
  std::string Dropped;  // the first line, which the parser drops
  int DroppedLine = 0;
  std::vector<LineRead> Lines;
  std::vector<UsbPortEntry> Entries;
  std::vector<std::string> Other;  // refusals the parser gave outside any line
};

class Checker {
 public:
  explicit Checker(ModuleSession &S) : S(S) {}

  bool Bind() {
    IniRead = S.Function<IniReadFn>("_Z7IniReadPKDsPjS0_S0_S0_jPmPPPDs");
    IniLoadFile = S.Function<IniLoadFileFn>("_Z11IniLoadFilePKDsPj");
    IniSelectSection = S.Function<IniSelectSectionFn>("_Z16IniSelectSectionPKDsjPPDs");
    IniFreeItems = S.Function<IniFreeItemsFn>("_Z12IniFreeItemsmPPDs");
    IniReleaseText = S.Function<IniReleaseTextFn>("_Z14IniReleaseTextv");
    StrToken = S.Function<StrTokenFn>("_Z8StrTokenPDsPKDsPS_");
    Parse = S.Function<ParseFn>("_Z20ParsePortListSectionPKDsS0_PP12UsbPortEntryPm");
    SectionStart = S.Data<UINT64>("IniSectionStart");
    SectionEnd = S.Data<UINT64>("IniSectionEnd");
    return IniRead && IniLoadFile && IniSelectSection && IniFreeItems && IniReleaseText && StrToken &&
           Parse && SectionStart && SectionEnd;
  }

  // The section headers in file order: name without brackets (empty for a header line
  // without ']') and the code unit where the header starts.
  std::vector<std::pair<std::string, size_t>> Headers(const std::u16string &Path) {
    std::vector<std::pair<std::string, size_t>> Found;
    UINT32 Encoding = INI_ENCODING_DETECT;
    if (EFI_ERROR(IniLoadFile(Path.c_str(), &Encoding))) return Found;
    *SectionEnd = 0;
    for (;;) {
      UINT64 Before = *SectionEnd;
      CHAR16 *Header = nullptr;
      if (EFI_ERROR(IniSelectSection(nullptr, 0, &Header))) break;
      std::string Name = Narrow(Header);
      S.Free(Header);
      if (Name.size() >= 2) Name = Name.substr(1, Name.size() - 2);
      Found.push_back({Name, static_cast<size_t>(*SectionStart / 2)});
      if (*SectionEnd <= Before) break;
    }
    IniReleaseText();
    S.TakeMessages();
    return Found;
  }

  // Reads section Name of the file at Path as the port test does, line by line.
  SectionRead Read(const std::u16string &Path, const std::string &Name, const std::vector<int> &LineOf) {
    SectionRead R;
    std::u16string Section = Wide(Name);
    // The section's content as the parser gets it, and where it starts.
    UINT32 Encoding = INI_ENCODING_DETECT;
    UINTN Count = 0;
    CHAR16 **Items = nullptr;
    R.Status = IniRead(Path.c_str(), &Encoding, Section.c_str(), nullptr, nullptr,
                       INI_CONTENT_ONLY | INI_STRIP_QUOTES, &Count, &Items);
    if (EFI_ERROR(R.Status)) {
      IniReleaseText();
      S.TakeMessages();
      return R;
    }
    const size_t Start = static_cast<size_t>(*SectionStart / 2);
    std::vector<CHAR16> Content;
    if (Count > 0 && Items[0] != nullptr)
      for (const CHAR16 *C = Items[0]; *C != 0; C++) Content.push_back(*C);
    Content.push_back(0);
    IniFreeItems(Count, Items);
    IniReleaseText();
    auto LineAt = [&](size_t Unit) { return LineOf[std::min(Unit, LineOf.size() - 1)]; };

    // The parser's lines: the content cut at CR and LF as the parser cuts it.
    CHAR16 *Cursor = nullptr;
    std::vector<std::pair<int, std::string>> Cut;
    for (CHAR16 *Token = StrToken(Content.data(), u"\r\n", &Cursor); Token != nullptr;
         Token = StrToken(nullptr, u"\r\n", &Cursor))
      Cut.push_back({LineAt(Start + static_cast<size_t>(Token - Content.data())), Narrow(Token)});
    if (!Cut.empty()) {
      R.DroppedLine = Cut[0].first;
      R.Dropped = Cut[0].second;
    }
    S.TakeMessages();

    // The parser's own account of each line.
    UsbPortEntry *List = nullptr;
    UINTN Entries = 0;
    R.Status = Parse(Path.c_str(), Section.c_str(), &List, &Entries);
    for (UINTN K = 0; K < Entries; K++) R.Entries.push_back(List[K]);
    S.Free(List);
    size_t Next = 1;
    LineRead *Current = nullptr;
    for (const std::string &Message : S.TakeMessages()) {
      std::string M = Trimmed(Message);
      if (StartsWith(M, "   Parsing line: ")) {
        R.Lines.push_back(LineRead{});
        Current = &R.Lines.back();
        if (Next < Cut.size()) {
          Current->Line = Cut[Next].first;
          Current->Text = Cut[Next].second;
        }
        Next++;
      } else if (Current != nullptr && StartsWith(M, "Parsed ") &&
                 M.find(" UBS devices") != std::string::npos) {
        Current->Entry = true;
      } else if (!IsTrace(M)) {
        (Current != nullptr ? Current->Refusals : R.Other).push_back(M);
      }
    }
    return R;
  }

  // Would the parser, reading Line on its own, take a position to check from it?
  bool IsPortLine(const std::string &Line) {
    S.WriteFile(Narrow(kProbePath.c_str()), "[Probe]\r\n;\r\n" + Line + "\r\n");
    UsbPortEntry *List = nullptr;
    UINTN Entries = 0;
    EFI_STATUS Status = Parse(kProbePath.c_str(), u"Probe", &List, &Entries);
    bool Positions = !EFI_ERROR(Status) && Entries > 0 && List[0].DeviceCount > 0;
    S.Free(List);
    S.TakeMessages();
    return Positions;
  }

 private:
  ModuleSession &S;
  IniReadFn *IniRead = nullptr;
  IniLoadFileFn *IniLoadFile = nullptr;
  IniSelectSectionFn *IniSelectSection = nullptr;
  IniFreeItemsFn *IniFreeItems = nullptr;
  IniReleaseTextFn *IniReleaseText = nullptr;
  StrTokenFn *StrToken = nullptr;
  ParseFn *Parse = nullptr;
  UINT64 *SectionStart = nullptr;
  UINT64 *SectionEnd = nullptr;
};

std::string Fold(const std::string &Text, bool DropSpaces) {
  std::string Out;
  for (char C : Text) {
    if (DropSpaces && (C == ' ' || C == '\t')) continue;
    Out.push_back((C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C);
  }
  return Out;
}

// The entries of a reading, in the form they are printed, for comparing two readings.
std::string Summary(const SectionRead &R) {
  std::ostringstream Out;
  Out << R.Status;
  for (const UsbPortEntry &E : R.Entries)
    Out << "|" << E.PromptMessage << " " << E.RemoveMessage << " " << Positions(E);
  return Out.str();
}

[[noreturn]] void Usage(const std::string &Problem) {
  std::cerr << "check-ports: " << Problem << "\nusage: ./quelmar check-ports FILE [--section NAME]\n";
  std::exit(kExitUsage);
}

}  // namespace

int main(int argc, char **argv) {
  std::string File, Only;
  bool HasOnly = false;
  for (int i = 1; i < argc; i++) {
    std::string Word = argv[i];
    if (Word == "--section") {
      if (i + 1 >= argc) Usage("--section needs a name");
      Only = argv[++i];
      HasOnly = true;
    } else if (Word == "-h" || Word == "--help") {
      std::cout << "usage: ./quelmar check-ports FILE [--section NAME]\n";
      return kExitClean;
    } else if (File.empty() && !StartsWith(Word, "--")) {
      File = Word;
    } else {
      Usage("unknown argument " + Word);
    }
  }
  if (File.empty()) Usage("no file given");
  std::ifstream In(File, std::ios::binary);
  if (!In) Usage("cannot read " + File);
  std::ostringstream Read;
  Read << In.rdbuf();
  const std::string Bytes = Read.str();

  ModuleSession Session;
  if (!Session.Ready()) {
    std::cerr << "check-ports: " << Session.Problem() << "\n";
    return kExitUsage;
  }
  Checker C(Session);
  if (!C.Bind()) {
    std::cerr << "check-ports: the module lacks its INI reader or port-list parser\n";
    return kExitUsage;
  }
  Session.WriteFile(Narrow(kPath.c_str()), Bytes);
  const std::vector<uint16_t> U = Units(Bytes);
  const std::vector<int> LineOf = LineNumbers(U);
  auto LineAt = [&](size_t Unit) { return LineOf[std::min(Unit, LineOf.size() - 1)]; };
  int Code = kExitClean;
  // The module's messages name the file by its place on the volume; ours by the name given.
  const std::string VolumeName = "'" + Narrow(kPath.c_str()) + "'";
  auto Warn = [&](int Line, std::string Text, bool Refused) {
    for (size_t At = Text.find(VolumeName); At != std::string::npos; At = Text.find(VolumeName, At + 1))
      Text.replace(At, VolumeName.size(), "'" + File + "'");
    std::cout << "WARNING line=" << Line << " " << Text << "\n";
    if (Refused) Code = kExitRefused;
  };

  // Sections: duplicates and near-duplicates, headers without a name.
  std::vector<std::pair<std::string, size_t>> Headers = C.Headers(kPath);
  std::vector<std::pair<std::string, int>> Named;  // first of each name the module can find
  for (const auto &H : Headers) {
    const int Line = LineAt(H.second);
    if (H.first.empty() && Bytes.size() > 0) {
      Warn(Line, "a header without ']' ends the section before it and names none", false);
      continue;
    }
    bool Reachable = true;
    for (const auto &Seen : Named) {
      if (Seen.first == H.first) {
        Warn(Line,
             "section [" + H.first + "] repeats line " + std::to_string(Seen.second) +
                 ": the module reads only the first",
             true);
      } else if (Fold(Seen.first, false) == Fold(H.first, false)) {
        Warn(Line,
             "section [" + H.first + "] differs only in case from [" + Seen.first + "] of line " +
                 std::to_string(Seen.second) + ": the module reads only the first",
             true);
      } else if (Fold(Seen.first, true) == Fold(H.first, true)) {
        Warn(Line,
             "section [" + H.first + "] differs only in spaces from [" + Seen.first + "] of line " +
                 std::to_string(Seen.second),
             false);
        continue;
      } else {
        continue;
      }
      Reachable = false;
      break;
    }
    if (Reachable) Named.push_back({H.first, Line});
  }

  std::vector<std::string> Sections;
  if (HasOnly) {
    Sections.push_back(Only);
  } else {
    for (const auto &N : Named) Sections.push_back(N.first);
    if (Sections.empty()) {
      std::cout << "WARNING line=1 the file holds no section the module can find\n";
      return kExitRefused;
    }
  }

  // LF-only line ends matter when the module reads the file otherwise with CR LF ends.
  size_t LoneLf = U.size();
  for (size_t i = 0; i < U.size() && LoneLf == U.size(); i++)
    if (U[i] == '\n' && (i == 0 || U[i - 1] != '\r')) LoneLf = i;
  std::vector<int> CrLfLines;
  if (LoneLf < U.size()) {
    const std::string Fixed = WithCrLf(Bytes);
    Session.WriteFile(Narrow(kCrLfPath.c_str()), Fixed);
    CrLfLines = LineNumbers(Units(Fixed));
  }

  for (const std::string &Name : Sections) {
    SectionRead R = C.Read(kPath, Name, LineOf);
    if (LoneLf < U.size() && Summary(R) != Summary(C.Read(kCrLfPath, Name, CrLfLines)))
      Warn(LineAt(LoneLf),
           "lines end in LF alone: the module reads section [" + Name +
               "] otherwise than with CR LF line ends; save the file with CR LF",
           true);
    if (EFI_ERROR(R.Status)) {
      char Hex[32];
      std::snprintf(Hex, sizeof Hex, "%llX", static_cast<unsigned long long>(R.Status));
      Warn(1, "the module cannot read section [" + Name + "] (status 0x" + Hex + ")", true);
      continue;
    }
    int HeaderLine = 0;
    for (const auto &H : Headers)
      if (!H.first.empty() && Fold(H.first, false) == Fold(Name, false)) {
        HeaderLine = LineAt(H.second);
        break;
      }
    std::cout << "SECTION line=" << HeaderLine << " name=" << Name << "\n";
    // A dropped comment is what the format asks for; a dropped line of positions is a
    // part of the list the test never checks.
    if (!R.Dropped.empty() && R.DroppedLine != HeaderLine) {
      size_t First = R.Dropped.find_first_not_of(" \t");
      bool Comment = First != std::string::npos && R.Dropped[First] == ';';
      Warn(R.DroppedLine, "the module drops the first line under the header: " + R.Dropped,
           !Comment && C.IsPortLine(R.Dropped));
    }
    size_t Next = 0;
    for (const LineRead &L : R.Lines) {
      for (const std::string &Refusal : L.Refusals) Warn(L.Line, Refusal, true);
      if (L.Entry && Next < R.Entries.size()) {
        const UsbPortEntry &E = R.Entries[Next++];
        std::cout << "ENTRY line=" << L.Line << " remove=" << E.RemoveMessage << " insert=" << E.PromptMessage
                  << " positions=" << Positions(E) << "\n";
        if (E.DeviceCount == 0) Warn(L.Line, "the entry checks no position", false);
        if (!L.Text.empty() && L.Text.find_first_not_of(" \t") != std::string::npos &&
            L.Text[L.Text.find_first_not_of(" \t")] == ';')
          Warn(L.Line, "a line that begins with ';' is read as a port-list line", false);
      } else if (!L.Entry && L.Refusals.empty()) {
        size_t First = L.Text.find_first_not_of(" \t");
        if (First != std::string::npos && L.Text[First] != ';')
          Warn(L.Line, "not a port-list line (fewer than three fields), skipped: " + L.Text, false);
      }
    }
    for (const std::string &Refusal : R.Other) Warn(HeaderLine, Refusal, true);
  }
  return Code;
}
