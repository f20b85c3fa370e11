// Scenarios of the test run dispatcher through the host's run call, each on a freshly
// started module: the outcome of every kind of run, the retry rule and the retry flag
// as each prompt sees it, the closing messages and where they go, and the option trace.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "include/diag_error.h"
#include "tests/sim/usb_scenario.h"

namespace {

using usb_scenario::Host;
using usb_scenario::PromptCall;
using usb_scenario::RunResult;
using usb_scenario::UsbScenario;

std::string CaseName(const char *Text) {
  std::string Name;
  for (const char *P = Text; *P; ++P) Name += std::isalnum(static_cast<unsigned char>(*P)) ? *P : '_';
  return Name;
}

// ---- The outcome of a run, by its cause ----

struct OutcomeCase {
  const char *Name;
  std::u16string Options;
  UINT32 Result;
  UINT32 Error;
  EFI_STATUS Status;
  std::u16string Line;  // a line the run must have shown
  bool Baseboard = true;
};
// Names the case in test listings instead of its bytes.
void PrintTo(const OutcomeCase &C, std::ostream *Out) {
  *Out << C.Name;
}

const OutcomeCase kOutcomes[] = {
    {"version request", u"-version", DIAG_RESULT_SKIPPED, 0, EFI_SUCCESS, u"Quelmar Utility: 1.1.\r\n"},
    {"help request", u"-help", DIAG_RESULT_SKIPPED, 0, EFI_SUCCESS, u"Quelmar Utility: 1.1.\r\n"},
    {"help after a test", u"-test=USBDeviceTest -help=usbdevicetest", DIAG_RESULT_SKIPPED, 0, EFI_SUCCESS,
     u"Quelmar Utility: 1.1.\r\n"},
    {"nothing asked", u"", DIAG_RESULT_SOFTWARE_ERROR, DIAG_ERROR_INVALID_PARAMETER, EFI_INVALID_PARAMETER,
     u"Quelmar Utility: 1.1.\r\n"},
    {"unknown test", u"-test=NoSuchTest", DIAG_RESULT_SOFTWARE_ERROR, DIAG_ERROR_INVALID_PARAMETER,
     EFI_INVALID_PARAMETER, u"Unkonwn test nosuchtest.\r\n"},
    {"option of another test", u"-test=USBDeviceTest -USBMouse=1", DIAG_RESULT_SOFTWARE_ERROR,
     DIAG_ERROR_INVALID_PARAMETER, EFI_INVALID_PARAMETER, u"usbmouse' for subtest USBDeviceTest\r\n"},
    {"value out of range", u"-test=MouseDescriptorTest -Retries=11", DIAG_RESULT_SOFTWARE_ERROR,
     DIAG_ERROR_INVALID_PARAMETER, EFI_INVALID_PARAMETER,
     u"option -Retries argument should be below maximum value of 10\r\n"},
    {"mandatory option missing", u"-test=USBPortTest", DIAG_RESULT_SOFTWARE_ERROR,
     DIAG_ERROR_INVALID_PARAMETER, EFI_INVALID_PARAMETER, u"missing mandatory option -IniFile\r\n"},
    {"both device options", u"-test=USBDeviceTest -DevicePath=x -USBControllerAndPortNumber=0:1",
     DIAG_RESULT_FAILED, 0, EFI_INVALID_PARAMETER,
     u"Error happened in LoadUsbTestOption(), Invalid Parameter"},
    {"both device options, the second without a value",
     u"-test=USBDeviceTest -DevicePath=x -USBControllerAndPortNumber", DIAG_RESULT_FAILED, 0,
     EFI_INVALID_PARAMETER,
     u"Only one of option -DevicePath and -USBControllerAndPortNumber can be used.\r\n"},
    {"no board to name the section", u"-test=USBPortTest -IniFile=ports.ini", DIAG_RESULT_FAILED, 0,
     EFI_NOT_FOUND, u"Failed getting System ID from SMBIOS table, Not Found\r\n", false},
    {"a test ran", u"-test=MouseDescriptorTest -USBMouse=1", DIAG_RESULT_PASSED, 0, EFI_SUCCESS,
     u"Starting to execute the UsbMouseDescriptorTest.\r\n"},
    {"a test ran and failed", u"-test=USBDeviceTest -MinNumberOfUSBDevice=5 -Retries=0", DIAG_RESULT_FAILED,
     DIAG_ERROR_TOO_FEW_DEVICES, EFI_SUCCESS, u"Starting to execute the UsbDeviceTest.\r\n"},
};

class OutcomeTest : public UsbScenario, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, Outcome) {
  const OutcomeCase &C = GetParam();
  sim::MachineDescription D =
      sim::ParseMachine(nlohmann::json::parse(std::ifstream(usb_scenario::MachineFile("default.json"))),
                        QUELMAR_SOURCE_DIR "/examples/machines");
  D.Smbios->Baseboard = C.Baseboard;
  UseMachine(sim::TestMachine(std::move(D)));
  Start();
  RunResult R = Run(C.Options);
  EXPECT_EQ(R.Status, C.Status);
  EXPECT_EQ(R.Result, C.Result);
  EXPECT_EQ(R.Error, C.Error);
  EXPECT_TRUE(SawPart(C.Line)) << "no line with: " << sim::ToUtf8(C.Line);
  // Every run opens with the banner: the title, two lines and an empty line.
  ASSERT_GE(Recorded.Texts.size(), 4u);
  size_t Title = 0;
  while (Title < Recorded.Texts.size() && Recorded.Texts[Title] != u"Quelmar Utility: 1.1.\r\n") ++Title;
  ASSERT_LT(Title + 3, Recorded.Texts.size());
  EXPECT_EQ(Recorded.Texts[Title + 3], u"\r\n");
  EXPECT_TRUE(Saw(u"Executing Test...\r\n"));
  EXPECT_EQ(Count(u"Quelmar Utility: 1.1.\r\n"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Causes, OutcomeTest, ::testing::ValuesIn(kOutcomes),
                         [](const auto &Info) { return CaseName(Info.param.Name); });

// ---- The retry rule, and the retry flag as each prompt sees it ----

class RetryTest : public UsbScenario {
 protected:
  std::vector<std::pair<UINT32, bool>> Prompts() const {
    std::vector<std::pair<UINT32, bool>> Seen;
    for (const PromptCall &P : Recorded.Prompts) Seen.push_back({P.Number, P.IsRetry});
    return Seen;
  }
  const std::u16string kMouseRetry = u"retry to execute the UsbMouseDescriptorTest.\r\n";
  const std::u16string kDeviceRetry = u"retry to execute the UsbDeviceTest.\r\n";
};

TEST_F(RetryTest, FailingEveryAttemptWithTwoRetries) {
  UseMachineFile("no-usb-devices.json");
  Start();
  RunResult R = Run(u"-test=MouseDescriptorTest -USBMouse=1 -Retries=2 -DisplayPrompt=true");
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Result, DIAG_RESULT_FAILED);
  EXPECT_EQ(R.Error, DIAG_ERROR_NO_MOUSE);
  // Three attempts: the prompt, then the retry prompt before each retry.
  EXPECT_EQ(Prompts(), (std::vector<std::pair<UINT32, bool>>{
                           {60, false}, {1000, false}, {61, true}, {1000, true}, {61, true}, {1000, true}}));
  EXPECT_EQ(Count(kMouseRetry), 2u);
  EXPECT_EQ(Params().Retries, 0);
  EXPECT_TRUE(IsRetry());
  EXPECT_EQ(Count(u"No USB mouse detected.\r\n"), 4u);  // three verdict lines, one closing line
}

TEST_F(RetryTest, NoRetriesAllowed) {
  UseMachineFile("no-usb-devices.json");
  Start();
  RunResult R = Run(u"-test=MouseDescriptorTest -USBMouse=1 -Retries=0 -DisplayPrompt=true");
  EXPECT_EQ(R.Result, DIAG_RESULT_FAILED);
  EXPECT_EQ(Prompts(), (std::vector<std::pair<UINT32, bool>>{{60, false}, {1000, false}}));
  EXPECT_EQ(Count(kMouseRetry), 0u);
  EXPECT_TRUE(IsRetry());  // set once the first attempt failed, even with nothing to retry
}

TEST_F(RetryTest, PassingOnTheFirstRetry) {
  UseMachineFile("no-usb-devices.json");
  Start();
  // The operator plugs a mouse in at the failure prompt.
  Recorded.OnPrompt = [this](UINT32 Number) {
    if (Number == 1000) Machine->Plug({{"type", "usb-mouse"}, {"id", "m1"}, {"bus", "xhci"}, {"port", "1"}});
  };
  RunResult R = Run(u"-test=MouseDescriptorTest -USBMouse=1 -DisplayPrompt=true");
  EXPECT_EQ(R.Result, DIAG_RESULT_PASSED);
  EXPECT_EQ(R.Error, 0u);
  EXPECT_EQ(Prompts(), (std::vector<std::pair<UINT32, bool>>{{60, false}, {1000, false}, {61, true}}));
  EXPECT_EQ(Count(kMouseRetry), 1u);
  EXPECT_EQ(Params().Retries, 1);
  EXPECT_EQ(Count(u"Mouse descriptor test is successful.\r\n"), 1u);
  EXPECT_EQ(Count(u"No USB mouse detected.\r\n"), 1u);  // the first attempt's verdict only
}

TEST_F(RetryTest, NotAvailableIsRetriedAndSoftwareErrorsAreNot) {
  Start();  // the default machine: one mouse on controller 0
  RunResult R = Run(u"-test=MouseDescriptorTest -ControllerCheck=true -USBController=1 -Retries=2");
  EXPECT_EQ(R.Result, DIAG_RESULT_NOT_AVAILABLE);
  EXPECT_EQ(R.Error, DIAG_ERROR_MOUSE_CONTROLLER);
  EXPECT_EQ(Prompts(), (std::vector<std::pair<UINT32, bool>>{{1003, false}, {1003, true}, {1003, true}}));
  EXPECT_EQ(Count(u"Please check if mouse is connected in proper USBController.\r\n"), 4u);

  // Another run on the same module: a first attempt that passes clears the flag.
  ClearRecord();
  R = Run(u"-test=MouseDescriptorTest -USBMouse=1");
  EXPECT_EQ(R.Result, DIAG_RESULT_PASSED);
  EXPECT_FALSE(IsRetry());
  EXPECT_EQ(Params().Retries, 2);

  // A software error is final at once, and has no closing line.
  ClearRecord();
  Machine->Plug({{"type", "usb-mouse"}, {"id", "m2"}, {"bus", "xhci"}, {"port", "4"}});
  R = Run(u"-test=MouseDescriptorTest -PortCheck=true -Retries=2");
  EXPECT_EQ(R.Result, DIAG_RESULT_SOFTWARE_ERROR);
  EXPECT_EQ(R.Error, 0u);
  EXPECT_EQ(Count(kMouseRetry), 0u);
  EXPECT_TRUE(Saw(u"There should be only one USBMouse connected when -PortCheck on commandline! \r\n"));
  EXPECT_FALSE(IsRetry());
  EXPECT_EQ(Params().Retries, 2);
  EXPECT_FALSE(Saw(u"Mouse descriptor test is successful.\r\n"));
}

TEST_F(RetryTest, DeviceTestPromptsOnlyDuringRetries) {
  Start();  // four USB devices
  RunResult R = Run(u"-test=USBDeviceTest -MinNumberOfUSBDevice=9 -DisplayPrompt=true -Retries=2");
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Result, DIAG_RESULT_FAILED);
  EXPECT_EQ(R.Error, DIAG_ERROR_TOO_FEW_DEVICES);
  EXPECT_EQ(Prompts(),
            (std::vector<std::pair<UINT32, bool>>{{86, true}, {1004, true}, {86, true}, {1004, true}}));
  EXPECT_EQ(Count(kDeviceRetry), 2u);
  EXPECT_EQ(Count(u"4 USB devices are found but not match the minimum number 9.\r\n"), 3u);
  EXPECT_EQ(Params().Retries, 0);

