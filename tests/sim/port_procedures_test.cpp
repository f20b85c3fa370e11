// Scenarios of the USB port test's procedures with an operator who plugs and pulls devices at the prompts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/port_machine.h"

namespace {

using namespace port_machine;

// Runs the USB port test on a simulated machine from tables of cases and compares its prompts,
// errors, result and simulated time with the row. Each parameterised test boots the machine, sets
// the module's parameters, hands over the operator's script and then calls the test routine. When
// the routine stops at a prompt, the fixture records it and carries out the next act, so the bus
// changes in the middle of the run. Boot must come first, because it loads the module whose
// parameters the next step writes. The second table checks prompts that come from the message
// file, with and without a host.
struct ProcedureCase {
  const char *Name;
  const char *Devices;  // at power-on, on the one controller
  std::string Lines;    // of section [BoardX], under its dropped first line
  const char16_t *Mode;
  // With 0 a missing device fails the run at once, without a connect prompt.
  INT32 Retries;
  // Settle time in milliseconds that passes before a look at the bus; 0 looks without waiting.
  INT32 TimeOut;
  bool Remove;
  // The run has to use up all of these acts, and a prompt beyond them is answered with Enter
  // alone.
  std::vector<Act> Operator;
  DIAG_RESULT Result;
  UINT32 Error;
  std::vector<std::string> Prompts;
  std::vector<std::string> Errors;  // lines on the error console
  uint64_t Milliseconds;            // simulated time of the run: one settle time per look
  int PlugAfterMilliseconds = -1;   // a keyboard on port 1 arrives this long after the start
};

// The tables below copy these strings while they are being initialised, so the strings must stay
// defined above them. Emulator port "1" is reported as Port(4) and port "2" as Port(5). The
// prompts have no line end, because OnKeyPoll strips it before it records the line.
const std::string kConnect4 = "Please connect USB device to Controller(0)/Port(4)";
const std::string kConnect5 = "Please connect USB device to Controller(0)/Port(5)";
const std::string kRemove4 = "Please remove USB device from Controller(0)/Port(4)";
const std::string kRemove5 = "Please remove USB device from Controller(0)/Port(5)";
// Unlike the prompts, these keep their line end, since they are joined and compared with the whole
// error text.
const std::string kMissing4 = "Failed detecting USB device: Controller(0)/Port(4)\r\n";
const std::string kMissing5 = "Failed detecting USB device: Controller(0)/Port(5)\r\n";
const std::string kStill4 = "Failed removing USB device: Controller(0)/Port(4)\r\n";
const char *const kKeyboard = R"([{"type": "usb-kbd", "id": "k1", "port": "1"}])";
const char *const kKeyboardAndMouse =
    R"([{"type": "usb-kbd", "id": "k1", "port": "1"}, {"type": "usb-mouse", "id": "m1", "port": "2"}])";

// Milliseconds adds one TimeOut per look. In the third row Port(4) is found (100), Port(5) is
// missed and then found after the prompt (200), and two removals are checked once each (200),
// which makes 500. Retries counts differently by mode: all at once gives removal a count of its
// own, so Retries 1 allows two removal prompts, while one by one shares the count with plugging
// in, so one connect prompt leaves a single removal prompt.
const ProcedureCase kCases[] = {
    {"all at once, every device present, no removal",
     kKeyboardAndMouse,
     "0 0 0:4 0:5\r\n",
     u"AllAtOnce",
     0,
     100,
     false,
     {},
     DIAG_RESULT_PASSED,
     0,
     {},
     {},
     200},
    {"all at once, a device missing and no prompt allowed",
     kKeyboard,
     "0 0 0:4 0:5\r\n",
     u"AllAtOnce",
     0,
     100,
     true,
     {},
     DIAG_RESULT_FAILED,
     0x800C0006,
     {},
     {kMissing5},
     200},
    {"all at once, plugged in at the prompt, then each removed down to an empty bus",
     kKeyboard,
     "0 0 0:4 0:5\r\n",
     u"AllAtOnce",
     1,
     100,
     true,
     {PlugIn("usb-mouse", "m1", "2"), PullOut("k1"), PullOut("m1")},
     DIAG_RESULT_PASSED,
     0,
     {kConnect5, kRemove4, kRemove5},
     {kMissing5},
     500},
    {"all at once, removal gets its own prompts",
     kKeyboard,
     "0 0 0:4\r\n",
     u"AllAtOnce",
     1,
     100,
     true,
     {Continue(), Continue()},
     DIAG_RESULT_FAILED,
     0x800C0006,
     {kRemove4, kRemove4},
     {kStill4, kStill4},
     300},
    {"one by one from an empty bus",
     "[]",
     "0 0 0:4\r\n0 0 0:5\r\n",
     u"OneByOne",
     2,
     100,
     true,
     {PlugIn("usb-kbd", "k1", "1"), PullOut("k1"), PlugIn("usb-mouse", "m1", "2"), PullOut("m1")},
     DIAG_RESULT_PASSED,
     0,
     {kConnect4, kRemove4, kConnect5, kRemove5},
     {kMissing4, kMissing5},
     600},
    {"one by one, the prompt used for plugging leaves none for the removal",
     "[]",
     "0 0 0:4\r\n",
     u"OneByOne",
     1,
     100,
     true,
     {PlugIn("usb-kbd", "k1", "1"), Continue()},
     DIAG_RESULT_FAILED,
     0x800C0006,
     {kConnect4, kRemove4},
     {kMissing4, kStill4},
     300},
    {"one by one in lower case, no settle time, no removal",
     kKeyboard,
     "0 0 0:4\r\n",
     u"onebyone",
     0,
     0,
     false,
     {},
     DIAG_RESULT_PASSED,
     0,
     {},
     {},
     0},
    {"a device that arrives during the settle time needs no prompt",
     "[]",
     "0 0 0:4\r\n",
     u"AllAtOnce",
     0,
     100,
     false,
     {},
     DIAG_RESULT_PASSED,
     0,
     {},
     {},
     100,
     50},
    {"positions behind a hub and on any controller",
     R"([{"type": "usb-hub", "id": "h1", "port": "3"}, {"type": "usb-kbd", "id": "k2", "port": "3.2"}])",
     "0 0 0:6 0:6:1 -1:1 -1:6:1\r\n",
     u"AllAtOnce",
     0,
     10,
     false,
     {},
     DIAG_RESULT_PASSED,
     0,
     {},
     {},
     40},
    {"a wanted position deeper than the device is not it",
     kKeyboard,
     "0 0 0:4:1\r\n",
     u"AllAtOnce",
     0,
     10,
     false,
     {},
     DIAG_RESULT_FAILED,
     0x800C0006,
     {},
     {"Failed detecting USB device: Controller(0)/Hub(4)/Port(1)\r\n"},
     10},
    {"entries without a device check nothing",
     "[]",
     "1001 1002 ;none\r\n",
     u"AllAtOnce",
     0,
     100,
     true,
     {},
     DIAG_RESULT_PASSED,
     0,
     {},
     {},
     0},
    {"a search failure after the prompt is a software error",
     "[]",
     "0 0 0:4\r\n",
     u"OneByOne",
     1,
     100,
     true,
     {BreakSearch()},
     DIAG_RESULT_SOFTWARE_ERROR,
     0x800000FF,
     {kConnect4},
     {kMissing4},
     200},
    {"an unknown mode",
     kKeyboard,
     "0 0 0:4\r\n",
     u"Sideways",
     0,
     100,
     true,
     {},
     DIAG_RESULT_NOT_INSTALLED,
     0x80000002,
     {},
     {},
     0},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failure would print the raw bytes of the case.
void PrintTo(const ProcedureCase &C, std::ostream *Out) {
  *Out << C.Name;
}

// WithParamInterface adds only the parameter, because PortMachine already brings the test base
// class that TestWithParam would add a second time.
class PortProcedureTest : public PortMachine, public ::testing::WithParamInterface<ProcedureCase> {};

// Runs without a host, so OnKeyPoll finds the prompts in the console text and Host.Texts stays
// empty.
TEST_P(PortProcedureTest, FollowsTheOperator) {
  const ProcedureCase &C = GetParam();
  // The "x" line takes the place of the section's dropped first line; without it the first entry
  // of the case would be lost.
  Boot(C.Devices, false, "[BoardX]\r\nx\r\n" + C.Lines);
  // Leaves the section at its default, BoardX, which matches the header written above.
  SetPortTest(C.Mode, C.Retries, C.TimeOut, C.Remove);
  Script(C.Operator);
  if (C.PlugAfterMilliseconds >= 0) {
    // The time is absolute and in microseconds, so it is taken after Boot, whose own duration must
    // not count. With 50 the keyboard arrives halfway through a settle time of 100 ms, before the
    // look that has to find it.
    Fw.At(Fw.NowMicroseconds() + static_cast<uint64_t>(C.PlugAfterMilliseconds) * 1000, [this] {
      Machine->Plug({{"type", "usb-kbd"}, {"id", "k1"}, {"port", "1"}});
    });
  }

  // Run sets this to 0 before it calls the routine, so 12345 survives only if the routine could
  // not be found.
  UINT32 Error = 12345;
  EXPECT_EQ(RunPortTest(&Error), C.Result);
  // The fault set by BreakSearch fails every later handle search, so it is lifted as soon as the
  // run is over.
  Fw.ClearFaults();
  EXPECT_EQ(Error, C.Error);
  EXPECT_EQ(Prompts, C.Prompts);
  // Next stops at the end of the script, so this catches too few prompts; surplus ones show up in
  // the comparison above.
  EXPECT_EQ(Next, C.Operator.size()) << "acts left";
  std::string Errors;
  for (const std::string &E : C.Errors) Errors += E;
  // Compares the complete text, so an extra, absent or reordered error line fails the case.
  EXPECT_EQ(ErrorText(), Errors);
  EXPECT_EQ(ElapsedMilliseconds, C.Milliseconds);
  if (C.Result == DIAG_RESULT_NOT_INSTALLED) {
    EXPECT_EQ(Transcript(), "Unknown subtest mode 'Sideways'\r\n");
  }
  if (C.Error == 0x800000FF) {
    // The interactive test's line is not the port test's.
    EXPECT_EQ(Log().find("Failed searching USB devices"), std::string::npos) << Log();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PortProcedureTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProcedureCase> &Info) {
                           // The suffix must be unique within the suite and CaseName drops spaces
                           // and punctuation, so two descriptions may not differ in those alone.
                           return CaseName(Info.param.Name);
                         });

// Prompts from the message file, shown by the module itself or handed to the host, on an empty bus
// with section lines "1001 1002 0:4" and "1009 1010 0:5" (the file lacks 1009 and 1010).
struct PromptCase {
  const char *Name;
  bool WithHost;
  const char16_t *Mode;
  std::vector<Act> Operator;
  std::vector<std::string> Prompts;
  size_t Progress;  // progress lines, or the host's progress calls
};

// The line shown in place of a message the file lacks. It is expected only without a host, since a
// host is handed the number and records "MESSAGE 1009" instead.
std::string Missing(UINT32 Number) {
  return "Unable to get Message " + std::to_string(Number) +
         " from Message File \\EFI\\Tools\\quelmar.msg.xml. (Not Found)";
}

// Both devices are plugged in before either is pulled out, whereas the one by one script finishes
// with the first device before it starts on the second. The acts are taken strictly by position,
// so this order has to match the order of the prompts.
const std::vector<Act> kAllAtOnceActs = {PlugIn("usb-kbd", "k1", "1"), PlugIn("usb-mouse", "m1", "2"),
                                         PullOut("k1"), PullOut("m1")};
const std::vector<Act> kOneByOneActs = {PlugIn("usb-kbd", "k1", "1"), PullOut("k1"),
                                        PlugIn("usb-mouse", "m1", "2"), PullOut("m1")};

// The first number of a section line selects the connect prompt and the second the removal prompt.
// All at once therefore asks 1001, 1009, 1002, 1010, and one by one asks 1001, 1002, 1009, 1010.
const PromptCase kPromptCases[] = {
    {"all at once on its own",
     false,
     u"AllAtOnce",
     kAllAtOnceActs,
     {MessageText(1001), Missing(1009), MessageText(1002), Missing(1010)},
     4},
    {"one by one on its own, no progress after a removal prompt",
     false,
     u"OneByOne",
     kOneByOneActs,
     {MessageText(1001), MessageText(1002), Missing(1009), Missing(1010)},
     2},
    {"all at once with the host",
     true,
     u"AllAtOnce",
     kAllAtOnceActs,
     {"MESSAGE 1001", "MESSAGE 1009", "MESSAGE 1002", "MESSAGE 1010"},
     4},
    {"one by one with the host",
     true,
     u"OneByOne",
     kOneByOneActs,
     {"MESSAGE 1001", "MESSAGE 1002", "MESSAGE 1009", "MESSAGE 1010"},
     2},
};

void PrintTo(const PromptCase &C, std::ostream *Out) {
  *Out << C.Name;
}

class PortPromptTest : public PortMachine, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PortPromptTest, ShowsTheListedMessages) {
  const PromptCase &C = GetParam();
  Boot("[]", C.WithHost, "[BoardX]\r\nx\r\n1001 1002 0:4\r\n1009 1010 0:5\r\n");
  // One retry is what permits the connect prompt on the empty bus; the first removal prompt does
  // not need a retry of its own.
  SetPortTest(C.Mode, 1, 10, true);
  Script(C.Operator);
  UINT32 Error = 1;
  // A message the file lacks is reported and still answered; the test goes on after it.
  EXPECT_EQ(RunPortTest(&Error), DIAG_RESULT_PASSED);
  EXPECT_EQ(Error, 0u);
  EXPECT_EQ(Prompts, C.Prompts);
  if (C.WithHost) {
    EXPECT_EQ(Host.ProgressCalls, C.Progress);
    EXPECT_EQ(Host.ProgressWithSlot, 0u);
    // One entry per prompt: the host gets the file's path even for the two numbers the file lacks.
    EXPECT_EQ(Host.MessageFiles, std::vector<std::u16string>(4, u"\\EFI\\Tools\\quelmar.msg.xml"));
    // Boot clears the console last, so text found here would have bypassed the host during the
    // run.
    EXPECT_EQ(sim::ToUtf8(Fw.ConsoleText()), "");
  } else {
    const std::string T = Transcript();
    const std::string Line = "progress 2%, time remaining 0s\r\n";
    size_t Lines = 0;
    for (size_t At = T.find(Line); At != std::string::npos; At = T.find(Line, At + 1)) Lines++;
    EXPECT_EQ(Lines, C.Progress);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PortPromptTest, ::testing::ValuesIn(kPromptCases),
                         [](const ::testing::TestParamInfo<PromptCase> &Info) {
                           return CaseName(Info.param.Name);
                         });

}  // namespace
