// The reference host in the simulated firmware: its settings from a shell command line
// and from its configuration file, the variables it sets, its lines and its power-off.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "sim/device_path_builder.h"
#include "sim/firmware.h"
#include "sim/smbios.h"
#include "sim/usb.h"
#include "sim/volume.h"

namespace {

namespace fs = std::filesystem;

constexpr EFI_GUID kHostVariableGuid = {
    0x045E2F3C, 0x4BFD, 0x4BC7, {0x88, 0xB1, 0x5C, 0xAA, 0x6B, 0x88, 0xDA, 0xBB}};
constexpr EFI_GUID kDebugLogPathGuid = {
    0x59D1C24F, 0x50F1, 0x401A, {0xB1, 0x01, 0xF3, 0x3E, 0x0D, 0xAE, 0xD4, 0x43}};

std::vector<uint8_t> Utf16Text(const std::u16string &Text) {
  std::vector<uint8_t> Bytes;
  for (char16_t c : Text) {
    Bytes.push_back(static_cast<uint8_t>(c));
    Bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  Bytes.push_back(0);
  Bytes.push_back(0);
  return Bytes;
}

class HostTest : public ::testing::Test {
 protected:
  HostTest() {
    char Template[] = "/tmp/quelmar-host-test-XXXXXX";
    Folder = mkdtemp(Template);
    Disk = std::make_unique<sim::Volume>(Fw, Folder);
    Table = std::make_unique<sim::Smbios>(Fw, sim::SmbiosDescription{});
    Fw.RegisterImage(u"Quelmar.efi", QUELMAR_MODULE_PATH);
    Fw.RegisterImage(u"BOOTX64.EFI", QUELMAR_HOST_PATH, "QuelmarHostEntryPoint", true);
  }
  ~HostTest() override {
    Table.reset();
    Disk.reset();
    fs::remove_all(Folder);
  }

  // Loads the boot file from the volume as a boot manager does, with load options when
  // given, and starts it; returns the console text with line ends as "\n". The host's
  // status is kept in Returned.
  std::string Boot(const std::u16string *Options = nullptr) {
    const UINT8 *Device = reinterpret_cast<const UINT8 *>(Disk->DevicePath());
    size_t Size = 0;
    while (Device[Size] != END_DEVICE_PATH_TYPE) Size += Device[Size + 2] | (Device[Size + 3] << 8);
    std::vector<uint8_t> Path = sim::DevicePathBuilder(std::vector<uint8_t>(Device, Device + Size + 4))
                                    .File(u"\\EFI\\BOOT\\BOOTX64.EFI")
                                    .Build();
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(
        Fw.BootServices()->LoadImage(TRUE, nullptr, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                     nullptr, 0, &Image),
        EFI_SUCCESS);
    if (Options != nullptr) Fw.SetLoadOptions(Image, *Options);
    Returned = Fw.BootServices()->StartImage(Image, nullptr, nullptr);
    std::string Text;
    for (char c : sim::ToUtf8(Fw.ConsoleText()))
      if (c != '\r') Text.push_back(c);
    return Text;
  }

  void ExpectClean() {
    EXPECT_TRUE(Fw.Errors().empty()) << Fw.Errors().front();
    EXPECT_TRUE(Fw.OpenRecords().empty());
    EXPECT_EQ(Disk->OpenFileCount(), 0u);
    EXPECT_EQ(Fw.Pool().LiveAllocations, 0u);
  }

  sim::Firmware Fw;
  EFI_STATUS Returned = EFI_SUCCESS;
  std::string Folder;
  std::unique_ptr<sim::Volume> Disk;
  std::unique_ptr<sim::Smbios> Table;
};

TEST_F(HostTest, TakesItsSettingsFromTheShellCommandLineAndReturns) {
  // The configuration file is not read when the command line gives settings.
  Disk->WriteHostFile("\\EFI\\BOOT\\quelmar-host.cfg", "mode=host\r\nrun=-test=MouseDescriptorTest\r\n");
  std::u16string Options =
      u"fs0:\\EFI\\BOOT\\BOOTX64.EFI  mode=standalone DIAG_DEBUG= bogus "
      u"\"run=-test=USBDeviceTest -MinDevices=1\"";
  std::string Text = Boot(&Options);
  EXPECT_NE(Text.find("HOST setting without '=' ignored: bogus\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("HOST mode=standalone runs=1 started=shell secure_boot=off\n"), std::string::npos)
      << Text;
  EXPECT_NE(Text.find("VARIABLE name=DIAG_DEBUG value=\"\" status=Success\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\nMODULE name=Quelmar version=1.1 text=\"\"\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\nRUN number=1 options=\"-test=USBDeviceTest -MinDevices=1\"\n"), std::string::npos)
      << Text;
  EXPECT_NE(Text.find("\nUNLOAD status=Success\nHOST done\n"), std::string::npos) << Text;
  EXPECT_EQ(Fw.Variable(u"DIAG_DEBUG", kHostVariableGuid), Utf16Text(u""));
  EXPECT_EQ(Text.find("MEMORY "), std::string::npos) << Text;
  EXPECT_FALSE(Fw.ShutdownRequested());
  ExpectClean();
}

// The boot-services data pages of a MEMORY line.
uint64_t DataPages(const std::string &Text, const std::string &When) {
  size_t At = Text.find("\nMEMORY when=" + When + " bsdata_pages=");
  if (At == std::string::npos) return 0;
  return std::stoull(Text.substr(Text.find("bsdata_pages=", At) + 13));
}

TEST_F(HostTest, RepeatsItsRunsAndMeasuresMemoryAroundThem) {
  Disk->WriteHostFile("\\EFI\\BOOT\\quelmar-host.cfg",
                      "repeat=0\nrepeat=10001\nrepeat=2x\nrepeat=\nmemory=maybe\n"
                      "repeat=3\nmemory=runs\nrun=-test=InteractivePortTest\n");
  // An operator who answers each prompt, while the firmware takes 8 KiB of pool for
  // good at every prompt: the MEMORY lines must show it grow run by run.
  std::vector<void *> Taken;
  Fw.OnKeyPoll([&] {
    std::string Text = sim::ToUtf8(Fw.ConsoleText());
    size_t Prompts = 0;
    for (size_t At = Text.find("MESSAGE number="); At != std::string::npos;
         At = Text.find("MESSAGE number=", At + 1))
      Prompts++;
    if (Prompts > Taken.size()) {
      Taken.push_back(Fw.FirmwarePool(8192));
      Fw.QueueEnter();
    }
  });
  std::string Text = Boot();
  for (const char *Line :
       {"with a bad repeat count ignored: repeat=0\n", "with a bad repeat count ignored: repeat=10001\n",
        "with a bad repeat count ignored: repeat=2x\n", "with a bad repeat count ignored: repeat=\n",
        "with an unknown memory report ignored: memory=maybe\n"})
    EXPECT_NE(Text.find(std::string("HOST setting ") + Line), std::string::npos) << Line;
  EXPECT_NE(Text.find("HOST mode=host runs=1 started=boot secure_boot=off\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\nRUN number=3 options=\"-test=InteractivePortTest\"\n"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("RUN number=4"), std::string::npos) << Text;
  EXPECT_EQ(Taken.size(), 6u);
  // Each line comes after its run's RESULT line and before the next run.
  size_t Before = Text.find("\nMEMORY when=before "), Run1 = Text.find("\nMEMORY when=run 1 "),
         Run3 = Text.find("\nMEMORY when=run 3 "), After = Text.find("\nMEMORY when=after ");
  EXPECT_LT(Before, Text.find("\nRUN number=1 "));
  EXPECT_LT(Text.find("\nRESULT "), Run1);
  EXPECT_LT(Run1, Text.find("\nRUN number=2 "));
  EXPECT_LT(Run3, After);
  EXPECT_LT(After, Text.find("\nUNLOAD "));
  EXPECT_NE(Text.find("descriptors=11 status=Success\n", After), std::string::npos) << Text;
  uint64_t Pages[] = {DataPages(Text, "before"), DataPages(Text, "run 1"), DataPages(Text, "run 2"),
                      DataPages(Text, "run 3"), DataPages(Text, "after")};
  EXPECT_GT(Pages[0], 0u);
  for (int i = 1; i < 4; i++) EXPECT_GE(Pages[i], Pages[i - 1] + 4) << Text;
  EXPECT_EQ(Pages[4], Pages[3]);
  for (void *p : Taken) Fw.BootServices()->FreePool(p);
  ExpectClean();
}

TEST_F(HostTest, ReadsItsUtf16ConfigurationFileAsBootFileAndPowersOff) {
  std::u16string Config =
      u"\xFEFF# settings\r\n\r\n  Mode = Standalone \r\ncolour=red\r\nmode=sideways\r\n"
      u"DEBUGLOGPATH=\\logs\\r\u00E9n.log\r\ndiag_debug=LOG\r\nrun=-test=USBDeviceTest -Retries=0\r\n"
      u"run=-test=MouseDescriptorTest";
  std::vector<uint8_t> Bytes = Utf16Text(Config);
  Bytes.resize(Bytes.size() - 2);  // no terminator in a file
  Disk->WriteHostFile("\\EFI\\BOOT\\quelmar-host.cfg", std::string(Bytes.begin(), Bytes.end()));
  std::string Text = Boot();
  EXPECT_NE(Text.find("HOST setting with an unknown key ignored: colour=red\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("HOST setting with an unknown mode ignored: mode=sideways\n"), std::string::npos)
      << Text;
  EXPECT_NE(Text.find("HOST mode=standalone runs=2 started=boot secure_boot=off\n"), std::string::npos)
      << Text;
  EXPECT_NE(Text.find("\nRUN number=2 options=\"-test=MouseDescriptorTest\"\n"), std::string::npos) << Text;
  EXPECT_EQ(Fw.Variable(u"DEBUGLOGPATH", kDebugLogPathGuid), Utf16Text(u"\\logs\\r\u00E9n.log"));
  EXPECT_EQ(Fw.Variable(u"DIAG_DEBUG", kHostVariableGuid), Utf16Text(u"LOG"));
  EXPECT_TRUE(Fw.ShutdownRequested());
  ExpectClean();
}

TEST_F(HostTest, RunsWithoutAConfigurationFile) {
  std::string Text = Boot();
  EXPECT_NE(Text.find("HOST configuration \\EFI\\BOOT\\quelmar-host.cfg status=Not Found\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("HOST mode=host runs=0 started=boot secure_boot=off\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\nMODULE name=Quelmar"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("VARIABLE"), std::string::npos) << Text;
  EXPECT_TRUE(Fw.ShutdownRequested());
  ExpectClean();
}

TEST_F(HostTest, ReportsAModuleThatRefusesToStart) {
  // Without an SMBIOS table the module does not start; the firmware unloads it.
  Table.reset();
  Disk->WriteHostFile("\\EFI\\BOOT\\quelmar-host.cfg", "run=-test=USBDeviceTest\n");
  std::string Text = Boot();
  EXPECT_NE(Text.find("\nSTART status=Not Found\nHOST done\n"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("UNLOAD"), std::string::npos) << Text;
  EXPECT_EQ(Returned, EFI_PROTOCOL_ERROR);
  ExpectClean();
}

// The host's status tells the worst result of its runs; the result file holds one JSON
// line per run. Each case boots a fresh host and module on the same machine.
TEST_F(HostTest, ReturnsTheWorstResultAndWritesTheResultFile) {
  struct Case {
    const char16_t *Words;  // settings after the program's name
    bool Esc;               // the operator answers the first prompt with Esc
    EFI_STATUS Status;
    size_t Lines;  // of the result file
  };
  // The machine has no USB device: the device test fails.
  const Case Cases[] = {
      {u"", false, EFI_SUCCESS, 0},
      {u"run=-version run=-help", false, EFI_SUCCESS, 2},
      {u"run=-version \"run=-test=USBDeviceTest -Retries=0\"", false, EFI_DEVICE_ERROR, 2},
      {u"\"run=-test=USBDeviceTest -Retries=0\" run=-test=InteractivePortTest", true, EFI_ABORTED, 2},
      {u"run=-bogus \"run=-test=USBDeviceTest -Retries=0\" run=-version", false, EFI_PROTOCOL_ERROR, 3},
  };
  size_t Seen = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(sim::ToUtf8(C.Words));
    std::u16string Options = std::u16string(u"QuelmarHost.efi mode=host results=out/r.jsonl ") + C.Words;
    if (C.Esc) Fw.QueueKey(SCAN_ESC, 0);
    std::string Text = Boot(&Options).substr(Seen);
    Seen += Text.size();
    EXPECT_EQ(Returned, C.Status) << Text;
    // Without the folder there is no file; with it the file is emptied for every boot.
    EXPECT_NE(Text.find("HOST results \\EFI\\BOOT\\out\\r.jsonl status="), std::string::npos) << Text;
    if (&C == &Cases[0]) {
      EXPECT_NE(Text.find("r.jsonl status=Not Found\n"), std::string::npos) << Text;
      fs::create_directories(Folder + "/EFI/BOOT/out");
      Disk->WriteHostFile("\\EFI\\BOOT\\out\\r.jsonl", "old\n");
      continue;
    }
    std::string Results = Disk->ReadHostFile("\\EFI\\BOOT\\out\\r.jsonl").value_or("");
    size_t Lines = 0;
    for (char c : Results) Lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(Lines, C.Lines) << Results;
    EXPECT_EQ(Results.find("old"), std::string::npos) << Results;
    EXPECT_EQ(Results.find("{\"format\":1,\"number\":1,\"options\":\""), 0u) << Results;
  }
  ExpectClean();
}

// One result line: every field in its form, escapes for what JSON cannot hold as it stands.
TEST_F(HostTest, WritesResultLinesAsJson) {
  std::u16string Options =
      u"QuelmarHost.efi results=\\r.jsonl \"run=-test=USBDeviceTest -DevicePath=a\\b\t -Retries=0\"";
  Boot(&Options);
  EXPECT_EQ(
      Disk->ReadHostFile("\\r.jsonl").value_or(""),
      "{\"format\":1,\"number\":1,\"options\":\"-test=USBDeviceTest -DevicePath=a\\\\b\\u0009 -Retries=0\","
      "\"kind\":3,\"kind_name\":\"Failed\",\"error_code\":\"0x800C0005\",\"status\":\"Success\","
      "\"run_time\":1,\"start\":\"2012-10-11T10:05:04\",\"end\":\"2012-10-11T10:05:04\","
      "\"reason\":\"Connection checking failed: can't find USB device 'a\\\\b\\u0009'.\\u000A"
      "0 USB devices are found but not match the minimum number 1.\"}\n");
  ExpectClean();
}

// A result file never replaces an image, a script or a file a run reads: the host says so,
// writes nothing and runs on. Each case boots a fresh host and module.
TEST_F(HostTest, RefusesAResultFileInPlaceOfAFileTheRunsNeed) {
  const std::string Kept[] = {"\\EFI\\BOOT\\Quelmar.efi",
                              "\\EFI\\BOOT\\BOOTX64.EFI",
                              "\\EFI\\BOOT\\quelmar.msg.xml",
                              "\\EFI\\BOOT\\x_quelmar.msg.xml",
                              "\\startup.nsh",
                              "\\EFI\\BOOT\\Debug.log",
                              "\\EFI\\BOOT\\quelmar-host.cfg",
                              "\\logs\\run.log",
                              "\\EFI\\BOOT\\cat.xml",
                              "\\tools\\other.KEL"};
  fs::create_directories(Folder + "/logs");
  fs::create_directories(Folder + "/tools");
  for (const std::string &Path : Kept) Disk->WriteHostFile(Path, "kept " + Path + "\n");
  const struct {
    const char16_t *Results;  // the setting's value
    const char *Shown;        // the path the host names
  } Cases[] = {
      {u"Quelmar.efi", "\\EFI\\BOOT\\Quelmar.efi"},
      {u"\\EFI\\BOOT\\bootx64.efi", "\\EFI\\BOOT\\bootx64.efi"},
      {u"quelmar.msg.xml", "\\EFI\\BOOT\\quelmar.msg.xml"},
      {u"X_QUELMAR.MSG.XML..", "\\EFI\\BOOT\\X_QUELMAR.MSG.XML.."},
      {u"../BOOT/./quelmar.msg.xml", "\\EFI\\BOOT\\..\\BOOT\\.\\quelmar.msg.xml"},
      {u"\\startup.nsh", "\\startup.nsh"},
      {u"/new.nsh", "\\new.nsh"},
      {u"debug.LOG", "\\EFI\\BOOT\\debug.LOG"},
      {u"quelmar-host.cfg", "\\EFI\\BOOT\\quelmar-host.cfg"},
      {u"\\logs\\run.log", "\\logs\\run.log"},  // DEBUGLOGPATH names it
      {u"cat.xml", "\\EFI\\BOOT\\cat.xml"},     // a run writes its catalogue there
      {u"\\tools\\other.kel", "\\tools\\other.kel"},
  };
  size_t Seen = 0;
  for (const auto &C : Cases) {
    SCOPED_TRACE(sim::ToUtf8(C.Results));
    std::u16string Options = std::u16string(u"QuelmarHost.efi DEBUGLOGPATH=\\logs\\run.log results=") +
                             C.Results + u" run=-version \"run=-catalog=Cat.xml\"";
    std::string Text = Boot(&Options).substr(Seen);
    Seen += Text.size();
    EXPECT_NE(Text.find(std::string("HOST results ") + C.Shown +
                        " status=Access Denied: a file the host, the module or the shell needs is never "
                        "replaced; the runs go on without a result file\n"),
              std::string::npos)
        << Text;
    EXPECT_NE(Text.find("\nRUN number=2 options=\"-catalog=Cat.xml\"\n"), std::string::npos) << Text;
    EXPECT_EQ(Returned, EFI_SUCCESS) << Text;
  }
  // Every kept file is as it was, and no file was made in place of a new script.
  for (const std::string &Path : Kept) {
    if (Path == "\\EFI\\BOOT\\cat.xml") continue;  // the run's own catalogue replaced it
    EXPECT_EQ(Disk->ReadHostFile(Path).value_or(""), "kept " + Path + "\n") << Path;
  }
  EXPECT_FALSE(Disk->ReadHostFile("\\new.nsh").has_value());
  // A path of its own is still written.
  std::u16string Options = u"QuelmarHost.efi results=\\logs\\r.jsonl run=-version";
  EXPECT_NE(Boot(&Options).find("HOST results \\logs\\r.jsonl status=Success\n"), std::string::npos);
  ExpectClean();
}

// A run that did not pass carries the module's failure lines as its reason, on REASON lines
// and in its result line; a passing run carries none, and a port list whose every position
// is refused passes with a warning that no port was checked.
TEST_F(HostTest, CarriesTheReasonOfARunThatDidNotPass) {
  Disk->WriteHostFile("\\EFI\\BOOT\\ports.ini", "[Board]\r\nx\r\n0 0 0 7\r\n");
  std::u16string Options =
      u"QuelmarHost.efi results=r.jsonl run=-version \"run=-test=USBDeviceTest -Retries=1\" "
      u"\"run=-test=USBPortTest -IniFile=ports.ini -IniSection=Board\" \"run=-test=USBDeviceTest -Bogus=1\"";
  Fw.QueueEnter();  // the retry's prompt
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = Fw.SystemTable()->ConOut, *StdErr = Fw.SystemTable()->StdErr;
  std::string Text = Boot(&Options);
  const std::string TooFew = "0 USB devices are found but not match the minimum number 1.";
  const std::string NoPort =
      "No USB port was checked: section [board] of file '\\EFI\\BOOT\\ports.ini' lists no USB position that "
      "could be used";
  // The retry printed the line twice; the reason holds it once.
  EXPECT_NE(Text.find("RESULT kind=3 (Failed) error=0x800C0005 status=Success\nREASON " + TooFew +
                      "\nRUN number=3"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("RESULT kind=1 (Passed) error=0x00000000 status=Success\nWARNING " + NoPort + "\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("REASON Unknown option 'bogus' for subtest USBDeviceTest\n"), std::string::npos)
      << Text;
  std::string Results = Disk->ReadHostFile("\\EFI\\BOOT\\r.jsonl").value_or("");
  std::vector<std::string> Lines;
  for (size_t Start = 0, End; (End = Results.find('\n', Start)) != std::string::npos; Start = End + 1)
    Lines.push_back(Results.substr(Start, End - Start));
  ASSERT_EQ(Lines.size(), 4u) << Results;
  EXPECT_EQ(Lines[0].find("\"reason\""), std::string::npos) << Lines[0];
  EXPECT_NE(Lines[1].find(",\"reason\":\"" + TooFew + "\"}"), std::string::npos) << Lines[1];
  EXPECT_NE(Lines[2].find(",\"warning\":\"No USB port was checked: section [board] of file "
                          "'\\\\EFI\\\\BOOT\\\\ports.ini'"),
            std::string::npos)
      << Lines[2];
  EXPECT_EQ(Lines[2].find("\"reason\""), std::string::npos) << Lines[2];
  EXPECT_NE(Lines[3].find(",\"reason\":\"Unknown option 'bogus' for subtest USBDeviceTest\"}"),
            std::string::npos)
      << Lines[3];

  // Standalone, the module writes on the console and the standard-error device itself.
  Options = u"QuelmarHost.efi mode=standalone \"run=-test=USBDeviceTest -Retries=0 -DevicePath=x\"";
  Text = Boot(&Options).substr(Text.size());
  EXPECT_NE(
      Text.find("\nREASON Connection checking failed: can't find USB device 'x'.\nREASON " + TooFew + "\n"),
      std::string::npos)
      << Text;
  EXPECT_EQ(Fw.SystemTable()->ConOut, ConOut);
  EXPECT_EQ(Fw.SystemTable()->StdErr, StdErr);
  ExpectClean();
}

// Settings the host cannot run as given are refused whole, with a failing status: more runs
// than it holds, or a configuration file longer than it reads. A shell word beyond ASCII
// is still a shell word.
TEST_F(HostTest, RefusesSettingsItCannotRunWhole) {
  std::u16string Many = u"QuelmarHost.efi";
  for (int i = 0; i < 33; i++) Many += u" run=-version";
  std::string Text = Boot(&Many);
  EXPECT_NE(Text.find("HOST setting beyond the last run refused (at most 32 runs): run=-version\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("HOST refused: more than 32 runs; no run is made\nHOST done\n"), std::string::npos)
      << Text;
  EXPECT_EQ(Text.find("RUN number="), std::string::npos) << Text;
  EXPECT_EQ(Returned, EFI_PROTOCOL_ERROR);

  std::u16string Word = u"QuelmarHost.efi caf\u00E9=1 run=-version";
  Text = Boot(&Word).substr(Text.size());
  EXPECT_NE(Text.find("started=shell"), std::string::npos) << Text;
  EXPECT_NE(Text.find("RUN number=1 options=\"-version\""), std::string::npos) << Text;
  EXPECT_FALSE(Fw.ShutdownRequested());

  Disk->WriteHostFile("\\EFI\\BOOT\\quelmar-host.cfg",
                      "DIAG_DEBUG=" + std::string(100000, 'x') + "\nrun=-test=USBDeviceTest\n");
  Text = Boot();
  EXPECT_NE(Text.find("HOST configuration \\EFI\\BOOT\\quelmar-host.cfg status=Buffer Too Small\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("HOST refused: the configuration file is larger than 64 KiB; no run is made\n"),
            std::string::npos)
      << Text;
  EXPECT_EQ(Returned, EFI_PROTOCOL_ERROR);
  ExpectClean();
}

// An option string as long as a setting holds gives a RUN line that keeps its closing quote.
TEST_F(HostTest, PrintsARunLineOfAWholeOptionString) {
  const std::u16string Run = u"-test=USBDeviceTest -Retries=0 -DevicePath=" + std::u16string(980, u'a');
  ASSERT_EQ(Run.size(), 1023u);
  std::u16string Options = u"QuelmarHost.efi \"run=" + Run + u"\"";
  std::string Text = Boot(&Options);
  EXPECT_NE(Text.find("\nRUN number=1 options=\"" + sim::ToUtf8(Run) + "\"\n"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("value cut"), std::string::npos) << Text;
  ExpectClean();
}

// SecureBoot and SetupMode as the firmware holds them (empty: not set), and the field the
// host's line must show.
struct SecureBootCase {
  std::vector<uint8_t> SecureBoot, SetupMode;
  const char *Field;
};

class HostSecureBootTest : public HostTest, public ::testing::WithParamInterface<SecureBootCase> {};

TEST_P(HostSecureBootTest, ReportsSecureBootOnlyWhenEnforcing) {
  constexpr EFI_GUID kGlobalGuid = {
      0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  const SecureBootCase &Case = GetParam();
  if (!Case.SecureBoot.empty()) Fw.SetVariable(u"SecureBoot", kGlobalGuid, Case.SecureBoot);
  if (!Case.SetupMode.empty()) Fw.SetVariable(u"SetupMode", kGlobalGuid, Case.SetupMode);
  std::string Text = Boot();
  EXPECT_NE(Text.find(std::string("HOST mode=host runs=0 started=boot ") + Case.Field + "\n"),
            std::string::npos)
      << Text;
  ExpectClean();
}

INSTANTIATE_TEST_SUITE_P(
    Variables, HostSecureBootTest,
    ::testing::Values(SecureBootCase{{1}, {0}, "secure_boot=on"},        // user mode, enforcing
                      SecureBootCase{{0}, {0}, "secure_boot=off"},       // enforcement off
                      SecureBootCase{{1}, {1}, "secure_boot=off"},       // setup mode
                      SecureBootCase{{1}, {}, "secure_boot=off"},        // no SetupMode
                      SecureBootCase{{}, {0}, "secure_boot=off"},        // no SecureBoot
                      SecureBootCase{{1, 0}, {0}, "secure_boot=off"}));  // two bytes

}  // namespace

// Learning a port list onto a volume that cannot take it: an operator learns one port
// (a keyboard into root port 1 of an xHCI controller) and ends the list with Esc; the
// write is refused by the volume and the file keeps every byte.
class HostLearnTest : public HostTest {
 protected:
  HostLearnTest() : Bus(Fw) {
    Bus.AddController(sim::UsbControllerSpec{"xhci", "qemu-xhci", 2, 0, "", 0});
    Disk->WriteHostFile("\\EFI\\BOOT\\quelmar-host.cfg", "learn=ports.ini\r\n");
    Disk->WriteHostFile("\\EFI\\BOOT\\ports.ini", Before);
    Fw.OnKeyPoll([this] {
      std::string Text = sim::ToUtf8(Fw.ConsoleText());
      if (Step == 0 && Text.find("LEARN port 1:") != std::string::npos) {
        Bus.Plug(sim::UsbDeviceSpec{"usb-kbd", "k1", "xhci", "1", {}});
        Fw.QueueEnter();
        Step++;
      } else if (Step == 1 && Text.find("LEARN remove the device") != std::string::npos) {
        Bus.Unplug("k1");
        Fw.QueueEnter();
        Step++;
      } else if (Step == 2 && Text.find("LEARN port 2:") != std::string::npos) {
        Fw.QueueKey(SCAN_ESC, 0);
        Step++;
      }
    });
  }
  const std::string Before = "; lab boards\r\n[Other] ; by hand\r\n0 0 0:4 ; front\r\n";
  sim::UsbBus Bus;
  int Step = 0;
};

TEST_F(HostLearnTest, ARefusedWriteChangesNoFile) {
  Fw.OnCall([this](sim::Call Kind, bool) {
    // Read-only once the walk has begun: the host read the file, it cannot write it.
    if (Kind == sim::Call::FileOpen && Step == 3) Disk->SetReadOnly(true);
  });
  std::string Text = Boot();
  EXPECT_NE(Text.find("LEARN port 1 is 0:4\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("LEARN wrote 0 ports to section [QuelmarBoard] of \\EFI\\BOOT\\ports.ini status=Write "
                      "Protected\n"),
            std::string::npos)
      << Text;
  EXPECT_EQ(Disk->ReadHostFile("\\EFI\\BOOT\\ports.ini"), Before);
  EXPECT_FALSE(Disk->ReadHostFile("\\EFI\\BOOT\\ports.ini.new").has_value());
  ExpectClean();
}

TEST_F(HostLearnTest, AFullVolumeChangesNoFile) {
  Fw.OnCall([this](sim::Call Kind, bool) {
    if (Kind == sim::Call::FileOpen && Step == 3) Fw.FailAlways(sim::Call::FileWrite, EFI_VOLUME_FULL);
  });
  std::string Text = Boot();
  EXPECT_NE(Text.find("status=Volume Full\n"), std::string::npos) << Text;
  EXPECT_EQ(Disk->ReadHostFile("\\EFI\\BOOT\\ports.ini"), Before);
  EXPECT_FALSE(Disk->ReadHostFile("\\EFI\\BOOT\\ports.ini.new").has_value());
  ExpectClean();
}

TEST_F(HostTest, TakesTheBoardSettingsAndRefusesBadValues) {
  Disk->WriteHostFile("\\EFI\\BOOT\\quelmar-host.cfg",
                      "map\r\nmap=\\m.jsonl\r\nlearn=\r\nlearn_replace=2\r\nlearn=ports.ini\r\n");
  std::string Text = Boot();
  for (const char *Line :
       {"HOST setting without a port-list file ignored: learn=\n",
        "HOST setting with a learn_replace other than 0 or 1 ignored: learn_replace=2\n",
        "MAP the board has no USB host controller\n", "MAP file=\\m.jsonl lines=1 status=Success\n",
        "LEARN refused: the board has no USB host controller; \\EFI\\BOOT\\ports.ini not changed\n"})
    EXPECT_NE(Text.find(Line), std::string::npos) << Line << Text;
  EXPECT_EQ(Text.find("HOST setting without '=' ignored: map"), std::string::npos) << Text;
  EXPECT_EQ(Disk->ReadHostFile("\\m.jsonl"),
            "{\"format\":1,\"type\":\"board\",\"system_id\":\"QuelmarBoard\"}\n");
  EXPECT_FALSE(Disk->ReadHostFile("\\EFI\\BOOT\\ports.ini").has_value());
  ExpectClean();
}

TEST_F(HostTest, NeverMapsOrLearnsIntoAFileARunNeeds) {
  Disk->WriteHostFile("\\EFI\\BOOT\\quelmar-host.cfg", "map=QUELMAR.EFI\r\nlearn=quelmar.msg.xml\r\n");
  Disk->WriteHostFile("\\EFI\\BOOT\\quelmar.msg.xml", "<eng/>");
  std::string Text = Boot();
  EXPECT_NE(
      Text.find("MAP file=\\EFI\\BOOT\\QUELMAR.EFI status=Access Denied: a file the host, the module or "
                "the shell needs is never replaced\n"),
      std::string::npos)
      << Text;
  EXPECT_NE(
      Text.find("LEARN refused: \\EFI\\BOOT\\quelmar.msg.xml is a file the host, the module or the shell "
                "needs; not changed\n"),
      std::string::npos)
      << Text;
  EXPECT_EQ(Disk->ReadHostFile("\\EFI\\BOOT\\quelmar.msg.xml"), "<eng/>");
  ExpectClean();
}
