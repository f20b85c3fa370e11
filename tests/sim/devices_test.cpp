// Tests of the simulated devices: volume, SMBIOS table, USB topology and machine files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "sim/device_path_builder.h"
#include "sim/machine.h"
#include "tests/sim/device_path_strings.h"

namespace fs = std::filesystem;
using namespace sim;

namespace {

// A fresh host directory, removed afterwards.
class TempDir {
 public:
  // mkdtemp replaces the six X characters inside Pattern itself, so Path is taken from Pattern
  // after the call. If it fails, the exception leaves the constructor, the destructor does not
  // run, and there is no directory to remove.
  TempDir() {
    std::string Pattern = (fs::temp_directory_path() / "quelmar-devices-XXXXXX").string();
    if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
    Path = Pattern;
  }
  // The overload with an error code is used because an exception leaving a destructor would end
  // the program; a directory that cannot be removed is left behind silently.
  ~TempDir() {
    std::error_code Error;
    fs::remove_all(Path, Error);
  }
  fs::path Path;
};

// Reads the whole file in binary mode, so zero bytes and line ends arrive unchanged. A missing
// file gives an empty string, the same as an empty one; tests that need the difference ask
// fs::exists.
std::string ReadHost(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The name follows the fixed part of the record as zero-terminated UTF-16 text, so Record must
// hold a complete record and not just the head.
std::u16string InfoName(const std::vector<uint8_t> &Record) {
  return reinterpret_cast<const CHAR16 *>(Record.data() + SIZE_OF_EFI_FILE_INFO);
}

// Copies the fixed part into a properly aligned structure. The name is not copied, so FileName of
// the result must not be read; InfoName gets it from the record.
EFI_FILE_INFO InfoHead(const std::vector<uint8_t> &Record) {
  EFI_FILE_INFO Info;
  std::memcpy(&Info, Record.data(), SIZE_OF_EFI_FILE_INFO);
  return Info;
}

// ---- Volume ----

class VolumeTest : public ::testing::Test {
 protected:
  // The volume is made here and not in the member list so that each test starts with a mounted
  // volume and an open root. A failed ASSERT in SetUp makes the framework skip the test body,
  // which uses Root without checking it.
  void SetUp() override {
    Vol = std::make_unique<Volume>(Fw, Dir.Path.string());
    ASSERT_EQ(Vol->FileSystem()->OpenVolume(Vol->FileSystem(), &Root), EFI_SUCCESS);
  }
  // Closes the root first, so that a remaining open file is one the test forgot to close or
  // delete. Calls on closed handles must match the number the test announced, and each must have
  // left exactly one firmware error; an unexpected error of another kind also fails here.
  void TearDown() override {
    if (Root) Root->Close(Root);
    EXPECT_EQ(Vol->OpenFileCount(), 0u);
    EXPECT_EQ(Vol->StaleHandleCalls(), ExpectedStaleCalls);
    EXPECT_EQ(Fw.Errors().size(), ExpectedStaleCalls);
  }
  // Opens Name relative to From, or to the root when From is null, and checks the status. File
  // starts out null and callers that expect a failure treat a null result as nothing to close.
  // Every handle returned from a successful open has to be closed or deleted by the test, or
  // TearDown reports it.
  EFI_FILE_PROTOCOL *Open(const std::u16string &Name, UINT64 Mode, EFI_STATUS Expected = EFI_SUCCESS,
                          EFI_FILE_PROTOCOL *From = nullptr, UINT64 Attributes = 0) {
    EFI_FILE_PROTOCOL *File = nullptr;
    From = From ? From : Root;
    EXPECT_EQ(From->Open(From, &File, Name.c_str(), Mode, Attributes), Expected) << ToUtf8(Name);
    return File;
  }
  // Makes a single read of at most 4096 bytes from the current position and leaves the position
  // behind what was read. Size goes in as the buffer's capacity and comes out as the count, so
  // with the position at 1 in "abcdef" the result is "bcdef".
  std::string ReadAll(EFI_FILE_PROTOCOL *File) {
    std::string Bytes(4096, '\0');
    UINTN Size = Bytes.size();
    EXPECT_EQ(File->Read(File, &Size, Bytes.data()), EFI_SUCCESS);
    Bytes.resize(Size);
    return Bytes;
  }
  // Asks twice, as UEFI callers do: the first call with a size of 0 must fail and put the needed
  // size into Size, the second fills a buffer of just that size.
  std::vector<uint8_t> Info(EFI_FILE_PROTOCOL *File) {
    UINTN Size = 0;
    EXPECT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> Record(Size);
    EXPECT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Record.data()), EFI_SUCCESS);
    return Record;
  }

  // These are the three combinations of mode bits the volume accepts; write without read and
  // create without write are refused in ModesAndWriteProtection.
  static constexpr UINT64 kRead = EFI_FILE_MODE_READ;
  static constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  static constexpr UINT64 kCreate = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

  // The order of these members matters: they are destroyed from the last to the first, so the
  // volume goes while its firmware and its host directory still exist.
  Firmware Fw;
  TempDir Dir;
  std::unique_ptr<Volume> Vol;
  EFI_FILE_PROTOCOL *Root = nullptr;
  // A test that deliberately uses closed handles sets this to the number of such calls before it
  // ends.
  size_t ExpectedStaleCalls = 0;
};

TEST(Volume, MountsADeviceHandleWithPathAndFileSystem) {
  Firmware Fw;
  TempDir Dir;
  EFI_HANDLE Handle;
  {
    // The inner block ends the volume's life while the firmware lives on, so the checks after it
    // see what the destructor took back. Without options the volume makes its own device in slot
    // 4.
    Volume Vol(Fw, Dir.Path.string());
    Handle = Vol.Handle();
    EXPECT_EQ(PathsOf(Fw, gEfiSimpleFileSystemProtocolGuid),
              std::vector<std::string>{"PciRoot(0x0)/Pci(0x4,0x0)"});
    EXPECT_EQ(Fw.Interface(Handle, gEfiSimpleFileSystemProtocolGuid), Vol.FileSystem());
  }
  EXPECT_FALSE(Fw.HasProtocol(Handle, gEfiSimpleFileSystemProtocolGuid));
  EXPECT_TRUE(Fw.HandlesWith(gEfiSimpleFileSystemProtocolGuid).empty());

  // On a device handle that exists already, such as a scenario's boot device.
  EFI_HANDLE Boot = Fw.AddDevice(DevicePathBuilder().PciRoot(0).Pci(1, 1).Build());
  // With Options.Device set the volume adds its file system to the caller's handle and makes no
  // device of its own, so the path stays that of slot 1, function 1. On destruction it takes back
  // the file system and leaves the handle with its device path.
  VolumeOptions Options;
  Options.Device = Boot;
  {
    Volume Vol(Fw, Dir.Path.string(), Options);
    EXPECT_EQ(Fw.HandlesWith(gEfiSimpleFileSystemProtocolGuid), std::vector<EFI_HANDLE>{Boot});
    EXPECT_EQ(PathText(Vol.DevicePath()), "PciRoot(0x0)/Pci(0x1,0x1)");
  }
  EXPECT_FALSE(Fw.HasProtocol(Boot, gEfiSimpleFileSystemProtocolGuid));
  EXPECT_TRUE(Fw.HasProtocol(Boot, gEfiDevicePathProtocolGuid));
}

