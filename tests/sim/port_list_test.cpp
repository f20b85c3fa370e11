// Scenarios of the port list: INI sections read into entries of prompt numbers and USB positions.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/sim/port_machine.h"

namespace {

using port_machine::PortMachine;
using ParseFn = EFI_STATUS(const CHAR16 *, const CHAR16 *, UsbPortEntry **, UINTN *);

// Drives the module's port-list reader with INI texts and compares the entries, the refusals on
// the error console and the log. Most tests go through Parse, which writes the file and calls the
// parser by symbol; the last two run the whole port test to see how a read failure is reported.
// Boot comes first in each test, since the later steps use the machine and the loaded module. The
// error console accumulates over a test, so loops note its size beforehand and compare just the
// text added.
const std::u16string kIniFile = u"\\EFI\\Tools\\ports.ini";

// An entry in the INI notation: "prompt remove | c:p:p c:p ...".
std::string Describe(const UsbPortEntry &E) {
  // For prompt 1001, removal 1002 and one device on controller 0 with ports 6 and 1 the result is
  // "1001 1002 | 0:6:1"; an entry without devices ends at the bar. Depth counts the ports and not
  // the controller.
  std::string Text = std::to_string(E.PromptMessage) + " " + std::to_string(E.RemoveMessage) + " |";
  for (UINT32 D = 0; D < E.DeviceCount; D++) {
    Text += " " + std::to_string(E.Devices[D].Controller);
    for (UINT32 P = 0; P < E.Devices[D].Depth; P++) Text += ":" + std::to_string(E.Devices[D].Ports[P]);
  }
  return Text;
}

class PortListTest : public PortMachine {
 protected:
  // Parses Section of the INI file written with Ini; the entries in INI notation.
  EFI_STATUS Parse(const std::string &Ini, std::vector<std::string> *Entries,
                   const std::u16string &Section = u"BoardX") {
    Machine->GetVolume().WriteHostFile("\\EFI\\Tools\\ports.ini", Ini);
    auto *ParsePortListSection = Mod->Function<ParseFn>("_Z20ParsePortListSectionPKDsS0_PP12UsbPortEntryPm");
    EXPECT_NE(ParsePortListSection, nullptr);
    // Both outputs start with values that the checks below would reject, which proves that the
    // parser sets them itself, on failure as well as on an empty result.
    UsbPortEntry *List = reinterpret_cast<UsbPortEntry *>(1);
    UINTN Count = 99;
    const EFI_STATUS Status = ParsePortListSection(kIniFile.c_str(), Section.c_str(), &List, &Count);
    Entries->clear();
    for (UINTN K = 0; K < Count; K++) Entries->push_back(Describe(List[K]));
    if (EFI_ERROR(Status)) {
      EXPECT_EQ(List, nullptr);
      EXPECT_EQ(Count, 0u);
    }
    // Success without entries gives a null list too, so a caller has to look at the status, not
    // the pointer, to tell it from failure.
    if (Count == 0) {
      EXPECT_EQ(List, nullptr);
    }
    if (List != nullptr) Fw.BootServices()->FreePool(List);
    return Status;
  }
};

TEST_F(PortListTest, ReadsTheSectionsLines) {
  struct Case {
    const char *Name;
    std::string Ini;
    std::vector<std::string> Entries;
    std::vector<std::string> Errors;  // lines on the error console, in order
  };
  const std::string Incorrect = "Incorrect USB position '";
  const std::string InFile = "' in file '\\EFI\\Tools\\ports.ini'\r\n";
  // A header with nothing after it swallows the next line, hence the filler line x in many cases;
  // a comment or a NUL behind the header prevents that. The first two fields are read as message
  // numbers whatever they hold, so "; prompt, removal, 0:4" gives 0 and 0, refuses removal as a
  // position and keeps 0:4. Texts with a NUL pass their length, as construction from a plain
  // literal would stop at the first NUL, and one is split after \0 so that a following digit does
  // not join the escape.
  const Case Cases[] = {
      {"a bare header loses the line under it",
       "[BoardX]\r\n1001 1002 0:4\r\n1003 1004 0:5\r\n",
       {"1003 1004 | 0:5"},
       {}},
      {"a header with a comment loses only the comment",
       "[BoardX] ; rear panel\r\n1001 1002 0:4\r\n",
       {"1001 1002 | 0:4"},
       {}},
      {"empty lines vanish before the first is dropped",
       "[BoardX]\r\n\r\n\r\n1 2 0:4\r\n\r\n3 4 0:5",
       {"3 4 | 0:5"},
       {}},
      {"runs of commas, spaces and tabs split the fields",
       "[BoardX]\r\nx\r\n1001,,1002,\t0:4, ,0:6:1\t-1:3\r\n",
       {"1001 1002 | 0:4 0:6:1 -1:3"},
       {}},
      {"a field that begins with ';' ends the line; one inside a field does not",
       "[BoardX]\r\nx\r\n0 0 0:4 ;rear 0:5\r\n0 0 0:6;x 0:7\r\n",
       {"0 0 | 0:4", "0 0 | 0:6 0:7"},
       {}},
      {"two message numbers and a comment give an entry with no device",
       "[BoardX]\r\nx\r\n1001 1002 ;none\r\n",
       {"1001 1002 |"},
       {}},
      {"lines of fewer than three fields are no entries",
       "[BoardX]\r\nx\r\n1001\r\n1001 1002\r\n, ,\r\n",
       {},
       {}},
      {"hexadecimal and non-numeric message fields",
       "[BoardX]\r\nx\r\n0x3E9 3EAh 0:4\r\nabc def 0:5\r\n",
       {"1001 1002 | 0:4", "0 0 | 0:5"},
       {}},
      {"positions without a port are refused, the rest kept",
       "[BoardX]\r\nx\r\n0 0 0 0:4 1: ::\r\n",
       {"0 0 | 0:4"},
       {Incorrect + "0" + InFile, Incorrect + "1:" + InFile, Incorrect + "::" + InFile}},
      {"a line that begins with ';' is read as any other",
       "[BoardX]\r\nx\r\n; prompt, removal, 0:4\r\n",
       {"0 0 | 0:4"},
       {Incorrect + "removal" + InFile}},
      {"the section ends at the next header",
       "[Other]\r\nx\r\n7 7 0:1\r\n[BoardX]\r\nx\r\n1 2 0:4\r\n[More]\r\nx\r\n3 4 0:5\r\n",
       {"1 2 | 0:4"},
       {}},
      {"a section of no lines", "[BoardX]\r\n", {}, {}},
      // A NUL is read as a blank: it hides neither the rest of its line nor the lines after it.
      {"a NUL in a comment",
       std::string("[BoardX]\r\nx\r\n0, 0, 0:4 ; x\0\r\n0, 0, 0:5\r\n", 40),
       {"0 0 | 0:4", "0 0 | 0:5"},
       {}},
      {"a NUL in the dropped first line",
       std::string("[BoardX]\r\nx\0y\r\n1 2 0:4\r\n", 24),
       {"1 2 | 0:4"},
       {}},
      {"a NUL between fields and inside one",
       std::string("[BoardX]\r\nx\r\n1\0"
                   "2 0:4\0"
                   "0:5 0:\0"
                   "6\r\n",
                   31),
       {"1 2 | 0:4 0:5"},
       {Incorrect + "0:" + InFile, Incorrect + "6" + InFile}},
      {"a NUL in the header line",
       std::string("[BoardX]\0\r\n1 2 0:4\r\n3 4 0:5\r\n", 29),
       {"1 2 | 0:4", "3 4 | 0:5"},
       {}},
      {"UTF-16 with its byte-order mark", std::string("\xFF\xFE", 2), {"1 2 | 0:4"}, {}},
  };
  Boot("[]", false);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Ini = C.Ini;
    // The table holds just the byte-order mark FF FE for this case. The text is added here as
    // little-endian UTF-16, each ASCII character followed by a zero byte.
    if (Ini == std::string("\xFF\xFE", 2)) {
      for (char Ch : std::string("[BoardX]\r\nx\r\n1 2 0:4\r\n")) Ini += std::string{Ch, '\0'};
    }
    const size_t ErrorsBefore = ErrorText().size();
    std::vector<std::string> Entries;
    EXPECT_EQ(Parse(Ini, &Entries), EFI_SUCCESS);
    EXPECT_EQ(Entries, C.Entries);
    std::string Expected;
    for (const std::string &E : C.Errors) Expected += E;
    EXPECT_EQ(ErrorText().substr(ErrorsBefore), Expected);
  }
  // Kept positions are logged in their position form.
  EXPECT_NE(Log().find("Parsed USB device: Controller(0)/Hub(6)/Port(1)\r\n"), std::string::npos);
  // This comes from -1:3, where the negative controller leaves out the Controller part. In 0:6:1
  // above, the last number is the Port and the one before it a Hub.
  EXPECT_NE(Log().find("Parsed USB device: /Port(3)\r\n"), std::string::npos);
  EXPECT_NE(Log().find("Parsed 0 UBS devices\r\n"), std::string::npos);
}

