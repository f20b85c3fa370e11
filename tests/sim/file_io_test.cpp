// Scenarios of file access on the image's volume: whole-file reads, text files and record appends.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/startup_machine.h"

namespace {

using namespace startup_machine;

using ReadFileFn = EFI_STATUS(const CHAR16 *, VOID **, UINTN *);
using WriteFileFn = EFI_STATUS(const CHAR16 *, const VOID *, UINTN, UINT64);
using OpenTextFn = EFI_STATUS(const CHAR16 *, EFI_FILE_PROTOCOL **, EFI_FILE_PROTOCOL **);
using WriteTextFn = EFI_STATUS(EFI_FILE_PROTOCOL *, const CHAR16 *);
using PrintTextFn = EFI_STATUS(EFI_FILE_PROTOCOL *, const CHAR16 *, FormatArgs);
using CloseFileFn = EFI_STATUS(EFI_FILE_PROTOCOL **, EFI_FILE_PROTOCOL **);

// Starts the module on the simulated firmware and then looks up its file functions by linkage
// name, so that the tests call them directly. A test gets a running module, and what it checks is
// the returned status, the volume's files, the open handles and the pool.
class FileAccess : public Startup {
 protected:
  void SetUp() override {
    Prepare(Host::NullInterface, WithVolume);
    ASSERT_EQ(Start(), EFI_SUCCESS);
    // The linkage name spells out the parameter types, while the alias in angle brackets only says
    // how the pointer is called. When a signature changes, both have to change together, or the
    // call passes wrong arguments.
    ReadFile = Mod->Function<ReadFileFn>("_Z14FileIoReadFilePKDsPPvPm");
    WriteFile = Mod->Function<WriteFileFn>("_Z15FileIoWriteFilePKDsPKvmm");
    OpenText = Mod->Function<OpenTextFn>("_Z18FileIoOpenTextFilePKDsPP17EFI_FILE_PROTOCOLS3_");
    WriteText = Mod->Function<WriteTextFn>("_Z15FileIoWriteTextP17EFI_FILE_PROTOCOLPKDs");
    PrintText = Mod->Function<PrintTextFn>("_Z16FileIoPrintTextVP17EFI_FILE_PROTOCOLPKDs10FormatArgs");
    CloseFile = Mod->Function<CloseFileFn>("_Z15FileIoCloseFilePP17EFI_FILE_PROTOCOLS1_");
    // A failed assertion here also keeps the test body from running, so no test calls through a
    // null pointer.
    ASSERT_TRUE(ReadFile && WriteFile && OpenText && WriteText && PrintText && CloseFile);
  }

  // Reads Path; the bytes read (freed again), or nothing with the status.
  struct ReadResult {
    EFI_STATUS Status;
    // No value means that no buffer came back, an empty string that a buffer of zero bytes did.
    // The empty-file test needs the difference.
    std::optional<std::string> Bytes;
    UINTN Size;
  };
  // The buffer belongs to the caller after a read, so its bytes are copied out and it goes back to
  // the firmware's pool before returning. That lets the tests compare pool counts around a call.
  ReadResult Read(const std::u16string &Path) {
    // Starts as a non-null value so that a failing read has to clear the pointer itself. One left
    // untouched would be taken for a buffer below.
    VOID *Buffer = reinterpret_cast<VOID *>(0x1);
    UINTN Size = 12345;
    // Members in a braced list are initialised from left to right, so Size is copied after
    // ReadFile has set it. Moving Size ahead of Status in the struct would record 12345.
    ReadResult R{ReadFile(Path.c_str(), &Buffer, &Size), std::nullopt, Size};
    if (Buffer != nullptr) {
      EXPECT_TRUE(Fw.IsPoolBuffer(Buffer));
      R.Bytes = std::string(static_cast<const char *>(Buffer), Size);
      Fw.BootServices()->FreePool(Buffer);
    }
    return R;
  }