TEST_F(VolumeTest, NamesIgnoreCaseKeepCaseAndFoldDots) {
  fs::create_directories(Dir.Path / "EFI" / "Tools");
  std::ofstream(Dir.Path / "EFI" / "Tools" / "Ports.INI") << "[BoardX]";

  const struct {
    const char16_t *Name;
    EFI_STATUS Status;
  } Cases[] = {
      {u"\\efi\\tools\\ports.ini", EFI_SUCCESS},
      {u"EFI\\TOOLS\\PORTS.ini", EFI_SUCCESS},
      {u"\\EFI\\.\\Tools\\..\\Tools\\Ports.INI", EFI_SUCCESS},
      {u"\\\\EFI\\\\Tools\\ports.ini", EFI_SUCCESS},
      {u"\\EFI\\x\\..\\Tools\\Ports.INI", EFI_NOT_FOUND},  // a missing directory on the way
      {u"\\EFI\\Tools\\Ports.INI\\x", EFI_NOT_FOUND},      // a file is no directory
  };
  // A name that resolves must reach the same file in every spelling, and the file information must
  // report the name as the host has it, not as the caller wrote it.
  for (const auto &Case : Cases) {
    EFI_FILE_PROTOCOL *File = Open(Case.Name, kRead, Case.Status);
    if (!File) continue;
    EXPECT_EQ(ReadAll(File), "[BoardX]");
    EXPECT_EQ(InfoName(Info(File)), u"Ports.INI");
    File->Close(File);
  }

  // Relative to a directory handle, "..", and a leading backslash back to the root.
  EFI_FILE_PROTOCOL *Tools = Open(u"efi\\tools", kRead);
  // The name goes up from the Tools handle and down again, so it is resolved from From and not
  // from the root. The next line starts with a backslash and must ignore From.
  EFI_FILE_PROTOCOL *Same = Open(u"..\\Tools\\PORTS.INI", kRead, EFI_SUCCESS, Tools);
  EFI_FILE_PROTOCOL *FromRoot = Open(u"\\EFI", kRead, EFI_SUCCESS, Tools);
  EXPECT_EQ(InfoHead(Info(FromRoot)).Attribute & EFI_FILE_DIRECTORY, EFI_FILE_DIRECTORY);
  Open(u"..", kRead, EFI_NOT_FOUND);  // above the root
  Open(u"missing.ini", kRead, EFI_NOT_FOUND, Tools);
  for (EFI_FILE_PROTOCOL *File : {Tools, Same, FromRoot}) File->Close(File);

  // Creating keeps the case the caller gave; a second open in another case finds it.
  EFI_FILE_PROTOCOL *Created = Open(u"\\EFI\\Tools\\Debug.Log", kCreate);
  EXPECT_TRUE(fs::exists(Dir.Path / "EFI" / "Tools" / "Debug.Log"));
  // The create mode on an existing name opens that file. The count of 2 below is Ports.INI and
  // Debug.Log; a second file in another spelling, which a case-sensitive host would permit, would
  // make it 3.
  EFI_FILE_PROTOCOL *Again = Open(u"\\efi\\tools\\DEBUG.LOG", kCreate);
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir.Path / "EFI" / "Tools"), fs::directory_iterator()), 2);
  Created->Close(Created);
  Again->Close(Again);
  // Creating a file does not create the directories on its way. A colon in the name is an invalid
  // parameter and not a missing file.
  Open(u"\\nodir\\new.txt", kCreate, EFI_NOT_FOUND);
  Open(u"bad:name.txt", kCreate, EFI_INVALID_PARAMETER);
}

TEST_F(VolumeTest, ModesAndWriteProtection) {
  std::ofstream(Dir.Path / "a.txt") << "abc";
  // The mode bits are checked even though the file exists, so neither call may fall back to a
  // plain read.
  Open(u"a.txt", EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER);
  Open(u"a.txt", EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ, EFI_INVALID_PARAMETER);
  Open(u"b.txt", kReadWrite, EFI_NOT_FOUND);

  // On a writable volume the limit comes from the handle's own mode, so the status is access
  // denied. Once the volume is read-only, the open itself fails with write protected, for an
  // existing file as well as for a new one.
  EFI_FILE_PROTOCOL *ReadOnly = Open(u"a.txt", kRead);
  UINTN Size = 1;
  EXPECT_EQ(ReadOnly->Write(ReadOnly, &Size, "x"), EFI_ACCESS_DENIED);
  EXPECT_EQ(ReadOnly->Flush(ReadOnly), EFI_ACCESS_DENIED);
  ReadOnly->Close(ReadOnly);

  Vol->SetReadOnly(true);
  Open(u"a.txt", kReadWrite, EFI_WRITE_PROTECTED);
  Open(u"c.txt", kCreate, EFI_WRITE_PROTECTED);
  EFI_FILE_PROTOCOL *Still = Open(u"a.txt", kRead);
  EXPECT_EQ(ReadAll(Still), "abc");
  Still->Close(Still);
  EXPECT_FALSE(fs::exists(Dir.Path / "c.txt"));
}

TEST_F(VolumeTest, ReadWriteAndPositions) {
  EFI_FILE_PROTOCOL *File = Open(u"log.txt", kCreate);
  UINTN Size = 3;
  EXPECT_EQ(File->Write(File, &Size, "abc"), EFI_SUCCESS);
  // Moves away from the end first, so that the jump to EFI_FILE_POSITION_END has something to do;
  // without it the second write would land at 3 anyway. After it the position is 3 + 3 = 6.
  EXPECT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  EXPECT_EQ(File->SetPosition(File, EFI_FILE_POSITION_END), EFI_SUCCESS);
  // Size is both input and output of a read or write, so it is set again before each call.
  Size = 3;
  EXPECT_EQ(File->Write(File, &Size, "def"), EFI_SUCCESS);
  UINT64 Position = 0;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 6u);

  EXPECT_EQ(File->SetPosition(File, 1), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(File), "bcdef");
  EXPECT_EQ(ReadAll(File), "");  // at the end: nothing, and no error

  // A position past the end: reads fail, a write fills the gap with zeros.
  EXPECT_EQ(File->SetPosition(File, 8), EFI_SUCCESS);
  // The file holds 6 bytes and the position is 8. The read must fail instead of reporting the end,
  // and the write of one byte fills offsets 6 and 7 with zeros and makes the file 9 bytes long.
  char Byte;
  Size = 1;
  EXPECT_EQ(File->Read(File, &Size, &Byte), EFI_DEVICE_ERROR);
  Size = 1;
  EXPECT_EQ(File->Write(File, &Size, "z"), EFI_SUCCESS);
  // The length 9 is passed because the literal contains zero bytes, at which a string built from
  // the pointer alone would stop.
  EXPECT_EQ(ReadHost(Dir.Path / "log.txt"), std::string("abcdef\0\0z", 9));
  EXPECT_EQ(InfoHead(Info(File)).FileSize, 9u);
  EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
  File->Close(File);
}

