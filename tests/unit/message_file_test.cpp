// Tests of the message file lookup on a simulated volume: the element, number and text
// rules, the "x_" alternate file, failures, and the message file that ships with the module.
#include "messages/message_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "messages/xml_document.h"
#include "messages/xml_parser.h"
#include "platform/lib/driver_lib.h"
#include "platform/lib/pool.h"
#include "sim/firmware.h"
#include "sim/volume.h"
#include "support/output.h"
#include "support/wide_string.h"
#include "tests/tree_lookup.h"

namespace {

// The same path in two widths: the narrow form names the file when a test writes it, the wide form
// is what the lookup receives. The alternate differs only by the "x_" before the file name.
const char *const kFile = "\\EFI\\Tools\\quelmar.msg.xml";
const char *const kAlternate = "\\EFI\\Tools\\x_quelmar.msg.xml";
const char16_t *const kPath = u"\\EFI\\Tools\\quelmar.msg.xml";

// A message file whose language element holds Body.
std::string Messages(const std::string &Body) {
  return "<Messages><eng>" + Body + "</eng></Messages>";
}

// Encodes little-endian UTF-16 behind a byte order mark, so "A" becomes FF FE 41 00. Widening by a
// zero byte holds for ASCII only; a UTF-8 sequence passed in would come out as one wrong character
// per byte.
std::string Utf16(const std::string &Ascii) {
  std::string Out("\xFF\xFE", 2);
  for (char C : Ascii) {
    Out.push_back(C);
    Out.push_back('\0');
  }
  return Out;
}

using Lookup = MessageAnswer;

// Gives each test its own simulated firmware and a volume over a fresh temporary directory. Tests
// write files, look them up through Find, and TearDown then checks that no pool memory, file
// handle or protocol is still held.
class MessageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char Template[] = "/tmp/message_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Root = Template;
    Disk = std::make_unique<sim::Volume>(Fw, Root);
    // The directory of this image is the base for relative message file names, so a plain "m.xml"
    // would mean \EFI\Tools\m.xml.
    EFI_HANDLE Image = Fw.CreateImageHandle(Disk->Handle(), u"\\EFI\\Tools\\Quelmar.efi");
    ASSERT_EQ(EfiInitializeDriverLib(Image, Fw.SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(DebugLogInit(Image, Fw.SystemTable()), EFI_SUCCESS);
    // Taken after both initialisations, so that whatever they keep allocated is not counted as a
    // leak of the test.
    Baseline = Fw.Pool().LiveAllocations;
  }

  void TearDown() override {
    EXPECT_EQ(Fw.Pool().LiveAllocations, Baseline) << "pool left allocated";
    EXPECT_EQ(Disk->OpenFileCount(), 0u) << "file handles left open";
    EXPECT_TRUE(Fw.OpenRecords().empty()) << "protocols left open";
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(Fw.Errors().empty()) << Fw.Errors().front();
    // The volume goes before the directory it was built on is deleted.
    Disk.reset();
    std::filesystem::remove_all(Root);
  }

  void Write(const char *VolumePath, const std::string &Bytes) { Disk->WriteHostFile(VolumePath, Bytes); }

  // One lookup; checks the form of the result and frees the text.
  Lookup Find(UINT32 Number, bool WithAlternate = false, const CHAR8 *Language = "eng",
              const char16_t *Path = kPath) {
    // Starts as a valid address that did not come from the pool. A lookup that fails without
    // clearing the pointer is caught by the null check, and one that succeeds without setting it
    // is caught by the pool check.
    CHAR16 *Text = reinterpret_cast<CHAR16 *>(&Sentinel);
    Lookup R{};
    // The flag picks the entry point: MsgFileGetMessage goes on to the "x_" file,
    // MsgFileFindMessage reads the named file alone.
    R.Status = WithAlternate ? MsgFileGetMessage(Language, Number, Path, &Text)
                             : MsgFileFindMessage(Language, Number, Path, &Text);
    if (EFI_ERROR(R.Status)) {
      EXPECT_EQ(Text, nullptr);
    } else if (Text == nullptr) {
      // A non-fatal failure, because the fatal ASSERT macros cannot be used in a function that
      // returns a value.
      ADD_FAILURE() << "success without a text";
    } else {
      EXPECT_TRUE(Fw.IsPoolBuffer(Text));
      // The text has to be taken into the result before the next line frees the buffer.
      R.Text = Text;
      FreePool(Text);
    }
    // Checked after each lookup, failed ones included, so a leak is reported at the lookup that
    // caused it and not only in TearDown.
    EXPECT_EQ(Fw.Pool().LiveAllocations, Baseline);
    return R;
  }

  // Declared before Disk, which is built on it; members are destroyed in reverse order, so the
  // firmware outlives the volume.
  sim::Firmware Fw;
  std::string Root;
  std::unique_ptr<sim::Volume> Disk;
  size_t Baseline = 0;
  UINT64 Sentinel = 0;
};

// One file and the answer expected for one number. Text stays empty for a failing status, since
// Find then leaves its result text untouched.
struct RuleCase {
  const char *Name;
  std::string File;
  UINT32 Number;
  EFI_STATUS Status;
  std::u16string Text;
};

// An ID is decimal unless marked: "1000" is 1000, while "0x3E8" and "3E8h" are both 3 * 256 + 14 *
// 16 + 8 = 1000, and "1000h" is 4096. A message without usable text does not count as a match, so
// the search goes on to the next one with the same number.
TEST_F(MessageFileTest, FollowsTheElementNumberAndTextRules) {
  // The repair cases turn on which open element an end tag matches. In "<a><b><eng/></a>" the tag
  // closes a and drops b with the eng inside it, so a later eng is searched. In "<a><eng/><b></a>"
  // only b is dropped; the empty eng stays, is the first language element, and ends the search. At
  // the end of the file the outermost open element is closed and the open ones below it are
  // dropped. An end tag that matches no open element makes the file unsupported.
  const std::vector<RuleCase> Cases = {
      {"decimal ID", Messages("<Message ID=\"1000\">Plug in</Message>"), 1000, EFI_SUCCESS, u"Plug in"},
      {"another number", Messages("<Message ID=\"1000\">Plug in</Message>"), 1001, EFI_NOT_FOUND, u""},
      {"text trimmed, inner breaks and references kept",
       Messages("<Message ID=\"7\">\n  Line one\r\n  a &amp; b < c  \n</Message>"), 7, EFI_SUCCESS,
       u"Line one\r\n  a &amp; b < c"},
      {"duplicates: the first wins",
       Messages("<Message ID=\"5\">first</Message><Message ID=\"5\">second</Message>"), 5, EFI_SUCCESS,
       u"first"},
      {"hexadecimal with 0x", Messages("<Message ID=\"0x3E8\">hex</Message>"), 1000, EFI_SUCCESS, u"hex"},
      {"hexadecimal with h", Messages("<Message ID=\"3E8h\">hex</Message>"), 1000, EFI_SUCCESS, u"hex"},
      {"trailing blank", Messages("<Message ID=\"1000 \">blank</Message>"), 1000, EFI_SUCCESS, u"blank"},
      {"1000h is 4096", Messages("<Message ID=\"1000h\">big</Message>"), 4096, EFI_SUCCESS, u"big"},
      {"1000h is not 1000", Messages("<Message ID=\"1000h\">big</Message>"), 1000, EFI_NOT_FOUND, u""},
      {"empty, comment-only and element-only messages skipped",
       Messages("<Message ID=\"3\"></Message><Message ID=\"3\"><!-- note --></Message>"
                "<Message ID=\"3\"><b>x</b></Message><Message ID=\"3\">kept</Message>"),
       3, EFI_SUCCESS, u"kept"},
      {"a message mixing a comment and text spoils the file",
       Messages("<Message ID=\"1\">ok</Message><Message ID=\"2\"><!-- c -->text</Message>"), 1,
       EFI_UNSUPPORTED, u""},
      {"name in any case", Messages("<message ID=\"1\">lower</message><MESSAGE ID=\"2\">upper</MESSAGE>"), 2,
       EFI_SUCCESS, u"upper"},
      {"other element names skipped", Messages("<Messages ID=\"1\">no</Messages><Msg ID=\"1\">no</Msg>"), 1,
       EFI_NOT_FOUND, u""},
      {"ID is case-sensitive", Messages("<Message id=\"1\">lower</Message><Message Id=\"1\">mixed</Message>"),
       1, EFI_NOT_FOUND, u""},
      {"a message without ID skipped", Messages("<Message>none</Message><Message ID=\"1\">one</Message>"), 1,
       EFI_SUCCESS, u"one"},
      {"the language element is case-sensitive",
       "<Messages><Eng><Message ID=\"1\">E</Message></Eng></Messages>", 1, EFI_NOT_FOUND, u""},
      {"no language element", "<Messages><Message ID=\"1\">x</Message></Messages>", 1, EFI_NOT_FOUND, u""},
      {"the language element as the root", "<eng><Message ID=\"1\">root</Message></eng>", 1, EFI_SUCCESS,
       u"root"},
      {"a deeply nested language element",
       "<?xml version=\"1.0\"?><!-- top --><a><b x=\"1\"><c><eng><Message "
       "ID=\"1\">deep</Message></eng></c></b></a>",
       1, EFI_SUCCESS, u"deep"},
      {"the first language element in document order",
       "<a><b><eng><Message ID=\"1\">inner</Message></eng></b><eng><Message "
       "ID=\"2\">later</Message></eng></a>",
       2, EFI_NOT_FOUND, u""},
      {"a second top-level element is searched too",
       "<other/><eng><Message ID=\"1\">second root</Message></eng>", 1, EFI_SUCCESS, u"second root"},
      {"messages below the direct children are not looked at",
       Messages("<group><Message ID=\"1\">grouped</Message></group>"), 1, EFI_NOT_FOUND, u""},
      {"a message inside a message is not looked at",
       Messages("<Message ID=\"1\"><Message ID=\"2\">inner</Message></Message>"), 2, EFI_NOT_FOUND, u""},
      {"an unclosed element is closed and dropped", "<eng><Message ID=\"1\">kept</Message><Message ID=\"2\">",
       1, EFI_SUCCESS, u"kept"},
      {"a stray end tag spoils the file", "<eng><Message ID=\"1\">x</Message></Messages>", 1, EFI_UNSUPPORTED,
       u""},
      // What repair drops is not searched, even when the message was seen before the drop.
      {"a dropped language element gives way to a later one",
       "<r><eng><Message ID=\"1\">gone</Message></r><eng><Message ID=\"1\">later</Message></eng>", 1,
       EFI_SUCCESS, u"later"},
      {"a dropped empty language element gives way to a later one",
       "<a><b><eng/></a><eng><Message ID=\"1\">z</Message></eng>", 1, EFI_SUCCESS, u"z"},
      {"an empty language element that stays ends the search",
       "<a><eng/><b></a><eng><Message ID=\"1\">y</Message></eng>", 1, EFI_NOT_FOUND, u""},
      {"a message found before a drop inside the language element stays",
       "<eng><Message ID=\"1\">x</Message><b><c></eng>", 1, EFI_SUCCESS, u"x"},
      {"a message whose end tag is an outer one is dropped",
       "<eng><Message ID=\"1\">x</eng><eng><Message ID=\"1\">second</Message></eng>", 1, EFI_NOT_FOUND, u""},
      {"a language element left open at the end is dropped with its messages",
       "<r><eng><Message ID=\"1\">gone</Message>", 1, EFI_NOT_FOUND, u""},
      {"a language element closed at the end keeps its messages", "<eng><Message ID=\"1\">kept</Message><x>",
       1, EFI_SUCCESS, u"kept"},
      {"an empty file", "", 1, EFI_UNSUPPORTED, u""},
  };
  // All cases reuse one path within one fixture, so an answer remembered from an earlier file
  // would show up as a wrong result here.
  for (const RuleCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Write(kFile, C.File);
    Lookup R = Find(C.Number);
    EXPECT_EQ(R.Status, C.Status);
    EXPECT_EQ(R.Text, C.Text);
  }
}

TEST_F(MessageFileTest, ReadsEveryEncodingAndResolvesTheName) {
  // Covers UTF-16 and then UTF-8, each with its byte order mark. In the second file the bytes C3
  // A9 must arrive as the single character U+00E9.
  Write(kFile, Utf16(Messages("<Message ID=\"9\">wide</Message>")));
  EXPECT_EQ(Find(9).Text, u"wide");
  Write(kFile, "\xEF\xBB\xBF" + Messages("<Message ID=\"9\">caf\xC3\xA9</Message>"));
  EXPECT_EQ(Find(9).Text, u"caf\u00e9");

  // A relative name is taken from the image's directory, dots folded.
  Write("\\EFI\\Other\\m.xml", Messages("<Message ID=\"4\">relative</Message>"));
  // From \EFI\Tools the ".." leads to \EFI, and the "." after Other adds nothing, which gives
  // \EFI\Other\m.xml.
  EXPECT_EQ(Find(4, false, "eng", u"..\\Other\\.\\m.xml").Text, u"relative");
}

TEST_F(MessageFileTest, CutsTheLanguageWordToFifteenCharacters) {
  // The element name has 15 letters, a to o. The 19-letter language word is cut to the same 15 and
  // matches; the 14-letter word does not, so the comparison takes the whole name and not a prefix.
  Write(kFile, "<abcdefghijklmno><Message ID=\"1\">cut</Message></abcdefghijklmno>");
  EXPECT_EQ(Find(1, false, "abcdefghijklmnopqrs").Text, u"cut");
  EXPECT_EQ(Find(1, false, "abcdefghijklmn").Status, EFI_NOT_FOUND);
}

TEST_F(MessageFileTest, RefusesAbsentArguments) {
  // The file and message are good, so a refusal can come only from the absent argument.
  Write(kFile, Messages("<Message ID=\"1\">x</Message>"));
  // Called directly because Find always passes a place for the text.
  EXPECT_EQ(MsgFileFindMessage("eng", 1, kPath, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Find(1, false, nullptr).Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Find(1, false, "eng", nullptr).Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Find(1, true, "eng", nullptr).Status, EFI_INVALID_PARAMETER);
}

TEST_F(MessageFileTest, ReportsAFailedCopyOfTheText) {
  Write(kFile, Messages("<Message ID=\"1\">x</Message>"));
  // The first lookup measures how many allocations one lookup makes. An identical second lookup
  // makes as many, so that count is also the position of its last allocation, the one to fail.
  // Find then checks that the pointer is null and that everything allocated earlier was freed.
  const size_t Before = Fw.Pool().TotalAllocations;
  ASSERT_EQ(Find(1).Status, EFI_SUCCESS);
  // The copy of the text is the last allocation a lookup makes.
  Fw.FailCall(sim::Call::AllocatePool, Fw.Pool().TotalAllocations - Before, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Find(1).Status, EFI_OUT_OF_RESOURCES);
}

TEST_F(MessageFileTest, BuildsTheAlternatePath) {
  struct {
    std::u16string Path;
    std::u16string Alternate;
  } const Cases[] = {
      {u"\\EFI\\tools\\quelmar.msg.xml", u"\\EFI\\tools\\x_quelmar.msg.xml"},
      {u"\\quelmar.msg.xml", u"\\x_quelmar.msg.xml"},
      {u"quelmar.msg.xml", u"x_quelmar.msg.xml"},
      {u"\\EFI\\", u"\\EFI\\x_"},
      {u"", u"x_"},
  };
  for (const auto &C : Cases) {
    // MESSAGE_FILE_PATH_SIZE is in bytes, hence the division for an array of two-byte characters,
    // and the size passed below is in bytes as well.
    CHAR16 Alternate[MESSAGE_FILE_PATH_SIZE / 2];
    MsgFileAlternatePath(C.Path.c_str(), Alternate, sizeof(Alternate));
    EXPECT_EQ(std::u16string(Alternate), C.Alternate);
  }

  // The alternate of a path of 511 characters keeps 511 and stays inside its buffer.
  std::u16string Long = u"\\" + std::u16string(510, u'a');
  // Eight characters more than the size passed to the call. They are filled with '#', and the
  // first one past that size must still be '#' afterwards, which shows that the terminator was
  // written inside the limit.
  CHAR16 Alternate[MESSAGE_FILE_PATH_SIZE / 2 + 8];
  for (CHAR16 &C : Alternate) C = u'#';
  MsgFileAlternatePath(Long.c_str(), Alternate, MESSAGE_FILE_PATH_SIZE);
  EXPECT_EQ(std::u16string(Alternate), u"\\x_" + std::u16string(508, u'a'));
  EXPECT_EQ(Alternate[MESSAGE_FILE_PATH_SIZE / 2], u'#');
}

TEST_F(MessageFileTest, FallsBackOnTheAlternateFile) {
  struct Case {
    const char *Name;
    const char *Primary;  // null: no file
    const char *Alternate;
    EFI_STATUS Status;
    std::u16string Text;
  };
  // Named strings, because the cases keep only pointers into them; a temporary would be gone
  // before the loop reads it.
  const std::string Has1 = Messages("<Message ID=\"1\">primary</Message>");
  const std::string Alt1 = Messages("<Message ID=\"1\">alternate</Message>");
  const std::string Has2 = Messages("<Message ID=\"2\">other</Message>");
  // When both files fail, the status is that of the alternate. A broken named file with no
  // alternate gives EFI_NOT_FOUND, although the parse error came first, and a broken alternate
  // gives EFI_UNSUPPORTED even where the named file merely lacked the message.
  const Case Cases[] = {
      {"both hold it: the named file wins", Has1.c_str(), Alt1.c_str(), EFI_SUCCESS, u"primary"},
      {"only the alternate exists", nullptr, Alt1.c_str(), EFI_SUCCESS, u"alternate"},
      {"the named file lacks the message", Has2.c_str(), Alt1.c_str(), EFI_SUCCESS, u"alternate"},
      {"the named file does not parse", "<a></b>", Alt1.c_str(), EFI_SUCCESS, u"alternate"},
      {"neither file: the alternate's status", nullptr, nullptr, EFI_NOT_FOUND, u""},
      {"a broken named file and no alternate", "<a></b>", nullptr, EFI_NOT_FOUND, u""},
      {"a broken alternate", Has2.c_str(), "text", EFI_UNSUPPORTED, u""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Removes the files of the previous case, since a null entry means the file must be absent and
    // not just left unwritten.
    std::filesystem::remove_all(Root + "/EFI");
    if (C.Primary) Write(kFile, C.Primary);
    if (C.Alternate) Write(kAlternate, C.Alternate);
    Lookup R = Find(1, true);
    EXPECT_EQ(R.Status, C.Status);
    EXPECT_EQ(R.Text, C.Text);
  }
}

// The lookup searches the document while it is checked, without building the tree; on
// documents made of every kind of token, well formed, broken and repaired, it must give
// what the tree gives.
TEST_F(MessageFileTest, LookupAgreesWithTheDocumentTree) {
  // The fixed seed repeats the same documents on each run of a build, so a failure can be
  // reproduced.
  std::mt19937 Random(13);
  auto Pick = [&](std::initializer_list<const char *> Items) {
    return std::string(Items.begin()[Random() % Items.size()]);
  };
  // A random element: names and attributes that matter to the lookup, text, comments,
  // children, and now and then an end tag left out or a stray token (broken or repaired).
  std::function<std::string(int)> Element = [&](int Depth) {
    // Repeated entries weight the choice: "eng" comes up in two of seven picks and some spelling
    // of "message" in four of seven, which keeps matches frequent.
    const std::string Name = Pick({"eng", "Message", "message", "MESSAGE", "x", "eng", "Message"});
    std::string Tag = "<" + Name +
                      Pick({"", " ID=\"1\"", " ID='2'", " id=\"1\"", " ID=\"0x1\" ID=\"2\"", " ID=\"1h\"",
                            " ID=\" 1 \"", " a='x' ID=\"1\""});
    if (Random() % 8 == 0) return Tag + "/>";
    std::string Out = Tag + ">";
    switch (Random() % 4) {
      case 0:
        Out += Pick({"text", " a < b ", "\r\n two\r\nlines ", "&amp;"});
        break;
      case 1:
        break;
      default:
        // Up to three children, and none from depth 5 on, which bounds the recursion.
        for (int K = static_cast<int>(Random() % 4); K > 0 && Depth < 5; K--) {
          Out +=
              Random() % 5 == 0 ? Pick({"<!-- c -->", "<?xml version=\"1.0\"?>", " "}) : Element(Depth + 1);
        }
    }
    // About one element in twelve loses its end tag. An end tag further out may then repair the
    // document, whereas "</y>" matches nothing, as no element is ever named y.
    if (Random() % 12 == 0) return Out + Pick({"", "stray", "</y>"});
    return Out + "</" + Name + ">";
  };
  size_t Found = 0;
  size_t Failed = 0;
  for (int Round = 0; Round < 600; Round++) {
    std::string File = Pick({"", "<?xml version=\"1.0\"?>\r\n", "<!-- m -->"});
    // Half the documents have a sure language element around three random ones; the others leave
    // even that to chance.
    if (Random() % 2) {
      File += "<Messages><eng>" + Element(1) + Element(1) + Element(1) + "</eng></Messages>";
    } else {
      File += Element(0);
    }
    if (Random() % 4 == 0) File += Element(0);
    Write(kFile, File);
    // The random IDs amount to 1 or 2 in various spellings, so both numbers have something to
    // find.
    for (UINT32 Number : {1u, 2u}) {
      SCOPED_TRACE(File + " #" + std::to_string(Number));
      Lookup Want = TreeLookup(kPath, u"eng", Number);
      Lookup Got = Find(Number);
      // Fatal, so the run stops at the first disagreement, with the document and number in the
      // trace.
      ASSERT_EQ(Got.Status, Want.Status);
      ASSERT_EQ(sim::ToUtf8(Got.Text), sim::ToUtf8(Want.Text));
      Found += Got.Status == EFI_SUCCESS;
      Failed += Got.Status != EFI_SUCCESS && Got.Status != EFI_NOT_FOUND;
    }
  }
  // The documents hold messages, and some fail to load.
  EXPECT_GT(Found, 50u);
  EXPECT_GT(Failed, 20u);
}

// The message file that ships beside the module holds a clear text for every number the
// tests show, and parses without repair.
TEST_F(MessageFileTest, ShippedFileHoldsEveryMessageTheTestsShow) {
  // Binary mode hands the bytes to the simulated volume unchanged, line ends and byte order mark
  // included.
  std::ifstream In(std::string(QUELMAR_SOURCE_DIR) + "/messages/quelmar.msg.xml", std::ios::binary);
  ASSERT_TRUE(In) << "messages/quelmar.msg.xml is missing";
  std::stringstream Bytes;
  Bytes << In.rdbuf();
  Write(kFile, Bytes.str());

  XmlNode *Document = nullptr;
  // Find accepts a repaired file, so it would not reveal a missing end tag; this separate load,
  // with FALSE as its last argument, covers that.
  ASSERT_EQ(XmlLoadFile(kPath, &Document, FALSE), EFI_SUCCESS);
  // Freed before the loop, because Find compares the live pool allocations with the baseline and
  // would report a document still held.
  XmlFreeDocument(Document);

  const UINT32 Numbers[] = {60, 61, 86, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008};
  for (UINT32 Number : Numbers) {
    SCOPED_TRACE(Number);
    Lookup R = Find(Number);
    // Fatal, because a failed lookup leaves the text empty and back() below needs at least one
    // character.
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_GE(R.Text.size(), 20u);
    // One line of plain text: the prompt is printed as it stands.
    EXPECT_EQ(R.Text.find_first_of(u"\r\n\t<>&"), std::u16string::npos) << sim::ToUtf8(R.Text);
    EXPECT_EQ(R.Text.back(), u'.');
  }
}

}  // namespace
