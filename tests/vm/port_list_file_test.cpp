// The host's reading and editing of port-list files: what counts as a port list, where a
// board's section is, its replacement with every other byte kept, and its lines.
#include "host/port_list_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes the FF FE mark, then each character as its byte and a zero high byte: "A" becomes FF FE
// 41 00. This holds for ASCII alone.
std::string Utf16(const std::string &Ascii) {
  std::string Out = "\xFF\xFE";
  for (char C : Ascii) {
    Out.push_back(C);
    Out.push_back('\0');
  }
  return Out;
}

// The file keeps pointing at Bytes, which must outlive it.
host::PortListFile Read(const std::string &Bytes, const char16_t *Section = u"Board") {
  host::PortListFile File;
  host::ReadPortListFile(reinterpret_cast<const UINT8 *>(Bytes.data()), Bytes.size(),
                         reinterpret_cast<const CHAR16 *>(Section), &File);
  return File;
}

std::string Replace(const host::PortListFile &File, const std::u16string &Section) {
  // Room for the whole file, the section at two bytes a character as a UTF-16 file needs, and 8
  // spare bytes for a line end put before the section. The returned size then cuts off the unused
  // tail.
  std::string Out(File.Size + Section.size() * 2 + 8, '\0');
  UINTN Size =
      host::ReplacePortListSection(File, reinterpret_cast<const CHAR16 *>(Section.data()), Section.size(),
                                   reinterpret_cast<UINT8 *>(Out.data()), Out.size());
  Out.resize(Size);
  return Out;
}

// The same text in both forms: the first is the input, the second the bytes expected in an 8-bit
// file. Change them together.
const std::u16string kNew = u"[Board] ; learned\r\n0 0 0:4 ; port 1\r\n";
const std::string kNewText = "[Board] ; learned\r\n0 0 0:4 ; port 1\r\n";

TEST(PortListFile, TheSectionGoesAfterTheRestOrInPlaceOfItsNamesake) {
  struct Case {
    const char *What;
    std::string Before, After;
    // Counts only sections that match the name Board, before the replacement: a file with [Other]
    // alone has 0.
    size_t Sections;
  };
  const std::string Other = "; lab\r\n[Other] ; x\r\n0 0 1:2 ; front\r\n";
  // The replaced section ends after its last position line. In the fourth case "[BOARD]", ";
  // first" and "0 0 0:7" go, while the blank line and "; next board" stay ahead of [Last]. Where
  // the last line has no end, a CR LF is expected before the new section.
  const Case Cases[] = {
      {"empty file", "", kNewText, 0},
      {"appended", Other, Other + kNewText, 0},
      {"a last line without its end", "; lab\r\n[Other]\r\n; first\r\n0 0 1:2",
       "; lab\r\n[Other]\r\n; first\r\n0 0 1:2\r\n" + kNewText, 0},
      {"replaced, the name in another case, the comment after it kept",
       Other + "[BOARD]\r\n; first\r\n0 0 0:7\r\n\r\n; next board\r\n[Last] ; y\r\n0 0 2:1\r\n",
       Other + kNewText + "\r\n; next board\r\n[Last] ; y\r\n0 0 2:1\r\n", 1},
      {"replaced at the end", Other + "[Board] ; old\r\n0 0 0:7 0:8 ; two\r\n", Other + kNewText, 1},
  };
  for (const Case &C : Cases) {
    host::PortListFile File = Read(C.Before);
    EXPECT_EQ(File.Check, host::PortListCheck::PortList) << C.What;
    EXPECT_EQ(File.SectionCount, C.Sections) << C.What;
    EXPECT_EQ(Replace(File, kNew), C.After) << C.What;
  }
  // A UTF-16 file gets a UTF-16 section; every byte before it stays.
  const std::string Wide = Utf16("; lab\r\n[Other]\r\n; first\r\n0 0 1:2\r\n");
  host::PortListFile File = Read(Wide);
  EXPECT_TRUE(File.Utf16);
  // The expected section loses its first two bytes, since the FF FE mark belongs only at the start
  // of the file.
  EXPECT_EQ(Replace(File, kNew), Wide + Utf16(kNewText).substr(2));
}