// Each handle keeps its host file open for its writes; what another handle or the host
// does to the file by name meanwhile still shows, as when every write looked the file up.
TEST_F(VolumeTest, WritesThroughTwoHandlesAndAfterADelete) {
  // A and B have positions of their own. A writes 2 bytes and stays at 2, B goes to the end and
  // writes at 2 to 4. When the host then puts "host" in place, A's next byte still goes to offset
  // 2 and replaces the s, which gives "hoAt".
  EFI_FILE_PROTOCOL *A = Open(u"two.log", kCreate);
  EFI_FILE_PROTOCOL *B = Open(u"TWO.LOG", kReadWrite);
  UINTN Size = 2;
  EXPECT_EQ(A->Write(A, &Size, "aa"), EFI_SUCCESS);
  EXPECT_EQ(B->SetPosition(B, EFI_FILE_POSITION_END), EFI_SUCCESS);
  Size = 2;
  EXPECT_EQ(B->Write(B, &Size, "bb"), EFI_SUCCESS);
  EXPECT_EQ(ReadHost(Dir.Path / "two.log"), "aabb");  // on the host as each write returns
  Vol->WriteHostFile("two.log", "host");              // replaced in place by the host
  Size = 1;
  EXPECT_EQ(A->Write(A, &Size, "A"), EFI_SUCCESS);
  EXPECT_EQ(ReadHost(Dir.Path / "two.log"), "hoAt");

  // Delete also closes B, so A is the one handle left to close. A's write then fails and sets Size
  // to 0, which tells the caller that none of the byte was stored.
  EXPECT_EQ(B->Delete(B), EFI_SUCCESS);
  Size = 1;
  EXPECT_EQ(A->Write(A, &Size, "x"), EFI_DEVICE_ERROR);  // the file is gone, not written unseen
  EXPECT_EQ(Size, 0u);
  EXPECT_FALSE(fs::exists(Dir.Path / "two.log"));
  A->Close(A);
}

// A file the runner puts on the volume stays inside the volume's folder on the host.
TEST_F(VolumeTest, HostFilesNeverLeaveTheVolumeFolder) {
  // Dot components are refused as such: the last name would stay inside the folder and must throw
  // as well.
  for (const char *Name : {"..\\outside.txt", "\\EFI\\..\\..\\outside.txt", "a\\.\\b.txt"})
    EXPECT_THROW(Vol->WriteHostFile(Name, "x"), std::runtime_error) << Name;
  EXPECT_FALSE(fs::exists(Dir.Path.parent_path() / "outside.txt"));
}

TEST_F(VolumeTest, GetInfoSaysHowLargeTheBufferMustBe) {
  // 250 characters fit a host file name but make the record large: 80 bytes of head and 251
  // characters of 2 bytes, the terminator included, are 582 bytes, more than the 512 offered
  // first.
  const std::string Long(250, 'n');
  std::ofstream(Dir.Path / Long) << "12345";
  EFI_FILE_PROTOCOL *File = Open(FromUtf8(Long), kRead);
  const UINTN Needed = SIZE_OF_EFI_FILE_INFO + (Long.size() + 1) * sizeof(CHAR16);
  std::vector<uint8_t> Buffer(512, 0xAA);
  UINTN Size = Buffer.size();
  EXPECT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Buffer.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Needed);
  // The marker byte shows that a buffer that is too small is left untouched and does not receive a
  // partial record.
  EXPECT_EQ(Buffer[0], 0xAA);  // nothing written
  Buffer.resize(Needed);
  EXPECT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Buffer.data()), EFI_SUCCESS);
  EFI_FILE_INFO Head = InfoHead(Buffer);
  EXPECT_EQ(Head.Size, Needed);
  EXPECT_EQ(Head.FileSize, 5u);
  EXPECT_EQ(Head.Attribute & EFI_FILE_DIRECTORY, 0u);
  EXPECT_EQ(ToUtf8(InfoName(Buffer)), Long);
  // The buffer is large enough by now, so the failure comes from the information type and not from
  // the size.
  EXPECT_EQ(File->GetInfo(File, &gEfiDevicePathProtocolGuid, &Size, Buffer.data()), EFI_UNSUPPORTED);
  File->Close(File);
}

TEST_F(VolumeTest, DirectoryReadsListEntriesInOrder) {
  std::ofstream(Dir.Path / "b.ini") << "1";
  std::ofstream(Dir.Path / "a.xml") << "22";
  fs::create_directory(Dir.Path / "Sub");
  std::vector<std::u16string> Names;
  // The second pass checks that setting the position to 0 really starts the listing again, with
  // the same entries in the same order. The files were created b before a, so the order is not
  // that of creation.
  for (int Pass = 0; Pass < 2; ++Pass) {
    Names.clear();
    while (true) {
      // The first read offers 1 byte on purpose. A read that fails for lack of space must not move
      // on to the next entry, or the repeated read would skip names and the list below would be
      // short.
      UINTN Size = 1;
      std::vector<uint8_t> Record(1);
      EFI_STATUS Status = Root->Read(Root, &Size, Record.data());
      if (Status == EFI_BUFFER_TOO_SMALL) {
        Record.resize(Size);
        Status = Root->Read(Root, &Size, Record.data());
      }
      // Has to be an ASSERT: with a lasting error the loop would otherwise never see the size 0
      // that ends it.
      ASSERT_EQ(Status, EFI_SUCCESS);
      if (Size == 0) break;
      Names.push_back(InfoName(Record));
    }
    EXPECT_EQ(Names, (std::vector<std::u16string>{u"Sub", u"a.xml", u"b.ini"}));
    EXPECT_EQ(Root->SetPosition(Root, 0), EFI_SUCCESS);  // rewinds
  }
  // A directory can be rewound to 0 but not moved elsewhere, and it has no position to ask for and
  // takes no writes.
  EXPECT_EQ(Root->SetPosition(Root, 5), EFI_UNSUPPORTED);
  UINT64 Position;
  EXPECT_EQ(Root->GetPosition(Root, &Position), EFI_UNSUPPORTED);
  UINTN Size = 1;
  EXPECT_EQ(Root->Write(Root, &Size, "x"), EFI_UNSUPPORTED);
}

TEST_F(VolumeTest, DeleteClosesTheHandleAndWarnsWhenItCannot) {
  std::ofstream(Dir.Path / "gone.txt") << "x";
  std::ofstream(Dir.Path / "kept.txt") << "x";
  fs::create_directories(Dir.Path / "full" / "inner");
  EFI_FILE_PROTOCOL *Gone = Open(u"GONE.TXT", kReadWrite);
  EXPECT_EQ(Gone->Delete(Gone), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Dir.Path / "gone.txt"));

  // The three refusals have different causes: a handle opened for reading, a directory that is not
  // empty, and the root. Each gives the warning status, leaves the files alone and still closes
  // the handle, so the test must not close them again; the open count at the end proves it.
  EFI_FILE_PROTOCOL *ReadOnly = Open(u"kept.txt", kRead);
  EXPECT_EQ(ReadOnly->Delete(ReadOnly), EFI_WARN_DELETE_FAILURE);
  EFI_FILE_PROTOCOL *Full = Open(u"full", kReadWrite);
  EXPECT_EQ(Full->Delete(Full), EFI_WARN_DELETE_FAILURE);
  EFI_FILE_PROTOCOL *Root2 = Open(u"\\", kReadWrite);
  EXPECT_EQ(Root2->Delete(Root2), EFI_WARN_DELETE_FAILURE);
  EXPECT_TRUE(fs::exists(Dir.Path / "kept.txt"));
  EXPECT_TRUE(fs::exists(Dir.Path / "full" / "inner"));
  EXPECT_EQ(Vol->OpenFileCount(), 1u);  // the root of SetUp only
}

TEST_F(VolumeTest, TracksOpenHandlesAndCatchesUseAfterClose) {
  std::ofstream(Dir.Path / "a.txt") << "x";
  EFI_FILE_PROTOCOL *A = Open(u"a.txt", kRead);
  EFI_FILE_PROTOCOL *B = Open(u"a.txt", kRead);
  // The count and the names include the root that SetUp opened, and two handles on the same file
  // are counted separately.
  EXPECT_EQ(Vol->OpenFileCount(), 3u);
  EXPECT_EQ(Vol->OpenFileNames(), (std::vector<std::string>{"\\", "\\a.txt", "\\a.txt"}));
  A->Close(A);
  B->Close(B);
  EXPECT_EQ(Vol->OpenFileCount(), 1u);
  // The handles are used after closing on purpose: the volume must recognise them and answer with
  // an error. The close and the read make two such calls, the number given to TearDown.
  EXPECT_EQ(A->Close(A), EFI_INVALID_PARAMETER);
  UINTN Size = 1;
  char Byte;
  EXPECT_EQ(B->Read(B, &Size, &Byte), EFI_INVALID_PARAMETER);
  ExpectedStaleCalls = 2;  // each also a firmware error
}