TEST_F(PortListTest, FindsTheSectionWithoutRegardToCase) {
  Boot("[]", false);
  std::vector<std::string> Entries;
  EXPECT_EQ(Parse("[BoardX]\r\nx\r\n1 2 0:4\r\n", &Entries, u"boardx"), EFI_SUCCESS);
  EXPECT_EQ(Entries, std::vector<std::string>{"1 2 | 0:4"});
}

// With traces on, a line's comment is traced after its device count.
TEST_F(PortListTest, TracesTheCommentAfterTheDeviceCount) {
  Boot("[]", false);
  *static_cast<UINT32 *>(Mod->Symbol("DebugLevel")) = 1;
  std::vector<std::string> Entries;
  EXPECT_EQ(Parse("[BoardX]\r\nx\r\n1 2 0:4 ;rear panel\r\n", &Entries), EFI_SUCCESS);
  const std::string Text = Log();
  const size_t Count = Text.find("Parsed 1 UBS devices\r\n");
  const size_t Comment = Text.find("   Parsing comment: rear\r\n");
  ASSERT_NE(Count, std::string::npos) << Text;
  // Needed before the comparison: npos is the largest value, so a missing comment line would
  // otherwise pass as coming after the count.
  ASSERT_NE(Comment, std::string::npos) << Text;
  EXPECT_LT(Count, Comment);
}

