// Scenarios of the mouse descriptor test, each on a freshly started module: every verdict
// on machines with no, one or two mice, a wireless receiver and a mouse behind a hub, and
// the failures of the firmware services it needs.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "include/diag_error.h"
#include "tests/sim/usb_scenario.h"

namespace {

using usb_scenario::RunResult;
using usb_scenario::UsbScenario;

const nlohmann::json kTwoMice = {
    {"smbios", {{"baseboard_product", "BoardX"}}},
    {"usb",
     {{{"controller", "qemu-xhci"},
       {"id", "xhci"},
       {"devices", {{{"type", "usb-mouse"}, {"port", "1"}}, {{"type", "usb-mouse"}, {"port", "2"}}}}}}}};
const nlohmann::json kNoController = {{"usb", nlohmann::json::array()}};

const std::u16string kSuccessful = u"Mouse descriptor test is successful.\r\n";
const std::u16string kPortCheckCount =
    u"There should be only one USBMouse connected when -PortCheck on commandline! \r\n";
const std::u16string kControllerCheckCount =
    u"There should be only one USBMouse connected when -ControllerCheck on commandline! \r\n";

struct VerdictCase {
  const char *Name;
  nlohmann::json Machine;  // a machine file name, or a description
  std::u16string Options;  // after -test=MouseDescriptorTest
  DIAG_RESULT Result;
  UINT32 Error;
  std::vector<UINT32> Prompts;
  std::u16string Verdict;  // the test's own line
  std::u16string Closing;  // the dispatcher's closing line; empty: none at all
};
// Names the case in test listings instead of its bytes.
void PrintTo(const VerdictCase &C, std::ostream *Out) {
  *Out << C.Name;
}

const VerdictCase kVerdicts[] = {
    {"no mouse and none expected",
     "no-usb-devices.json",
     u"",
     DIAG_RESULT_PASSED,
     0,
     {},
     u"Number of mouse connected is matching USBMouse option.\r\n",
     kSuccessful},
    {"no USB controller at all",
     kNoController,
     u"",
     DIAG_RESULT_PASSED,
     0,
     {},
     u"Number of mouse connected is matching USBMouse option.\r\n",
     kSuccessful},
    {"no mouse where one is expected",
     "no-usb-devices.json",
     u" -USBMouse=1 -Retries=0",
     DIAG_RESULT_FAILED,
     DIAG_ERROR_NO_MOUSE,
     {1000},
     u"No USB mouse detected.\r\n",
     u"No USB mouse detected.\r\n"},
    {"one mouse counted",
     "default.json",
     u" -USBMouse=1",
     DIAG_RESULT_PASSED,
     0,
     {},
     u"Number of mouse connected is matching USBMouse option.\r\n",
     kSuccessful},
    {"one mouse, two expected",
     "default.json",
     u" -USBMouse=2 -Retries=0",
     DIAG_RESULT_FAILED,
     DIAG_ERROR_MOUSE_COUNT,
     {1001},
     u"Number of mouse connected is not matching USBMouse option.\r\n",
     u"Number of mouse connected is not matching USBMouse parameter.\r\n"},
    {"one mouse, none expected",
     "default.json",
     u" -Retries=0",
     DIAG_RESULT_FAILED,
     DIAG_ERROR_MOUSE_COUNT,
     {1001},
     u"Number of mouse connected is not matching USBMouse option.\r\n",
     u"Number of mouse connected is not matching USBMouse parameter.\r\n"},
    {"wireless receiver is one mouse",
     "wireless-receiver.json",
     u" -USBMouse=1",
     DIAG_RESULT_PASSED,
     0,
     {},
     u"Number of mouse connected is matching USBMouse option.\r\n",
     kSuccessful},
    {"port check on the right root port",
     "default.json",
     u" -PortCheck=true -USBMousePort=4 -USBController=0",
     DIAG_RESULT_PASSED,
     0,
     {},
     u"The mouse is connected in the correct USBMousePort and USBController.\r\n",
     kSuccessful},
    {"port check on another port",
     "default.json",
     u" -PortCheck=true -USBMousePort=2 -USBController=0 -Retries=0",
     DIAG_RESULT_NOT_AVAILABLE,
     DIAG_ERROR_MOUSE_PORT,
     {1002},
     u"Please check if mouse is connected in proper USBMousePort and USBController.\r\n",
     u"Please check if mouse is connected in proper USBMousePort and USBController.\r\n"},
    {"port check on another controller",
     "default.json",
     u" -PortCheck=1 -USBMousePort=4 -USBController=1 -Retries=0",
     DIAG_RESULT_NOT_AVAILABLE,
     DIAG_ERROR_MOUSE_PORT,
     {1002},
     u"Please check if mouse is connected in proper USBMousePort and USBController.\r\n",
     u"Please check if mouse is connected in proper USBMousePort and USBController.\r\n"},
    {"port check with the default port never matches",
     "default.json",
     u" -PortCheck=yes -Retries=0",
     DIAG_RESULT_NOT_AVAILABLE,
     DIAG_ERROR_MOUSE_PORT,
     {1002},
     u"Please check if mouse is connected in proper USBMousePort and USBController.\r\n",
     u"Please check if mouse is connected in proper USBMousePort and USBController.\r\n"},
    {"mouse behind a hub names the hub port",
     "mouse-behind-hub.json",
     u" -PortCheck=true -USBMousePort=3 -USBController=0",
     DIAG_RESULT_PASSED,
     0,
     {},
     u"The mouse is connected in the correct USBMousePort and USBController.\r\n",
     kSuccessful},
    {"mouse behind a hub is not on the hub's root port",
     "mouse-behind-hub.json",
     u" -PortCheck=true -USBMousePort=6 -USBController=0 -Retries=0",
     DIAG_RESULT_NOT_AVAILABLE,
     DIAG_ERROR_MOUSE_PORT,
     {1002},
     u"Please check if mouse is connected in proper USBMousePort and USBController.\r\n",
     u"Please check if mouse is connected in proper USBMousePort and USBController.\r\n"},
    {"controller check on the right controller",
     "mouse-behind-hub.json",
     u" -ControllerCheck=true -USBController=0",
     DIAG_RESULT_PASSED,
     0,
     {},
     u"The mouse is connected in the correct USBController.\r\n",
     kSuccessful},
    {"controller check on another controller",
     "default.json",
     u" -ControllerCheck=true -USBController=1 -Retries=0",
     DIAG_RESULT_NOT_AVAILABLE,
     DIAG_ERROR_MOUSE_CONTROLLER,
     {1003},
     u"Please check if mouse is connected in proper USBController.\r\n",
     u"Please check if mouse is connected in proper USBController.\r\n"},
    // Software errors come without an error code, so no closing line at all.
    {"port check with two mice",
     kTwoMice,
     u" -PortCheck=true -USBMousePort=4 -USBController=0",
     DIAG_RESULT_SOFTWARE_ERROR,
     0,
     {},
     kPortCheckCount,
     u""},
    {"port check without a mouse",
     "no-usb-devices.json",
     u" -PortCheck=true",
     DIAG_RESULT_SOFTWARE_ERROR,
     0,
     {},
     kPortCheckCount,
     u""},
    {"controller check with two mice",
     kTwoMice,
     u" -ControllerCheck=true -USBController=0",
     DIAG_RESULT_SOFTWARE_ERROR,
     0,
     {},
     kControllerCheckCount,
     u""},
    {"port check wins over controller check",
     "default.json",
     u" -PortCheck=true -ControllerCheck=true -USBMousePort=4 -USBController=0",
     DIAG_RESULT_PASSED,
     0,
     {},
     u"The mouse is connected in the correct USBMousePort and USBController.\r\n",
     kSuccessful},
};

class MouseVerdictTest : public UsbScenario, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(MouseVerdictTest, Verdict) {
  const VerdictCase &C = GetParam();
  if (C.Machine.is_string()) {
    UseMachineFile(C.Machine.get<std::string>());
  } else {
    UseMachine(C.Machine);
  }
  Start();
  RunResult R = Run(u"-test=MouseDescriptorTest" + C.Options);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Result, C.Result);
  EXPECT_EQ(R.Error, C.Error);
  EXPECT_EQ(PromptNumbers(), C.Prompts);
  EXPECT_TRUE(Saw(C.Verdict)) << "no verdict line";
  EXPECT_TRUE(Saw(u"Starting to execute the UsbMouseDescriptorTest.\r\n"));
  if (C.Closing.empty()) {
    EXPECT_FALSE(Saw(kSuccessful));
    EXPECT_FALSE(Saw(u"No USB mouse detected.\r\n"));
  } else {
    // The verdict line of a failure reads like its closing line; both are there.
    EXPECT_EQ(Count(C.Closing), C.Closing == C.Verdict ? 2u : 1u);
  }
  // A prompt of a verdict is followed by its progress report; the first one opens every run.
  EXPECT_EQ(Recorded.ProgressReports, 1 + C.Prompts.size());
}