TEST_F(VolumeTest, FileCallsHonourFaultInjection) {
  std::ofstream(Dir.Path / "a.txt") << "abc";
  // Makes the next call of that kind fail once with the given status; counting starts when the
  // failure is set, so the opens made earlier do not matter.
  Fw.FailCall(Call::FileOpen, 1, EFI_VOLUME_CORRUPTED);
  Open(u"a.txt", kRead, EFI_VOLUME_CORRUPTED);
  EFI_FILE_PROTOCOL *File = Open(u"a.txt", kReadWrite);

  // The order of the cases matters, as all of them use the same handle: the successful read leaves
  // the position at 3, the end of "abc", and the write that follows appends there.
  const struct {
    Call Kind;
    std::function<EFI_STATUS()> Run;
  } Cases[] = {
      {Call::FileRead,
       [&] {
         char B[4];
         UINTN Size = 4;
         return File->Read(File, &Size, B);
       }},
      {Call::FileWrite,
       [&] {
         UINTN Size = 1;
         return File->Write(File, &Size, "x");
       }},
      {Call::FileGetInfo,
       [&] {
         std::vector<uint8_t> B(512);
         UINTN Size = B.size();
         return File->GetInfo(File, &gEfiFileInfoGuid, &Size, B.data());
       }},
      {Call::FileSetPosition, [&] { return File->SetPosition(File, 0); }},
  };
  for (const auto &Case : Cases) {
    // Each case runs twice, first with the failure and then without, and both runs must be
    // counted. The second success shows that a failure is used up by one call.
    size_t Before = Fw.CallCount(Case.Kind);
    Fw.FailCall(Case.Kind, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(Case.Run(), EFI_DEVICE_ERROR);
    EXPECT_EQ(Case.Run(), EFI_SUCCESS);
    EXPECT_EQ(Fw.CallCount(Case.Kind), Before + 2);
  }
  EXPECT_EQ(ReadHost(Dir.Path / "a.txt"), "abcx");  // one write after the read; the failed one wrote nothing

  // A failed delete still closes the handle; the file stays.
  Fw.FailCall(Call::FileDelete, 1, EFI_WARN_DELETE_FAILURE);
  // File is closed by this call despite the warning, so it is not closed again before TearDown
  // counts the open files.
  EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE);
  EXPECT_TRUE(fs::exists(Dir.Path / "a.txt"));

  Fw.FailCall(Call::FileOpenVolume, 1, EFI_NO_MEDIA);
  // OpenVolume has its own kind of call, so it can fail while Root from SetUp stays usable.
  EFI_FILE_PROTOCOL *Other = nullptr;
  EXPECT_EQ(Vol->FileSystem()->OpenVolume(Vol->FileSystem(), &Other), EFI_NO_MEDIA);
}

// ---- SMBIOS ----

const void *ConfigurationTable(Firmware &Fw, const EFI_GUID &Guid) {
  EFI_SYSTEM_TABLE *St = Fw.SystemTable();
  // A linear search for the vendor table registered under the GUID. The result is null when there
  // is none, which the tests use to show that a table was not published or has been withdrawn.
  for (UINTN K = 0; K < St->NumberOfTableEntries; ++K)
    if (std::memcmp(&St->ConfigurationTable[K].VendorGuid, &Guid, sizeof(EFI_GUID)) == 0)
      return St->ConfigurationTable[K].VendorTable;
  return nullptr;
}

// Adds modulo 256. SMBIOS sets each checksum byte so that the bytes it covers add up to 0, so
// callers compare with 0 and need not know where the checksum is stored.
uint8_t ByteSum(const void *Bytes, size_t Count) {
  uint8_t Sum = 0;
  for (size_t K = 0; K < Count; ++K) Sum = static_cast<uint8_t>(Sum + static_cast<const uint8_t *>(Bytes)[K]);
  return Sum;
}

// One SMBIOS structure taken apart. Formatted starts at the type byte, so its indexes are the
// field offsets of the SMBIOS specification, and a text field there holds the number of a string
// and not the text.
struct Structure {
  uint8_t Type;
  std::vector<uint8_t> Formatted;  // header included
  std::vector<std::string> Strings;
  // String numbers count from 1, and 0 means that the field has no text, which gives an empty
  // string. A number beyond the set makes at() throw, so a wrong reference fails the test.
  std::string String(uint8_t Number) const { return Number ? Strings.at(Number - 1) : std::string(); }
};

// Walks a table by formatted lengths and string sets.
std::vector<Structure> Walk(const uint8_t *Table, size_t Length) {
  // Byte 1 of a structure is the length of its formatted part; the strings follow it. Length is
  // compared with the start of each structure only, so the walk needs a table whose string sets
  // are properly ended.
  std::vector<Structure> All;
  for (size_t At = 0; At < Length;) {
    Structure S{Table[At], std::vector<uint8_t>(Table + At, Table + At + Table[At + 1]), {}};
    size_t Cursor = At + Table[At + 1];
    // A structure without strings still ends with two zero bytes, so a bare 4-byte header takes 6
    // bytes in the table.
    if (Table[Cursor] == 0) {
      Cursor += 2;
    } else {
      // Each string ends with a zero byte and one more zero ends the set. The loop steps over the
      // first kind and the increment after it over the second, which puts Cursor on the next
      // structure.
      while (Table[Cursor] != 0) {
        std::string Text(reinterpret_cast<const char *>(Table + Cursor));
        S.Strings.push_back(Text);
        Cursor += Text.size() + 1;
      }
      ++Cursor;
    }
    All.push_back(S);
    At = Cursor;
  }
  return All;
}

