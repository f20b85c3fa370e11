// Scenarios of option string parsing: switches and synonyms, tokenizing, test selection, refusals.
#include <string>
#include <vector>

#include "platform/lib/format.h"
#include "sim/firmware.h"
#include "tests/sim/option_scenario.h"

namespace sim {
namespace {

// Feeds option strings to the module's parser and checks the return code, the recorded options,
// the selected test and the text on the console, error output and log. A parse returns 0 when the
// string is accepted, 1 when a request such as help or version was answered, and 2 when it is
// refused. The selected test and the debug level live in the module, not in one parse, so tests
// either start a fresh module for each row or build on what the previous parse left. The tokenizer
// is also called directly, one option at a time.
constexpr UINT32 kNone = 0xFFFFFFFF;

class OptionParsing : public OptionScenario {};

// Every spelling of every general switch, each on a fresh module.
TEST_F(OptionParsing, SwitchSynonyms) {
  struct Case {
    std::u16string Options;
    UINT32 Result;
    const char *Shown;  // on the console
    // Help, version and catalog requests leave this off, while selecting a test or a bare debug
    // switch turns it on.
    bool ConsoleOnAfter;
  };
  const std::vector<Case> Cases = {
      {u"-help", 1, "Usage: Quelmar <test> | -version | -catalog | -?\r\n", false},
      {u"--help", 1, "Usage: Quelmar <test>", false},
      {u"-h", 1, "Usage: Quelmar <test>", false},
      {u"-?", 1, "Usage: Quelmar <test>", false},
      {u"-usage", 1, "Usage: Quelmar <test>", false},
      {u"-version", 1, "Version 1.01 built ", false},
      {u"-ver", 1, "Version 1.01 built ", false},
      {u"-v", 1, "Version 1.01 built ", false},
      {u"-catalog", 1, "<DIAGNOSTIC Name=\"Quelmar\"", false},
      {u"-cat", 1, "<DIAGNOSTIC Name=\"Quelmar\"", false},
      {u"-debug", 2, "Usage: Quelmar <test>", true},
      {u"-dbg", 2, "Usage: Quelmar <test>", true},
      {u"-test=usbporttest", 0, "", true},
      {u"-t=usbporttest", 0, "", true},
      {u"-subtest=usbporttest", 0, "", true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(ToUtf8(C.Options));
    // Without a fresh module a test selected by an earlier row would still be in force, and the
    // bare debug rows could no longer count on being refused.
    FreshModule();
    EXPECT_EQ(Parse(C.Options), C.Result);
    EXPECT_NE(Out().find(C.Shown), std::string::npos) << Out();
    EXPECT_EQ(ConsoleOn(), C.ConsoleOnAfter);
    EXPECT_EQ(Err(), "");
  }
  // Holds for the last row only, whose -subtest spelling must select the same test number as
  // -test.
  EXPECT_EQ(CurrentTest(), 2u);
}

TEST_F(OptionParsing, VersionLineCarriesTheVersionText) {
  EXPECT_EQ(Parse(u"-version -test=usbporttest"), 1u);
  EXPECT_EQ(Out(), "Version " + Version() + "\r\n");
  EXPECT_EQ(CurrentTest(), kNone) << "options after the first request are not looked at";
}

// The tokenizer's forms: case, quotes, values without '=', stray text, the end.
TEST_F(OptionParsing, RecordsTheLowerCasedOptionsAsTheyStand) {
  struct Case {
    std::u16string Options;
    std::vector<Record> Expected;
  };
  // A missing value and an empty one are kept apart: -IniFile gives nullopt, -TimeOut= gives an
  // empty text. A value counts only after '=', so in "-IniFile ports.ini" the second word is
  // dropped. Repeated options stay as separate records in their order, and -test itself leaves
  // none.
  const std::vector<Case> Cases = {
      {u"-TEST=USBPortTest -IniFile=Ports.INI -ExecutionMode=OneByOne",
       {{"-inifile", "ports.ini", true}, {"-executionmode", "onebyone", true}}},
      {u"-test=usbporttest -IniFile=\"My Ports.ini\" -TimeOut=5",
       {{"-inifile", "my ports.ini", true}, {"-timeout", "5", true}}},
      {u"-test=usbporttest -IniFile=\"open quote", {{"-inifile", "open quote", true}}},
      {u"-test=usbporttest -IniFile=\"\" -TimeOut=5", {{"-inifile", "", true}, {"-timeout", "5", true}}},
      {u"-test=usbporttest -IniFile ports.ini", {{"-inifile", std::nullopt, true}}},
      {u"-test=usbporttest -IniFile", {{"-inifile", std::nullopt, true}}},
      {u"-test=usbporttest -TimeOut=", {{"-timeout", "", true}}},
      {u"stray words -test=usbporttest junk -TimeOut=7 trailing-text", {{"-timeout", "7", true}}},
      {u"-test=usbporttest -TimeOut=1 -TimeOut=2", {{"-timeout", "1", true}, {"-timeout", "2", true}}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(ToUtf8(C.Options));
    EXPECT_EQ(Parse(C.Options), 0u);
    EXPECT_EQ(Records(), C.Expected);
    EXPECT_EQ(CurrentTest(), 2u);
    EXPECT_EQ(CurrentTestName(), "usbporttest");
  }
  EXPECT_EQ(Err(), "");
}

// The tokenizer's results one call at a time: 1 for an option, 2 for one whose value
// ran to the end, 0 when none is left.
TEST_F(OptionParsing, TokenizerSteps) {
  using NextFn = UINT32(CHAR16 **, CHAR16 **, CHAR16 **);
  // The lookup uses the mangled C++ name, which encodes the parameter types. Changing the
  // function's signature therefore makes it fail, and the assertion stops the test before a null
  // pointer is called.
  auto Next = Mod->Function<NextFn>("_Z13GetNextOptionPPDsS0_S0_");
  ASSERT_NE(Next, nullptr);
  struct Step {
    UINT32 Result;
    const char *Name;   // null: none
    const char *Value;  // null: none
  };
  struct Case {
    std::u16string Text;
    std::vector<Step> Steps;
  };
  // In the first row "-D=end" returns 2 because its value reaches the end of the string, and the
  // next call returns 0. A bare name at the end, as in "-E", still returns 1, and so does "-G= ",
  // where the blank ends the value.
  const std::vector<Case> Cases = {
      {u"-A=1 -B -C=\"x y\" -D=end",
       {{1, "a", "1"}, {1, "b", nullptr}, {1, "c", "x y"}, {2, "d", "end"}, {0, nullptr, nullptr}}},
      {u"-E", {{1, "e", nullptr}, {0, nullptr, nullptr}}},
      {u"-F=\"open", {{2, "f", "open"}, {0, nullptr, nullptr}}},
      {u"-G= ", {{1, "g", ""}, {0, nullptr, nullptr}}},
      {u"lead -H word", {{1, "h", nullptr}, {0, nullptr, nullptr}}},
      {u"no dash here", {{0, nullptr, nullptr}}},
      {u"", {{0, nullptr, nullptr}}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(ToUtf8(C.Text));
    // The tokenizer takes pointers to writable text and the table is const, so each row works on
    // its own copy. The copy has to outlive all steps, as the cursor moves through it from call to
    // call.
    std::u16string Text = C.Text;
    CHAR16 *Cursor = Text.data();
    for (const Step &S : C.Steps) {
      // Preset to a non-null value, so a null seen afterwards must have been written by the call.
      CHAR16 *Name = reinterpret_cast<CHAR16 *>(1);
      CHAR16 *Value = reinterpret_cast<CHAR16 *>(1);
      EXPECT_EQ(Next(&Cursor, &Name, &Value), S.Result);
      // Wrapping in optional compares the texts rather than the pointers and keeps null distinct
      // from an empty text.
      EXPECT_EQ(Name ? std::optional<std::string>(ToUtf8(Name)) : std::nullopt,
                S.Name ? std::optional<std::string>(S.Name) : std::nullopt);
      EXPECT_EQ(Value ? std::optional<std::string>(ToUtf8(Value)) : std::nullopt,
                S.Value ? std::optional<std::string>(S.Value) : std::nullopt);
    }
  }
}

// Strings that ask for nothing show the general usage and are refused.
TEST_F(OptionParsing, NothingAskedShowsTheUsage) {
  for (const char16_t *Options : {u"", u"   ", u"just some words", u"-debug=log -dbg=1"}) {
    SCOPED_TRACE(ToUtf8(Options));
    FreshModule();
    EXPECT_EQ(Parse(Options), 2u);
    // rfind with position 0 matches only at the start, so the usage must come first but more text
    // may follow.
    EXPECT_EQ(Out().rfind("Usage: Quelmar <test> | -version | -catalog | -?\r\n", 0), 0u) << Out();
    EXPECT_TRUE(ConsoleOn());
  }
}

TEST_F(OptionParsing, DebugSwitch) {
  struct Case {
    std::u16string Options;
    UINT32 Result;
    UINT32 Level;
  };
  // A bare switch and "yes" give level 2, "log" and "1" give 1, "off" and "false" give 0. When the
  // switch is repeated the last one counts: "-debug=no -debug=Yes" ends at 2. Rows without -test
  // return 2 even though their level is set.
  const std::vector<Case> Cases = {
      {u"-debug", 2, 2},
      {u"-debug=log -test=usbporttest", 0, 1},
      {u"-dbg=OFF -test=usbporttest", 0, 0},
      {u"-test=usbporttest -debug=1", 0, 1},
      {u"-debug=no -debug=Yes", 2, 2},
      {u"-debug=false -test=usbporttest", 0, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(ToUtf8(C.Options));
    FreshModule();
    EXPECT_EQ(DebugLevel(), 0u);
    EXPECT_EQ(Parse(C.Options), C.Result);
    EXPECT_EQ(DebugLevel(), C.Level);
    EXPECT_EQ(RecordCount(), 0u) << "debug switches are no test options";
  }
}

// At level 2 every option read and the selected test are traced.
TEST_F(OptionParsing, TracesEachOptionAtLevelTwo) {
  // The debug switch stands first so that the level is already 2 when the options after it are
  // read.
  EXPECT_EQ(Parse(u"-debug -test=USBPortTest -IniFile"), 0u);
  EXPECT_NE(Out().find("test option -test = 'usbporttest'\r\n"), std::string::npos) << Out();
  EXPECT_NE(Out().find("parsed option -inifile='<null string>'\r\n"), std::string::npos) << Out();
}

// A -test later in the string switches the table for the options that follow it.
TEST_F(OptionParsing, TestSwitchChangesTheTableMidString) {
  // Each option is looked up in the table of the test selected at that point, and records made
  // before the switch are kept.
  EXPECT_EQ(Parse(u"-test=MouseDescriptorTest -USBMouse=2 -test=USBPortTest -IniFile=a.ini"), 0u);
  EXPECT_EQ(CurrentTest(), 2u);
  EXPECT_EQ(Records(), (std::vector<Record>{{"-usbmouse", "2", true}, {"-inifile", "a.ini", true}}));

  // Here -IniFile is accepted under the port test and refused after the switch, which leaves test
  // 0 selected.
  EXPECT_EQ(Parse(u"-test=USBPortTest -IniFile=a -test=MouseDescriptorTest -IniFile=b"), 2u);
  EXPECT_EQ(Err(), "Unknown option 'inifile' for subtest MouseDescriptorTest\r\n");
  EXPECT_EQ(CurrentTest(), 0u);
}

// The selected test outlives its parse; a parse naming no known test keeps it.
TEST_F(OptionParsing, SelectedTestOutlivesTheParse) {
  EXPECT_EQ(Parse(u"-test=usbdevicetest"), 0u);
  EXPECT_EQ(Parse(u"-Retries=4"), 0u);
  EXPECT_EQ(Records(), (std::vector<Record>{{"-retries", "4", true}}));
  EXPECT_TRUE(Validate());

  // An unknown name replaces the stored test name but not the number, so the two no longer belong
  // together: number 1 with the name "foo".
  EXPECT_EQ(Parse(u"-test=foo"), 2u);
  EXPECT_EQ(CurrentTest(), 1u);
  EXPECT_EQ(CurrentTestName(), "foo");
  EXPECT_EQ(Parse(u"-help"), 1u);
  EXPECT_EQ(CurrentTest(), 1u);
}

TEST_F(OptionParsing, Refusals) {
  const std::u16string Long(200, u'x');
  // 11 + 130 = 141 characters: the error message shows the whole name, while the stored one is cut
  // to its first 127.
  const std::u16string LongTest = u"usbporttest" + std::u16string(130, u'y');
  struct Case {
    std::u16string Options;
    std::string Error;
    UINT32 Test;
    std::string TestName;
  };
  const std::vector<Case> Cases = {
      {u"-Retries=3", "Sub test name must be specified before option 'retries'\r\n", kNone, ""},
      {u"-test=usbporttest -USBMouse=1", "Unknown option 'usbmouse' for subtest USBPortTest\r\n", 2,
       "usbporttest"},
      {u"-test=Foo", "Unkonwn test foo.\r\n", kNone, "foo"},
      // A switch without a value names the empty test; no value is read.
      {u"-test", "Unkonwn test .\r\n", kNone, ""},
      {u"-test -IniFile=x", "Unkonwn test .\r\n", kNone, ""},
      {u"-test=usbporttest -" + Long + u"=1",
       "Unknown option '" + ToUtf8(Long) + "' for subtest USBPortTest\r\n", 2, "usbporttest"},
      {u"-test=" + LongTest, "Unkonwn test " + ToUtf8(LongTest) + ".\r\n", kNone,
       ToUtf8(LongTest.substr(0, 127))},
  };
  for (const Case &C : Cases) {
    // Shortened because two of the rows carry very long option strings.
    SCOPED_TRACE(ToUtf8(C.Options).substr(0, 60));
    FreshModule();
    EXPECT_EQ(Parse(C.Options), 2u);
    EXPECT_EQ(Err(), C.Error);
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(CurrentTest(), C.Test);
    EXPECT_EQ(CurrentTestName(), C.TestName);
  }
}

// The list holds 64 records; an option string with more is refused naming the first
// option that found no room, and nothing is written past the list.
TEST_F(OptionParsing, MoreRecordsThanTheListHolds) {
  // The -test option takes no record, so the 64 options with values 0 to 63 fill the list exactly.
  std::u16string Options = u"-test=usbporttest";
  for (int K = 0; K < 64; ++K) Options += u" -TimeOut=" + FromUtf8(std::to_string(K));
  EXPECT_EQ(Parse(Options), 0u);
  EXPECT_EQ(RecordCount(), 64u);
  EXPECT_EQ(Err(), "");

  // Points straight at the module's own list, so the last entry can be inspected after the refused
  // parse.
  const DIAG_OPTION_VALUE *Values = Sym<DIAG_OPTION_VALUE>("OptionValues");
  const UINT32 CountBefore = RecordCount();
  // This parse fills the list anew, so -removedevice is the 65th record. Parsing stops there, and
  // -TimeOut=99 is not mentioned.
  EXPECT_EQ(Parse(Options + u" -RemoveDevice=yes -TimeOut=99"), 2u);
  EXPECT_EQ(Err(),
            "Too many options: no room for option -removedevice, a run holds at most 64 option values\r\n");
  EXPECT_EQ(RecordCount(), CountBefore);
  EXPECT_EQ(ToUtf8(Values[63].Value.Text), "63");
  EXPECT_EQ(CurrentTest(), 2u) << "the state after the list is intact";
}

// The copy of the option string cannot be made: logged, refused, nothing kept.
TEST_F(OptionParsing, CopyFailures) {
  // Makes the first pool allocation fail, which is the copy; the parse ends before -test can
  // select anything.
  Fw.FailCall(Call::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Parse(u"-test=usbporttest"), 2u);
  EXPECT_NE(Log().find("Failed duplicating command option \"-test=usbporttest\", Out of Resources\r\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(CurrentTest(), kNone);

  using ParseFn = UINT32(const CHAR16 *);
  // Called through the function pointer in order to hand over a null string, which is refused with
  // a return code of 2 like the failed allocation.
  EXPECT_EQ(Mod->Function<ParseFn>("_Z16ParseTestOptionsPKDs")(nullptr), 2u);
  EXPECT_NE(Log().find("Failed duplicating command option \"<null string>\", Invalid Parameter\r\n"),
            std::string::npos);
  EXPECT_EQ(Out(), "");
}

}  // namespace
}  // namespace sim