  // A missing device: the missing-device prompt during retries, without -DisplayPrompt no retry prompt.
  ClearRecord();
  R = Run(u"-test=USBDeviceTest -DevicePath=PciRoot(0x0)/Pci(0x2,0x0)/USB(0x7,0x0) -Retries=1");
  EXPECT_EQ(R.Result, DIAG_RESULT_FAILED);
  EXPECT_EQ(R.Error, 0u);
  EXPECT_EQ(Prompts(), (std::vector<std::pair<UINT32, bool>>{{1005, true}}));
  EXPECT_EQ(Recorded.ProgressReports, 1u);
}

TEST_F(RetryTest, DeviceTestPassingOnTheFirstRetry) {
  Start();
  // Root port 7 of controller 0 is empty until the operator plugs a keyboard in at the retry prompt.
  Recorded.OnPrompt = [this](UINT32 Number) {
    if (Number == 86) Machine->Plug({{"type", "usb-kbd"}, {"id", "k4"}, {"bus", "xhci"}, {"port", "4"}});
  };
  RunResult R = Run(u"-test=USBDeviceTest -USBControllerAndPortNumber=0:7 -DisplayPrompt=true");
  EXPECT_EQ(R.Result, DIAG_RESULT_PASSED);
  EXPECT_EQ(R.Error, 0u);
  EXPECT_EQ(Prompts(), (std::vector<std::pair<UINT32, bool>>{{86, true}}));
  EXPECT_EQ(Count(kDeviceRetry), 1u);
  EXPECT_TRUE(Saw(u"USB Device Controller(0)/Port(7) is found.\r\n"));
  EXPECT_TRUE(Saw(u"5 USB devices are found and match the minimum number 1.\r\n"));
  EXPECT_EQ(Params().Retries, 1);
}