TEST(Smbios, PublishesA2xEntryPointWithRightChecksumsAndStrings) {
  Firmware Fw;
  SmbiosDescription D;
  D.SystemFamily = "ZX01_10004D";
  D.BaseboardProduct = "BoardX";
  D.SystemSku = "";  // no string: number 0
  Smbios Table(Fw, D);

  auto *Ep = static_cast<const SMBIOS_TABLE_ENTRY_POINT *>(ConfigurationTable(Fw, gEfiSmbiosTableGuid));
  // Everything below reads through Ep, so the test ends here if no 2.x entry point is found.
  ASSERT_NE(Ep, nullptr);
  EXPECT_EQ(ConfigurationTable(Fw, gEfiSmbios3TableGuid), nullptr);
  EXPECT_EQ(std::memcmp(Ep->AnchorString, "_SM_", 4), 0);
  EXPECT_EQ(std::memcmp(Ep->IntermediateAnchorString, "_DMI_", 5), 0);
  EXPECT_EQ(ByteSum(Ep, Ep->EntryPointLength), 0);
  // The entry point has a second checksum for its tail: it starts at offset 0x10 and covers 0x0F
  // bytes, up to the total length of 0x1F.
  EXPECT_EQ(ByteSum(reinterpret_cast<const uint8_t *>(Ep) + 0x10, 0x0F), 0);
  EXPECT_EQ(Ep->EntryPointLength, 0x1F);
  // TableAddress has 32 bits in this entry point, so the comparison with the full pointer fails if
  // the table lies too high to be expressed.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Table.Table()), Ep->TableAddress);  // below 4 GiB
  EXPECT_EQ(Ep->TableLength, Table.TableLength());

  auto *Bytes = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(Ep->TableAddress));
  std::vector<Structure> All = Walk(Bytes, Ep->TableLength);
  // The later lines index All directly, hence the ASSERT. The four structures are BIOS, system,
  // baseboard and the end marker, type 127.
  ASSERT_EQ(All.size(), 4u);
  EXPECT_EQ(Ep->NumberOfSmbiosStructures, 4);
  EXPECT_EQ((std::vector<uint8_t>{All[0].Type, All[1].Type, All[2].Type, All[3].Type}),
            (std::vector<uint8_t>{0, 1, 2, 127}));
  const Structure &System = All[1], &Board = All[2];
  // At a length of 0x1B, offset 0x1A, the number of the family string, is the last byte and offset
  // 0x19 is the SKU. An empty SKU must be stored as number 0, since an empty string inside the set
  // would end it early.
  ASSERT_EQ(System.Formatted.size(), 0x1Bu);
  EXPECT_EQ(System.String(System.Formatted[0x1A]), "ZX01_10004D");
  EXPECT_EQ(System.Formatted[0x19], 0);  // the empty SKU
  EXPECT_EQ(System.String(System.Formatted[4]), "Quelmar");
  EXPECT_EQ(Board.String(Board.Formatted[5]), "BoardX");
  EXPECT_EQ(Board.String(Board.Formatted[4]), "Quelmar");
  EXPECT_EQ(All[3].Formatted.size(), 4u);
  EXPECT_TRUE(All[3].Strings.empty());
  size_t Largest = 0;
  // The largest formatted part is a lower bound only, because MaxStructureSize counts the strings
  // of a structure as well.
  for (const auto &S : All) Largest = std::max(Largest, S.Formatted.size());
  EXPECT_GE(Ep->MaxStructureSize, Largest);
}

TEST(Smbios, EntryPointChoices) {
  for (SmbiosEntryPoints Choice :
       {SmbiosEntryPoints::V2, SmbiosEntryPoints::V3, SmbiosEntryPoints::Both, SmbiosEntryPoints::None}) {
    // A new firmware for each choice keeps an entry point of one round from being found in the
    // next.
    Firmware Fw;
    SmbiosDescription D;
    D.EntryPoints = Choice;
    {
      Smbios Table(Fw, D);
      bool Has2 = Choice == SmbiosEntryPoints::V2 || Choice == SmbiosEntryPoints::Both;
      bool Has3 = Choice == SmbiosEntryPoints::V3 || Choice == SmbiosEntryPoints::Both;
      EXPECT_EQ(ConfigurationTable(Fw, gEfiSmbiosTableGuid) != nullptr, Has2);
      auto *Ep3 =
          static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT *>(ConfigurationTable(Fw, gEfiSmbios3TableGuid));
      // Checks both directions: an entry point that was asked for must be there and one that was
      // not must be absent. With None the table object exists but neither GUID leads to it.
      ASSERT_EQ(Ep3 != nullptr, Has3);
      if (Ep3) {
        EXPECT_EQ(std::memcmp(Ep3->AnchorString, "_SM3_", 5), 0);
        EXPECT_EQ(ByteSum(Ep3, Ep3->EntryPointLength), 0);
        EXPECT_EQ(Ep3->TableAddress, reinterpret_cast<uintptr_t>(Table.Table()));
        EXPECT_EQ(Ep3->TableMaximumSize, Table.TableLength());
        EXPECT_EQ(Walk(Table.Table(), Table.TableLength()).size(), 4u);
      }
    }
    // Withdrawn with the table.
    EXPECT_EQ(ConfigurationTable(Fw, gEfiSmbiosTableGuid), nullptr);
    EXPECT_EQ(ConfigurationTable(Fw, gEfiSmbios3TableGuid), nullptr);
  }
}

TEST(Smbios, ExtraStructuresForBadTables) {
  Firmware Fw;
  SmbiosDescription D;
  // Leaves out the standard type 1, so that the shortened one added below is the table's only
  // system structure.
  D.System = false;
  // A type 1 without the Family field, a second baseboard, a structure with no strings.
  D.Extra.push_back(SmbiosStructure(1, 0x0101, std::vector<uint8_t>(0x19 - 4, 0), {}));
  // The two bytes become offsets 4 and 5 and refer to the strings by number: 1 is "Second" and 2
  // is "OtherBoard".
  D.Extra.push_back(SmbiosStructure(2, 0x0201, {1, 2}, {"Second", "OtherBoard"}));
  D.Extra.push_back(SmbiosStructure(0x80, 0x8000, {9, 9}));
  Smbios Table(Fw, D);
  std::vector<Structure> All = Walk(Table.Table(), Table.TableLength());
  // Six structures: BIOS, the standard baseboard, the three extras in the order they were added,
  // and the end marker.
  ASSERT_EQ(All.size(), 6u);
  EXPECT_EQ(All[1].Type, 2);  // the standard baseboard comes first
  EXPECT_EQ(All[1].String(All[1].Formatted[5]), "QuelmarBoard");
  EXPECT_EQ(All[2].Type, 1);
  EXPECT_EQ(All[2].Formatted.size(), 0x19u);
  EXPECT_EQ(All[3].String(All[3].Formatted[5]), "OtherBoard");
  EXPECT_TRUE(All[4].Strings.empty());
  // The end structure takes 4 bytes of header and 2 zero bytes, so 7 bytes before the end of the
  // table is the last byte of the structure with no strings.
  EXPECT_EQ(Table.Table()[Table.TableLength() - 4 - 2 - 1],
            0);  // the two zero bytes before the end structure
  // The count in the entry point includes the extras and the end marker.
  EXPECT_EQ(Table.EntryPoint()->NumberOfSmbiosStructures, 6);
}

// ---- USB ----

EFI_USB_IO_PROTOCOL *UsbIo(Firmware &Fw, EFI_HANDLE Handle) {
  return static_cast<EFI_USB_IO_PROTOCOL *>(Fw.Interface(Handle, gEfiUsbIoProtocolGuid));
}

// Reads the descriptor through the protocol, as a driver would. D is zeroed first, so after a
// failed call the callers compare zeros and not random bytes.
EFI_USB_INTERFACE_DESCRIPTOR InterfaceOf(Firmware &Fw, EFI_HANDLE Handle) {
  EFI_USB_INTERFACE_DESCRIPTOR D = {};
  EFI_USB_IO_PROTOCOL *Io = UsbIo(Fw, Handle);
  EXPECT_EQ(Io->UsbGetInterfaceDescriptor(Io, &D), EFI_SUCCESS);
  return D;
}

// Every test starts with one xHCI controller, named xhci and without a fixed slot, which lands in
// slot 2. It has four ports, each with a USB 3 side numbered from 0 and a USB 2 side numbered from
// 4.
class UsbTest : public ::testing::Test {
 protected:
  void SetUp() override { Bus.AddController({"xhci", "qemu-xhci", -1}); }
  // Stands for devices present at power-on, which the bus sorts before publishing. Bus.Plug, in
  // contrast, appends a device as if plugged in later.
  void PlugAll(const std::vector<UsbDeviceSpec> &Devices) { Bus.PlugAtStart(Devices); }
  std::vector<std::string> DevicePaths() { return PathsOf(Fw, gEfiUsbIoProtocolGuid); }

  Firmware Fw;
  // Declared after Fw because it is built on it and has to be destroyed before it.
  UsbBus Bus{Fw};
};

