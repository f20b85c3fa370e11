// Tests of the INI reader on a simulated volume: read modes and flags, encodings, logs, limits.
#include "support/ini_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/lib/driver_lib.h"
#include "sim/firmware.h"
#include "sim/volume.h"
#include "support/output.h"

namespace {

using Items = std::vector<std::u16string>;

// The example file: each line ends in CR LF, the fifth line is empty.
const std::u16string kExample =
    u"[Main]\r\nCount = 3 ; three\r\nName=\"a;b\"\r\n; Count=9\r\n\r\n[Next]\r\nCount=4\r\n";
// The wide form goes to the reader and the narrow one to the host-side volume helpers. Both have
// to name the same file, or the reader would not see what a test wrote.
const char16_t *const kIniPath = u"\\EFI\\Tools\\ports.ini";
const char *const kIniVolumePath = "\\EFI\\Tools\\ports.ini";
const char *const kLogVolumePath = "\\EFI\\Tools\\Debug.log";

// Keeps only the low byte of each character, so it represents a text faithfully only up to 0xFF.
std::string Bytes8(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) Out.push_back(static_cast<char>(C & 0xFF));
  return Out;
}

// UTF-16 little-endian, with the byte-order mark unless told otherwise.
std::string Bytes16(const std::u16string &Text, bool Mark = true) {
  // The mark is built with an explicit length, and the characters after it go in low byte first.
  std::string Out = Mark ? std::string("\xFF\xFE", 2) : std::string();
  for (char16_t C : Text) {
    Out.push_back(static_cast<char>(C & 0xFF));
    Out.push_back(static_cast<char>(C >> 8));
  }
  return Out;
}

// Which of Section, Property and Value are null selects the read mode. In Flags, 1 leaves out the
// section header or the property name, 2 strips the quotes around a property's value, and 4 splits
// a section into lines. Expected lists the returned items in order.
struct FileCase {
  const char *Name;
  std::u16string File;
  const char16_t *Section;
  const char16_t *Property;
  const char16_t *Value;
  UINT32 Flags;
  EFI_STATUS Status;
  Items Expected;
};

// Encoding goes in as the caller's selector and comes back as the encoding the reader settled on.
struct ReadResult {
  EFI_STATUS Status;
  UINT32 Encoding;
  Items Texts;
};

// Gives each test a temporary host directory as its volume, with the image in \EFI\Tools, the
// directory that also receives the debug log. Read and TearDown compare the pool with Baseline, so
// a test fails if the reader leaves memory behind.
class IniReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char Template[] = "/tmp/ini_reader_test.XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Root = Template;
    Disk = std::make_unique<sim::Volume>(Fw, Root);
    EFI_HANDLE Image = Fw.CreateImageHandle(Disk->Handle(), u"\\EFI\\Tools\\Quelmar.efi");
    ASSERT_EQ(EfiInitializeDriverLib(Image, Fw.SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(DebugLogInit(Image, Fw.SystemTable()), EFI_SUCCESS);
    // Taken after the library and the log are initialised, so memory they hold for the whole test
    // is not counted against the reader.
    Baseline = Fw.Pool().LiveAllocations;
  }

  void TearDown() override {
    // The reader keeps its last text between calls, so it has to be released before the pool is
    // compared.
    IniReleaseText();
    EXPECT_EQ(Fw.Pool().LiveAllocations, Baseline);
    // The volume goes first, so it no longer exists when the directory it works on is deleted.
    Disk.reset();
    std::filesystem::remove_all(Root);
  }

  void WriteIni(const std::string &Bytes) { Disk->WriteHostFile(kIniVolumePath, Bytes); }

  // One IniRead; checks the result's form (pool strings, outputs cleared on failure),
  // frees it and the reader's text, and checks that nothing is left in pool.
  ReadResult Read(const char16_t *Section, const char16_t *Property, const char16_t *Value, UINT32 Flags,
                  UINT32 Encoding = INI_ENCODING_DETECT, const char16_t *Path = kIniPath) {
    ReadResult R{};
    R.Encoding = Encoding;
    // A count and an item pointer that are not empty, so the failure branch can tell outputs that
    // were cleared from outputs that were never written.
    UINTN Count = 77;
    CHAR16 *Sentinel = nullptr;
    CHAR16 **Out = &Sentinel;
    R.Status = IniRead(Path, &R.Encoding, Section, Property, Value, Flags, &Count, &Out);
    if (EFI_ERROR(R.Status)) {
      EXPECT_EQ(Count, 0u);
      EXPECT_EQ(Out, nullptr);
    } else {
      // Success may come without items, for example when no section holds the line asked for; the
      // pointer is then null, not an empty array.
      EXPECT_EQ(Out == nullptr, Count == 0);
      if (Out != nullptr) {
        EXPECT_TRUE(Fw.IsPoolBuffer(Out));
      }
      for (UINTN K = 0; K < Count; K++) {
        // The array and each string in it are pool buffers of their own, which is why IniFreeItems
        // needs the count as well as the pointer.
        EXPECT_TRUE(Fw.IsPoolBuffer(Out[K]));
        // Copied into a string of the test's own, because the pool strings are freed below.
        R.Texts.push_back(Out[K]);
      }
      IniFreeItems(Count, Out);
    }
    IniReleaseText();
    // Holds after failed reads as well, so an error path that forgets a buffer is reported at the
    // call that caused it.
    EXPECT_EQ(Fw.Pool().LiveAllocations, Baseline);
    return R;
  }

  // Each case on its own file, written as 8-bit or as UTF-16 text with its byte-order mark.
  void RunFileCases(const std::vector<FileCase> &Cases, bool Utf16) {
    for (const FileCase &C : Cases) {
      SCOPED_TRACE(C.Name);
      // Each case replaces the file, so the cases do not depend on their order.
      WriteIni(Utf16 ? Bytes16(C.File) : Bytes8(C.File));
      ReadResult R = Read(C.Section, C.Property, C.Value, C.Flags);
      EXPECT_EQ(R.Status, C.Status);
      EXPECT_EQ(R.Texts, C.Expected);
    }
  }

  // The messages of the debug log, each without its time stamp and the two spaces.
  std::vector<std::string> LogMessages() const {
    std::vector<std::string> Messages;
    std::optional<std::string> Log = Disk->ReadHostFile(kLogVolumePath);
    // No log file counts as no messages.
    if (!Log) return Messages;
    size_t At = 0;
    while (At < Log->size()) {
      size_t End = Log->find("\r\n", At);
      // The line break stays part of the record, so the expected messages end in \r\n. A last
      // record without one runs to the end of the file.
      End = End == std::string::npos ? Log->size() : End + 2;
      std::string Record = Log->substr(At, End - At);
      // Only the first pair of spaces is taken as the separator; later ones belong to the message.
      // A record without a pair is kept whole.
      size_t Gap = Record.find("  ");
      Messages.push_back(Gap == std::string::npos ? Record : Record.substr(Gap + 2));
      At = End;
    }
    return Messages;
  }

  sim::Firmware Fw;
  std::string Root;
  std::unique_ptr<sim::Volume> Disk;
  size_t Baseline = 0;
};

