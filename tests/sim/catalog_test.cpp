// Scenarios of the XML catalogue: to the console, to a UTF-16 file read back by an XML parser, and fallbacks.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/sim/option_scenario.h"

namespace sim {
namespace {

// The catalogue of the module's table; every line but the last ends with CR LF.
std::string Catalog(const std::string &Version) {
  const std::vector<std::string> L = {
      "<DIAGNOSTIC Name=\"Quelmar\" FileName=\"Quelmar.efi\" Version=\"" + Version + "\">",
      " <TEST Name=\"MouseDescriptorTest\" Description=\"This runs the Mouse Descriptor Test.\">",
      "  <ARGUMENT Name=\"-Retries\" Value=\"2\" Type=\"integer\" Description=\"Number of retries before the "
      "test is "
      "considered a failure.\" Required=\"false\" Low=\"0\" High=\"10\" />",
      "  <ARGUMENT Name=\"-USBMouse\" Value=\"0\" Type=\"integer\" Description=\"Total number of mice to be "
      "found.\" "
      "Required=\"false\" Low=\"0\" />",
      "  <ARGUMENT Name=\"-USBMousePort\" Value=\"-1\" Type=\"integer\" Description=\"The specific port that "
      "mouse "
      "must be attached.\" Required=\"false\" />",
      "  <ARGUMENT Name=\"-USBController\" Value=\"-1\" Type=\"integer\" Description=\"The specific "
      "controller that "
      "mouse must be attached.\" Required=\"false\" />",
      "  <ARGUMENT Name=\"-PortCheck\" Value=\"false\" Type=\"boolean\" Description=\"Test checks for the "
      "mouse to be "
      "attached to the correct controller and the correct port.\" Required=\"false\" />",
      "  <ARGUMENT Name=\"-ControllerCheck\" Value=\"false\" Type=\"boolean\" Description=\"Checks whether "
      "USB mouse "
      "is connected to the mentioned controller number only.\" Required=\"false\" />",
      "  <ARGUMENT Name=\"-DisplayPrompt\" Value=\"false\" Type=\"boolean\" Description=\"A message will be "
      "displayed "
      "prior to running test if true. \" Required=\"false\" />",
      "  <ARGUMENT Name=\"-Prompt\" Value=\"60\" Type=\"integer\" Description=\"The message to display if "
      "DisplayPrompt is true.\" Required=\"false\" />",
      "  <ARGUMENT Name=\"-RetryPrompt\" Value=\"61\" Type=\"integer\" Description=\"The message to display "
      "if "
      "DisplayPrompt is true during a retry.\" Required=\"false\" />",
      " </TEST>",
      " <TEST Name=\"USBDeviceTest\" Description=\"This runs the usb device test.\">",
      "  <ARGUMENT Name=\"-Retries\" Value=\"2\" Type=\"integer\" Description=\"Number of retries before the "
      "test is "
      "considered a failure.\" Required=\"false\" Low=\"0\" High=\"10\" />",
      "  <ARGUMENT Name=\"-DevicePath\" Value=\"\" Type=\"string\" Description=\"Specified USB device "
      "location.\" "
      "Required=\"false\" />",
      "  <ARGUMENT Name=\"-USBControllerAndPortNumber\" Value=\"0:1\" Type=\"string\" Description=\"The "
      "details about "
      "the specific controller and port where the USB Device must be attached.\" Required=\"false\" />",
      "  <ARGUMENT Name=\"-MinNumberOfUSBDevice\" Value=\"1\" Type=\"integer\" Description=\"Minimum Number "
      "of USB "
      "Devices to be found.\" Required=\"false\" Low=\"0\" />",
      "  <ARGUMENT Name=\"-DisplayPrompt\" Value=\"false\" Type=\"boolean\" Description=\"If true, then a "
      "message will "
      "be displayed during retries.\" Required=\"false\" />",
      "  <ARGUMENT Name=\"-RetryPrompt\" Value=\"86\" Type=\"integer\" Description=\"The message to display "
      "if "
      "DisplayPrompt is true during a retry.\" Required=\"false\" />",
      " </TEST>",
      " <TEST Name=\"USBPortTest\" Description=\"Check USB devices are connected to specified ports or "
      "not\">",
      "  <ARGUMENT Name=\"-Retries\" Value=\"0\" Type=\"integer\" Description=\"Number of retries before the "
      "test is "
      "considered a failure.\" Required=\"false\" Low=\"0\" High=\"10\" />",
      "  <ARGUMENT Name=\"-IniFile\" Value=\"\" Type=\"string\" Description=\"INI file that get selected "
      "port "
      "information from.\" Required=\"true\" />",
      "  <ARGUMENT Name=\"-IniSection\" Value=\"System ID\" Type=\"string\" Description=\"The section of the "
      "INI file "
      "to use for testing. Default is system ID get from SMBIOS.\" Required=\"false\" />",
      "  <ARGUMENT Name=\"-ExecutionMode\" Value=\"AllAtOnce\" Type=\"string\" Description=\"Test execution "
      "mode.\" "
      "Required=\"false\" List=\"AllAtOnce,OneByOne\" />",
      "  <ARGUMENT Name=\"-TimeOut\" Value=\"1000\" Type=\"integer\" Description=\"Time (ms) for system to "
      "handle the "
      "device insertion.\" Required=\"false\" Low=\"0\" />",
      "  <ARGUMENT Name=\"-RemoveDevice\" Value=\"true\" Type=\"boolean\" Description=\"Verify the device is "
      "removed "
      "after test if true.\" Required=\"false\" />",
      " </TEST>",
      " <TEST Name=\"InteractivePortTest\" Description=\"Check USB port count in an interactive "
      "interface.\">",
      "  <ARGUMENT Name=\"-ExecutionMode\" Value=\"Customer\" Type=\"string\" Description=\"Test execution "
      "mode.\" "
      "Required=\"false\" List=\"Customer,Field\" />",
      "  <ARGUMENT Name=\"-PortCount\" Value=\"1\" Type=\"integer\" Description=\"The count of USB port to "
      "be "
      "tested.\" Required=\"false\" Low=\"0\" />",
      " </TEST>",
      "</DIAGNOSTIC>",
  };
  std::string Text;
  for (size_t K = 0; K < L.size(); ++K) Text += L[K] + (K + 1 < L.size() ? "\r\n" : "");
  return Text;
}

// The bytes of a UTF-16 text file holding Text (ASCII) after its byte-order mark.
std::string Utf16File(const std::string &Text) {
  std::string Bytes = "\xFF\xFE";
  for (char C : Text) {
    Bytes.push_back(C);
    Bytes.push_back(0);
  }
  return Bytes;
}

// Parses an XML file with the system's XML parser; one line per element with its
// attributes, or the parser's complaint.
std::string ParseWithPython(const std::string &Directory, const std::string &File) {
  const std::string Script = Directory + "/read_catalog.py";
  std::ofstream(Script)
      << "import sys, xml.etree.ElementTree as E\n"
         "root = E.parse(sys.argv[1]).getroot()\n"
         "keys = ['Name', 'Value', 'Type', 'Description', 'Required', 'Low', 'High', 'List']\n"
         "print('|'.join([root.tag, root.get('Name'), root.get('FileName'), root.get('Version')]))\n"
         "for t in root:\n"
         "    print('|'.join([t.tag, t.get('Name'), t.get('Description')]))\n"
         "    for a in t:\n"
         "        print('|'.join([a.tag] + [a.get(k, '-') for k in keys]))\n";
  std::string Command = "python3 '" + Script + "' '" + File + "' 2>&1";
  std::string Output;
  if (FILE *Pipe = popen(Command.c_str(), "r")) {
    std::array<char, 512> Chunk;
    size_t Got;
    while ((Got = fread(Chunk.data(), 1, Chunk.size(), Pipe)) > 0) Output.append(Chunk.data(), Got);
    EXPECT_EQ(pclose(Pipe), 0) << Output;
  }
  return Output;
}

// The same lines, built from the module's own table.
std::string TableLines(const DIAG_MODULE *Module) {
  const char *TypeNames[] = {"", "string", "integer", "integer64", "boolean"};
  auto Or = [](const CHAR16 *Text, const char *Absent) { return Text ? ToUtf8(Text) : std::string(Absent); };
  std::string Lines = "DIAGNOSTIC|" + ToUtf8(Module->Name) + "|" + ToUtf8(Module->FileName) + "|" +
                      ToUtf8(Module->Version) + "\n";
  for (const DIAG_TEST *T = Module->Tests; T->Name; ++T) {
    Lines += "TEST|" + ToUtf8(T->Name) + "|" + ToUtf8(T->Description) + "\n";
    for (const DIAG_OPTION *O = T->Options; O && O->Name; ++O) {
      std::string List = "-";
      if (O->List) {
        List.clear();
        for (const CHAR16 *const *V = O->List; *V; ++V) List += (V == O->List ? "" : ",") + ToUtf8(*V);
      }
      Lines += "ARGUMENT|" + ToUtf8(O->Name) + "|" + Or(O->Default, "") + "|" + TypeNames[O->Type] + "|" +
               ToUtf8(O->Help) + "|" + (O->Required ? "true" : "false") + "|" + Or(O->Low, "-") + "|" +
               Or(O->High, "-") + "|" + List + "\n";
    }
  }
  return Lines;
}

// The files of the volume that no catalogue or log may change: the module's image, the
// host's image, another image and the message file with its alternate, each with
// contents of its own.
const std::vector<std::pair<std::string, std::string>> kKeptFiles = {
    {"\\EFI\\Tools\\Quelmar.efi", std::string("MZ module image\0\x01", 18)},
    {"\\EFI\\BOOT\\BOOTX64.EFI", std::string("MZ host image\0\x02", 16)},
    {"\\EFI\\Tools\\Probe.Kel", "MZ another image"},
    {"\\EFI\\Tools\\quelmar.msg.xml", "<Messages><eng><Message>one</Message></eng></Messages>"},
    {"\\EFI\\Tools\\x_quelmar.msg.xml", "<Messages><eng><Message>two</Message></eng></Messages>"},
};

class CatalogTest : public OptionScenario {
 protected:
  void SetUp() override {
    OptionScenario::SetUp();
    for (const auto &[Path, Bytes] : kKeptFiles) Vol->WriteHostFile(Path, Bytes);
  }
  // After every scenario the kept files hold what was put on the volume.
  void TearDown() override {
    for (const auto &[Path, Bytes] : kKeptFiles)
      EXPECT_EQ(Vol->ReadHostFile(Path).value_or("(gone)"), Bytes) << Path << " was changed";
    OptionScenario::TearDown();
  }