// Port 1 on the USB 2 side is 4 + 1 - 1 = 4, and port 3 is 6. The keyboard on 3.2 gets the hub's
// path with another node for the hub's port 2, which counts as 1.
TEST_F(UsbTest, DefaultMachinePublishesTheReferenceFirmwarePaths) {
  PlugAll({{"usb-mouse", "mouse1", "", "1", {}},
           {"usb-kbd", "kbd1", "", "2", {}},
           {"usb-hub", "hub1", "", "3", {}},
           {"usb-kbd", "kbd2", "", "3.2", {}}});
  EXPECT_EQ(PathsOf(Fw, gEfiUsb2HcProtocolGuid), std::vector<std::string>{"PciRoot(0x0)/Pci(0x2,0x0)"});
  EXPECT_EQ(DevicePaths(), (std::vector<std::string>{
                               "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x4,0x0)",
                               "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x5,0x0)",
                               "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x6,0x0)",
                               "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x6,0x0)/USB(0x1,0x0)",
                           }));
  EXPECT_EQ(Bus.InterfaceHandles("kbd2"), std::vector<EFI_HANDLE>{Fw.HandlesWith(gEfiUsbIoProtocolGuid)[3]});
}

TEST_F(UsbTest, StartOrderIsTierByTierThenPort) {
  PlugAll(
      {{"usb-kbd", "behind", "", "1.1", {}}, {"usb-mouse", "m", "", "2", {}}, {"usb-hub", "h", "", "1", {}}});
  // The specs are given with the keyboard first. The root ports come first in port order, h on 1
  // and m on 2, and the device behind the hub follows although its hub was listed last.
  EXPECT_EQ(Bus.DeviceIds(), (std::vector<std::string>{"h", "m", "behind"}));
  EXPECT_EQ(DevicePaths().back(), "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x4,0x0)/USB(0x0,0x0)");
}

TEST_F(UsbTest, InterfaceDescriptorsOfEachDeviceType) {
  const struct {
    const char *Type;
    uint8_t Class, SubClass, Protocol, Endpoints;
    const char *Path;  // on root port 1
  } Cases[] = {
      {"usb-mouse", 3, 1, 2, 1, "USB(0x4,0x0)"},      {"usb-tablet", 3, 0, 0, 1, "USB(0x4,0x0)"},
      {"usb-kbd", 3, 1, 1, 1, "USB(0x4,0x0)"},        {"usb-hub", 9, 0, 0, 1, "USB(0x4,0x0)"},
      {"usb-storage", 8, 6, 0x50, 2, "USB(0x0,0x0)"},  // a USB 3 device takes the USB 3 port
  };
  // All types use the same id and port in turn, so the unplug at the end of each round is needed
  // for the next plug to be accepted.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Type);
    Bus.Plug(UsbDeviceSpec{Case.Type, "d", "", "1", {}});
    std::vector<EFI_HANDLE> Handles = Bus.InterfaceHandles("d");
    ASSERT_EQ(Handles.size(), 1u);
    EFI_USB_INTERFACE_DESCRIPTOR D = InterfaceOf(Fw, Handles[0]);
    EXPECT_EQ(D.Length, 9);
    EXPECT_EQ(D.DescriptorType, 4);
    EXPECT_EQ(D.InterfaceNumber, 0);
    EXPECT_EQ(
        std::vector<uint8_t>({D.InterfaceClass, D.InterfaceSubClass, D.InterfaceProtocol, D.NumEndpoints}),
        std::vector<uint8_t>({Case.Class, Case.SubClass, Case.Protocol, Case.Endpoints}));
    EXPECT_EQ(DevicePaths(), std::vector<std::string>{std::string("PciRoot(0x0)/Pci(0x2,0x0)/") + Case.Path});

    EFI_USB_IO_PROTOCOL *Io = UsbIo(Fw, Handles[0]);
    EFI_USB_DEVICE_DESCRIPTOR Device;
    EXPECT_EQ(Io->UsbGetDeviceDescriptor(Io, &Device), EFI_SUCCESS);
    // A hub states its class in the device descriptor. The other types state 0 there, which in USB
    // means that the class is given by the interface.
    EXPECT_EQ(Device.DeviceClass, Case.Class == 9 ? 9 : 0);
    EFI_USB_CONFIG_DESCRIPTOR Config;
    EXPECT_EQ(Io->UsbGetConfigDescriptor(Io, &Config), EFI_SUCCESS);
    EXPECT_EQ(Config.NumInterfaces, 1);
    EFI_USB_ENDPOINT_DESCRIPTOR Endpoint;
    // Endpoints are asked for by an index from 0, so the number of endpoints is the first index
    // without one. The first endpoint has address 0x81: number 1, with the top bit marking the
    // direction to the host.
    EXPECT_EQ(Io->UsbGetEndpointDescriptor(Io, 0, &Endpoint), EFI_SUCCESS);
    EXPECT_EQ(Endpoint.EndpointAddress, 0x81);
    EXPECT_EQ(Io->UsbGetEndpointDescriptor(Io, Case.Endpoints, &Endpoint), EFI_NOT_FOUND);
    Bus.Unplug("d");
  }
  // Behind a hub the storage device is a USB 2 device on the hub's port.
  Bus.Plug(UsbDeviceSpec{"usb-hub", "h", "", "2", {}});
  // The same type gave USB(0x0,0x0) on a root port. Here the hub takes it to the USB 2 side, so
  // the path starts with the hub's 0x5 and adds port 3 as 0x2.
  Bus.Plug(UsbDeviceSpec{"usb-storage", "s", "", "2.3", {}});
  EXPECT_EQ(DevicePaths().back(), "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x5,0x0)/USB(0x2,0x0)");
}

TEST_F(UsbTest, CustomDeviceHasOneHandlePerInterface) {
  // A wireless receiver: a keyboard and a mouse interface.
  Bus.Plug(nlohmann::json::parse(R"({"type": "custom", "id": "rx", "port": 4, "interfaces": [
      {"class": 3, "subclass": 1, "protocol": 1}, {"class": 3, "subclass": 1, "protocol": 2, "endpoints": 2}]})"));
  // One handle for each interface, in the order of the interfaces in the JSON. Both paths have the
  // port, 4 + 4 - 1 = 7, in common and differ in the interface number.
  std::vector<EFI_HANDLE> Handles = Bus.InterfaceHandles("rx");
  ASSERT_EQ(Handles.size(), 2u);
  EXPECT_EQ(DevicePaths(), (std::vector<std::string>{"PciRoot(0x0)/Pci(0x2,0x0)/USB(0x7,0x0)",
                                                     "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x7,0x1)"}));
  EFI_USB_INTERFACE_DESCRIPTOR Mouse = InterfaceOf(Fw, Handles[1]);
  EXPECT_EQ(Mouse.InterfaceNumber, 1);
  EXPECT_EQ(Mouse.InterfaceProtocol, 2);
  EXPECT_EQ(Mouse.NumEndpoints, 2);
  EXPECT_EQ(InterfaceOf(Fw, Handles[0]).InterfaceProtocol, 1);
  EFI_USB_CONFIG_DESCRIPTOR Config;
  // The configuration belongs to the device, so asking through the first interface reports both.
  EXPECT_EQ(UsbIo(Fw, Handles[0])->UsbGetConfigDescriptor(UsbIo(Fw, Handles[0]), &Config), EFI_SUCCESS);
  EXPECT_EQ(Config.NumInterfaces, 2);
}

