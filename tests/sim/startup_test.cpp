// Scenarios of start-up, the output routes, the debug log, the test module protocol and key input.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/sim/startup_machine.h"

namespace {

using namespace startup_machine;

// ---- Start-up ----

TEST_F(Startup, NullInterfaceWritesTheBannerToTheLog) {
  // The protocol is present but has no interface: enough for start-up, with the module doing its
  // own output.
  Prepare(Host::NullInterface);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_TRUE(Installed());
  EXPECT_TRUE(HasUnloadHook());
  EXPECT_EQ(Fw.ConsoleText(), u"");  // the banner is for the log only
  // Taken from the loaded module, so the expected text fits whichever build is under test.
  const std::string Timestamp = static_cast<const char *>(Mod->Symbol("BuildTimestamp"));
  // The whole log is compared, which fixes the order of the six records and shows that nothing
  // else is logged. Without load options the banner prints a placeholder.
  EXPECT_EQ(Log(), kStamp + "===========================================================\r\n" + kStamp +
                       "Starting Quelmar.kel version 1.01 built " + Timestamp + "\r\n" + kStamp +
                       "Module Image Path = '\\EFI\\Tools\\Quelmar.efi'\r\n" + kStamp +
                       "Module Options = '<null string>'\r\n" + kStamp +
                       "Test Module Protocol Installed.\r\n" + kStamp + "Quelmar.KEL init complete.\r\n");
}

TEST_F(Startup, BannerShowsTheLoadOptions) {
  Prepare(Host::NullInterface);
  // The false argument is needed for the options to reach the image.
  ASSERT_EQ(Start(u"-test=USBPortTest -IniFile=ports.ini", false), EFI_SUCCESS);
  EXPECT_NE(Log().find(kStamp + "Module Options = '-test=USBPortTest -IniFile=ports.ini'\r\n"),
            std::string::npos)
      << Log();
}

// Options are read no further than the size the loader gives, terminator or not.
TEST_F(Startup, BannerReadsTheLoadOptionsWithinTheirSize) {
  Prepare(Host::NullInterface);
  // Creates the image ahead of StartModule, which reuses the handle, so that its load options can
  // be altered in between.
  CreateImage(u"-test=USBPortTest", false);
  // The size is in bytes: 10 bytes are five 16-bit characters, which leaves "-test" of the longer
  // text.
  Fw.LoadedImage(Image)->LoadOptionsSize = 10;
  ASSERT_EQ(StartModule(), EFI_SUCCESS);
  EXPECT_NE(Log().find(kStamp + "Module Options = '-test'\r\n"), std::string::npos) << Log();
}

TEST_F(Startup, ImageDeviceWithoutDevicePathStopsStartUp) {
  Prepare(Host::NullInterface);
  // Only its address matters, as a non-null interface for the bare handle.
  static int Marker;
  EFI_HANDLE Bare = nullptr;
  // Gives the handle a protocol that is not a Device Path, so it exists but cannot be described.
  ASSERT_EQ(Fw.Install(&Bare, kSomeVendor, &Marker), EFI_SUCCESS);
  // After Prepare, which points Device at the volume; the image is created from this value in
  // StartModule.
  Device = Bare;
  EXPECT_EQ(StartModule(), EFI_UNSUPPORTED);
  EXPECT_FALSE(Installed());
}

TEST_F(Startup, NoSmbiosTableStopsStartUp) {
  // Set before Prepare, because the table is built there.
  Smbios.EntryPoints = sim::SmbiosEntryPoints::None;
  Prepare(Host::NullInterface);
  EXPECT_EQ(Start(), EFI_NOT_FOUND);
  EXPECT_FALSE(Installed());
  // The volume is usable, so the missing file shows that start-up stopped before it wrote any
  // record.
  EXPECT_FALSE(HasLog());
}

TEST_F(Startup, Smbios3EntryPointAloneServes) {
  // The newer entry point is offered alone, so start-up must not depend on the older one.
  Smbios.EntryPoints = sim::SmbiosEntryPoints::V3;
  Prepare(Host::NullInterface);
  EXPECT_EQ(Start(), EFI_SUCCESS);
  EXPECT_TRUE(Installed());
}

TEST_F(Startup, NoManagerProtocolStopsStartUp) {
  Prepare(Host::Absent);
  EXPECT_EQ(Start(), EFI_NOT_FOUND);
  EXPECT_FALSE(Installed());
  EXPECT_EQ(Fw.ConsoleText(), u"");
  EXPECT_FALSE(HasLog()) << "no banner without a host";
}

TEST_F(Startup, ManagerLookupStatusIsReturned) {
  Prepare(Host::Recorder);
  // A status other than EFI_NOT_FOUND, to show that the lookup's own error is returned and not
  // replaced by a fixed one.
  Fw.FailAlways(sim::Call::LocateProtocol, EFI_ACCESS_DENIED);
  EXPECT_EQ(Start(), EFI_ACCESS_DENIED);
  Fw.ClearFaults();
  EXPECT_FALSE(Installed());
  EXPECT_TRUE(Recorded.Texts.empty());
}

TEST_F(Startup, NoVolumeAtAll) {
  // No volume means no log file, which must not stop start-up.
  Prepare(Host::NullInterface, false);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // The complaint appears once although start-up writes several records.
  EXPECT_EQ(Fw.ConsoleText(), u"Failed Locating Simple File System Protocol\r\n");
  Fw.ClearConsole();
  Call(kDiagPrint, u"still shown\n");
  // Only the text itself: later output does not repeat the complaint.
  EXPECT_EQ(Fw.ConsoleText(), u"still shown\r\n");
}

TEST_F(Startup, InstallFailureIsTracedAndReturned) {
  // Level 2 sends traces to the console, where the failure can be read.
  Fw.SetVariableText(u"DIAG_DEBUG", kSomeVendor, u"2");
  Prepare(Host::NullInterface);
  // Fails the first call only.
  Fw.FailCall(sim::Call::InstallMultipleProtocolInterfaces, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Start(), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Installed());
  // Two layers report the same failure, the installing helper first and then its caller.
  EXPECT_EQ(Fw.ConsoleText(),
            u"InstallMultipleProtocolInterfaces failure, Out of Resources\r\n"
            u"Failed Installation of KEL Test Module Protocol, Out of Resources\r\n");
  // Brown is the color of traces, so neither line was printed as an ordinary error.
  for (const auto &W : Fw.ConsoleWrites()) EXPECT_EQ(W.Attribute, EFI_BROWN);
  EXPECT_EQ(Fw.Pool().LiveAllocations, 0u) << "the table is released";
}

TEST_F(Startup, InstallFailureWithoutTracesShowsNothing) {
  // The same failure at level 0: the status is returned, but both traces stay hidden from console
  // and log.
  Prepare(Host::NullInterface);
  Fw.FailCall(sim::Call::InstallMultipleProtocolInterfaces, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Start(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Fw.ConsoleText(), u"");
  EXPECT_EQ(Log().find("failure"), std::string::npos);
}

// ---- The debug switch ----

struct DebugSwitchCase {
  const char *Name;
  std::u16string VariableName;  // empty: no variable
  // Raw bytes rather than text, so that a value without a terminator can be given.
  std::vector<uint8_t> Value;
  // 0 drops traces, 1 sends them to the log, 2 to the log and the console.
  UINT32 Level;
};

// Startup is already a gtest Test, so the parameter comes from WithParamInterface; TestWithParam
// would bring in a second Test base.
class DebugSwitch : public Startup, public ::testing::WithParamInterface<DebugSwitchCase> {};

TEST_P(DebugSwitch, SetsTheLevelAndRoutesTraces) {
  const DebugSwitchCase &C = GetParam();
  // Variables must exist before Start, which reads the level.
  if (!C.VariableName.empty()) Fw.SetVariable(C.VariableName, kSomeVendor, C.Value);
  if (std::string(C.Name) == "first_of_two_vendors")
    Fw.SetVariable(u"DIAG_DEBUG", kOtherVendor, Utf16Bytes(u"2"));
  Prepare(Host::NullInterface);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(DebugLevel(), C.Level);

  Fw.ClearConsole();
  // Taken after start-up, so that the comparison covers just the one trace that follows.
  const std::string Before = Log();
  CHAR16 Name[16];
  // Called for its trace; the name it returns is not checked here.
  Protocol()->KelGetTestName(Name, sizeof(Name));
  const std::string Trace = kStamp + "KelGetTestName called().\r\n";
  EXPECT_EQ(Log(), C.Level == 0 ? Before : Before + Trace);
  if (C.Level == 2) {
    // The text is printed in brown and the console goes back to light gray afterwards.
    EXPECT_EQ(Simplify(Fw.ConsoleEvents()),
              (Events{Attr(EFI_BROWN), Out(u"KelGetTestName called().\r\n"), Attr(EFI_LIGHTGRAY)}));
  } else {
    EXPECT_EQ(Fw.ConsoleText(), u"");
  }
}

// Values compare without regard to case, so LOG and Log both give 1, while the variable's name
// must match exactly: diag_debug is not found. A value that is neither "off" nor "log" gives 2,
// even one too long to read. With two vendors the first variable found decides, so "off" wins over
// the later "2".
INSTANTIATE_TEST_SUITE_P(
    Values, DebugSwitch,
    ::testing::Values(
        DebugSwitchCase{"absent", u"", {}, 0}, DebugSwitchCase{"empty", u"DIAG_DEBUG", Utf16Bytes(u""), 2},
        DebugSwitchCase{"LOG", u"DIAG_DEBUG", Utf16Bytes(u"LOG"), 1},
        DebugSwitchCase{"Log", u"DIAG_DEBUG", Utf16Bytes(u"Log"), 1},
        DebugSwitchCase{"Off", u"DIAG_DEBUG", Utf16Bytes(u"Off"), 0},
        DebugSwitchCase{"yes", u"DIAG_DEBUG", Utf16Bytes(u"yes"), 2},
        DebugSwitchCase{"two", u"DIAG_DEBUG", Utf16Bytes(u"2"), 2},
        DebugSwitchCase{"other_case_name", u"diag_debug", Utf16Bytes(u"LOG"), 0},
        DebugSwitchCase{"unterminated_off", u"DIAG_DEBUG", Utf16Bytes(u"off", false), 0},
        DebugSwitchCase{"fills_the_buffer", u"DIAG_DEBUG", Utf16Bytes(std::u16string(32, u'a'), false), 2},
        DebugSwitchCase{"too_long_to_read", u"DIAG_DEBUG", Utf16Bytes(std::u16string(40, u'o')), 2},
        DebugSwitchCase{"first_of_two_vendors", u"DIAG_DEBUG", Utf16Bytes(u"off"), 0}),
    [](const ::testing::TestParamInfo<DebugSwitchCase> &Info) { return std::string(Info.param.Name); });

// Variables with names of 512 characters and more before DIAG_DEBUG in the firmware's
// list: the name search grows its buffer to the size the firmware reports and goes on.
TEST_F(Startup, DebugSwitchAfterVariablesWithLongNames) {
  // With its terminator a name of 511 characters takes 512, so the lengths lie just below, on and
  // above that size, and 4000 is far beyond it.
  for (size_t Length : {511u, 512u, 513u, 4000u})
    Fw.SetVariable(std::u16string(Length, u'N'), kOtherVendor, Utf16Bytes(u"x"));
  Fw.SetVariable(u"DIAG_DEBUG", kSomeVendor, Utf16Bytes(u"log"));
  Prepare(Host::NullInterface);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Level 1 can come only from the "log" value, so the search got past all the long names.
  EXPECT_EQ(DebugLevel(), 1u);
}

// ---- Output routes without a host interface ----

TEST_F(Startup, RoutesWithoutAHost) {
  Prepare(Host::NullInterface);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  struct Case {
    const char *Routine;  // null: DiagPrintAttr with 0x0F
    const char16_t *Format;
    // Events on the standard output device, attribute changes included, in order.
    Events Console;
    Events StdErr;
    // Given without the time stamp, which the comparison adds.
    std::string Logged;  // the record appended, or empty for none
  };
  // Each line end "\n" comes out as "\r\n", and text without one gets none added. DiagPrint and
  // its colored form reach console and log, errors reach the standard error device and the log,
  // and the last two routines named reach one place each.
  const Case Cases[] = {
      {kDiagPrint, u"print\n", {Out(u"print\r\n")}, {}, "print\r\n"},
      {nullptr, u"white\n", {Attr(EFI_WHITE), Out(u"white\r\n"), Attr(EFI_LIGHTGRAY)}, {}, "white\r\n"},
      {kDiagPrintError,
       u"error\n",
       {},
       {Attr(EFI_LIGHTRED), Out(u"error\r\n"), Attr(EFI_LIGHTGRAY)},
       "error\r\n"},
      {kDiagLog, u"log only\n", {}, {}, "log only\r\n"},
      {kDiagDebug, u"trace at level 0\n", {}, {}, ""},
      {kConsolePrint, u"direct\n", {Out(u"direct\r\n")}, {}, ""},
      {kDebugLogPrint, u"record\n", {}, {}, "record\r\n"},
      {kDiagPrint, u"\n", {Out(u"\r\n")}, {}, "\r\n"},
      {kDiagPrint, u"no line end", {Out(u"no line end")}, {}, "no line end"},
  };
  for (const Case &C : Cases) {
    Fw.ClearConsole();
    // The log grows from case to case, so each one is compared with its own starting text.
    const std::string Before = Log();
    if (C.Routine) {
      Call(C.Routine, C.Format);
    } else {
      PrintAttr(EFI_WHITE, C.Format);
    }
    const std::string What = sim::ToUtf8(C.Format);
    // Both devices are checked in each case, so output on the wrong one fails even if the text is
    // right.
    EXPECT_EQ(Simplify(Fw.ConsoleEvents()), C.Console) << What;
    EXPECT_EQ(Simplify(Fw.StdErrEvents()), C.StdErr) << What;
    // Exact equality: one record with one stamp, or an unchanged log.
    EXPECT_EQ(Log(), C.Logged.empty() ? Before : Before + kStamp + C.Logged) << What;
  }
}

TEST_F(Startup, DebugLevelsAndTheConsoleSwitch) {
  Prepare(Host::NullInterface);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  struct Case {
    const char16_t *Level;
    bool ConsoleOn;
    const char *Routine;
    Events Console;
    Events StdErr;
    bool Logged;
  };
  // Level 2 traces: colored, then back to light gray.
  const Events Brown = {Attr(EFI_BROWN), Out(u"text\r\n"), Attr(EFI_LIGHTGRAY)};
  const Events Red = {Attr(EFI_LIGHTRED), Out(u"text\r\n"), Attr(EFI_LIGHTGRAY)};
  // Turning the console off silences both the console and the standard error device but not the
  // log. Traces still depend on the level: "log" records them without showing them.
  const Case Cases[] = {
      {u"off", true, kDiagDebug, {}, {}, false},    {u"log", true, kDiagDebug, {}, {}, true},
      {u"2", true, kDiagDebug, Brown, {}, true},    {u"2", false, kDiagDebug, {}, {}, true},
      {u"2", false, kDiagPrint, {}, {}, true},      {u"2", false, kDiagPrintError, {}, {}, true},
      {u"2", true, kDiagPrintError, {}, Red, true},
  };
  for (const Case &C : Cases) {
    // Both settings persist in the module, so each case sets both instead of relying on the one
    // before.
    SetDebugLevel(C.Level);
    SetConsole(C.ConsoleOn);
    Fw.ClearConsole();
    const std::string Before = Log();
    Call(C.Routine, u"text\n");
    const std::string What = sim::ToUtf8(C.Level) + (C.ConsoleOn ? " on " : " off ") + C.Routine;
    EXPECT_EQ(Simplify(Fw.ConsoleEvents()), C.Console) << What;
    EXPECT_EQ(Simplify(Fw.StdErrEvents()), C.StdErr) << What;
    EXPECT_EQ(Log(), C.Logged ? Before + kStamp + "text\r\n" : Before) << What;
  }
}

TEST_F(Startup, ErrorsGoToTheConsoleWithoutAStandardErrorDevice) {
  // Removed before the module starts, so the module never sees such a device.
  Fw.RemoveStdErr();
  Prepare(Host::NullInterface);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  Fw.ClearConsole();
  Call(kDiagPrintError, u"failed: %r\n", EFI_NOT_FOUND);
  // The error keeps its red color on the console; %r has turned the status into its text.
  EXPECT_EQ(Simplify(Fw.ConsoleEvents()),
            (Events{Attr(EFI_LIGHTRED), Out(u"failed: Not Found\r\n"), Attr(EFI_LIGHTGRAY)}));
}

TEST_F(Startup, LongMessagesAreCutAtTheBuffers) {
  Prepare(Host::NullInterface);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  Fw.ClearConsole();
  const std::string Before = Log();
  // Longer than both limits checked below.
  const std::u16string Long(1200, u'x');
  Call(kDiagPrint, u"%s", Long.c_str());
  // The console receives the first 999 characters, and the cut drops the rest without an error.
  EXPECT_EQ(Fw.ConsoleText(), Long.substr(0, 999));
  // The limit covers the stamp as well: 21 characters of stamp and 234 of text make 255. No line
  // end follows, since the text has none.
  EXPECT_EQ(Log(), Before + kStamp + std::string(234, 'x'));
}

TEST_F(Startup, RecordsWithoutAClock) {
  Prepare(Host::NullInterface);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  const std::string Before = Log();
  // Broken only now, so the records from start-up keep their stamps and lie within Before.
  Fw.SetClockBroken(true);
  Call(kDiagLog, u"late\n");
  Call(kDebugLogPrint, u"%a %d\n", "count", 3);
  // The substitute text takes the place of the stamp, for both the routed and the direct log
  // routine.
  EXPECT_EQ(Log(), Before + "Clock not functional  late\r\nClock not functional  count 3\r\n");
}

TEST_F(Startup, HostInterfaceTakesEveryMessage) {
  // With an interface present, the host is the single destination of the routed messages.
  Prepare(Host::Recorder);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(Fw.ConsoleText(), u"");
  EXPECT_FALSE(HasLog());
  // The same six messages that the null interface scenario finds in the log, here without stamps,
  // which belong to log records.
  ASSERT_EQ(Recorded.Texts.size(), 6u);
  EXPECT_EQ(Recorded.Texts[0], u"===========================================================\r\n");
  // Only the beginning is compared, because the build time follows it.
  EXPECT_EQ(Recorded.Texts[1].rfind(u"Starting Quelmar.kel version 1.01 built ", 0), 0u);
  EXPECT_EQ(Recorded.Texts[2], u"Module Image Path = '\\EFI\\Tools\\Quelmar.efi'\r\n");
  EXPECT_EQ(Recorded.Texts[3], u"Module Options = '<null string>'\r\n");
  EXPECT_EQ(Recorded.Texts[4], u"Test Module Protocol Installed.\r\n");
  EXPECT_EQ(Recorded.Texts[5], u"Quelmar.KEL init complete.\r\n");

  // Start over, so that the list below holds just the calls made here.
  Recorded.Texts.clear();
  Call(kDiagPrint, u"print %d\n", 1);
  PrintAttr(EFI_WHITE, u"white\n");
  Call(kDiagPrintError, u"error\n");
  Call(kDiagLog, u"log\n");
  Call(kDiagDebug, u"hidden at level 0\n");
  // From here traces reach the host. The level decides whether they are sent at all; levels 1 and
  // 2 make no difference to where they go.
  SetDebugLevel(u"log");
  Call(kDiagDebug, u"trace 1\n");
  SetDebugLevel(u"2");
  Call(kDiagDebug, u"trace 2\n");
  // Six of the seven calls arrive; the trace at level 0 is dropped. No color information reaches
  // the host, so the white text and the error look like the others.
  EXPECT_EQ(Recorded.Texts, (std::vector<std::u16string>{u"print 1\r\n", u"white\r\n", u"error\r\n",
                                                         u"log\r\n", u"trace 1\r\n", u"trace 2\r\n"}));
  EXPECT_EQ(Fw.ConsoleText(), u"");
  EXPECT_EQ(Fw.StdErrText(), u"");
  EXPECT_FALSE(HasLog());

  // These two write where they say whatever the host.
  Call(kDebugLogPrint, u"straight to the log\n");
  Call(kConsolePrint, u"straight to the console\n");
  // The file comes into being with this first direct record.
  EXPECT_EQ(Log(), kStamp + "straight to the log\r\n");
  EXPECT_EQ(Fw.ConsoleText(), u"straight to the console\r\n");
  // Still the six from above: the direct routines did not call the host.
  EXPECT_EQ(Recorded.Texts.size(), 6u);
}

// ---- The image's directory and the log path ----

struct LogPlaceCase {
  const char *Name;
  // The path the image was loaded from; the log's default directory is derived from it.
  std::u16string ImagePath;
  std::optional<std::vector<uint8_t>> DebugLogPath;  // the DEBUGLOGPATH value, when set
  std::string Expected;                              // where the records go
};

class LogPlace : public Startup, public ::testing::WithParamInterface<LogPlaceCase> {};

TEST_P(LogPlace, RecordsGoToTheDerivedPath) {
  const LogPlaceCase &C = GetParam();
  // Must be set before Start, since the image handle takes the path when it is created.
  ImagePath = C.ImagePath;
  // The vendor has to be this GUID for the module to accept the variable.
  if (C.DebugLogPath) Fw.SetVariable(u"DEBUGLOGPATH", kDebugLogPathGuid, *C.DebugLogPath);
  Prepare(Host::NullInterface);
  // The images and the message files, which no log record may reach.
  const std::vector<std::pair<std::string, std::string>> Kept = {
      {"\\EFI\\Tools\\Quelmar.efi", "MZ module image"},
      {"\\EFI\\BOOT\\BOOTX64.EFI", "MZ host image"},
      {"\\EFI\\Tools\\quelmar.msg.xml", "<Messages/>"},
      {"\\EFI\\Tools\\x_quelmar.msg.xml", "<Messages></Messages>"},
  };
  // In place before start-up, so that a record sent to one of them would change its bytes.
  for (const auto &[Path, Bytes] : Kept) Vol->WriteHostFile(Path, Bytes);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // The last start-up record is in the expected file, so logging kept working up to the end.
  EXPECT_NE(Log(C.Expected).find("Quelmar.KEL init complete."), std::string::npos) << C.Expected;
  // No second log may appear in the other usual places; the expected one is skipped.
  for (const char *Other : {"\\Debug.log", "\\EFI\\Tools\\Debug.log", "\\logs\\run1.log"})
    if (C.Expected != Other) {
      EXPECT_FALSE(HasLog(Other)) << Other;
    }
  // Log reads any file on the volume; equal bytes mean that nothing was appended or replaced.
  for (const auto &[Path, Bytes] : Kept) EXPECT_EQ(Log(Path), Bytes) << Path;
}

// Builds the longest value that still fits. The padding consists of "\." components, which drop
// out when the path is resolved, so the file is still \logs\run.log.
std::vector<uint8_t> FullPathValue() {
  // 511 characters that name \logs\run.log, and a 512th that fills the buffer.
  std::u16string Path = u"\\logs";
  while (Path.size() + 8 < 511) Path += u"\\.";
  // The loop starts at 5 characters and adds 2 each time until it reaches 503; these 8 make 511.
  Path += u"\\run.log";
  EXPECT_EQ(Path.size(), 511u);
  // The X is the 512th character and there is no terminator. It has to be cut off, or the log
  // would be named run.logX.
  return Utf16Bytes(Path + u"X", false);
}

// An image path ending in .efi or .kel, in either case, loses its file name; one without such an
// ending is taken as the directory itself. A DEBUGLOGPATH that is too long or names an image or a
// message file is refused, and the log falls back to Debug.log beside the image. The alternate's
// row is in mixed case, so that check ignores case.
INSTANTIATE_TEST_SUITE_P(
    Values, LogPlace,
    ::testing::Values(
        LogPlaceCase{"root", u"\\Quelmar.efi", std::nullopt, "\\Debug.log"},
        LogPlaceCase{"tools", u"\\EFI\\Tools\\Quelmar.efi", std::nullopt, "\\EFI\\Tools\\Debug.log"},
        LogPlaceCase{"mixed_case_extension", u"\\EFI\\Tools\\Quelmar.Efi", std::nullopt,
                     "\\EFI\\Tools\\Debug.log"},
        LogPlaceCase{"kel_extension", u"\\EFI\\Tools\\QUELMAR.KEL", std::nullopt, "\\EFI\\Tools\\Debug.log"},
        LogPlaceCase{"trailing_backslash", u"\\EFI\\Tools\\Quelmar.efi\\", std::nullopt,
                     "\\EFI\\Tools\\Debug.log"},
        LogPlaceCase{"directory", u"\\EFI\\Tools", std::nullopt, "\\EFI\\Tools\\Debug.log"},
        LogPlaceCase{"directory_with_backslash", u"\\EFI\\Tools\\", std::nullopt, "\\EFI\\Tools\\Debug.log"},
        LogPlaceCase{"debug_log_path", u"\\EFI\\Tools\\Quelmar.efi", Utf16Bytes(u"\\logs\\run1.log"),
                     "\\logs\\run1.log"},
        LogPlaceCase{"debug_log_path_fills_buffer", u"\\EFI\\Tools\\Quelmar.efi", FullPathValue(),
                     "\\logs\\run.log"},
        LogPlaceCase{"debug_log_path_too_long", u"\\EFI\\Tools\\Quelmar.efi",
                     Utf16Bytes(u"\\logs\\" + std::u16string(600, u'a')), "\\EFI\\Tools\\Debug.log"},
        LogPlaceCase{"debug_log_path_names_the_message_file", u"\\EFI\\Tools\\Quelmar.efi",
                     Utf16Bytes(u"\\EFI\\Tools\\quelmar.msg.xml"), "\\EFI\\Tools\\Debug.log"},
        LogPlaceCase{"debug_log_path_names_the_alternate", u"\\EFI\\Tools\\Quelmar.efi",
                     Utf16Bytes(u"\\efi\\TOOLS\\X_Quelmar.Msg.Xml"), "\\EFI\\Tools\\Debug.log"},
        LogPlaceCase{"debug_log_path_names_the_image", u"\\EFI\\Tools\\Quelmar.efi",
                     Utf16Bytes(u"\\EFI\\Tools\\Quelmar.efi"), "\\EFI\\Tools\\Debug.log"},
        LogPlaceCase{"debug_log_path_names_the_host_image", u"\\EFI\\Tools\\Quelmar.efi",
                     Utf16Bytes(u"\\EFI\\BOOT\\BOOTX64.EFI"), "\\EFI\\Tools\\Debug.log"}),
    [](const ::testing::TestParamInfo<LogPlaceCase> &Info) { return std::string(Info.param.Name); });

TEST_F(Startup, DebugLogPathUnderAnotherVendorIsIgnored) {
  // The same value that is accepted in the table above, so the vendor is all that differs.
  Fw.SetVariable(u"DEBUGLOGPATH", kSomeVendor, Utf16Bytes(u"\\logs\\run1.log"));
  Prepare(Host::NullInterface);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_TRUE(HasLog("\\EFI\\Tools\\Debug.log"));
  EXPECT_FALSE(HasLog("\\logs\\run1.log"));
}

// ---- The test module protocol ----

TEST_F(Startup, TestNameIsCutToTheBuffer) {
  Prepare(Host::NullInterface);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  struct Case {
    UINTN Size;
    std::u16string Expected;
  };
  // Sizes are in bytes. "Quelmar" has 7 characters and a terminator, so 16 bytes just hold it; 8
  // bytes hold "Que" and the terminator, and 2 bytes the terminator alone.
  for (const Case &C : {Case{64, u"Quelmar"}, Case{16, u"Quelmar"}, Case{8, u"Que"}, Case{2, u""}}) {
    CHAR16 Buffer[40];
    // A known filler makes a write beyond the given size visible.
    std::fill(std::begin(Buffer), std::end(Buffer), u'#');
    EXPECT_EQ(Protocol()->KelGetTestName(Buffer, C.Size), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(Buffer), C.Expected) << C.Size;
    // The first character past the limit: for 8 bytes that is index 4. The largest size, 64, gives
    // index 32, still within the 40.
    EXPECT_EQ(Buffer[C.Size / 2], u'#') << "wrote past " << C.Size << " bytes";
  }
}

TEST_F(Startup, EveryVersionQueryGetsABufferOfItsOwn) {
  Prepare(Host::NullInterface);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  UINT32 Major[2] = {}, Minor[2] = {};
  CHAR16 *Text[2] = {};
  for (int K = 0; K < 2; K++) {
    EXPECT_EQ(Protocol()->KelGetTestVersion(&Major[K], &Minor[K], &Text[K]), EFI_SUCCESS);
    EXPECT_EQ(Major[K], 1u);
    EXPECT_EQ(Minor[K], 1u);
    // The text comes from pool, so the caller owns it and can free it.
    ASSERT_TRUE(Fw.IsPoolBuffer(Text[K]));
    EXPECT_EQ(Text[K][0], 0);
  }
  // Two live buffers at once: a second query must not hand out or overwrite the first one's.
  EXPECT_NE(Text[0], Text[1]);
  // Without this the leak check in TearDown would report both buffers.
  for (CHAR16 *T : Text) Fw.BootServices()->FreePool(T);
}

TEST_F(Startup, UnloadRemovesEverything) {
  Fw.SetVariableText(u"DIAG_DEBUG", kSomeVendor, u"2");
  Prepare(Host::NullInterface);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  CHAR16 Name[16];
  // Uses the protocol once, so that the module has also done some work before it is unloaded.
  Protocol()->KelGetTestName(Name, sizeof(Name));
  Fw.ClearConsole();
  // Unloaded here rather than in TearDown so that the result can be inspected; the fixture then
  // does not unload it again.
  EXPECT_EQ(UnloadModule(), EFI_SUCCESS);
  EXPECT_FALSE(Installed());
  // The call's own trace is the entire console output, so a successful unload reports no failure.
  EXPECT_EQ(Fw.ConsoleText(), u"KelUnloadTestModule() called.\r\n");
  ExpectNoLeaks();
}

TEST_F(Startup, UninstallFailureKeepsTheTable) {
  Fw.SetVariableText(u"DIAG_DEBUG", kSomeVendor, u"2");
  Prepare(Host::NullInterface);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Here Table is the installed protocol interface; it hides the fixture's SMBIOS table of the
  // same name.
  KEL_TEST_MODULE_PROTOCOL *Table = Protocol();
  // Only the first uninstall fails, so a later attempt can succeed.
  Fw.FailCall(sim::Call::UninstallMultipleProtocolInterfaces, 1, EFI_ACCESS_DENIED);
  Fw.ClearConsole();
  EXPECT_EQ(UnloadModule(), EFI_ACCESS_DENIED);
  EXPECT_EQ(
      Fw.ConsoleText(),
      u"KelUnloadTestModule() called.\r\nUninstallMultipleProtocolInterfaces failure, Access Denied\r\n");
  // The same pointer is still installed, so the module must not have freed or replaced it.
  ASSERT_EQ(Protocol(), Table);
  // Freeing the table before the uninstall had succeeded would leave the host with a dangling
  // interface.
  EXPECT_TRUE(Fw.IsPoolBuffer(Table));
  CHAR16 Name[16];
  EXPECT_EQ(Table->KelGetTestName(Name, sizeof(Name)), EFI_SUCCESS) << "the host can still call it";
  EXPECT_EQ(std::u16string(Name), u"Quelmar");

  // The second attempt has to be made here: UnloadModule has already marked the module as not
  // started, so TearDown would skip it.
  EXPECT_EQ(UnloadModule(), EFI_SUCCESS);
  EXPECT_FALSE(Installed());
  ExpectNoLeaks();
}

// ---- Key input ----

struct KeySourceCase {
  const char *Name;
  // The SMBIOS system family, from which the module takes the platform code.
  std::string Family;
  // How many handles offer the extended text input protocol.
  size_t ExtendedHandles;
  EFI_STATUS StartStatus;
  // Whether keys are expected to come through the extended protocol.
  bool Extended;
};

class KeySource : public Startup, public ::testing::WithParamInterface<KeySourceCase> {};

TEST_P(KeySource, ChosenByThePlatformCode) {
  const KeySourceCase &C = GetParam();
  // Before Prepare, which builds the SMBIOS table.
  Smbios.SystemFamily = C.Family;
  if (C.ExtendedHandles) Fw.AddTextInputEx(C.ExtendedHandles);
  Prepare(Host::NullInterface);
  ASSERT_EQ(Start(), C.StartStatus);
  EXPECT_EQ(Installed(), C.StartStatus == EFI_SUCCESS);
  // Start-up was refused, so there is no running module whose key routine could be called.
  if (C.StartStatus != EFI_SUCCESS) return;

  auto *Read = Mod->Function<EFI_STATUS(EFI_KEY_DATA *)>("_Z13KeyReadStrokeP12EFI_KEY_DATA");
  ASSERT_NE(Read, nullptr);
  Fw.QueueKey(SCAN_NULL, u'k');
  // Start-up makes such calls itself, so the counts are taken as differences from here.
  const size_t Locates = Fw.CallCount(sim::Call::LocateHandleBuffer);
  const size_t Lookups = Fw.CallCount(sim::Call::HandleProtocol);
  EFI_KEY_DATA Key = {};
  EXPECT_EQ(Read(&Key), EFI_SUCCESS);
  EXPECT_EQ(Key.Key.UnicodeChar, u'k');
  // The queue held one key, and the second read finds nothing.
  EXPECT_EQ(Read(&Key), EFI_NOT_READY);
  // The handles are looked up again on each read instead of being kept: two reads make two
  // lookups.
  EXPECT_EQ(Fw.CallCount(sim::Call::LocateHandleBuffer) - Locates, C.Extended ? 2u : 0u);
  // At most five handles are used. With seven present, each read asks five for their interface,
  // which makes ten calls for the two reads.
  const size_t Interfaces = C.Extended ? std::min<size_t>(C.ExtendedHandles, 5) : 0;
  EXPECT_EQ(Fw.CallCount(sim::Call::HandleProtocol) - Lookups, 2 * Interfaces);
  EXPECT_TRUE(Fw.OpenRecords().empty());
}

// Codes 3, 4 and 5 use the extended input and the others the ordinary one. Lower case and text
// after the code are accepted. A code that needs the extended input stops start-up with
// EFI_NOT_FOUND when no handle offers it, while code 2 starts without any.
INSTANTIATE_TEST_SUITE_P(
    Values, KeySource,
    ::testing::Values(KeySourceCase{"code_4", "ZX01_10004D", 4, EFI_SUCCESS, true},
                      KeySourceCase{"code_3_one_handle", "ZX01_10003C", 1, EFI_SUCCESS, true},
                      KeySourceCase{"code_5_lower_case_seven_handles", "zx01_10005e rev B", 7, EFI_SUCCESS,
                                    true},
                      KeySourceCase{"code_4_without_handles", "ZX01_10004D", 0, EFI_NOT_FOUND, false},
                      KeySourceCase{"code_1", "ZX01_10001A", 4, EFI_SUCCESS, false},
                      KeySourceCase{"code_2", "ZX01_10002B", 0, EFI_SUCCESS, false},
                      KeySourceCase{"code_0", "QuelmarFamily", 4, EFI_SUCCESS, false},
                      KeySourceCase{"no_family", "", 4, EFI_SUCCESS, false}),
    [](const ::testing::TestParamInfo<KeySourceCase> &Info) { return std::string(Info.param.Name); });

TEST_F(Startup, InterruptKeysAndEnter) {
  // A platform with extended input, so the interrupt check and the wait run over several handles.
  Smbios.SystemFamily = "ZX01_10004D";
  Fw.AddTextInputEx(4);
  Prepare(Host::NullInterface);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  auto *Check = Mod->Function<BOOLEAN(UINT16 *)>("_Z17KeyCheckInterruptPt");
  auto *WaitEnter = Mod->Function<BOOLEAN()>("_Z12WaitForEnterv");
  ASSERT_NE(Check, nullptr);
  ASSERT_NE(WaitEnter, nullptr);

  struct Case {
    std::optional<std::pair<UINT16, CHAR16>> Key;
    BOOLEAN Interrupt;
    // 0xBEEF means that the routine left the caller's variable alone, which it does for keys that
    // do not interrupt and when there is none.
    UINT16 ScanCode;
  };
  const Case Cases[] = {{{{SCAN_F8, 0}}, TRUE, SCAN_F8},
                        {{{SCAN_ESC, 0}}, TRUE, SCAN_ESC},
                        {{{SCAN_NULL, u'q'}}, FALSE, 0xBEEF},
                        {{{SCAN_NULL, CHAR_CARRIAGE_RETURN}}, FALSE, 0xBEEF},
                        {std::nullopt, FALSE, 0xBEEF}};
  for (const Case &C : Cases) {
    if (C.Key) Fw.QueueKey(C.Key->first, C.Key->second);
    // Reset for each case, or a scan code from the previous one could pass for a fresh result.
    UINT16 Scan = 0xBEEF;
    EXPECT_EQ(Check(&Scan), C.Interrupt);
    EXPECT_EQ(Scan, C.ScanCode);
    // A key that does not interrupt is taken from the queue as well and is lost to later readers.
    EXPECT_EQ(Fw.PendingKeys(), 0u) << "one key is consumed per check";
  }

  // Keys before Enter are dropped; what follows Enter stays queued.
  Fw.QueueKey(SCAN_NULL, u'x');
  Fw.QueueKey(SCAN_F8, 0);
  Fw.QueueEnter();
  Fw.QueueKey(SCAN_NULL, u'y');
  EXPECT_TRUE(WaitEnter());
  // Of the four keys queued, x, F8 and Enter are used up, so an interrupt key does not end this
  // wait.
  EXPECT_EQ(Fw.PendingKeys(), 1u);

  // A key that arrives while waiting ends the wait too.
  Fw.OnKeyPoll([this] { Fw.QueueEnter(); });
  Fw.QueueKey(SCAN_NULL, u'z');
  EXPECT_TRUE(WaitEnter());
  // Removed at once, since it would go on adding Enter keys to later polls.
  Fw.OnKeyPoll(nullptr);

  Fw.FailAlways(sim::Call::ReadKeyStroke, EFI_DEVICE_ERROR);
  // A device error ends the wait with FALSE, so callers can tell it from a real Enter.
  EXPECT_FALSE(WaitEnter());
  UINT16 Scan = 0;
  // The interrupt check treats a failed read like no key at all.
  EXPECT_FALSE(Check(&Scan));
  Fw.ClearFaults();
  EXPECT_TRUE(Fw.OpenRecords().empty());
}

}  // namespace