  std::string ToolsDirectory() { return (std::filesystem::path(Scratch.Path) / "EFI" / "Tools").string(); }
  // The files the scenario wrote into the image's directory, the log and the kept files aside.
  std::vector<std::string> ToolsFiles() {
    std::vector<std::string> Names;
    for (const auto &E : std::filesystem::directory_iterator(ToolsDirectory())) {
      const std::string Name = E.path().filename().string();
      bool Kept = false;
      for (const auto &File : kKeptFiles) Kept = Kept || File.first == "\\EFI\\Tools\\" + Name;
      if (Name != "Debug.log" && !Kept) Names.push_back(Name);
    }
    return Names;
  }
};

TEST_F(CatalogTest, ToTheConsole) {
  for (const char16_t *Options : {u"-catalog", u"-cat=", u"-catalog -test=usbporttest"}) {
    SCOPED_TRACE(ToUtf8(Options));
    FreshModule();
    EXPECT_EQ(Parse(Options), 1u);
    EXPECT_EQ(Out(), Catalog(Version()) + "\r\n");
    ExpectAllWritesIn(Fw.ConsoleWrites(), EFI_WHITE);
    EXPECT_FALSE(ConsoleOn());
    EXPECT_EQ(CurrentTest(), 0xFFFFFFFFu);
  }
  EXPECT_TRUE(ToolsFiles().empty());
}

// The file is created anew under its lower-case name, starts with the byte-order mark,
// ends without a line end, parses as XML and holds every test and option of the
// table; the console is left on.
TEST_F(CatalogTest, ToAFile) {
  Vol->WriteHostFile("\\EFI\\Tools\\cat.xml", std::string(5000, 'x'));
  EXPECT_EQ(Parse(u"-Catalog=Cat.XML"), 1u);
  EXPECT_EQ(Out(), "");
  EXPECT_TRUE(ConsoleOn());
  EXPECT_EQ(ToolsFiles(), std::vector<std::string>{"cat.xml"});
  EXPECT_EQ(Vol->ReadHostFile("\\EFI\\Tools\\cat.xml").value_or(""), Utf16File(Catalog(Version())));
  EXPECT_EQ(ParseWithPython(Scratch.Path, ToolsDirectory() + "/cat.xml"), TableLines(ModuleInfo()));
}

TEST_F(CatalogTest, FileNamesAreTakenFromTheImageDirectory) {
  std::filesystem::create_directories(std::filesystem::path(Scratch.Path) / "EFI" / "Tools" / "reports");
  struct Case {
    std::u16string Options;
    std::string VolumePath;
  };
  const std::vector<Case> Cases = {
      {u"-catalog=reports/A.xml", "\\EFI\\Tools\\reports\\a.xml"},
      {u"-catalog=..\\Up.xml", "\\EFI\\up.xml"},
      {u"-catalog=\\Root.xml", "\\root.xml"},
      {u"-catalog=\"with blank.xml\"", "\\EFI\\Tools\\with blank.xml"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(ToUtf8(C.Options));
    EXPECT_EQ(Parse(C.Options), 1u);
    EXPECT_EQ(Vol->ReadHostFile(C.VolumePath).value_or(""), Utf16File(Catalog(Version())));
  }
  EXPECT_EQ(Out(), "");
}

// A file that cannot be created: the catalogue goes to the console, without an error.
TEST_F(CatalogTest, UnwritableVolumeFallsBackToTheConsole) {
  Vol->SetReadOnly(true);
  EXPECT_EQ(Parse(u"-catalog=cat.xml"), 1u);
  EXPECT_EQ(Out(), Catalog(Version()) + "\r\n");
  EXPECT_EQ(Err(), "");
  EXPECT_FALSE(ConsoleOn());
  EXPECT_TRUE(ToolsFiles().empty());
}

// A catalogue never replaces an image, the message file, its alternate or the log, in
// whatever spelling the name comes: the run ends as a failed write ends, with an error
// naming the file, and nothing is written.
TEST_F(CatalogTest, RefusesTheModulesOwnFiles) {
  struct Case {
    std::u16string Options;
    std::string Named;  // the file the error names
  };
  const std::vector<Case> Cases = {
      {u"-catalog=\\EFI\\BOOT\\BOOTX64.EFI", "\\efi\\boot\\bootx64.efi"},
      {u"-catalog=Quelmar.efi", "\\EFI\\Tools\\quelmar.efi"},
      {u"-catalog=quelmar.msg.xml", "\\EFI\\Tools\\quelmar.msg.xml"},
      {u"-catalog=x_quelmar.msg.xml", "\\EFI\\Tools\\x_quelmar.msg.xml"},
      {u"-catalog=../tools/./QUELMAR.MSG.XML..", "\\EFI\\tools\\quelmar.msg.xml.."},
      {u"-catalog=\"/efi/tools/x_quelmar.msg.xml \"", "\\efi\\tools\\x_quelmar.msg.xml "},
      {u"-catalog=probe.kel", "\\EFI\\Tools\\probe.kel"},
      {u"-catalog=new.efi", "\\EFI\\Tools\\new.efi"},
      {u"-catalog=debug.log", "\\EFI\\Tools\\debug.log"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(ToUtf8(C.Options));
    FreshModule();
    Fw.ClearConsole();
    EXPECT_EQ(Parse(C.Options), 1u);
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(Err(), "Failed writing the catalog file " + C.Named +
                         ", Access Denied: the module's own files are not replaced\r\n");
    EXPECT_TRUE(ConsoleOn());
    EXPECT_EQ(Log().find("<DIAGNOSTIC"), std::string::npos);
  }
  EXPECT_TRUE(ToolsFiles().empty());
  EXPECT_FALSE(Vol->ReadHostFile("\\EFI\\Tools\\new.efi").has_value());
  // A catalogue of the same name is still replaced.
  Vol->WriteHostFile("\\EFI\\Tools\\quelmar.xml", "old");
  EXPECT_EQ(Parse(u"-catalog=quelmar.xml"), 1u);
  EXPECT_EQ(Vol->ReadHostFile("\\EFI\\Tools\\quelmar.xml").value_or(""), Utf16File(Catalog(Version())));
}

// A DEBUGLOGPATH naming one of the module's files is as unusable as a missing one: the
// records go to Debug.log beside the image.
TEST_F(CatalogTest, LogPathNamingTheModulesFilesFallsBack) {
  const EFI_GUID LogPathGuid = {0x59D1C24F, 0x50F1, 0x401A, {0xB1, 0x01, 0xF3, 0x3E, 0x0D, 0xAE, 0xD4, 0x43}};
  for (const char16_t *Path :
       {u"\\EFI\\Tools\\quelmar.msg.xml", u"\\efi\\tools\\X_QUELMAR.MSG.XML", u"EFI\\Tools\\quelmar.msg.xml.",
        u"\\EFI\\Tools\\Quelmar.efi", u"\\EFI\\BOOT\\BOOTX64.EFI", u"\\EFI\\Tools\\..\\Tools\\Probe.kel"}) {
    SCOPED_TRACE(ToUtf8(Path));
    std::filesystem::remove(ToolsDirectory() + "/Debug.log");
    Fw.SetVariableText(u"DEBUGLOGPATH", LogPathGuid, Path);
    FreshModule();
    EXPECT_EQ(Parse(u"-test=nosuchtest"), 2u);
    EXPECT_NE(Log().find("nosuchtest"), std::string::npos) << Log();
  }
  // A usable path is still taken.
  Fw.SetVariableText(u"DEBUGLOGPATH", LogPathGuid, u"\\EFI\\Tools\\run.log");
  FreshModule();
  EXPECT_EQ(Parse(u"-test=nosuchtest"), 2u);
  EXPECT_NE(Vol->ReadHostFile("\\EFI\\Tools\\run.log").value_or("").find("nosuchtest"), std::string::npos);
}

}  // namespace
}  // namespace sim