TEST_F(UsbTest, HotPlugAppendsAndUnplugRemovesWhatHangsBehind) {
  PlugAll({{"usb-mouse", "mouse1", "", "1", {}},
           {"usb-hub", "hub1", "", "3", {}},
           {"usb-kbd", "kbd2", "", "3.2", {}}});
  Bus.Plug(nlohmann::json{{"type", "usb-kbd"}, {"id", "k1"}, {"bus", "xhci.0"}, {"port", "2"}});
  EXPECT_EQ(DevicePaths().back(), "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x5,0x0)");  // last, though on a lower port
  // Taken before the hub goes, so that the test can call an interface whose device has been
  // removed. Unplugging hub1 must also take away kbd2, which hangs on its port 2.
  EFI_USB_IO_PROTOCOL *Behind = UsbIo(Fw, Bus.InterfaceHandles("kbd2")[0]);

  Bus.Unplug("hub1");
  EXPECT_EQ(DevicePaths(), (std::vector<std::string>{"PciRoot(0x0)/Pci(0x2,0x0)/USB(0x4,0x0)",
                                                     "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x5,0x0)"}));
  EXPECT_FALSE(Bus.Has("kbd2"));
  // A caller that kept the interface gets an error, not freed memory.
  EFI_USB_INTERFACE_DESCRIPTOR D;
  EXPECT_EQ(Behind->UsbGetInterfaceDescriptor(Behind, &D), EFI_DEVICE_ERROR);
  EXPECT_EQ(Bus.StaleInterfaceCalls(), 1u);
  EXPECT_EQ(Fw.Errors().size(), 1u);
  // The error above was provoked and checked, so it is cleared before the test goes on.
  Fw.ClearErrors();

  Bus.Plug(UsbDeviceSpec{"usb-hub", "hub1", "", "3", {}});
  // Plugging in hub1 again shows that its id and port were freed. It is published last, and the
  // keyboard behind it does not come back with it.
  EXPECT_EQ(DevicePaths().back(), "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x6,0x0)");
  Bus.Unplug("mouse1");
  EXPECT_EQ(DevicePaths().front(), "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x5,0x0)");
}

TEST_F(UsbTest, BadSpecsAreRefused) {
  // Takes port 1 and the id m, which the first three bad specs run into.
  Bus.Plug(UsbDeviceSpec{"usb-mouse", "m", "", "1", {}});
  const std::vector<UsbDeviceSpec> Bad = {
      {"usb-kbd", "k", "", "1", {}},              // port taken
      {"usb-kbd", "m", "", "2", {}},              // id taken
      {"usb-kbd", "k", "", "1.1", {}},            // a mouse is no hub
      {"usb-kbd", "k", "", "3.1", {}},            // no hub there
      {"usb-kbd", "k", "", "5", {}},              // four root ports
      {"usb-kbd", "k", "", "0", {}},              // counted from 1
      {"usb-kbd", "k", "", "2.x", {}},            // not a number
      {"usb-kbd", "k", "ehci", "2", {}},          // no such controller
      {"usb-webcam", "k", "", "2", {}},           // no such type
      {"custom", "k", "", "2", {}},               // custom without interfaces
      {"usb-kbd", "k", "", "2", {{3, 1, 1, 1}}},  // interfaces for a non-custom type
  };
  for (const auto &Spec : Bad)
    EXPECT_THROW(Bus.Plug(Spec), std::invalid_argument) << Spec.Type << " " << Spec.Port;
  // The JSON form also refuses keys it does not know, so a misspelt setting is not ignored.
  EXPECT_THROW(Bus.Plug(nlohmann::json{{"type", "usb-kbd"}, {"speed", "high"}}), std::invalid_argument);
  EXPECT_THROW(Bus.Unplug("nobody"), std::invalid_argument);
  // None of the refused specs may leave a device behind. Port 2, which several of them named, is
  // still free, and the keyboard plugged in next without a port gets it as USB(0x5,0x0).
  EXPECT_EQ(DevicePaths().size(), 1u);
  Bus.Plug(UsbDeviceSpec{"usb-kbd", "", "", "", {}});  // first free port, a generated id
  EXPECT_EQ(DevicePaths().back(), "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x5,0x0)");
}

TEST_F(UsbTest, ControllersAreNumberedBySlot) {
  // Without a fixed slot the controller takes the next free one, 3, and the fourth controller then
  // collides with it when it asks for that slot.
  Bus.AddController({"second", "qemu-xhci", -1});
  Bus.AddController({"third", "qemu-xhci", 0x1D});
  EXPECT_THROW(Bus.AddController({"fourth", "qemu-xhci", 3}), std::invalid_argument);  // slot taken
  EXPECT_EQ(PathsOf(Fw, gEfiUsb2HcProtocolGuid),
            (std::vector<std::string>{"PciRoot(0x0)/Pci(0x2,0x0)", "PciRoot(0x0)/Pci(0x3,0x0)",
                                      "PciRoot(0x0)/Pci(0x1D,0x0)"}));
  Bus.Plug(UsbDeviceSpec{"usb-mouse", "m", "third", "1", {}});
  EXPECT_EQ(DevicePaths(), std::vector<std::string>{"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x4,0x0)"});
  auto *Hc =
      static_cast<EFI_USB2_HC_PROTOCOL *>(Fw.Interface(Bus.Controller("third"), gEfiUsb2HcProtocolGuid));
  EFI_USB_PORT_STATUS Status;
  // The ports of the root hub count from 0 with the USB 3 side first, so the mouse on port 1
  // connects port 4 and leaves port 5 empty.
  EXPECT_EQ(Hc->GetRootHubPortStatus(Hc, 4, &Status), EFI_SUCCESS);
  EXPECT_TRUE(Status.PortStatus & 0x0001);  // connected
  EXPECT_EQ(Hc->GetRootHubPortStatus(Hc, 5, &Status), EFI_SUCCESS);
  EXPECT_FALSE(Status.PortStatus & 0x0001);
}

TEST_F(UsbTest, DescriptorReadsHonourFaultInjection) {
  Bus.Plug(UsbDeviceSpec{"usb-mouse", "m", "", "1", {}});
  EFI_USB_IO_PROTOCOL *Io = UsbIo(Fw, Bus.InterfaceHandles("m")[0]);
  // The count runs over all descriptor calls together, so the second call fails even though it
  // asks for another kind of descriptor than the first.
  Fw.FailCall(Call::UsbDescriptor, 2, EFI_TIMEOUT);
  EFI_USB_INTERFACE_DESCRIPTOR D;
  EFI_USB_DEVICE_DESCRIPTOR Device;
  EXPECT_EQ(Io->UsbGetInterfaceDescriptor(Io, &D), EFI_SUCCESS);
  EXPECT_EQ(Io->UsbGetDeviceDescriptor(Io, &Device), EFI_TIMEOUT);
  EXPECT_EQ(Io->UsbGetInterfaceDescriptor(Io, &D), EFI_SUCCESS);
  EXPECT_EQ(Fw.CallCount(Call::UsbDescriptor), 3u);
}

// ---- Machine files ----