  // Read by SetUp, so a derived fixture has to change it before calling this class's SetUp.
  bool WithVolume = true;
  ReadFileFn *ReadFile = nullptr;
  WriteFileFn *WriteFile = nullptr;
  OpenTextFn *OpenText = nullptr;
  WriteTextFn *WriteText = nullptr;
  PrintTextFn *PrintText = nullptr;
  CloseFileFn *CloseFile = nullptr;
};

TEST_F(FileAccess, ReadWholeFiles) {
  // With its extension the name has 244 characters. With the terminator that is 490 bytes, and the
  // 80 fixed bytes of the record bring it to 570.
  const std::string LongName(240, 'n');  // its information record does not fit in 512 bytes
  Vol->WriteHostFile("\\EFI\\Tools\\ports.ini", "[Board]\r\nPort1=1\r\n");
  Vol->WriteHostFile("\\EFI\\Tools\\empty.ini", "");
  Vol->WriteHostFile("\\EFI\\Tools\\" + LongName + ".ini", "long name");
  struct Case {
    std::u16string Path;
    EFI_STATUS Status;
    std::optional<std::string> Bytes;
  };
  const Case Cases[] = {
      {u"\\EFI\\Tools\\ports.ini", EFI_SUCCESS, "[Board]\r\nPort1=1\r\n"},
      {u"\\efi\\tools\\PORTS.INI", EFI_SUCCESS, "[Board]\r\nPort1=1\r\n"},
      {u"\\EFI\\Tools\\" + sim::FromUtf8(LongName) + u".ini", EFI_SUCCESS, "long name"},
      {u"\\EFI\\Tools\\missing.ini", EFI_NOT_FOUND, std::nullopt},
      {u"EFI\\Tools\\ports.ini", EFI_SUCCESS, "[Board]\r\nPort1=1\r\n"},  // taken from the root
  };
  for (const Case &C : Cases) {
    ReadResult R = Read(C.Path);
    EXPECT_EQ(R.Status, C.Status) << sim::ToUtf8(C.Path);
    EXPECT_EQ(R.Bytes, C.Bytes) << sim::ToUtf8(C.Path);
    // The size is checked only where bytes are expected; for the missing file the test leaves its
    // value open.
    if (C.Bytes) {
      EXPECT_EQ(R.Size, C.Bytes->size());
    }
  }
  // An empty file: a buffer when the pool gives one for nothing, else out of resources.
  ReadResult Empty = Read(u"\\EFI\\Tools\\empty.ini");
  if (Empty.Status == EFI_SUCCESS) {
    EXPECT_EQ(Empty.Bytes, std::string());
  } else {
    EXPECT_EQ(Empty.Status, EFI_OUT_OF_RESOURCES);
    EXPECT_FALSE(Empty.Bytes);
  }
  EXPECT_EQ(Vol->OpenFileCount(), 0u);
}

// Each case fails one of the firmware services a read depends on and expects that status back
// unchanged, with no buffer, open handle or pool allocation left over.
TEST_F(FileAccess, ReadFailuresLeaveNoBuffer) {
  Vol->WriteHostFile("\\EFI\\Tools\\ports.ini", "[Board]\r\n");
  struct Case {
    sim::Call Failing;
    EFI_STATUS Injected;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {sim::Call::FileOpenVolume, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {sim::Call::FileOpen, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED},
      {sim::Call::FileGetInfo, EFI_VOLUME_CORRUPTED, EFI_VOLUME_CORRUPTED},
      {sim::Call::AllocatePool, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {sim::Call::FileRead, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
  };
  const size_t Live = Fw.Pool().LiveAllocations;  // the installed protocol table
  for (const Case &C : Cases) {
    Fw.FailCall(C.Failing, 1, C.Injected);
    ReadResult R = Read(u"\\EFI\\Tools\\ports.ini");
    // Disarmed before the next case, so that a fault whose call was not reached cannot hit a later
    // read.
    Fw.ClearFaults();
    EXPECT_EQ(R.Status, C.Expected);
    EXPECT_FALSE(R.Bytes);
    EXPECT_EQ(Vol->OpenFileCount(), 0u);
    EXPECT_EQ(Fw.Pool().LiveAllocations, Live);
  }
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  // The path \x is not on the volume, so an invalid-parameter status rather than not-found shows
  // that the arguments are checked before the file is looked for.
  EXPECT_EQ(ReadFile(nullptr, &Buffer, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadFile(u"\\x", nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadFile(u"\\x", &Buffer, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FileAccess, TextFilesAreUtf16WithAByteOrderMark) {
  // These 21 bytes are longer than the 14 written below, so a file overwritten without being
  // emptied would show the old tail.
  Vol->WriteHostFile("\\EFI\\Tools\\reports\\cat.xml", "old content that goes");
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  // The path has no leading backslash and is taken from the image's folder, unlike in ReadFile,
  // which starts at the root. The forward slash is accepted as a separator.
  ASSERT_EQ(OpenText(u"reports/cat.xml", &Root, &File), EFI_SUCCESS);
  ASSERT_NE(Root, nullptr);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(Vol->ReadHostFile("\\EFI\\Tools\\reports\\cat.xml"), std::string("\xFF\xFE"));
  EXPECT_EQ(WriteText(File, u"<a>"), EFI_SUCCESS);
  // Empty and null texts succeed and add nothing, as the byte count at the end confirms.
  EXPECT_EQ(WriteText(File, u""), EFI_SUCCESS);
  EXPECT_EQ(WriteText(File, nullptr), EFI_SUCCESS);
  const FormatArg Count(3);
  EXPECT_EQ(PrintText(File, u"%d\n", FormatArgs{&Count, 1}), EFI_SUCCESS);
  EXPECT_EQ(CloseFile(&Root, &File), EFI_SUCCESS);
  EXPECT_EQ(Root, nullptr);
  EXPECT_EQ(File, nullptr);
  // Two bytes of mark, six for <a> and six for the printed line, whose \n became CR LF. The length
  // is given because the text holds NULs, and the literal is split before the 3 because \03 would
  // be read as one octal escape.
  EXPECT_EQ(Vol->ReadHostFile("\\EFI\\Tools\\reports\\cat.xml"), std::string("\xFF\xFE<\0a\0>\0"
                                                                             "3\0\r\0\n\0",
                                                                             14));
  EXPECT_EQ(Vol->OpenFileCount(), 0u);
  EXPECT_EQ(CloseFile(&Root, &File), EFI_SUCCESS) << "closing nothing";
}

TEST_F(FileAccess, TextFileFailuresCloseEverything) {
  // Both handles start non-null, so the null checks prove that a failed open clears them.
  EFI_FILE_PROTOCOL *Root = reinterpret_cast<EFI_FILE_PROTOCOL *>(0x1);
  EFI_FILE_PROTOCOL *File = reinterpret_cast<EFI_FILE_PROTOCOL *>(0x1);
  EXPECT_EQ(OpenText(u"no_such_dir\\cat.xml", &Root, &File), EFI_NOT_FOUND);
  EXPECT_EQ(Root, nullptr);
  EXPECT_EQ(File, nullptr);
  // The first write of an open is the byte-order mark, so this fails after the file has been
  // opened and must still close it.
  Fw.FailCall(sim::Call::FileWrite, 1, EFI_VOLUME_FULL);
  EXPECT_EQ(OpenText(u"cat.xml", &Root, &File), EFI_VOLUME_FULL);
  EXPECT_EQ(File, nullptr);
  Vol->SetReadOnly(true);
  EXPECT_EQ(OpenText(u"cat.xml", &Root, &File), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Vol->OpenFileCount(), 0u);
}

TEST_F(FileAccess, WriteFileAppendsAndCreates) {
  const char First[] = "one ";
  const char Second[] = "two";
  EXPECT_EQ(WriteFile(u"\\logs\\a.log", First, 4, EFI_FILE_POSITION_END), EFI_SUCCESS);
  EXPECT_EQ(WriteFile(u"\\logs\\a.log", Second, 3, EFI_FILE_POSITION_END), EFI_SUCCESS);
  // Position 0 overwrites in place and does not shorten the file: "one two" becomes "Tne two".
  EXPECT_EQ(WriteFile(u"\\logs\\a.log", "T", 1, 0), EFI_SUCCESS);
  EXPECT_EQ(Vol->ReadHostFile("\\logs\\a.log"), std::string("Tne two"));
  EXPECT_EQ(WriteFile(nullptr, First, 4, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WriteFile(u"\\logs\\a.log", nullptr, 4, 0), EFI_INVALID_PARAMETER);
  // A failed seek has to end the call, since writing on regardless could put the record over
  // earlier ones.
  Fw.FailCall(sim::Call::FileSetPosition, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(WriteFile(u"\\logs\\a.log", First, 4, EFI_FILE_POSITION_END), EFI_DEVICE_ERROR);
  // A missing file is created, a missing folder is not.
  EXPECT_EQ(WriteFile(u"\\missing\\a.log", First, 4, EFI_FILE_POSITION_END), EFI_NOT_FOUND);
  EXPECT_EQ(Vol->OpenFileCount(), 0u);
}

// Reads and writes that succeed with fewer bytes than asked are failures: a port list
// read in part would be parsed as a shorter list, a text or record written in part
// would pass for a whole one.
TEST_F(FileAccess, ShortReadsAndWritesAreFailures) {
  const std::string List = "[Board]\r\n; x\r\n0, 0, 0:1\r\n0, 0, 0:2\r\n0, 0, 0:3\r\n0, 0, 0:4\r\n";
  Vol->WriteHostFile("\\EFI\\Tools\\ports.ini", List);
  // The last argument makes the read short: it reports success but delivers fewer bytes than
  // asked, so only a comparison of the counts can catch it.
  Fw.AddFault(sim::Call::FileRead, 1, EFI_SUCCESS, false, true);
  ReadResult R = Read(u"\\EFI\\Tools\\ports.ini");
  EXPECT_EQ(R.Status, EFI_DEVICE_ERROR);
  EXPECT_FALSE(R.Bytes);
  using ParseFn = EFI_STATUS(const CHAR16 *, const CHAR16 *, void **, UINTN *);
  auto *Parse = Mod->Function<ParseFn>("_Z20ParsePortListSectionPKDsS0_PP12UsbPortEntryPm");
  ASSERT_NE(Parse, nullptr);
  void *Entries = reinterpret_cast<void *>(0x1);
  UINTN Count = 7;
  Fw.AddFault(sim::Call::FileRead, 1, EFI_SUCCESS, false, true);
  EXPECT_TRUE(EFI_ERROR(Parse(u"\\EFI\\Tools\\ports.ini", u"Board", &Entries, &Count)));
  EXPECT_EQ(Entries, nullptr);
  EXPECT_EQ(Count, 0u);
  // The same call without a fault, to show that the failure above came from the short read and not
  // from the list.
  ASSERT_EQ(Parse(u"\\EFI\\Tools\\ports.ini", u"Board", &Entries, &Count), EFI_SUCCESS);
  // The section's four position lines count; its header and the comment line do not.
  EXPECT_EQ(Count, 4u) << "the whole list, read whole";
  Fw.BootServices()->FreePool(Entries);

  Fw.AddFault(sim::Call::FileWrite, 1, EFI_SUCCESS, false, true);
  EXPECT_EQ(WriteFile(u"\\logs\\a.log", "record", 6, EFI_FILE_POSITION_END), EFI_VOLUME_FULL);
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  Fw.AddFault(sim::Call::FileWrite, 1, EFI_SUCCESS, false, true);
  EXPECT_EQ(OpenText(u"cat.xml", &Root, &File), EFI_VOLUME_FULL) << "the byte-order mark written in part";
  EXPECT_FALSE(Vol->ReadHostFile("\\EFI\\Tools\\cat.xml")) << "no file in place of the one asked for";
  ASSERT_EQ(OpenText(u"cat.xml", &Root, &File), EFI_SUCCESS);
  // Armed only after the open, so that it hits the text and not the byte-order mark.
  Fw.AddFault(sim::Call::FileWrite, 1, EFI_SUCCESS, false, true);
  EXPECT_EQ(WriteText(File, u"<catalog>"), EFI_VOLUME_FULL);
  // A failed write leaves both handles with the caller, who still has to close them.
  EXPECT_EQ(CloseFile(&Root, &File), EFI_SUCCESS);
  EXPECT_EQ(Vol->OpenFileCount(), 0u);
}

// A text file replaces the old one even when the firmware's look-up for it says it is
// not there and the create then opens it: the text never follows the old one.
TEST_F(FileAccess, TextFileReplacesTheOldOneTheLookUpMissed) {
  Vol->WriteHostFile("\\EFI\\Tools\\cat.xml", "old content that goes");
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  // The first open is the look-up. Once it reports not-found, the create that follows opens the
  // existing file with its 22 old bytes or fewer still in it.
  Fw.FailCall(sim::Call::FileOpen, 1, EFI_NOT_FOUND);
  ASSERT_EQ(OpenText(u"cat.xml", &Root, &File), EFI_SUCCESS);
  EXPECT_EQ(WriteText(File, u"<a>"), EFI_SUCCESS);
  EXPECT_EQ(CloseFile(&Root, &File), EFI_SUCCESS);
  EXPECT_EQ(Vol->ReadHostFile("\\EFI\\Tools\\cat.xml"), std::string("\xFF\xFE<\0a\0>\0", 8));
  // A file that stays whatever is done to it is refused, and not written after.
  Fw.FailCall(sim::Call::FileOpen, 1, EFI_NOT_FOUND);
  // This status is a warning, which EFI_ERROR does not count as an error, so a delete that did
  // nothing can look like a success.
  Fw.FailAlways(sim::Call::FileDelete, EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(OpenText(u"cat.xml", &Root, &File), EFI_ACCESS_DENIED);
  Fw.ClearFaults();
  EXPECT_EQ(Vol->ReadHostFile("\\EFI\\Tools\\cat.xml"), std::string("\xFF\xFE<\0a\0>\0", 8));
  EXPECT_EQ(Vol->OpenFileCount(), 0u);
}

class FileAccessWithoutVolume : public FileAccess {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp, which builds the machine from it.
    WithVolume = false;
    FileAccess::SetUp();
  }
};

TEST_F(FileAccessWithoutVolume, EveryFileCallReportsNoMedia) {
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  EXPECT_EQ(ReadFile(u"\\x.ini", &Buffer, &Size), EFI_NO_MEDIA);
  EXPECT_EQ(WriteFile(u"\\x.log", "x", 1, EFI_FILE_POSITION_END), EFI_NO_MEDIA);
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  EXPECT_EQ(OpenText(u"cat.xml", &Root, &File), EFI_NO_MEDIA);
  // The debug log lives on the same volume, so its print reports the missing medium too.
  EXPECT_EQ(Call(kDebugLogPrint, u"lost\n"), EFI_NO_MEDIA);
}

}  // namespace