// A FileCase without name and file, for queries that share one file written beforehand.
struct QueryCase {
  const char16_t *Section;
  const char16_t *Property;
  const char16_t *Value;
  UINT32 Flags;
  EFI_STATUS Status;
  Items Expected;
};

// Every mode and flag combination on the example file, read as 8-bit and as UTF-16 text:
// both encodings give the same answers, and the detected selector comes back resolved.
TEST_F(IniReaderTest, ExampleFileInEveryModeAndEncoding) {
  // A section's body runs up to the next header, so the empty line before [Next] belongs to it and
  // the text ends in two line breaks.
  const std::u16string MainBody = u"Count = 3 ; three\r\nName=\"a;b\"\r\n; Count=9\r\n\r\n";
  // A bare value stops before the semicolon but keeps the space there, hence "3 ". A returned
  // property has the caller's spelling of its name. Splitting drops empty lines. The last section
  // ends in two line breaks because loading appends one. A value query compares whole lines:
  // "Count = 3 ; three" does not equal "Count=3", so it succeeds with no item. A section together
  // with a value is not a supported mode.
  const std::vector<QueryCase> Cases = {
      {u"main", nullptr, nullptr, 3, EFI_SUCCESS, {MainBody}},
      {u"MAIN", nullptr, nullptr, 1, EFI_SUCCESS, {MainBody}},
      {u"main", nullptr, nullptr, 7, EFI_SUCCESS, {u"Count = 3 ; three", u"Name=\"a;b\"", u"; Count=9"}},
      {u"Main", nullptr, nullptr, 2, EFI_SUCCESS, {u"[Main]\r\n" + MainBody}},
      {u"Main", nullptr, nullptr, 0, EFI_SUCCESS, {u"[Main]\r\n" + MainBody}},
      {u"Main",
       nullptr,
       nullptr,
       6,
       EFI_SUCCESS,
       {u"[Main]", u"Count = 3 ; three", u"Name=\"a;b\"", u"; Count=9"}},
      {u"Next", nullptr, nullptr, 3, EFI_SUCCESS, {u"Count=4\r\n\r\n"}},
      {u"Next", nullptr, nullptr, 5, EFI_SUCCESS, {u"Count=4"}},
      {u"Other", nullptr, nullptr, 3, EFI_NOT_FOUND, {}},
      {u"Main", u"count", nullptr, 1, EFI_SUCCESS, {u"3 "}},
      {u"Main", u"count", nullptr, 0, EFI_SUCCESS, {u"count=3 "}},
      {u"Main", u"Name", nullptr, 1, EFI_SUCCESS, {u"\"a;b\""}},
      {u"Main", u"Name", nullptr, 3, EFI_SUCCESS, {u"a;b"}},
      {u"Main", u"Name", nullptr, 0, EFI_SUCCESS, {u"Name=\"a;b\""}},
      {u"Main", u"Name", nullptr, 2, EFI_SUCCESS, {u"Name=a;b"}},
      {u"next", u"COUNT", nullptr, 1, EFI_SUCCESS, {u"4"}},
      {u"Main", u"Missing", nullptr, 1, EFI_NOT_FOUND, {}},
      {u"Other", u"Count", nullptr, 1, EFI_NOT_FOUND, {}},
      {nullptr, u"Count", nullptr, 1, EFI_SUCCESS, {u"3 ", u"4"}},
      {nullptr, u"Count", nullptr, 0, EFI_SUCCESS, {u"[Main]\r\nCount=3 ", u"[Next]\r\nCount=4"}},
      {nullptr, u"name", nullptr, 3, EFI_SUCCESS, {u"a;b"}},
      {nullptr, u"name", nullptr, 0, EFI_SUCCESS, {u"[Main]\r\nname=\"a;b\""}},
      {nullptr, u"Missing", nullptr, 1, EFI_NOT_FOUND, {}},
      {nullptr, u"Count", u"4", 0, EFI_SUCCESS, {u"Next"}},
      {nullptr, u"count", u"4", 1, EFI_SUCCESS, {u"Next"}},
      {nullptr, nullptr, u"COUNT=4", 0, EFI_SUCCESS, {u"Next"}},
      {nullptr, u"Name", u"\"a;b\"", 0, EFI_SUCCESS, {u"Main"}},
      {nullptr, u"Name", u"a;b", 0, EFI_SUCCESS, {}},  // lines are compared as they stand
      {nullptr, u"Count", u"3", 0, EFI_SUCCESS, {}},
      {u"Main", nullptr, u"4", 0, EFI_UNSUPPORTED, {}},
      {u"Main", u"Count", u"4", 0, EFI_UNSUPPORTED, {}},
  };
  // Selector is what the caller passes, Resolved what must come back, and Whole the entire text as
  // the reader holds it.
  struct EncodingCase {
    std::string File;
    UINT32 Selector;
    UINT32 Resolved;
    std::u16string Whole;
  };
  // Each encoding is read once by detection and once by an explicit selector. The byte-order mark
  // is not removed: it stays as the first character of the loaded text.
  const std::vector<EncodingCase> Encodings = {
      {Bytes8(kExample), INI_ENCODING_DETECT, INI_ENCODING_8BIT, kExample + u"\r\n"},
      {Bytes8(kExample), INI_ENCODING_8BIT, INI_ENCODING_8BIT, kExample + u"\r\n"},
      {Bytes16(kExample), INI_ENCODING_DETECT, INI_ENCODING_UTF16, u"\xFEFF" + kExample + u"\r\n"},
      {Bytes16(kExample), INI_ENCODING_UTF16, INI_ENCODING_UTF16, u"\xFEFF" + kExample + u"\r\n"},
  };
  for (const EncodingCase &E : Encodings) {
    WriteIni(E.File);
    for (const QueryCase &C : Cases) {
      SCOPED_TRACE(testing::Message()
                   << "selector " << E.Selector << " section " << (C.Section ? sim::ToUtf8(C.Section) : "-")
                   << " property " << (C.Property ? sim::ToUtf8(C.Property) : "-") << " value "
                   << (C.Value ? sim::ToUtf8(C.Value) : "-") << " flags " << C.Flags);
      ReadResult R = Read(C.Section, C.Property, C.Value, C.Flags, E.Selector);
      EXPECT_EQ(R.Status, C.Status);
      EXPECT_EQ(R.Texts, C.Expected);
      // The resolved encoding is reported for failed queries too, since loading comes before the
      // search.
      EXPECT_EQ(R.Encoding, E.Resolved);
    }
    // Without section, property and value the whole text comes back as one item, and even flag 4
    // does not split it.
    for (UINT32 Flags : {0u, 7u}) {
      ReadResult R = Read(nullptr, nullptr, nullptr, Flags, E.Selector);
      EXPECT_EQ(R.Status, EFI_SUCCESS);
      EXPECT_EQ(R.Texts, Items{E.Whole});
    }
  }
}

