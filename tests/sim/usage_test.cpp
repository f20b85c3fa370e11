// Scenarios of the usage text: the general usage, each test's usage, unknown names and the console switch.
#include <string>
#include <vector>

#include "tests/sim/option_scenario.h"

namespace sim {
namespace {

// Lines joined, each ended by CR LF.
std::string Lines(const std::vector<std::string> &Texts) {
  // Every text gets its own CR LF, the last one too, so a finished block can follow another one
  // directly, as in NotValid("foo") + kGeneralUsage. An empty list gives an empty string.
  std::string Joined;
  for (const std::string &T : Texts) Joined += T + "\r\n";
  return Joined;
}

// A comma ends an output line; neighbouring literals without one are joined by the compiler into a
// single line. The mouse entry is therefore one long line although it spans two literals, and a
// comma added or lost here changes the expected text.
const std::string kGeneralUsage = Lines({
    "Usage: Quelmar <test> | -version | -catalog | -?",
    "  -version: Print diagnostic's version.",
    "  -catalog: Print diagnostic's XML information.",
    "  Available tests are:",
    "  -test=MouseDescriptorTest [-Retries=INT] [-USBMouse=INT] [-USBMousePort=INT] [-USBController=INT] "
    "[-PortCheck=BOOL] [-ControllerCheck=BOOL] [-DisplayPrompt=BOOL] [-Prompt=INT] [-RetryPrompt=INT]",
    "  -test=USBDeviceTest [-Retries=INT] [-DevicePath=STR] [-USBControllerAndPortNumber=STR] "
    "[-MinNumberOfUSBDevice=INT] [-DisplayPrompt=BOOL] [-RetryPrompt=INT]",
    "  -test=USBPortTest [-Retries=INT] -IniFile=STR [-IniSection=STR] [-ExecutionMode=STR] [-TimeOut=INT] "
    "[-RemoveDevice=BOOL]",
    "  -test=InteractivePortTest [-ExecutionMode=STR] [-PortCount=INT]",
});

// The text is compared exactly, spacing included: the DisplayPrompt line has two spaces before
// "Default". The usage line repeats this test's entry in kGeneralUsage, so a changed option has to
// be edited in both places as well as in its own description line.
const std::string kMouseUsage = Lines({
    "Quelmar's MouseDescriptorTest test:",
    "  This runs the Mouse Descriptor Test.",
    "Usage: Quelmar -test=MouseDescriptorTest [-Retries=INT] [-USBMouse=INT] [-USBMousePort=INT] "
    "[-USBController=INT] [-PortCheck=BOOL] [-ControllerCheck=BOOL] [-DisplayPrompt=BOOL] [-Prompt=INT] "
    "[-RetryPrompt=INT]",
    "  -Retries=INT: Number of retries before the test is considered a failure. Value range=0..10. "
    "Default=2.",
    "  -USBMouse=INT: Total number of mice to be found. Value range=0 or higher. Default=0.",
    "  -USBMousePort=INT: The specific port that mouse must be attached. Default=-1.",
    "  -USBController=INT: The specific controller that mouse must be attached. Default=-1.",
    "  -PortCheck=BOOL: Test checks for the mouse to be attached to the correct controller and the correct "
    "port. "
    "Default=false.",
    "  -ControllerCheck=BOOL: Checks whether USB mouse is connected to the mentioned controller number only. "
    "Default=false.",
    "  -DisplayPrompt=BOOL: A message will be displayed prior to running test if true.  Default=false.",
    "  -Prompt=INT: The message to display if DisplayPrompt is true. Default=60.",
    "  -RetryPrompt=INT: The message to display if DisplayPrompt is true during a retry. Default=61.",
});

// String defaults appear in quotes, as in "0:1", while numbers and booleans stand bare. DevicePath
// has no default, so its line ends after the description.
const std::string kDeviceUsage = Lines({
    "Quelmar's USBDeviceTest test:",
    "  This runs the usb device test.",
    "Usage: Quelmar -test=USBDeviceTest [-Retries=INT] [-DevicePath=STR] [-USBControllerAndPortNumber=STR] "
    "[-MinNumberOfUSBDevice=INT] [-DisplayPrompt=BOOL] [-RetryPrompt=INT]",
    "  -Retries=INT: Number of retries before the test is considered a failure. Value range=0..10. "
    "Default=2.",
    "  -DevicePath=STR: Specified USB device location.",
    "  -USBControllerAndPortNumber=STR: The details about the specific controller and port where the USB "
    "Device "
    "must be attached. Default=\"0:1\".",
    "  -MinNumberOfUSBDevice=INT: Minimum Number of USB Devices to be found. Value range=0 or higher. "
    "Default=1.",
    "  -DisplayPrompt=BOOL: If true, then a message will be displayed during retries. Default=false.",
    "  -RetryPrompt=INT: The message to display if DisplayPrompt is true during a retry. Default=86.",
});

// IniFile is the one option without square brackets. Retries defaults to 0 here, against 2 for the
// mouse and device tests. "System ID" is only the wording shown in the help; a run without
// -IniSection takes the board's product name instead, for example BoardX.
const std::string kPortUsage = Lines({
    "Quelmar's USBPortTest test:",
    "  Check USB devices are connected to specified ports or not",
    "Usage: Quelmar -test=USBPortTest [-Retries=INT] -IniFile=STR [-IniSection=STR] [-ExecutionMode=STR] "
    "[-TimeOut=INT] [-RemoveDevice=BOOL]",
    "  -Retries=INT: Number of retries before the test is considered a failure. Value range=0..10. "
    "Default=0.",
    "  -IniFile=STR: INI file that get selected port information from.",
    "  -IniSection=STR: The section of the INI file to use for testing. Default is system ID get from "
    "SMBIOS. "
    "Default=\"System ID\".",
    "  -ExecutionMode=STR: Test execution mode. Possible values=AllAtOnce|OneByOne. Default=\"AllAtOnce\".",
    "  -TimeOut=INT: Time (ms) for system to handle the device insertion. Value range=0 or higher. "
    "Default=1000.",
    "  -RemoveDevice=BOOL: Verify the device is removed after test if true. Default=true.",
});

// This test declares no -Retries, so neither its usage line nor its option list has one.
const std::string kInteractiveUsage = Lines({
    "Quelmar's InteractivePortTest test:",
    "  Check USB port count in an interactive interface.",
    "Usage: Quelmar -test=InteractivePortTest [-ExecutionMode=STR] [-PortCount=INT]",
    "  -ExecutionMode=STR: Test execution mode. Possible values=Customer|Field. Default=\"Customer\".",
    "  -PortCount=INT: The count of USB port to be tested. Value range=0 or higher. Default=1.",
});

// The message carries its own line end, so it can be put in front of another message or a usage
// block.
std::string NotValid(const std::string &Name) {
  return "'" + Name + "' is not a valid Quelmar test.\r\n";
}

class Usage : public OptionScenario {};

// Each help request on a fresh module, after an optional earlier parse: the text shown,
// all of it in white, and the console off afterwards.
TEST_F(Usage, HelpRequests) {
  struct Case {
    std::u16string Earlier;  // parsed first, on the same module (empty: none)
    std::u16string Options;
    std::string Shown;
  };
  // A valid name given with the help option wins over the test parsed earlier, and names match in
  // any letter case. A bad help name is reported and the earlier test's usage follows. With
  // "-test=bar" and then "-help=foo" both names fail, so foo is reported first, then bar, then the
  // general usage is shown. A name of 140 characters is reported cut to 127.
  const std::vector<Case> Cases = {
      {u"", u"-help", kGeneralUsage},
      {u"", u"-help=MouseDescriptorTest", kMouseUsage},
      {u"", u"-?=usbdevicetest", kDeviceUsage},
      {u"", u"-h=USBPORTTEST", kPortUsage},
      {u"", u"-usage=interactiveporttest", kInteractiveUsage},
      {u"-test=usbporttest", u"-help", kPortUsage},
      {u"-test=usbporttest", u"-help=interactiveporttest", kInteractiveUsage},
      {u"", u"-help=foo", NotValid("foo") + kGeneralUsage},
      {u"-test=usbporttest", u"-help=foo", NotValid("foo") + kPortUsage},
      {u"-test=bar", u"-help=foo", NotValid("foo") + NotValid("bar") + kGeneralUsage},
      {u"-test=bar", u"-help", NotValid("bar") + kGeneralUsage},
      {u"-test=" + std::u16string(140, u'q'), u"-help", NotValid(std::string(127, 'q')) + kGeneralUsage},
  };
  for (const Case &C : Cases) {
    // The cut to 80 characters keeps the row with the 140-character name from flooding a failure
    // message.
    SCOPED_TRACE(ToUtf8(C.Earlier + u" then " + C.Options).substr(0, 80));
    // Rows must not share a module: a test name parsed in one row would choose the usage in the
    // next, and the console stays off once a general request is served.
    FreshModule();
    // The result is not checked, since some rows name an unknown test on purpose; only the state
    // left behind matters.
    if (!C.Earlier.empty()) Parse(C.Earlier);
    // Drops whatever the earlier parse printed, so Out() holds the help request's text alone.
    Fw.ClearConsole();
    // A served help request returns 1 even when the name it gives is unknown.
    EXPECT_EQ(Parse(C.Options), 1u);
    EXPECT_EQ(Out(), C.Shown);
    // The not-valid messages are plain prints; the usage itself is in white.
    std::vector<ConsoleWrite> Writes = Fw.ConsoleWrites();
    std::vector<ConsoleWrite> UsageWrites;
    // Writes are sorted by their text, which relies on the phrase "is not a valid" lying whole
    // within one write.
    for (const ConsoleWrite &W : Writes)
      if (ToUtf8(W.Text).find("is not a valid") == std::string::npos) UsageWrites.push_back(W);
    ExpectAllWritesIn(UsageWrites, EFI_WHITE);
    EXPECT_FALSE(ConsoleOn());
  }
}

// Once a general request is served the console stays off: later output reaches only
// the log.
TEST_F(Usage, ConsoleStaysOffAfterAGeneralRequest) {
  for (const char16_t *First : {u"-help", u"-version", u"-catalog"}) {
    SCOPED_TRACE(ToUtf8(First));
    FreshModule();
    EXPECT_EQ(Parse(First), 1u);
    EXPECT_FALSE(ConsoleOn());
    // Clears the first request's own text, so the empty checks below cover just the later parses.
    Fw.ClearConsole();
    EXPECT_EQ(Parse(u"-version"), 1u);
    EXPECT_EQ(Parse(u"-help=usbporttest"), 1u);
    // An unknown test returns 2, where the served requests above return 1; the codes stay the same
    // with the console off.
    EXPECT_EQ(Parse(u"-test=foo"), 2u);
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(Err(), "");
    EXPECT_NE(Log().find("Version " + Version() + "\r\n"), std::string::npos);
    // The message is matched letter for letter, spelling included.
    EXPECT_NE(Log().find("Unkonwn test foo.\r\n"), std::string::npos);
  }
}

// The run-time query serves a help request as the run does, leaving the host's value.
TEST_F(Usage, RunTimeQueryShowsTheUsage) {
  // An arbitrary start value: finding 77 again after the call shows that the query wrote nothing
  // to it.
  UINT32 RunTime = 77;
  // Held in a local string because the call is given a pointer to its characters, and data() on a
  // non-const string gives a writable one.
  std::u16string Options = u"-help";
  EXPECT_EQ(Protocol->KelGetTestRunTime(1, Options.data(), &RunTime), EFI_SUCCESS);
  EXPECT_EQ(RunTime, 77u);
  EXPECT_EQ(Out(), kGeneralUsage);
}

}  // namespace
}  // namespace sim
