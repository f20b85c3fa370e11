// ./quelmar check-ports: a port-list INI file read by the module's own INI reader and
// port-list parser, printed entry by entry as the module will use it, with every thing
// a person must know about the file.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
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

// The editor's lines of a text: LF, CR LF and a lone CR end lines. Keeps where each line
// starts, so that a file of any size costs a number per line.
class LineIndex {
 public:
  explicit LineIndex(const std::vector<uint16_t> &U) {
    Starts.push_back(0);
    for (size_t i = 0; i < U.size(); i++)
      if (U[i] == '\n' || (U[i] == '\r' && (i + 1 >= U.size() || U[i + 1] != '\n'))) Starts.push_back(i + 1);
  }
  // The line number (from 1) of code unit Unit.
  int At(size_t Unit) const {
    return static_cast<int>(std::upper_bound(Starts.begin(), Starts.end(), Unit) - Starts.begin());
  }

 private:
  std::vector<size_t> Starts;
};

bool IsWide(const std::string &Bytes) {
  return Bytes.size() >= 2 && static_cast<uint8_t>(Bytes[0]) == 0xFF &&
         static_cast<uint8_t>(Bytes[1]) == 0xFE;
}

// Code units [From, To) in the file's own encoding, behind a byte-order mark when the
// file has one: a file of its own that the module reads as it reads those lines.
std::string Slice(const std::vector<uint16_t> &U, size_t From, size_t To, bool Wide) {
  std::string Text;
  if (Wide) Text = "\xFF\xFE";
  for (size_t i = From; i < To && i < U.size(); i++) {
    Text.push_back(static_cast<char>(U[i] & 0xFF));
    if (Wide) Text.push_back(static_cast<char>(U[i] >> 8));
  }
  return Text;
}

// The file with every line end made CR LF, in its own encoding.
std::string WithCrLf(const std::string &Bytes) {
  std::vector<uint16_t> U = Units(Bytes);
  bool Wide = IsWide(Bytes);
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
  // without ']'), the code unit where the header starts and where its section ends.
  struct Header {
    std::string Name;
    size_t Start = 0, End = 0;
  };
  std::vector<Header> Headers(const std::u16string &Path) {
    std::vector<Header> Found;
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
      Found.push_back({Name, static_cast<size_t>(*SectionStart / 2), static_cast<size_t>(*SectionEnd / 2)});
      if (*SectionEnd <= Before) break;
    }
    IniReleaseText();
    S.TakeMessages();
    return Found;
  }

  // Reads section Name of the file at Path as the port test does, line by line; LineOf
  // gives the editor's line of a code unit of that file.
  SectionRead Read(const std::u16string &Path, const std::string &Name,
                   const std::function<int(size_t)> &LineOf) {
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
    auto LineAt = [&](size_t Unit) { return LineOf(Unit); };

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

const char kUsage[] = "usage: ./quelmar check-ports FILE [--section NAME] [--machine FILE | --map FILE]\n";

[[noreturn]] void Usage(const std::string &Problem) {
  std::cerr << "check-ports: " << Problem << "\n" << kUsage;
  std::exit(kExitUsage);
}

// The positions the module finds on the machine, each as the port list writes it.
std::string PositionList(const UsbPosition *Found, UINTN Count) {
  std::string Text;
  for (UINTN K = 0; K < Count; K++) {
    UsbPortEntry One = {};
    One.DeviceCount = 1;
    One.Devices[0] = Found[K];
    Text += (K == 0 ? "" : ", ") + Positions(One);
  }
  return Text.empty() ? "none" : Text;
}

// The positions of the devices of a board map (the host's map= file, one JSON object a
// line), each read by the module's own port-list parser from a list made of them. Empty
// with *Problem set when the file is no board map.
std::vector<UsbPosition> MapPositions(ModuleSession &S, const std::string &Path, std::string *Problem) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    *Problem = "cannot read the board map " + Path;
    return {};
  }
  std::vector<std::string> Texts;
  bool Board = false;
  std::string Line;
  for (int Number = 1; std::getline(In, Line); Number++) {
    if (Line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const nlohmann::json Record = nlohmann::json::parse(Line, nullptr, false);
    if (Record.is_discarded() || !Record.is_object() || !Record.contains("type")) {
      *Problem = Path + " line " + std::to_string(Number) +
                 " is not a line of a board map (no JSON object with a \"type\")";
      return {};
    }
    Board = Board || Record["type"] == "board";
    if (Record["type"] == "device" && Record.contains("position") && Record["position"].is_string())
      Texts.push_back(Record["position"].get<std::string>());
  }
  if (!Board) {
    *Problem = Path + " is not a board map: it has no \"board\" line";
    return {};
  }
  using ParseFn = EFI_STATUS(const CHAR16 *, const CHAR16 *, UsbPortEntry **, UINTN *);
  auto *Parse = S.Function<ParseFn>("_Z20ParsePortListSectionPKDsS0_PP12UsbPortEntryPm");
  std::vector<UsbPosition> Found;
  for (size_t First = 0; Parse != nullptr && First < Texts.size(); First += PORT_LIST_POSITIONS) {
    std::string List = "[Map]\r\n;\r\n0 0";
    for (size_t K = First; K < Texts.size() && K < First + PORT_LIST_POSITIONS; K++) List += " " + Texts[K];
    S.WriteFile("\\map.ini", List + "\r\n");
    UsbPortEntry *Entries = nullptr;
    UINTN Count = 0;
    if (!EFI_ERROR(Parse(u"\\map.ini", u"Map", &Entries, &Count)) && Count == 1)
      Found.insert(Found.end(), Entries[0].Devices, Entries[0].Devices + Entries[0].DeviceCount);
    S.Free(Entries);
    S.TakeMessages();
  }
  return Found;
}

}  // namespace