// The loaded text: widened bytes or copied UTF-16, always followed by one CR LF.
TEST_F(IniReaderTest, LoadConvertsTheFileAndAppendsOneLineBreak) {
  struct Case {
    std::string File;
    UINT32 Selector;
    EFI_STATUS Status;
    UINT32 Resolved;
    std::u16string Text;
  };
  // Detection needs both bytes of the mark: a lone FF is 8-bit text. With an explicit UTF-16
  // selector the mark may be missing. An unknown selector such as 3 is refused and left unchanged
  // in the caller's variable.
  const std::vector<Case> Cases = {
      {"", INI_ENCODING_DETECT, EFI_SUCCESS, INI_ENCODING_8BIT, u"\r\n"},
      {"\xFF", INI_ENCODING_DETECT, EFI_SUCCESS, INI_ENCODING_8BIT, u"\xFF\r\n"},
      {"x=\xE9\x80", INI_ENCODING_8BIT, EFI_SUCCESS, INI_ENCODING_8BIT, u"x=\xE9\x80\r\n"},
      // FF FE read as 8-bit text are two characters, not a byte-order mark.
      {"\xFF\xFE[A]", INI_ENCODING_8BIT, EFI_SUCCESS, INI_ENCODING_8BIT, u"\xFF\xFE[A]\r\n"},
      {Bytes16(u"[A]\x4E2D", false), INI_ENCODING_UTF16, EFI_SUCCESS, INI_ENCODING_UTF16, u"[A]\x4E2D\r\n"},
      {"\xFF\xFE", INI_ENCODING_DETECT, EFI_SUCCESS, INI_ENCODING_UTF16, u"\xFEFF\r\n"},
      // An odd last byte of a UTF-16 file is no whole character and is dropped.
      {Bytes16(u"AB") + "C", INI_ENCODING_DETECT, EFI_SUCCESS, INI_ENCODING_UTF16,
       u"\xFEFF"
       u"AB\r\n"},
      {"[A]", 3, EFI_UNSUPPORTED, 3, u""},
      {"[A]", 0xFFFFFFFF, EFI_UNSUPPORTED, 0xFFFFFFFF, u""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "file of " << C.File.size() << " bytes, selector " << C.Selector);
    WriteIni(C.File);
    UINT32 Encoding = C.Selector;
    EXPECT_EQ(IniLoadFile(kIniPath, &Encoding), C.Status);
    EXPECT_EQ(Encoding, C.Resolved);
    if (C.Status == EFI_SUCCESS) {
      // IniSize counts bytes and includes the appended line break: the empty file gives two
      // characters, so 4.
      EXPECT_EQ(IniSize, C.Text.size() * 2);
      // Read by its size, so the check does not rely on a terminator behind the text.
      EXPECT_EQ(std::u16string(IniText, IniSize / 2), C.Text);
    } else {
      EXPECT_EQ(IniText, nullptr);
      EXPECT_EQ(IniSize, 0u);
    }
    IniReleaseText();
    // The same file goes through the full call, which must hand out the loaded text unchanged as
    // its one item, or fail with the same status.
    ReadResult R = Read(nullptr, nullptr, nullptr, 0, C.Selector);
    EXPECT_EQ(R.Status, C.Status);
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(R.Texts, Items{C.Text});
    }
  }
  EXPECT_TRUE(LogMessages().empty());
}