INSTANTIATE_TEST_SUITE_P(Verdicts, MouseVerdictTest, ::testing::ValuesIn(kVerdicts),
                         [](const ::testing::TestParamInfo<VerdictCase> &Info) {
                           std::string Name;
                           for (const char *P = Info.param.Name; *P; ++P)
                             Name += std::isalnum(static_cast<unsigned char>(*P)) ? *P : '_';
                           return Name;
                         });

// ---- Failures of the services the test needs ----

struct FaultCase {
  const char *Name;
  sim::Call Kind;
  size_t Nth;
  std::u16string Options;
  DIAG_RESULT Result;
  UINT32 Error;
  std::u16string Line;
};
// Names the case in test listings instead of its bytes.
void PrintTo(const FaultCase &C, std::ostream *Out) {
  *Out << C.Name;
}

const FaultCase kFaults[] = {
    // The mouse test's own searches during the run: the USB I/O handles, then for the
    // first mouse the device-path handles (its parent) and the host controllers.
    {"USB I/O search", sim::Call::LocateHandleBuffer, 1, u"", DIAG_RESULT_SOFTWARE_ERROR, 0,
     u"Failed Locating USB IO Protocol.\r\n"},
    {"parent search", sim::Call::LocateHandleBuffer, 2, u"", DIAG_RESULT_SOFTWARE_ERROR, 0,
     u"Get usb host controller device path protocol error.\r\n"},
    {"controller search", sim::Call::LocateHandleBuffer, 3, u"", DIAG_RESULT_SOFTWARE_ERROR, 0,
     u"Get usb controller No error.\r\n"},
    // Opens during the run: the first interface's USB I/O protocol, then the mouse's device path.
    {"USB I/O open skips the interface", sim::Call::OpenProtocol, 1, u" -USBMouse=1 -Retries=0",
     DIAG_RESULT_FAILED, DIAG_ERROR_NO_MOUSE, u"Open UsbIoProtocol error.\r\n"},
    {"device path of the mouse", sim::Call::OpenProtocol, 2, u" -USBMouse=1", DIAG_RESULT_SOFTWARE_ERROR, 0,
     u"Open DevicePathProtocol error.\r\n"},
    {"descriptor read skips the interface", sim::Call::UsbDescriptor, 1, u" -USBMouse=1 -Retries=0",
     DIAG_RESULT_FAILED, DIAG_ERROR_NO_MOUSE, u"pUsbIoProtocol->UsbGetInterfaceDescriptor run error.\r\n"},
};