TEST_F(RetryTest, PortTestsRunOnce) {
  Start();
  RunResult R = Run(u"-test=InteractivePortTest");
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(Count(kMouseRetry) + Count(kDeviceRetry), 0u);
  EXPECT_EQ(Params().Retries, 2);  // the interactive test declares no -Retries
}

// ---- Where the closing lines and the retry announcements go without a host ----

class RoutingTest : public UsbScenario {
 protected:
  std::string Log() { return Machine->GetVolume().ReadHostFile("\\logs\\run.log").value_or(""); }
};

TEST_F(RoutingTest, MouseFailure) {
  UseMachineFile("no-usb-devices.json");
  Start(Host::NullInterface);
  RunResult R = Run(u"-test=MouseDescriptorTest -USBMouse=1 -Retries=1");
  EXPECT_EQ(R.Result, DIAG_RESULT_FAILED);
  // The closing line on the error console; the retry line and the verdicts in the log only.
  EXPECT_EQ(Fw.StdErrText(), u"No USB mouse detected.\r\n");
  std::u16string Console = Fw.ConsoleText();
  EXPECT_EQ(Console.find(u"retry to execute"), std::u16string::npos);
  EXPECT_NE(Console.find(u"Starting to execute the UsbMouseDescriptorTest.\r\n"), std::u16string::npos);
  std::string L = Log();
  EXPECT_NE(L.find("  retry to execute the UsbMouseDescriptorTest.\r\n"), std::string::npos);
  EXPECT_NE(L.find("  No USB mouse detected.\r\n"), std::string::npos);
}

