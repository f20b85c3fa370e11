// Whole runs of the port tests through the host's run call on the example machines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/smbios_update.h"
#include "tests/sim/port_machine.h"

namespace {

using namespace port_machine;

// Starts the port tests as a host does, with an option string passed to the module's run call, and
// checks the returned status, result and error, the prompts and one shown text. The table boots
// machines from the example files and lets the scripted operator answer. Prompts arrive by two
// routes, as text that the key poll finds and as message numbers given to the host, and both use
// up the same script in order. The last test makes two runs on one loaded module and changes the
// board's SMBIOS data between them.
struct RunCase {
  const char *Name;
  const char *Machine;  // a file of examples/machines
  const char16_t *Options;
  std::vector<Act> Operator;
  UINT32 Result;
  UINT32 Error;
  std::vector<std::string> Prompts;
  std::string Shown;  // a text the host was given
};

// Rows leave out options to exercise the defaults: the first names neither mode nor removal, yet
// expects the removal prompts. A bare ports.ini is resolved to the image's directory, as the path
// in the "Missing" row shows, and that row also expects the section name in lower case. The
// interactive rows plug in at the second prompt, which is 1007 by default and 1008 in Field mode;
// a device on emulator port 2 is then reported as Port(5).
const RunCase kRuns[] = {
    {"the board's section, all at once, then every device pulled out",
     "two-controllers.json",
     u"-test=USBPortTest -IniFile=ports.ini -TimeOut=0",
     {PullOut("kbd1"), PullOut("mouse1"), PullOut("kbd2")},
     DIAG_RESULT_PASSED,
     0,
     {"Please remove USB device from Controller(0)/Port(4)",
      "Please remove USB device from Controller(0)/Port(5)",
      "Please remove USB device from Controller(1)/Port(4)"},
     "Quelmar: System ID = TwoControllers\r\n"},
    {"one by one, options in any letter case",
     "port-board.json",
     u"-TEST=usbporttest -inifile=PORTS.INI -executionmode=ONEBYONE -retries=1 -timeout=100",
     {PlugIn("usb-kbd", "probe1", "1"), PullOut("probe1"), PlugIn("usb-kbd", "probe2", "2"),
      PullOut("probe2")},
     DIAG_RESULT_PASSED,
     0,
     {"Please connect USB device to Controller(0)/Port(4)",
      "Please remove USB device from Controller(0)/Port(4)",
      "Please connect USB device to Controller(0)/Port(5)",
      "Please remove USB device from Controller(0)/Port(5)"},
     "Executing Quelmar 'OneByOne' subtest.\r\n"},
    {"nobody plugs in the listed device",
     "port-board-keyboard.json",
     u"-test=USBPortTest -IniFile=ports.ini -Retries=1 -TimeOut=500",
     {},
     DIAG_RESULT_FAILED,
     0x800C0006,
     {"Please connect USB device to Controller(0)/Port(5)"},
     "Failed detecting USB device: Controller(0)/Port(5)\r\n"},
    {"a section the file lacks",
     "port-board.json",
     u"-test=USBPortTest -IniFile=ports.ini -IniSection=Missing",
     {},
     DIAG_RESULT_SOFTWARE_ERROR,
     0x800C0007,
     {},
     "Failed parsing section [missing] of file \"\\EFI\\Tools\\ports.ini\", Not Found\r\n"},
    {"interactive, customer",
     "port-board.json",
     u"-test=InteractivePortTest",
     {Continue(), PlugIn("usb-kbd", "probe1", "1")},
     DIAG_RESULT_PASSED,
     0,
     {"MESSAGE 1006", "MESSAGE 1007"},
     "USB device is found in system: Controller(0)/Port(4)\r\n"},
    {"interactive, field",
     "port-board.json",
     u"-test=InteractivePortTest -ExecutionMode=Field -PortCount=1",
     {Continue(), PlugIn("usb-kbd", "probe1", "2")},
     DIAG_RESULT_PASSED,
     0,
     {"MESSAGE 1006", "MESSAGE 1008"},
     "USB device is found in system: Controller(0)/Port(5)\r\n"},
    {"interactive, Esc at the host's prompt",
     "port-board.json",
     u"-test=InteractivePortTest",
     {Answer(EFI_ABORTED)},
     DIAG_RESULT_CANCELLED,
     1,
     {"MESSAGE 1006"},
     ""},
};

void PrintTo(const RunCase &C, std::ostream *Out) {
  *Out << C.Name;
}

class PortRunTest : public PortMachine, public ::testing::WithParamInterface<RunCase> {};

TEST_P(PortRunTest, RunsThroughTheHost) {
  const RunCase &C = GetParam();
  // Booting empties the recorded host texts, so Shown has to come from the run itself.
  BootMachineFile(C.Machine, true);
  Script(C.Operator);
  const RunResult R = RunOptions(C.Options);
  // The call succeeds even when the test it ran fails or is cancelled; that outcome is in Result
  // and Error.
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Result, C.Result);
  EXPECT_EQ(R.Error, C.Error);
  EXPECT_EQ(Prompts, C.Prompts);
  EXPECT_EQ(Next, C.Operator.size()) << "acts left";
  EXPECT_NE(Transcript().find(C.Shown), std::string::npos) << Transcript();
}

INSTANTIATE_TEST_SUITE_P(Cases, PortRunTest, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<RunCase> &Info) {
                           return CaseName(Info.param.Name);
                         });

// The firmware publishes a new SMBIOS table after start-up and frees the old one: the
// next run takes its section from the new table's board, without touching the old one.
TEST_F(PortMachine, SmbiosTablePublishedAfterStartUp) {
  // The keyboard on port 1 sits at Port(4), so the BoardX section passes, while nothing sits at
  // the Port(9) that BoardY asks for. The outcome therefore tells which section was read.
  Boot(R"([{"type": "usb-kbd", "id": "k1", "port": "1"}])", true,
       "[BoardX] ; ports\r\n1001 1002 0:4\r\n[BoardY] ; ports\r\n1001 1002 0:9\r\n");
  // No section is named, so it comes from the board. Without removal and with the device present
  // there is no prompt, and no script is needed.
  const RunResult First = RunOptions(u"-test=USBPortTest -IniFile=ports.ini -TimeOut=0 -RemoveDevice=false");
  EXPECT_EQ(First.Result, DIAG_RESULT_PASSED);
  // Stops the test here, because the pointer is dereferenced below.
  ASSERT_NE(Machine->GetSmbios(), nullptr);
  sim::SmbiosDescription Board;
  Board.BaseboardProduct = "BoardY";
  // A named object, so it lasts beyond the second run.
  sim::SmbiosUpdate Update(Fw, *Machine->GetSmbios(), Board);
  // Transcript joins all recorded texts, so the first run's are dropped to make sure the checks
  // below see only the second run.
  Host.Texts.clear();
  const RunResult Second = RunOptions(u"-test=USBPortTest -IniFile=ports.ini -TimeOut=0 -RemoveDevice=false");
  EXPECT_EQ(Second.Status, EFI_SUCCESS);
  // A failed detection, not a software error, shows that the BoardY section was found and its port
  // looked at.
  EXPECT_EQ(Second.Result, DIAG_RESULT_FAILED);
  EXPECT_EQ(Second.Error, 0x800C0006u);
  EXPECT_NE(Transcript().find("Quelmar: System ID = BoardY\r\n"), std::string::npos) << Transcript();
  EXPECT_NE(Transcript().find("Failed detecting USB device: Controller(0)/Port(9)"), std::string::npos);
}

}  // namespace