class MouseFaultTest : public UsbScenario, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MouseFaultTest, Fault) {
  const FaultCase &C = GetParam();
  Start();  // the default machine: its only mouse is the first interface
  Fw.FailCall(C.Kind, C.Nth);
  RunResult R = Run(u"-test=MouseDescriptorTest" + C.Options);
  Fw.ClearFaults();
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Result, C.Result);
  EXPECT_EQ(R.Error, C.Error);
  EXPECT_TRUE(Saw(C.Line));
  EXPECT_FALSE(Saw(kSuccessful));
}

INSTANTIATE_TEST_SUITE_P(Faults, MouseFaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase> &Info) {
                           std::string Name;
                           for (const char *P = Info.param.Name; *P; ++P)
                             Name += std::isalnum(static_cast<unsigned char>(*P)) ? *P : '_';
                           return Name;
                         });

// The first attempt waits two seconds before it looks, so that a mouse plugged at the
// prompt has settled.
class MouseTimingTest : public UsbScenario {};

TEST_F(MouseTimingTest, WaitsTwoSecondsBeforeLooking) {
  Start();
  const uint64_t Before = Fw.NowMicroseconds();
  RunResult R = Run(u"-test=MouseDescriptorTest -USBMouse=1");
  EXPECT_EQ(R.Result, DIAG_RESULT_PASSED);
  EXPECT_GE(Fw.NowMicroseconds() - Before, 2000000u);
  EXPECT_LT(Fw.NowMicroseconds() - Before, 2100000u);
}

// A prompt number the message file cannot have, shown by the module on its own: the
// number is printed as the signed value it was given.
TEST_F(MouseTimingTest, NegativePromptNumberIsPrintedSigned) {
  Start(usb_scenario::Host::NullInterface);
  Run(u"-test=MouseDescriptorTest -USBMouse=1 -Prompt=-1 -DisplayPrompt=true");
  const std::string Console = sim::ToUtf8(Fw.ConsoleText());
  EXPECT_NE(
      Console.find("Unable to get Message -1 from Message File \\EFI\\BOOT\\quelmar.msg.xml. (Not Found)"),
      std::string::npos)
      << Console;
  EXPECT_EQ(Console.find("4294967295"), std::string::npos) << Console;
}

}  // namespace