TEST(TestMachine, LoadsAndAppliesTheDefaultMachine) {
  Firmware Fw;
  TempDir Dir;
  TestMachine M = TestMachine::Load(std::string(QUELMAR_SOURCE_DIR) + "/examples/machines/default.json");
  EXPECT_EQ(M.Mode(), HostMode::Host);
  EXPECT_EQ(M.Description().Description, "default machine: a mouse, a keyboard and a hub with a keyboard");
  // The checks up to the operator actions look at what this call set up from the file: USB
  // handles, volume, copied files, variables and the SMBIOS table.
  M.Apply(Fw, Dir.Path.string());

  EXPECT_EQ(PathsOf(Fw, gEfiUsbIoProtocolGuid), (std::vector<std::string>{
                                                    "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x4,0x0)",
                                                    "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x5,0x0)",
                                                    "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x6,0x0)",
                                                    "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x6,0x0)/USB(0x1,0x0)",
                                                }));
  EXPECT_EQ(PathsOf(Fw, gEfiSimpleFileSystemProtocolGuid),
            std::vector<std::string>{"PciRoot(0x0)/Pci(0x4,0x0)"});
  // The file's entry names ports.ini on the host, and the copy must be identical to that source.
  EXPECT_EQ(ReadHost(Dir.Path / "EFI" / "BOOT" / "ports.ini"),
            ReadHost(fs::path(QUELMAR_SOURCE_DIR) / "examples" / "machines" / "ports.ini"));
  EXPECT_TRUE(fs::exists(Dir.Path / "logs" / "readme.txt"));  // the folder of DEBUGLOGPATH

  // Gives the bytes a text variable holds: two for each character and two for the terminator, so
  // u"log" makes 8 bytes. c_str() has the terminator, which is why the copy may run over the full
  // size.
  auto Text = [](const std::u16string &Value) {
    std::vector<uint8_t> Bytes((Value.size() + 1) * 2, 0);
    std::memcpy(Bytes.data(), Value.c_str(), Bytes.size());
    return Bytes;
  };
  EXPECT_EQ(Fw.Variable(u"DIAG_DEBUG", gEfiGlobalVariableGuid), Text(u"log"));
  EXPECT_EQ(Fw.Variable(u"DEBUGLOGPATH", kDebugLogPathVariableGuid), Text(u"\\logs\\run.log"));

  ASSERT_NE(M.GetSmbios(), nullptr);
  std::vector<Structure> All = Walk(M.GetSmbios()->Table(), M.GetSmbios()->TableLength());
  // In this table index 1 is the system and index 2 the baseboard, since the BIOS structure comes
  // first.
  EXPECT_EQ(All[2].String(All[2].Formatted[5]), "BoardX");
  EXPECT_EQ(All[1].String(All[1].Formatted[0x1A]), "ZX01_10004D");

  // Operator actions.
  M.Plug({{"type", "usb-kbd"}, {"id", "k1"}, {"bus", "xhci"}, {"port", "4"}});
  EXPECT_EQ(PathsOf(Fw, gEfiUsbIoProtocolGuid).back(), "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x7,0x0)");
  M.Unplug("k1");
  EXPECT_EQ(PathsOf(Fw, gEfiUsbIoProtocolGuid).size(), 4u);
}

TEST(TestMachine, SmbiosSectionDefaultsAndNull) {
  const struct {
    const char *Smbios;  // the section's JSON, or null for none
    bool Published;
    const char *Board, *Family;
  } Cases[] = {
      {nullptr, true, "QuelmarBoard", "QuelmarFamily"},
      {R"({"baseboard_product": "B2"})", true, "B2", "QuelmarFamily"},
      {"null", false, "", ""},
  };
  for (const auto &Case : Cases) {
    nlohmann::json File = nlohmann::json::object();
    // A missing section and one that is null are different: without a section the table is
    // published with default texts, while null means no table. A section that sets one key keeps
    // the defaults for the others.
    if (Case.Smbios) File["smbios"] = nlohmann::json::parse(Case.Smbios);
    Firmware Fw;
    TempDir Dir;
    TestMachine M(ParseMachine(File, "."));
    M.Apply(Fw, Dir.Path.string());
    EXPECT_EQ(ConfigurationTable(Fw, gEfiSmbiosTableGuid) != nullptr, Case.Published);
    // Without a table GetSmbios() has nothing to walk, so the remaining checks are for the
    // published cases.
    if (!Case.Published) continue;
    std::vector<Structure> All = Walk(M.GetSmbios()->Table(), M.GetSmbios()->TableLength());
    EXPECT_EQ(All[2].String(All[2].Formatted[5]), Case.Board);
    EXPECT_EQ(All[1].String(All[1].Formatted[0x1A]), Case.Family);
    EXPECT_TRUE(Fw.HandlesWith(gEfiUsbIoProtocolGuid).empty());
  }
}

TEST(TestMachine, VolumeSlotAvoidsControllersAndFilesLandInFolders) {
  // Two directories, so that a file found in Dir must have been copied there from Sources.
  TempDir Sources, Dir;
  std::ofstream(Sources.Path / "msg.xml") << "<eng/>";
  nlohmann::json File = nlohmann::json::parse(R"({
    "host_mode": "standalone",
    "files": {"\\EFI\\Tools\\quelmar.msg.xml": "msg.xml", "ports.ini": "msg.xml"},
    "usb": [{"controller": "qemu-xhci", "id": "a"}, {"controller": "qemu-xhci", "id": "b", "pci_slot": 3},
            {"controller": "qemu-xhci", "id": "c"}]})");
  Firmware Fw;
  // The second argument is the directory from which the host files named in the machine are taken,
  // so msg.xml is read from Sources.
  TestMachine M(ParseMachine(File, Sources.Path.string()));
  EXPECT_EQ(M.Mode(), HostMode::Standalone);
  M.Apply(Fw, Dir.Path.string());
  // Slot 3 is reserved by b, so a and c get 2 and 4. The volume, which would sit in slot 4 by
  // itself, moves on to 5.
  EXPECT_EQ(PathsOf(Fw, gEfiUsb2HcProtocolGuid),
            (std::vector<std::string>{"PciRoot(0x0)/Pci(0x2,0x0)", "PciRoot(0x0)/Pci(0x3,0x0)",
                                      "PciRoot(0x0)/Pci(0x4,0x0)"}));
  EXPECT_EQ(PathsOf(Fw, gEfiSimpleFileSystemProtocolGuid),
            std::vector<std::string>{"PciRoot(0x0)/Pci(0x5,0x0)"});
  EXPECT_EQ(ReadHost(Dir.Path / "EFI" / "Tools" / "quelmar.msg.xml"), "<eng/>");
  // A bare name lands in the EFI\\BOOT folder, while a full path is followed as given and its
  // folders are made.
  EXPECT_EQ(ReadHost(Dir.Path / "EFI" / "BOOT" / "ports.ini"), "<eng/>");  // beside the image
}

TEST(TestMachine, SchemaErrorsNameTheFile) {
  TempDir Dir;
  // The entries cover an unknown key at the top and inside a section, a value outside the allowed
  // set, a value of the wrong type, a missing controller type and JSON that breaks off.
  const char *Bad[] = {
      R"({"usb": [], "memory": 256})",
      R"({"host_mode": "guest"})",
      R"({"smbios": {"baseboard_serial": "1"}})",
      R"({"variables": {"DIAG_DEBUG": 2}})",
      R"({"usb": [{"controller": "qemu-xhci", "devices": [{"type": "usb-kbd", "drive": "x"}]}]})",
      R"({"usb": [{"id": "x"}]})",
      R"({"usb": )",
  };
  for (const char *Text : Bad) {
    std::string Path = (Dir.Path / "bad.json").string();
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before Load opens it. Each round overwrites the same file.
    std::ofstream(Path) << Text;
    try {
      TestMachine::Load(Path);
      ADD_FAILURE() << "accepted " << Text;
    } catch (const std::runtime_error &Error) {
      EXPECT_NE(std::string(Error.what()).find(Path), std::string::npos) << Error.what();
    }
  }
  EXPECT_THROW(TestMachine::Load((Dir.Path / "missing.json").string()), std::runtime_error);
}

}  // namespace