TEST(PortListFile, WhatIsNoPortList) {
  struct Case {
    const char *What;
    std::string Bytes;
    host::PortListCheck Check;
    // The offending line, counted from 1, or 0 when the file is a port list.
    size_t Line;
  };
  const Case Cases[] = {
      {"a settings file", "[settings]\r\nmode=host\r\nrun=-test=USBDeviceTest\r\n",
       host::PortListCheck::NotPortList, 3},
      {"a line before every section", "0 0 0:4\r\n[Board]\r\n", host::PortListCheck::NotPortList, 1},
      {"a header without ']'", "[Board\r\n", host::PortListCheck::NotPortList, 1},
      {"a position that is none", "[Board] ; x\r\n0 0 front\r\n", host::PortListCheck::NotPortList, 2},
      {"bare line feeds", "[Board] ; x\n0 0 0:4\n", host::PortListCheck::BareLineFeeds, 1},
      {"a NUL byte", std::string("[Board] ; x\r\n0 0 0:4\0\r\n", 23), host::PortListCheck::NotText, 2},
      {"the unread first line holds anything", "[Board]\r\nmode=host\r\n0x10 10h -1:3 ; ok\r\n",
       host::PortListCheck::PortList, 0},
      {"comments of both kinds and short lines", "# a\r\n; b\r\n[Board] ; c\r\n; d e\r\n\r\n",
       host::PortListCheck::PortList, 0},
  };
  for (const Case &C : Cases) {
    host::PortListFile File = Read(C.Bytes);
    EXPECT_EQ(File.Check, C.Check) << C.What;
    EXPECT_EQ(File.BadLine, C.Line) << C.What;
  }
  const std::string Twice = "[Board] ; a\r\n[board] ; b\r\n";
  // Names that differ only in case count as the same section, and duplicates are counted, not
  // refused.
  EXPECT_EQ(Read(Twice).SectionCount, 2u);
}

TEST(PortListFile, ASectionsLinesGiveTheirPositionsAndComments) {
  // Only two lines should come back: 7:7 is the unread line after a bare header, "; a comment"
  // holds no position, and 9:9 and 8:8 belong to other sections.
  const std::string Bytes =
      "[Other]\r\n; x\r\n0 0 9:9\r\n[Board]\r\n0 0 7:7 ; never read\r\n; a comment\r\n"
      "0 0 0:4 0:6:1 ; front left \r\n1001 1002 -1:3\r\n[Next]\r\n0 0 8:8\r\n";
  host::PortListFile File = Read(Bytes);
  // Starts at 0 and is carried from call to call, so the calls below depend on their order.
  UINTN Cursor = 0;
  host::PortListLine Line;
  ASSERT_TRUE(host::NextPortListLine(File, &Cursor, &Line));
  // Asserted, not just expected, because the checks below index the positions.
  ASSERT_EQ(Line.PositionCount, 2u);
  EXPECT_EQ(Line.Positions[0].Controller, 0);
  EXPECT_EQ(Line.Positions[0].Depth, 1u);
  EXPECT_EQ(Line.Positions[0].Ports[0], 4u);
  // "0:6:1" is controller 0 followed by the ports 6 and 1, hence depth 2; "0:4" has one port and
  // depth 1.
  EXPECT_EQ(Line.Positions[1].Depth, 2u);
  EXPECT_EQ(Line.Positions[1].Ports[1], 1u);
  EXPECT_TRUE(Line.HasComment);
  // The file has a space after "left"; the comment comes back without it.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Line.Comment)), u"front left");
  ASSERT_TRUE(host::NextPortListLine(File, &Cursor, &Line));
  ASSERT_EQ(Line.PositionCount, 1u);
  EXPECT_EQ(Line.Positions[0].Controller, -1);
  EXPECT_EQ(Line.Positions[0].Ports[0], 3u);
  // The same Line held a comment after the first call, so this also shows that the flag is cleared
  // for a line without one.
  EXPECT_FALSE(Line.HasComment);
  EXPECT_FALSE(host::NextPortListLine(File, &Cursor, &Line));
}

}  // namespace