// What IniRead writes to the debug log when a query fails, and that it writes nothing else.
TEST_F(IniReaderTest, FailuresAreLoggedInTheirOwnWords) {
  struct Case {
    std::u16string File;
    const char16_t *Section;
    const char16_t *Property;
    const char16_t *Value;
    EFI_STATUS Status;
    std::vector<std::string> Log;
  };
  // A failed search logs twice where a step inside reports its own failure first and IniRead then
  // adds a summary of the query. A property missing from the whole file gives the summary alone. A
  // value query on a file without sections is Not Found, while on a file with sections an
  // unmatched value succeeds with no items and logs nothing. A null property shows as the
  // formatter's <null string>.
  const std::vector<Case> Cases = {
      {kExample,
       u"Other",
       nullptr,
       nullptr,
       EFI_NOT_FOUND,
       {"Failed to read section Other - Not Found\r\n",
        "Failed to read content with section Other - Not Found\r\n"}},
      {kExample,
       u"Other",
       u"Count",
       nullptr,
       EFI_NOT_FOUND,
       {"Failed to read section Other - Not Found\r\n",
        "Failed to read content with section Other property Count - Not Found\r\n"}},
      {kExample,
       u"Main",
       u"Missing",
       nullptr,
       EFI_NOT_FOUND,
       {"Failed to read property Missing - Not Found\r\n",
        "Failed to read content with section Main property Missing - Not Found\r\n"}},
      {kExample,
       nullptr,
       u"Missing",
       nullptr,
       EFI_NOT_FOUND,
       {"Failed to read content with property Missing - Not Found\r\n"}},
      {u"Count=4\r\n",
       nullptr,
       u"Count",
       u"4",
       EFI_NOT_FOUND,
       {"Failed to find section - Not Found\r\n",
        "Failed to read content with property Count value 4 - Not Found\r\n"}},
      {u"Count=4\r\n",
       nullptr,
       nullptr,
       u"4",
       EFI_NOT_FOUND,
       {"Failed to find section - Not Found\r\n",
        "Failed to read content with property <null string> value 4 - Not Found\r\n"}},
      {kExample, u"Main", nullptr, u"4", EFI_UNSUPPORTED, {"Unsupported read mode of INI lib\r\n"}},
      {kExample, u"Main", u"Count", nullptr, EFI_SUCCESS, {}},
      {kExample, nullptr, u"Count", u"9", EFI_SUCCESS, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "section " << (C.Section ? sim::ToUtf8(C.Section) : "-")
                                    << " property " << (C.Property ? sim::ToUtf8(C.Property) : "-"));
    WriteIni(Bytes8(C.File));
    // Empties the log, so the comparison sees only the messages of this case.
    Disk->WriteHostFile(kLogVolumePath, "");
    EXPECT_EQ(Read(C.Section, C.Property, C.Value, 0).Status, C.Status);
    EXPECT_EQ(LogMessages(), C.Log);
  }
}