TEST_F(PortListTest, RefusesWhatDoesNotFitTheRecords) {
  Boot("[]", false);
  const std::string InFile = " of file '\\EFI\\Tools\\ports.ini'";
  struct Case {
    const char *Name;
    std::string Lines;  // under "[BoardX]\r\nx\r\n"
    size_t Entries;
    std::string First, Last;
    std::vector<std::string> Errors;
  };
  std::string ManyLines;
  for (int K = 1; K <= 130; K++) ManyLines += std::to_string(K) + " 0 0:4\r\n";
  std::string ManyPositions = "0 0", Kept = "0 0 |";
  // 34 positions against a limit of 32: Kept stops at 0:32, the message names 0:33, and 0:34 is
  // the one field left unread. With 0:35 and a comment added the unread count is 2, so the fields
  // of the comment are not counted.
  for (int K = 1; K <= 34; K++) {
    ManyPositions += " 0:" + std::to_string(K);
    if (K <= 32) Kept += " 0:" + std::to_string(K);
  }
  const std::string Refused = " is ignored: a line holds at most 32 positions; fields left unread: 1\r\n";
  // An overlong line does not stop the next line from being read, and a position with nine ports
  // is dropped whole, not cut to eight, while 0:4 after it is kept.
  const Case Cases[] = {
      {"lines beyond 128",
       ManyLines,
       128,
       "1 0 | 0:4",
       "128 0 | 0:4",
       {"Port-list line '129 0 0:4' in section [BoardX]" + InFile +
        " is ignored: a section holds at most 128 lines; lines left unread: 1\r\n"}},
      {"positions beyond 32",
       ManyPositions + "\r\n",
       1,
       Kept,
       Kept,
       {"USB position '0:33' in line '" + ManyPositions + "'" + InFile + Refused}},
      {"positions beyond 32 before a comment",
       ManyPositions + " 0:35 ;rear 0:36\r\n1 1 0:4\r\n",
       2,
       Kept,
       "1 1 | 0:4",
       {"USB position '0:33' in line '" + ManyPositions + " 0:35 ;rear 0:36'" + InFile +
        " is ignored: a line holds at most 32 positions; fields left unread: 2\r\n"}},
      {"ports beyond 8",
       "0 0 0:1:2:3:4:5:6:7:8 0:1:2:3:4:5:6:7:8:9 0:4\r\n",
       1,
       "0 0 | 0:1:2:3:4:5:6:7:8 0:4",
       "0 0 | 0:1:2:3:4:5:6:7:8 0:4",
       {"USB position '0:1:2:3:4:5:6:7:8:9' in file '\\EFI\\Tools\\ports.ini' is ignored: a position holds "
        "at most 8 "
        "ports\r\n"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const size_t ErrorsBefore = ErrorText().size();
    std::vector<std::string> Entries;
    EXPECT_EQ(Parse("[BoardX]\r\nx\r\n" + C.Lines, &Entries), EFI_SUCCESS);
    // Stops the test on a wrong count, since front() and back() below are undefined on an empty
    // vector.
    ASSERT_EQ(Entries.size(), C.Entries);
    EXPECT_EQ(Entries.front(), C.First);
    EXPECT_EQ(Entries.back(), C.Last);
    std::string Expected;
    for (const std::string &E : C.Errors) Expected += E;
    EXPECT_EQ(ErrorText().substr(ErrorsBefore), Expected);
  }
}

// Input that repeats a refusal without bound costs a bounded number of lines on the
// console and in the log.
TEST_F(PortListTest, RefusalsOfOverlongInputAreBounded) {
  Boot("[]", false);
  const std::string InFile = "' in file '\\EFI\\Tools\\ports.ini'\r\n";
  std::string Million;
  Million.reserve(9000000);
  for (int K = 1; K <= 1000000; K++) Million += "1 0 0:4\r\n";
  std::string Malformed = "0 0";
  for (int K = 0; K < 100000; K++) Malformed += " 5";
  Malformed += " 0:4\r\n";
  std::string ShownRefusals;
  // The first 32 refusals are shown one by one; the other 100000 - 32 = 99968 are reported as a
  // single count.
  for (int K = 0; K < 32; K++) ShownRefusals += "Incorrect USB position '5" + InFile;
  struct Case {
    const char *Name;
    std::string Lines;  // under "[BoardX]\r\nx\r\n"
    size_t Entries;
    std::string Errors;
  };
  const Case Cases[] = {
      {"a million port-list lines", Million + "[Next]\r\n", 128,
       "Port-list line '1 0 0:4' in section [BoardX] of file '\\EFI\\Tools\\ports.ini' is ignored: a section "
       "holds at most 128 lines; lines left unread: 999871\r\n"},
      {"a hundred thousand malformed positions in one line", Malformed, 1,
       ShownRefusals + "Further refused USB positions in section [BoardX] of file '\\EFI\\Tools\\ports.ini' "
                       "are not shown: "
                       "99968\r\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const size_t ErrorsBefore = ErrorText().size();
    const size_t LogBefore = Log().size();
    std::vector<std::string> Entries;
    EXPECT_EQ(Parse("[BoardX]\r\nx\r\n" + C.Lines, &Entries), EFI_SUCCESS);
    EXPECT_EQ(Entries.size(), C.Entries);
    EXPECT_EQ(ErrorText().substr(ErrorsBefore), C.Errors);
    // One log line for each of 100000 refusals would take far more than 64 KiB, so this fails
    // unless the log is limited as the console is.
    EXPECT_LT(Log().size() - LogBefore, 64u * 1024u);
  }
}

// A port list of 4 GiB and more whose start names an empty port: read whole it would
// fail the test, read with its size cut to 32 bits it would pass on no entry at all.
// It is refused as a file that cannot be read.
TEST_F(PortListTest, RefusesAFileOf4GiBOrMore) {
  const std::string Ini = "[BoardX] ; ports\r\n0 0 0:9\r\n";
  Boot("[]", false, Ini);
  SetPortTest(u"AllAtOnce", 0, 0, false);
  UINT32 Error = 0;
  // The run on the small file gives the reference result, a failed test with error 0x800C0006; the
  // run after the resize has to differ in both result and error code.
  EXPECT_EQ(RunPortTest(&Error), DIAG_RESULT_FAILED);
  EXPECT_EQ(Error, 0x800C0006u);

  const std::string Host = Directory + "/EFI/Tools/ports.ini";
  // The size becomes 4294967315, which cut to 32 bits is 19. Those 19 bytes would be the 18 of the
  // header line and the first 0 of the next line, too few fields for an entry, so such a read
  // would give an empty list.
  std::filesystem::resize_file(Host, (1ull << 32) + 19);  // sparse: the same start, then zeros
  const size_t ErrorsBefore = ErrorText().size();
  EXPECT_EQ(RunPortTest(&Error), DIAG_RESULT_SOFTWARE_ERROR);
  EXPECT_EQ(Error, 0x800C0007u);
  EXPECT_EQ(ErrorText().substr(ErrorsBefore),
            "Failed reading file \\EFI\\Tools\\ports.ini, Bad Buffer Size: it holds 4294967315 bytes, a file "
            "read takes at most 4294967295\r\n"
            "Failed parsing section [BoardX] of file \"\\EFI\\Tools\\ports.ini\", Bad Buffer Size\r\n");
  std::filesystem::remove(Host);
}

TEST_F(PortListTest, ReportsASectionOrFileItCannotRead) {
  struct Case {
    const char *Name;
    const char16_t *Section;
    const char16_t *File;
    std::string Log;
  };
  // A missing section and a missing file both end in Not Found. The log line names the file being
  // read; the error console, checked in the loop, also names the section.
  const Case Cases[] = {
      {"no such section", u"Missing", u"\\EFI\\Tools\\ports.ini",
       "Failed reading INI file \\EFI\\Tools\\ports.ini, Not Found\r\n"},
      {"no such file", u"BoardX", u"\\EFI\\Tools\\none.ini",
       "Failed reading INI file \\EFI\\Tools\\none.ini, Not Found\r\n"},
  };
  Boot("[]", false, "[BoardX]\r\nx\r\n0 0 0:4\r\n");
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    SetPortTest(u"AllAtOnce", 0, 0, true, C.Section, C.File);
    const size_t ErrorsBefore = ErrorText().size();
    UINT32 Error = 0;
    EXPECT_EQ(RunPortTest(&Error), DIAG_RESULT_SOFTWARE_ERROR);
    EXPECT_EQ(Error, 0x800C0007u);
    EXPECT_EQ(ErrorText().substr(ErrorsBefore), "Failed parsing section [" + sim::ToUtf8(C.Section) +
                                                    "] of file \"" + sim::ToUtf8(C.File) +
                                                    "\", Not Found\r\n");
    // Searched for, not compared, because the log holds other lines as well; the two expected
    // lines differ in the file name, so the first cannot stand in for the second.
    EXPECT_NE(Log().find(C.Log), std::string::npos) << Log();
  }
}

}  // namespace