TEST_F(RoutingTest, MouseSuccessAndDeviceRetry) {
  Start(Host::NullInterface);
  EXPECT_EQ(Run(u"-test=MouseDescriptorTest -USBMouse=1").Result, DIAG_RESULT_PASSED);
  EXPECT_NE(Fw.ConsoleText().find(u"Mouse descriptor test is successful.\r\n"), std::u16string::npos);
  EXPECT_EQ(Fw.StdErrText(), u"");
  Fw.ClearConsole();
  EXPECT_EQ(Run(u"-test=USBDeviceTest -MinNumberOfUSBDevice=5 -Retries=1").Result, DIAG_RESULT_FAILED);
  std::u16string Console = Fw.ConsoleText();
  EXPECT_NE(Console.find(u"retry to execute the UsbDeviceTest.\r\n"), std::u16string::npos);
  // The retry's prompt came from the message file and was answered with Enter.
  EXPECT_NE(Console.find(u"Fewer USB devices were found than the test requires."), std::u16string::npos);
}

// ---- The option trace ----

class OptionTraceTest : public UsbScenario {};

TEST_F(OptionTraceTest, EveryRecordByType) {
  Start();  // the default machine traces to the host (debug level 1)
  Run(u"-test=USBDeviceTest -MinNumberOfUSBDevice=1 -DisplayPrompt=yes");
  EXPECT_TRUE(
      Saw(u"Execute Quelmar, parm='7', opts='-test=USBDeviceTest -MinNumberOfUSBDevice=1 "
          u"-DisplayPrompt=yes'\r\n"));
  const std::vector<std::u16string> Want = {
      u"test options (6):\r\n",
      u"-minnumberofusbdevice = 1 (int) (set)\r\n",
      u"-displayprompt = 1 (bool) (set)\r\n",
      u"-Retries = 2 (int) (dflt)\r\n",
      u"-DevicePath = \"NULL\" (str) (dflt)\r\n",
      u"-USBControllerAndPortNumber = \"0:1\" (str) (dflt)\r\n",
      u"-RetryPrompt = 86 (int) (dflt)\r\n",
  };
  auto First = std::find(Recorded.Texts.begin(), Recorded.Texts.end(), Want[0]);
  ASSERT_NE(First, Recorded.Texts.end());
  ASSERT_GE(static_cast<size_t>(Recorded.Texts.end() - First), Want.size());
  EXPECT_EQ(std::vector<std::u16string>(First, First + Want.size()), Want);
}

}  // namespace