// Failures before any query: nothing is logged, outputs are cleared.
TEST_F(IniReaderTest, LoadFailuresAreReturnedUnlogged) {
  WriteIni(Bytes8(kExample));
  // Read also checks here that the count and the items were cleared, although no text was ever
  // loaded.
  EXPECT_EQ(Read(u"Main", nullptr, nullptr, 3, INI_ENCODING_DETECT, u"\\EFI\\Tools\\absent.ini").Status,
            EFI_NOT_FOUND);
  EXPECT_EQ(Read(u"Main", nullptr, nullptr, 3, 5).Status, EFI_UNSUPPORTED);
  // The file opens but its first read fails; the device's status must come back as it is, and the
  // buffers taken up to then must be freed.
  Fw.FailCall(sim::Call::FileRead, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Read(u"Main", nullptr, nullptr, 3).Status, EFI_DEVICE_ERROR);

  UINT32 Encoding = INI_ENCODING_DETECT;
  UINTN Count = 0;
  CHAR16 **Out = nullptr;
  // Called directly, because Read has no way to pass a null encoding, count or items pointer. The
  // four calls leave out one required argument each.
  EXPECT_EQ(IniRead(nullptr, &Encoding, u"Main", nullptr, nullptr, 3, &Count, &Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(IniRead(kIniPath, nullptr, u"Main", nullptr, nullptr, 3, &Count, &Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(IniRead(kIniPath, &Encoding, u"Main", nullptr, nullptr, 3, nullptr, &Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(IniRead(kIniPath, &Encoding, u"Main", nullptr, nullptr, 3, &Count, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(LogMessages().empty());
}

// The operations called directly check their own arguments.
TEST_F(IniReaderTest, OperationsRefuseMissingArguments) {
  WriteIni(Bytes8(kExample));
  UINT32 Encoding = INI_ENCODING_DETECT;
  // These operations search the text already loaded, so a load has to come first; otherwise a
  // refusal could stem from the missing text and not from the argument.
  ASSERT_EQ(IniLoadFile(kIniPath, &Encoding), EFI_SUCCESS);
  UINTN Count = 0;
  CHAR16 **Out = nullptr;
  struct Case {
    // The calls are stored and run later in the loop, after the log was emptied; they capture
    // Count and Out by reference.
    std::function<EFI_STATUS()> Call;
    std::vector<std::string> Log;
  };
  // The section operation refuses without a message, while the other four log a line with their
  // own name.
  const std::vector<Case> Cases = {
      {[&] { return IniReadEntireFile(nullptr, &Out); }, {"Invalid parameter of IniReadEntireFile\r\n"}},
      {[&] { return IniReadEntireFile(&Count, nullptr); }, {"Invalid parameter of IniReadEntireFile\r\n"}},
      {[&] { return IniReadSpecifiedProperty(nullptr, 0, &Count, &Out); },
       {"Invalid parameter of IniReadSpecifiedProperty\r\n"}},
      {[&] { return IniReadSpecifiedSection(nullptr, 0, &Count, &Out); }, {}},
      {[&] { return IniReadSpecifiedSection(u"Main", 0, nullptr, &Out); }, {}},
      {[&] { return IniReadSpecifiedSectionProperty(u"Main", nullptr, 0, &Count, &Out); },
       {"Invalid parameter of IniReadSpecifiedSectionProperty\r\n"}},
      {[&] { return IniReadSpecifiedSectionProperty(nullptr, u"Count", 0, &Count, &Out); },
       {"Invalid parameter of IniReadSpecifiedSectionProperty\r\n"}},
      {[&] { return IniReadSpecifiedPropertyValue(u"Count", nullptr, 0, &Count, &Out); },
       {"Invalid parameter of IniReadSpecifiedPropertyValue\r\n"}},
  };
  for (size_t K = 0; K < Cases.size(); K++) {
    SCOPED_TRACE(K);
    Disk->WriteHostFile(kLogVolumePath, "");
    EXPECT_EQ(Cases[K].Call(), EFI_INVALID_PARAMETER);
    EXPECT_EQ(LogMessages(), Cases[K].Log);
  }
  EXPECT_EQ(Fw.Pool().LiveAllocations, Baseline + 1);  // only the loaded text
}

// Section headers and boundaries.
TEST_F(IniReaderTest, SectionBoundaries) {
  // A header needs only blanks before it on its line, and what follows its bracket counts as the
  // section's first line. Names are compared whole and without case, and the first section of a
  // name stands for all later ones: with x=1 in [A] and x=2 in [a], a search for x=2 does not name
  // A. Lines before the first header are skipped, but a file without headers is searched from the
  // start. Headers added to a property item are joined with CR LF even when the file uses LF
  // alone.
  const std::vector<FileCase> Cases = {
      {"text after ] is ignored",
       u"[Main] ; rear\r\nA=1\r\n",
       u"main",
       nullptr,
       nullptr,
       3,
       EFI_SUCCESS,
       {u" ; rear\r\nA=1\r\n\r\n"}},
      {"rest of the header line is a line",
       u"[Main] ; rear\r\nA=1\r\n",
       u"main",
       nullptr,
       nullptr,
       7,
       EFI_SUCCESS,
       {u" ; rear", u"A=1"}},
      {"indented header",
       u"x=0\r\n   [Main]\r\nA=1\r\n",
       u"Main",
       nullptr,
       nullptr,
       7,
       EFI_SUCCESS,
       {u"A=1"}},
      {"header kept from its bracket",
       u"  [Main]\r\nA=1\r\n",
       u"Main",
       nullptr,
       nullptr,
       4,
       EFI_SUCCESS,
       {u"[Main]", u"A=1"}},
      {"bracket inside a line does not end a section",
       u"[Main]\r\nA=[x]\r\nB=2\r\n[Next]\r\nC=3\r\n",
       u"Main",
       nullptr,
       nullptr,
       7,
       EFI_SUCCESS,
       {u"A=[x]", u"B=2"}},
      {"comment is no header", u";[Main]\r\nA=1\r\n", u"Main", nullptr, nullptr, 3, EFI_NOT_FOUND, {}},
      {"first header of a name wins",
       u"[A]\r\nx=1\r\n[a]\r\nx=2\r\n",
       u"a",
       u"x",
       nullptr,
       1,
       EFI_SUCCESS,
       {u"1"}},
      {"name is matched whole",
       u"[Main2]\r\nx=1\r\n[Main]\r\nx=2\r\n",
       u"Main",
       u"x",
       nullptr,
       1,
       EFI_SUCCESS,
       {u"2"}},
      {"header on the last line", u"[A]\r\nx=1\r\n[B]", u"B", nullptr, nullptr, 3, EFI_SUCCESS, {u""}},
      {"only empty lines", u"[A]\r\n\r\n\r\n[B]\r\n", u"A", nullptr, nullptr, 7, EFI_SUCCESS, {}},
      {"all line breaks after the header are passed over",
       u"[A]\r\n\r\n\r\nx=1\r\n",
       u"A",
       nullptr,
       nullptr,
       1,
       EFI_SUCCESS,
       {u"x=1\r\n\r\n"}},
      {"property of another section is not found",
       u"[A]\r\ny=1\r\n[B]\r\nx=2\r\n",
       u"A",
       u"x",
       nullptr,
       1,
       EFI_NOT_FOUND,
       {}},
      {"lines before the first section are not searched",
       u"x=0\r\n[A]\r\nx=1\r\n",
       nullptr,
       u"x",
       nullptr,
       1,
       EFI_SUCCESS,
       {u"1"}},
      {"sections without the property give no item",
       u"[A]\r\nx=1\r\n[B]\r\ny=2\r\n[C]\r\nx=3",
       nullptr,
       u"x",
       nullptr,
       1,
       EFI_SUCCESS,
       {u"1", u"3"}},
      {"file without sections is searched whole",
       u"y=2\r\nCount=5\r\n",
       nullptr,
       u"count",
       nullptr,
       0,
       EFI_SUCCESS,
       {u"count=5"}},
      {"file without sections, bare value",
       u"y=2\r\nCount=5\r\n",
       nullptr,
       u"Count",
       nullptr,
       1,
       EFI_SUCCESS,
       {u"5"}},
      {"a line equal to the value alone",
       u"[A]\r\nx=1\r\n[B]\r\nHello\r\n",
       nullptr,
       nullptr,
       u"hello",
       0,
       EFI_SUCCESS,
       {u"B"}},
      {"every section holding the line, in file order",
       u"[A]\r\nx=1\r\n[B]\r\nx=2\r\n[C]\r\nx=1\r\n",
       nullptr,
       u"x",
       u"1",
       0,
       EFI_SUCCESS,
       {u"A", u"C"}},
      // A repeated name is judged once, by its first section.
      {"repeated name",
       u"[A]\r\nx=1\r\n[B]\r\nx=2\r\n[a]\r\nx=2\r\n",
       nullptr,
       u"x",
       u"2",
       0,
       EFI_SUCCESS,
       {u"B"}},
      {"repeated name holding the line",
       u"[A]\r\nx=1\r\n[A]\r\nx=1\r\n",
       nullptr,
       u"x",
       u"1",
       0,
       EFI_SUCCESS,
       {u"A"}},
      // Files written with line feeds alone: a lone LF ends a line as CR LF does.
      {"LF only: a section ends at the next header",
       u"[BoardX]\nPort1=0:1\n[OtherBoard]\nPort1=0:9\n",
       u"BoardX",
       nullptr,
       nullptr,
       7,
       EFI_SUCCESS,
       {u"Port1=0:1"}},
      {"LF only: a later header is found",
       u"; list\n[BoardX]\nPort1=0:1\n[OtherBoard]\nPort1=0:9\n",
       u"OtherBoard",
       nullptr,
       nullptr,
       3,
       EFI_SUCCESS,
       {u"Port1=0:9\n\r\n"}},
      {"LF only: property of one section",
       u"[A]\nx=1\n[B]\nx=2\n",
       u"B",
       u"x",
       nullptr,
       1,
       EFI_SUCCESS,
       {u"2"}},
      {"LF only: value ends at the line end",
       u"[A]\nx=1 \ny=2\n",
       u"A",
       u"x",
       nullptr,
       1,
       EFI_SUCCESS,
       {u"1 "}},
      {"LF only: property in every section",
       u"[A]\nx=1\n[B]\nx=2\n",
       nullptr,
       u"x",
       nullptr,
       0,
       EFI_SUCCESS,
       {u"[A]\r\nx=1", u"[B]\r\nx=2"}},
      {"LF only: sections holding a line",
       u"[A]\nx=1\n[B]\nx=2\n",
       nullptr,
       u"x",
       u"2",
       0,
       EFI_SUCCESS,
       {u"B"}},
      {"mixed line ends", u"[A]\r\nx=1\n[B]\r\ny=2\r\n", u"A", nullptr, nullptr, 7, EFI_SUCCESS, {u"x=1"}},
      {"a lone CR is no line end",
       u"[A]\rx=1\r\n[B]\r\nx=2\r\n",
       nullptr,
       u"x",
       nullptr,
       1,
       EFI_SUCCESS,
       {u"2"}},
  };
  // The texts stay within 0xFF, so both forms hold the same characters and must give the same
  // items.
  for (bool Utf16 : {false, true}) {
    SCOPED_TRACE(Utf16 ? "UTF-16" : "8-bit");
    RunFileCases(Cases, Utf16);
  }
}

// Property lines: where the name stands, what follows it, and how the value ends.
TEST_F(IniReaderTest, PropertyLines) {
  // An absent Value means that the property must not be found.
  struct Case {
    const char *Name;
    std::u16string Lines;
    const char16_t *Property;
    UINT32 Flags;
    std::optional<std::u16string> Value;
  };
  // The search takes the first line that yields a value, so empty values, lone comments and
  // unclosed quotes are passed over and a later line can still answer. Within a line only the
  // first occurrence of the name is tried: in "xCount=1 ; Count=2" it follows an x, and the second
  // one is not looked at. A bare value ends at a semicolon or the line end, a quoted one at its
  // closing quote.
  const std::vector<Case> Cases = {
      {"spaces around =, trailing spaces kept", u"  Count  =  5  ;x", u"Count", 1, u"5  "},
      {"value runs to the line end", u"Count=5 6 ", u"Count", 1, u"5 6 "},
      {"value may hold =", u"Count=a=b", u"Count", 1, u"a=b"},
      {"caller's spelling of the name", u"COUNT=8", u"count", 0, u"count=8"},
      {"quoted name", u"\"Count\" = 7", u"Count", 1, u"7"},
      {"quoted value, text after it ignored", u"Count=\"a b\" tail", u"Count", 0, u"Count=\"a b\""},
      {"quoted value stripped", u"Count=\"a b\" tail", u"Count", 2, u"Count=a b"},
      {"first line with a value wins", u"Count=1\r\nCount=2", u"Count", 1, u"1"},
      {"line without a value is passed over", u"Count=\r\nCount= ;c\r\nCount=\"\"\r\nCount=\"open\r\nCount=2",
       u"Count", 1, u"2"},
      {"longer name", u"Counter=5", u"Count", 1, std::nullopt},
      {"name not at the line start", u"x=1 Count=2", u"Count", 1, std::nullopt},
      {"only the first occurrence counts", u"xCount=1 ; Count=2", u"Count", 1, std::nullopt},
      {"unclosed quoted name", u"\"Count = 7", u"Count", 1, std::nullopt},
      {"no =", u"Count 7", u"Count", 1, std::nullopt},
      {"comment line", u";Count=9", u"Count", 1, std::nullopt},
      {"empty value", u"Count=", u"Count", 1, std::nullopt},
      {"value is a comment", u"Count=  ; none", u"Count", 1, std::nullopt},
      {"empty quotes", u"Count=\"\"", u"Count", 1, std::nullopt},
      {"missing closing quote", u"Count=\"abc", u"Count", 1, std::nullopt},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The section after the tested lines holds a Count as well, so a search that ran past the end
    // of [S] would return "other" instead of failing.
    WriteIni(Bytes8(u"[S]\r\n" + C.Lines + u"\r\n[T]\r\nCount=other\r\n"));
    ReadResult R = Read(u"S", C.Property, nullptr, C.Flags);
    if (C.Value) {
      EXPECT_EQ(R.Status, EFI_SUCCESS);
      EXPECT_EQ(R.Texts, Items{*C.Value});
    } else {
      EXPECT_EQ(R.Status, EFI_NOT_FOUND);
    }
  }
}

// Characters above 0xFF are never taken for a syntax character, whatever their low byte.
TEST_F(IniReaderTest, WideCharactersAreNotSyntax) {
  // In each case the low byte alone would be a syntax character: 0x013B ends in 3B, the semicolon.
  // Some literals are split after the escape because a hex escape would otherwise swallow a digit
  // or letter that follows it.
  const std::vector<FileCase> Cases = {
      {"low byte of ';'",
       u"[A]\r\nx=1\x013B"
       u"2\r\n",
       u"A",
       u"x",
       nullptr,
       1,
       EFI_SUCCESS,
       {u"1\x013B"
        u"2"}},
      {"low byte of '='",
       u"[A]\r\nx\x013D"
       u"1\r\nx=2\r\n",
       u"A",
       u"x",
       nullptr,
       1,
       EFI_SUCCESS,
       {u"2"}},
      {"low byte of space", u"[A]\r\n\x0120x=1\r\n", u"A", u"x", nullptr, 1, EFI_NOT_FOUND, {}},
      {"low byte of '\"'",
       u"[A]\r\nx=\x0122q\x0122\r\n",
       u"A",
       u"x",
       nullptr,
       3,
       EFI_SUCCESS,
       {u"\x0122q\x0122"}},
      {"low bytes of CR and LF",
       u"[A]\r\na\x010D\x010A"
       u"b\r\n",
       u"A",
       nullptr,
       nullptr,
       7,
       EFI_SUCCESS,
       {u"a\x010D\x010A"
        u"b"}},
      {"low byte of space before a header",
       u"[A]\r\nx=1\r\n\x0120[B]\r\ny=2\r\n",
       u"A",
       nullptr,
       nullptr,
       7,
       EFI_SUCCESS,
       {u"x=1", u"\x0120[B]", u"y=2"}},
  };
  // Only UTF-16 makes sense here: Bytes8 would cut these characters to their low bytes and so
  // write real syntax characters.
  RunFileCases(Cases, true);
}

// A line beginning with '[' but without ']' ends a section and has no name of its own.
TEST_F(IniReaderTest, HeaderWithoutClosingBracketIsABoundaryWithoutName) {
  const std::u16string File = u"[A]\r\nx=1\r\n[broken\r\nx=2\r\n[B]\r\nx=3\r\n";
  // The same x query shows the difference: bare values come from all three stretches, 1, 2 and 3,
  // but with headers the unnamed stretch has nothing to be labelled with and is left out. A file
  // made only of such lines still counts as having sections, so it is not searched as a file
  // without headers and the query with headers finds nothing.
  const std::vector<FileCase> Cases = {
      {"ends the section before it", File, u"A", nullptr, nullptr, 7, EFI_SUCCESS, {u"x=1"}},
      {"cannot be selected", File, u"broken", nullptr, nullptr, 7, EFI_NOT_FOUND, {}},
      // With content only no header is needed, so the lines up to the next header are searched.
      {"property mode searches it for a bare value",
       File,
       nullptr,
       u"x",
       nullptr,
       1,
       EFI_SUCCESS,
       {u"1", u"2", u"3"}},
      {"property mode with headers",
       File,
       nullptr,
       u"x",
       nullptr,
       0,
       EFI_SUCCESS,
       {u"[A]\r\nx=1", u"[B]\r\nx=3"}},
      {"property-value mode names no section for it", File, nullptr, u"x", u"2", 0, EFI_SUCCESS, {}},
      {"property-value mode goes on after it", File, nullptr, u"x", u"3", 0, EFI_SUCCESS, {u"B"}},
      {"a file of such lines has sections",
       u"[broken\r\nx=1\r\n",
       nullptr,
       u"x",
       nullptr,
       0,
       EFI_NOT_FOUND,
       {}},
      {"a file of such lines, bare value",
       u"[broken\r\nx=1\r\n",
       nullptr,
       u"x",
       nullptr,
       1,
       EFI_SUCCESS,
       {u"1"}},
  };
  RunFileCases(Cases, false);
}

// A line longer than the line buffer is searched on its first 1031 characters.
TEST_F(IniReaderTest, LongLinesAreSearchedOnTheLineBuffer) {
  const std::u16string Long(2000, u'v');
  // "Name=" takes 5 of the 1031 characters, so 1026 of the value remain. After 1026 spaces "Name="
  // fills the buffer exactly and its value lies outside, so nothing is found. Splitting a section
  // copies whole lines and is not bound by this limit. A header whose closing bracket lies past
  // the buffer is a boundary without a name, so only B is returned.
  const std::vector<FileCase> Cases = {
      {"value cut to the buffer",
       u"[A]\r\nName=" + Long + u"\r\nNext=2\r\n",
       u"A",
       u"Name",
       nullptr,
       1,
       EFI_SUCCESS,
       {std::u16string(1031 - 5, u'v')}},
      {"the line after a long one",
       u"[A]\r\nName=" + Long + u"\r\nNext=2\r\n",
       u"A",
       u"Next",
       nullptr,
       1,
       EFI_SUCCESS,
       {u"2"}},
      {"name beyond the buffer",
       u"[A]\r\n" + std::u16string(1030, u' ') + u"Name=1\r\n",
       u"A",
       u"Name",
       nullptr,
       1,
       EFI_NOT_FOUND,
       {}},
      {"name at the buffer's end",
       u"[A]\r\n" + std::u16string(1026, u' ') + u"Name=1\r\n",
       u"A",
       u"Name",
       nullptr,
       1,
       EFI_NOT_FOUND,
       {}},
      {"split lines are not cut",
       u"[A]\r\n" + Long + u"\r\ny=1\r\n",
       u"A",
       nullptr,
       nullptr,
       7,
       EFI_SUCCESS,
       {Long, u"y=1"}},
      {"header whose ']' lies beyond the buffer has no name",
       u"[" + Long + u"]\r\nx=1\r\n[B]\r\nx=1\r\n",
       nullptr,
       u"x",
       u"1",
       0,
       EFI_SUCCESS,
       {u"B"}},
  };
  for (bool Utf16 : {false, true}) {
    SCOPED_TRACE(Utf16 ? "UTF-16" : "8-bit");
    RunFileCases(Cases, Utf16);
  }
}

// The reader keeps one loaded text and releases it when the next call loads a file.
TEST_F(IniReaderTest, PreviousTextIsReleasedOnTheNextLoad) {
  WriteIni(Bytes8(kExample));
  // Several rounds on one file: if a load did not release the text before it, the count would grow
  // by one each time.
  for (int Round = 0; Round < 3; Round++) {
    UINT32 Encoding = INI_ENCODING_DETECT;
    UINTN Count = 0;
    CHAR16 **Out = nullptr;
    ASSERT_EQ(IniRead(kIniPath, &Encoding, u"Main", u"Count", nullptr, 1, &Count, &Out), EFI_SUCCESS);
    IniFreeItems(Count, Out);
    // The items are already freed, so the one buffer left is the loaded text.
    EXPECT_EQ(Fw.Pool().LiveAllocations, Baseline + 1);
    EXPECT_TRUE(Fw.IsPoolBuffer(IniText));
  }
  UINT32 Encoding = INI_ENCODING_DETECT;
  UINTN Count = 0;
  CHAR16 **Out = nullptr;
  EXPECT_EQ(IniRead(u"\\EFI\\Tools\\absent.ini", &Encoding, u"Main", nullptr, nullptr, 3, &Count, &Out),
            EFI_NOT_FOUND);
  // A load that fails releases the old text as well, so a later search cannot answer from the
  // previous file.
  EXPECT_EQ(IniText, nullptr);
  EXPECT_EQ(Fw.Pool().LiveAllocations, Baseline);
}

// With the n-th allocation failing, every mode answers Out of Resources, frees whatever it
// had made, and leaves the items null; a run without failure ends the sweep.
TEST_F(IniReaderTest, PoolExhaustionLeavesNothingBehind) {
  WriteIni(Bytes8(kExample));
  // The expected status and items are not used here; the cases are chosen so that each kind of
  // query runs out of memory at each of its allocations.
  const std::vector<QueryCase> Cases = {
      {nullptr, nullptr, nullptr, 0, EFI_SUCCESS, {}},  {u"Main", nullptr, nullptr, 7, EFI_SUCCESS, {}},
      {u"Main", nullptr, nullptr, 3, EFI_SUCCESS, {}},  {u"Main", u"Name", nullptr, 0, EFI_SUCCESS, {}},
      {nullptr, u"Count", nullptr, 0, EFI_SUCCESS, {}}, {nullptr, u"Count", u"4", 0, EFI_SUCCESS, {}},
  };
  for (const QueryCase &C : Cases) {
    SCOPED_TRACE(testing::Message() << "section " << (C.Section ? sim::ToUtf8(C.Section) : "-")
                                    << " property " << (C.Property ? sim::ToUtf8(C.Property) : "-")
                                    << " flags " << C.Flags);
    size_t Failures = 0;
    // The bound only stops a sweep that never succeeds. Normally it ends at the first success,
    // when the query makes fewer than Nth allocations.
    for (size_t Nth = 1; Nth < 200; Nth++) {
      Fw.FailCall(sim::Call::AllocatePool, Nth, EFI_OUT_OF_RESOURCES);
      // Read itself checks that the count and items were cleared and that the pool is back at its
      // baseline, so each failing allocation gets the full check.
      ReadResult R = Read(C.Section, C.Property, C.Value, C.Flags);
      // In the last round the fault is never reached; left armed, it would hit the next query.
      Fw.ClearFaults();
      if (R.Status == EFI_SUCCESS) break;
      EXPECT_EQ(R.Status, EFI_OUT_OF_RESOURCES) << "allocation " << Nth;
      Failures++;
    }
    // Guards the sweep itself: if the faults did not take effect, the first round would succeed
    // and the test would prove nothing.
    EXPECT_GE(Failures, 2u);
  }
}

}  // namespace
