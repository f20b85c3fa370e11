// The reference host in the simulated firmware: its settings from a shell command line
// and from its configuration file, the variables it sets, its lines and its power-off.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "sim/device_path_builder.h"
#include "sim/firmware.h"
#include "sim/smbios.h"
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
  // given, and starts it; returns the console text with line ends as "\n".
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
    EXPECT_EQ(Fw.BootServices()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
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
  EXPECT_NE(Text.find("HOST mode=standalone runs=1 started=shell\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("VARIABLE name=DIAG_DEBUG value=\"\" status=Success\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\nMODULE name=Quelmar version=1.1 text=\"\"\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\nRUN number=1 options=\"-test=USBDeviceTest -MinDevices=1\"\n"), std::string::npos)
      << Text;
  EXPECT_NE(Text.find("\nUNLOAD status=Success\nHOST done\n"), std::string::npos) << Text;
  EXPECT_EQ(Fw.Variable(u"DIAG_DEBUG", kHostVariableGuid), Utf16Text(u""));
  EXPECT_FALSE(Fw.ShutdownRequested());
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
  EXPECT_NE(Text.find("HOST mode=standalone runs=2 started=boot\n"), std::string::npos) << Text;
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
  EXPECT_NE(Text.find("HOST mode=host runs=0 started=boot\n"), std::string::npos) << Text;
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
  ExpectClean();
}

}  // namespace
