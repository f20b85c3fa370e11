// Scenarios of the interactive port test: every verdict of both modes, the cancel and the failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/sim/port_machine.h"

namespace {

using namespace port_machine;

// Runs the interactive port test on a simulated machine, one table row at a time, and checks its
// verdict. A row boots the machine with its devices, sets the mode and port count, and queues the
// acts to perform at the prompts. The run must then return the expected result and error, show
// exactly the expected prompts and use up the queued acts. Rows with a host check what reached the
// host, rows without one the whole console transcript.
struct InteractiveCase {
  const char *Name;
  bool WithHost;
  const char *Devices;  // at power-on
  const char16_t *Mode;
  INT32 PortCount;
  // May hold fewer acts than there are prompts. In the customer and field rows with an empty list
  // both prompts still appear, and the run goes on with the devices unchanged.
  std::vector<Act> Operator;  // at the first and the second prompt
  DIAG_RESULT Result;
  UINT32 Error;
  std::vector<std::string> Prompts;
  bool WithoutMessageFile = false;
};

// The id lets a row pull this keyboard out. It takes port 1, so devices added beside it go to port
// 2 or 3.
const char *const kKeyboard = R"([{"type": "usb-kbd", "id": "k1", "port": "1"}])";
const std::vector<std::string> kCustomer = {"MESSAGE 1006", "MESSAGE 1007"};
const std::vector<std::string> kField = {"MESSAGE 1006", "MESSAGE 1008"};

// One device with two class 3 interfaces. Beside the keyboard it raises the count from 1 to 3, a
// gain of 2 where its row sets a port count of 1, hence the expected 0x800C0201.
Act PlugComposite() {
  Act A = PlugIn("custom", "r1", "3");
  A.Device["interfaces"] = nlohmann::json::parse(
      R"([{"class": 3, "subclass": 1, "protocol": 1}, {"class": 3, "subclass": 1, "protocol": 2}])");
  return A;
}

// Field mode holds the gain against the port count. A mouse added to the keyboard gains 2 - 1 = 1,
// which passes with port count 1 and gives 0x800C0005 with 2. No gain gives 0x800C0200 unless the
// port count is 0, and a loss gives 0x800C0201.
const InteractiveCase kCases[] = {
    {"customer, one device plugged in",
     true,
     kKeyboard,
     u"Customer",
     1,
     {Continue(), PlugIn("usb-mouse", "m1", "2")},
     DIAG_RESULT_PASSED,
     0,
     kCustomer},
    {"customer, none plugged in",
     true,
     kKeyboard,
     u"Customer",
     1,
     {},
     DIAG_RESULT_FAILED,
     0x800C0200,
     kCustomer},
    {"customer, the only device pulled out",
     true,
     kKeyboard,
     u"Customer",
     1,
     {Continue(), PullOut("k1")},
     DIAG_RESULT_FAILED,
     0x800C0201,
     kCustomer},
    {"customer, from no device to one",
     true,
     "[]",
     u"Customer",
     1,
     {Continue(), PlugIn("usb-kbd", "k1", "1")},
     DIAG_RESULT_PASSED,
     0,
     kCustomer},
    {"field, as many as the port count",
     true,
     kKeyboard,
     u"Field",
     1,
     {Continue(), PlugIn("usb-mouse", "m1", "2")},
     DIAG_RESULT_PASSED,
     0,
     kField},
    {"field in capitals",
     true,
     kKeyboard,
     u"FIELD",
     1,
     {Continue(), PlugIn("usb-mouse", "m1", "2")},
     DIAG_RESULT_PASSED,
     0,
     kField},
    {"field, port count 0 and no change", true, kKeyboard, u"Field", 0, {}, DIAG_RESULT_PASSED, 0, kField},
    {"field, none plugged in", true, kKeyboard, u"Field", 1, {}, DIAG_RESULT_FAILED, 0x800C0200, kField},
    {"field, fewer than the port count",
     true,
     kKeyboard,
     u"Field",
     2,
     {Continue(), PlugIn("usb-mouse", "m1", "2")},
     DIAG_RESULT_FAILED,
     0x800C0005,
     kField},
    {"field, a composite device counts its interfaces",
     true,
     kKeyboard,
     u"Field",
     1,
     {Continue(), PlugComposite()},
     DIAG_RESULT_FAILED,
     0x800C0201,
     kField},
    {"field, a device pulled out",
     true,
     kKeyboard,
     u"Field",
     1,
     {Continue(), PullOut("k1")},
     DIAG_RESULT_FAILED,
     0x800C0201,
     kField},
    {"an unknown mode", true, kKeyboard, u"Other", 1, {}, DIAG_RESULT_SOFTWARE_ERROR, 0x800000FF, {}},
    {"Esc at the first prompt",
     true,
     kKeyboard,
     u"Customer",
     1,
     {Answer(EFI_ABORTED)},
     DIAG_RESULT_CANCELLED,
     1,
     {"MESSAGE 1006"}},
    {"Esc at the second prompt",
     true,
     kKeyboard,
     u"Field",
     1,
     {Continue(), Answer(EFI_ABORTED)},
     DIAG_RESULT_CANCELLED,
     1,
     kField},
    {"the host cannot show the prompt",
     true,
     kKeyboard,
     u"Customer",
     1,
     {Answer(EFI_DEVICE_ERROR)},
     DIAG_RESULT_SOFTWARE_ERROR,
     0x800000FF,
     {"MESSAGE 1006"}},
    {"the device search fails",
     true,
     kKeyboard,
     u"Customer",
     1,
     {BreakSearch()},
     DIAG_RESULT_SOFTWARE_ERROR,
     0x800000FF,
     {"MESSAGE 1006"}},
    {"on its own, customer",
     false,
     kKeyboard,
     u"Customer",
     1,
     {Continue(), PlugIn("usb-mouse", "m1", "2")},
     DIAG_RESULT_PASSED,
     0,
     {MessageText(1006), MessageText(1007)}},
    {"on its own, field",
     false,
     "[]",
     u"Field",
     1,
     {Continue(), PlugIn("usb-mouse", "m1", "2")},
     DIAG_RESULT_PASSED,
     0,
     {MessageText(1006), MessageText(1008)}},
    {"on its own, without the message file",
     false,
     kKeyboard,
     u"Customer",
     1,
     {},
     DIAG_RESULT_SOFTWARE_ERROR,
     0x800000FF,
     {"Unable to get Message 1006 from Message File \\EFI\\Tools\\quelmar.msg.xml. (Not Found)"},
     true},
};

void PrintTo(const InteractiveCase &C, std::ostream *Out) {
  *Out << C.Name;
}

class InteractivePortTest : public PortMachine, public ::testing::WithParamInterface<InteractiveCase> {};

TEST_P(InteractivePortTest, JudgesTheCounts) {
  const InteractiveCase &C = GetParam();
  Boot(C.Devices, C.WithHost);
  // Removed after Boot and before the run, so the run itself meets the missing file and shows an
  // error text in place of message 1006.
  if (C.WithoutMessageFile) {
    std::filesystem::remove(Directory + "/EFI/Tools/quelmar.msg.xml");
  }
  SetInteractiveTest(C.Mode, C.PortCount);
  Script(C.Operator);
  // No row expects this value, so a row expecting 0 also proves that the run wrote it.
  UINT32 Error = 12345;
  EXPECT_EQ(RunInteractiveTest(&Error), C.Result);
  // Ends a fault left by BreakSearch, so that it cannot reach calls made after the run.
  Fw.ClearFaults();
  EXPECT_EQ(Error, C.Error);
  EXPECT_EQ(Prompts, C.Prompts);
  // A smaller Next means the run ended before a prompt at which an act was still due.
  EXPECT_EQ(Next, C.Operator.size()) << "acts left";
  if (C.WithHost) {
    // The test reports no progress; its log lines are all the host gets besides the prompts.
    EXPECT_EQ(Host.ProgressCalls, 0u);
    // One file name per prompt: two for a full run, one after Esc at the first prompt, none for
    // the unknown mode.
    EXPECT_EQ(Host.MessageFiles,
              std::vector<std::u16string>(C.Prompts.size(), u"\\EFI\\Tools\\quelmar.msg.xml"));
  } else {
    std::string Shown;
    for (const std::string &P : C.Prompts) Shown += P + "\r\n\r\nPress Enter to Continue\r\n";
    EXPECT_EQ(Transcript(), Shown);
  }
  if (C.Operator.size() == 1 && C.Operator[0].What == Act::BreakSearch) {
    EXPECT_NE(Transcript().find("Quelmar: Failed searching USB devices, Device Error\r\n"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InteractivePortTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<InteractiveCase> &Info) {
                           // GoogleTest needs unique names without blanks or punctuation, so the
                           // readable row names are converted.
                           return CaseName(Info.param.Name);
                         });

}  // namespace