int main(int argc, char **argv) {
  std::string File, Only, MachineFile, MapFile;
  bool HasOnly = false;
  for (int i = 1; i < argc; i++) {
    std::string Word = argv[i];
    if (Word == "--section") {
      if (i + 1 >= argc) Usage("--section needs a name");
      Only = argv[++i];
      HasOnly = true;
    } else if (Word == "--machine") {
      if (i + 1 >= argc) Usage("--machine needs a machine file");
      MachineFile = argv[++i];
    } else if (Word == "--map") {
      if (i + 1 >= argc) Usage("--map needs a board map (the host's map= file)");
      MapFile = argv[++i];
    } else if (Word == "-h" || Word == "--help") {
      std::cout << kUsage;
      return kExitClean;
    } else if (File.empty() && !StartsWith(Word, "--")) {
      File = Word;
    } else {
      Usage("unknown argument " + Word);
    }
  }
  if (File.empty()) Usage("no file given");
  if (!MachineFile.empty() && !MapFile.empty()) Usage("--machine and --map each give the board: give one");
  std::ifstream In(File, std::ios::binary);
  if (!In) Usage("cannot read " + File);
  std::ostringstream ReadBytes;
  ReadBytes << In.rdbuf();
  const std::string Bytes = ReadBytes.str();

  ModuleSession Session(MachineFile);
  if (!Session.Ready()) {
    std::cerr << "check-ports: " << Session.Problem() << "\n";
    return kExitUsage;
  }
  Checker C(Session);
  if (!C.Bind()) {
    std::cerr << "check-ports: the module lacks its INI reader or port-list parser\n";
    return kExitUsage;
  }
  // The board of the machine: every position the module's own device look finds there.
  using PositionsFn = EFI_STATUS(UsbPosition **, UINTN *);
  using MatchFn = EFI_STATUS(const UsbPosition *, const UsbPosition *, UINTN);
  UsbPosition *Board = nullptr;
  UINTN BoardCount = 0;
  MatchFn *Match = Session.Function<MatchFn>("_Z16MatchUsbPositionPK11UsbPositionS1_m");
  if (!MachineFile.empty()) {
    auto *Find = Session.Function<PositionsFn>("_Z21GetUsbDevicePositionsPP11UsbPositionPm");
    if (Find == nullptr || Match == nullptr) {
      std::cerr << "check-ports: the module lacks its device positions\n";
      return kExitUsage;
    }
    const EFI_STATUS Found = Find(&Board, &BoardCount);
    Session.TakeMessages();
    if (EFI_ERROR(Found) && Found != EFI_NOT_FOUND) {
      std::cerr << "check-ports: the module cannot list the devices of machine " << MachineFile
                << " (status 0x" << std::hex << std::uppercase << Found << ")\n";
      return kExitUsage;
    }
  }
  std::vector<UsbPosition> Mapped;  // the board of a map file
  if (!MapFile.empty()) {
    std::string Problem;
    Mapped = MapPositions(Session, MapFile, &Problem);
    if (!Problem.empty() || Match == nullptr) {
      std::cerr << "check-ports: " << (Problem.empty() ? "the module lacks its position match" : Problem)
                << "\n";
      return kExitUsage;
    }
    Board = Mapped.data();
    BoardCount = Mapped.size();
  }
  const std::string BoardFile = !MachineFile.empty() ? MachineFile : MapFile;
  const std::string BoardText = PositionList(Board, BoardCount);

  Session.WriteFile(Narrow(kPath.c_str()), Bytes);
  const bool Wide = IsWide(Bytes);
  const std::vector<uint16_t> U = Units(Bytes);
  const LineIndex Lines(U);
  auto LineAt = [&](size_t Unit) { return Lines.At(Unit); };
  int Code = kExitClean;
  // The module's messages name the file by its place on the volume; ours by the name given.
  const std::string VolumeName = "'" + Narrow(kPath.c_str()) + "'";
  auto Warn = [&](int Line, std::string Text, bool Refused) {
    for (size_t At = Text.find(VolumeName); At != std::string::npos; At = Text.find(VolumeName, At + 1))
      Text.replace(At, VolumeName.size(), "'" + File + "'");
    std::cout << "WARNING line=" << Line << " " << Text << "\n";
    if (Refused) Code = kExitRefused;
  };

  // A NUL byte is no text: a reader may take it for the end of the line, or of the file.
  {
    constexpr size_t kShown = 20;
    size_t Seen = 0;
    int Last = 0;
    for (size_t i = 0; i < U.size(); i++) {
      if (U[i] != 0 || LineAt(i) == Last) continue;
      Last = LineAt(i);
      if (++Seen <= kShown)
        Warn(Last, "the line holds a NUL byte: remove it; what follows it on the line may not be read", true);
    }
    if (Seen > kShown)
      std::cout << "WARNING line=" << Last << " and " << Seen - kShown << " more lines hold a NUL byte\n";
  }

  // Sections: duplicates and near-duplicates, headers without a name. The first of each
  // name in any case is the one the module reads.
  const std::vector<Checker::Header> Headers = C.Headers(kPath);
  std::vector<const Checker::Header *> Named;               // first of each name the module can find
  std::map<std::string, const Checker::Header *> ByCase;    // by the name in small letters
  std::map<std::string, const Checker::Header *> BySpaces;  // in small letters without spaces
  for (const Checker::Header &H : Headers) {
    const int Line = LineAt(H.Start);
    if (H.Name.empty() && Bytes.size() > 0) {
      Warn(Line, "a header without ']' ends the section before it and names none", false);
      continue;
    }
    auto Same = ByCase.find(Fold(H.Name, false));
    if (Same != ByCase.end()) {
      const Checker::Header &Seen = *Same->second;
      Warn(Line,
           "section [" + H.Name + "] " +
               (Seen.Name == H.Name ? "repeats line "
                                    : "differs only in case from [" + Seen.Name + "] of line ") +
               std::to_string(LineAt(Seen.Start)) + ": the module reads only the first",
           true);
      continue;
    }
    auto Near = BySpaces.find(Fold(H.Name, true));
    if (Near != BySpaces.end())
      Warn(Line,
           "section [" + H.Name + "] differs only in spaces from [" + Near->second->Name + "] of line " +
               std::to_string(LineAt(Near->second->Start)),
           false);
    else
      BySpaces[Fold(H.Name, true)] = &H;
    ByCase[Fold(H.Name, false)] = &H;
    Named.push_back(&H);
  }
  auto SectionNames = [&] {
    std::string List;
    for (const Checker::Header *H : Named) List += (List.empty() ? "[" : ", [") + H->Name + "]";
    return List;
  };

  // Each section is read from a file of its own lines, as the module reads them in the
  // whole file (its header up to the next line that begins with '['), so that every
  // section costs its own length; a section asked for by name is read from the whole
  // file, as the test would read it.
  struct Planned {
    std::string Name;
    const Checker::Header *Header;  // null: asked for by name
  };
  std::vector<Planned> Sections;
  if (HasOnly) {
    Sections.push_back({Only, nullptr});
  } else {
    for (const Checker::Header *H : Named) Sections.push_back({H->Name, H});
    if (Sections.empty()) {
      std::cout << "WARNING line=1 the file holds no section the module can find: no port would be checked\n";
      return kExitRefused;
    }
  }

  std::vector<size_t> LoneLfs;  // line feeds without a carriage return before them
  for (size_t i = 0; i < U.size(); i++)
    if (U[i] == '\n' && (i == 0 || U[i - 1] != '\r')) LoneLfs.push_back(i);

  const std::u16string kSectionPath = u"\\section.ini";
  for (const Planned &P : Sections) {
    const std::string &Name = P.Name;
    // The file this section is read from and the editor's line of each of its code units.
    std::u16string Path = kPath;
    size_t From = 0, To = U.size();
    if (P.Header != nullptr) {
      From = P.Header->Start;
      To = P.Header->End;
      Path = kSectionPath;
      Session.WriteFile(Narrow(Path.c_str()), Slice(U, From, To, Wide));
    }
    const size_t Skip = P.Header != nullptr && Wide ? 1 : 0;  // the mark put before the slice
    const size_t Base = P.Header != nullptr ? From : 0;
    std::function<int(size_t)> LineOf = [&](size_t Unit) {
      return LineAt(Unit < Skip ? Base : Base + Unit - Skip);
    };
    SectionRead R = C.Read(Path, Name, LineOf);
    // LF-only line ends matter when the module reads the lines otherwise with CR LF ends.
    const auto LoneLf = std::lower_bound(LoneLfs.begin(), LoneLfs.end(), From);
    if (LoneLf != LoneLfs.end() && *LoneLf < To) {
      const std::string Own = P.Header != nullptr ? Slice(U, From, To, Wide) : Bytes;
      const std::string Fixed = WithCrLf(Own);
      Session.WriteFile(Narrow(kCrLfPath.c_str()), Fixed);
      const LineIndex FixedLines(Units(Fixed));
      // Line numbers of the fixed file: every line keeps its number, shifted by where it starts.
      const int First = LineAt(Base) - 1;
      SectionRead Other = C.Read(kCrLfPath, Name, [&](size_t Unit) { return First + FixedLines.At(Unit); });
      if (Summary(R) != Summary(Other))
        Warn(LineAt(*LoneLf),
             "lines end in LF alone: the module reads section [" + Name +
                 "] otherwise than with CR LF line ends; save the file with CR LF",
             true);
    }
    if (R.Status == EFI_NOT_FOUND) {
      Warn(1,
           "the file has no section [" + Name + "]: no port would be checked; " +
               (Named.empty() ? std::string("it has no section at all") : "its sections: " + SectionNames()),
           true);
      continue;
    }
    if (EFI_ERROR(R.Status)) {
      char Hex[32];
      std::snprintf(Hex, sizeof Hex, "%llX", static_cast<unsigned long long>(R.Status));
      Warn(1, "the module cannot read section [" + Name + "] (status 0x" + Hex + ")", true);
      continue;
    }
    int HeaderLine = P.Header != nullptr ? LineAt(P.Header->Start) : 0;
    if (P.Header == nullptr) {
      auto H = ByCase.find(Fold(Name, false));
      if (H != ByCase.end()) HeaderLine = LineAt(H->second->Start);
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
    size_t Checked = 0;  // positions the test would check
    bool Refusals = false;
    for (const LineRead &L : R.Lines) {
      for (const std::string &Refusal : L.Refusals) {
        Warn(L.Line, Refusal, true);
        Refusals = true;
      }
      if (L.Entry && Next < R.Entries.size()) {
        const UsbPortEntry &E = R.Entries[Next++];
        Checked += E.DeviceCount;
        std::cout << "ENTRY line=" << L.Line << " remove=" << E.RemoveMessage << " insert=" << E.PromptMessage
                  << " positions=" << Positions(E) << "\n";
        if (E.DeviceCount == 0) Warn(L.Line, "the entry checks no position", false);
        if (!L.Text.empty() && L.Text.find_first_not_of(" \t") != std::string::npos &&
            L.Text[L.Text.find_first_not_of(" \t")] == ';')
          Warn(L.Line, "a line that begins with ';' is read as a port-list line", false);
        if (!BoardFile.empty()) {
          for (UINT32 D = 0; D < E.DeviceCount; D++) {
            if (!EFI_ERROR(Match(Board, &E.Devices[D], BoardCount))) continue;
            UsbPortEntry One = {};
            One.DeviceCount = 1;
            One.Devices[0] = E.Devices[D];
            Warn(L.Line,
                 "position " + Positions(One) + " is not on the board of " + BoardFile +
                     ": the module finds devices at " + BoardText,
                 true);
          }
        }
      } else if (!L.Entry && L.Refusals.empty()) {
        size_t First = L.Text.find_first_not_of(" \t");
        if (First != std::string::npos && L.Text[First] != ';')
          Warn(L.Line, "not a port-list line (fewer than three fields), skipped: " + L.Text, false);
      }
    }
    for (const std::string &Refusal : R.Other) {
      Warn(HeaderLine, Refusal, true);
      Refusals = true;
    }
    if (Checked == 0)
      Warn(HeaderLine,
           "section [" + Name + "] checks no port: " +
               (Refusals ? "every position in it is refused" : "it lists no position") +
               "; the port test passes it without checking anything",
           Refusals);
  }
  if (MapFile.empty()) Session.Free(Board);  // the pool list of the machine's device look
  return Code;
}
