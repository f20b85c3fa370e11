// Scenarios of option validation: every refusal with its text, defaults, typed values and ranges.
#include <string>
#include <vector>

#include "tests/sim/option_scenario.h"

namespace sim {
namespace {

// Feeds command lines to the module's parser, validates the resulting records and checks what
// comes out: either one refusal text on the error console or records with a type, a value and a
// given mark. Parse replaces the records and the current test name, and validation works on both,
// so it has to follow its own Parse. Where an exact refusal is compared, the console is cleared
// between the two to leave just the validator's output. Two tests pass the validator small tables
// of their own.
class OptionValidation : public OptionScenario {};

// Each check of the validation table refuses with its exact message; only the first
// failing option is reported.
TEST_F(OptionValidation, RefusalsAndTheirMessages) {
  struct Case {
    std::u16string Options;
    std::string Error;
  };
  // Appended to the allowed value allatonce, this gives a 209-character argument whose first nine
  // characters match the list. It has to be refused, so a comparison that stopped at the end of
  // the listed value would show up here.
  const std::u16string LongMode(200, u'o');
  // The quoted arguments are in lower case: 1O, with the letter O, comes back as '1o'. An empty
  // argument stays empty even when another option follows, so -Retries= -USBMouse=1 reports '' and
  // not the next word. In -Retries=3 -Retries=20 the first record is in range and the second is
  // refused, so repeated options are checked beyond the first.
  const std::vector<Case> Cases = {
      {u"-test=usbporttest", "missing mandatory option -IniFile\r\n"},
      {u"-test=usbporttest -IniFile ports.ini", "missing argument for -IniFile option\r\n"},
      {u"-test=usbporttest -IniFile=a -ExecutionMode=Field",
       "option -ExecutionMode argument is not within list of allowed values\r\n"},
      {u"-test=usbporttest -IniFile=a -ExecutionMode=allatonce" + LongMode,
       "option -ExecutionMode argument is not within list of allowed values\r\n"},
      {u"-test=interactiveporttest -ExecutionMode=",
       "option -ExecutionMode argument is not within list of allowed values\r\n"},
      {u"-test=mousedescriptortest -Retries=1O",
       "integer argument required for -Retries option ('1o' was given)\r\n"},
      {u"-test=mousedescriptortest -Retries=0x0Ah",
       "integer argument required for -Retries option ('0x0ah' was given)\r\n"},
      {u"-test=mousedescriptortest -Retries=",
       "integer argument required for -Retries option ('' was given)\r\n"},
      {u"-test=mousedescriptortest -Retries= -USBMouse=1",
       "integer argument required for -Retries option ('' was given)\r\n"},
      {u"-test=interactiveporttest -PortCount=\"\"",
       "integer argument required for -PortCount option ('' was given)\r\n"},
      {u"-test=mousedescriptortest -PortCheck=on",
       "boolean argument required for -PortCheck option ('on' was given)\r\n"},
      {u"-test=mousedescriptortest -Retries=11",
       "option -Retries argument should be below maximum value of 10\r\n"},
      {u"-test=mousedescriptortest -Retries=-1",
       "option -Retries argument should be above minimum value of 0\r\n"},
      {u"-test=usbporttest -IniFile=a -TimeOut=-1",
       "option -TimeOut argument should be above minimum value of 0\r\n"},
      {u"-test=usbdevicetest -MinNumberOfUSBDevice=-5",
       "option -MinNumberOfUSBDevice argument should be above minimum value of 0\r\n"},
      {u"-test=usbporttest -IniFile=a -Retries=3 -Retries=20",
       "option -Retries argument should be below maximum value of 10\r\n"},
      // Table order decides which option is reported: -Retries comes before -USBMouse.
      {u"-test=mousedescriptortest -USBMouse=-1 -Retries=99",
       "option -Retries argument should be below maximum value of 10\r\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(ToUtf8(C.Options).substr(0, 80));
    // A parse result of 0 is required first: the parser accepts these lines, and the refusal has
    // to come from validation.
    ASSERT_EQ(Parse(C.Options), 0u);
    Fw.ClearConsole();
    EXPECT_FALSE(Validate());
    EXPECT_EQ(Err(), C.Error);
    EXPECT_EQ(Out(), "");
  }
}

// The parser already returns a nonzero result for a name it does not know, yet it leaves that name
// in CurrentTestName. Validate passes it on, which is how the validator's message can quote
// nosuchtest.
TEST_F(OptionValidation, UnknownTestName) {
  EXPECT_EQ(Parse(u"-test=nosuchtest"), 2u);
  Fw.ClearConsole();
  EXPECT_FALSE(Validate());
  EXPECT_EQ(Err(), "unknown test nosuchtest\r\n");
}

// A test without options, or with an empty table, is valid as it stands.
TEST_F(OptionValidation, TestsWithoutOptions) {
  // One zero-filled entry is the end mark, so this table exists but holds no option, while Bare
  // below has no table at all. The validator has to accept both a null pointer and a pointer to an
  // end mark.
  static const DIAG_OPTION Empty[] = {{}};
  static const DIAG_TEST Tests[] = {{u"Bare", u"no table", nullptr}, {u"Empty", u"empty table", Empty}, {}};
  DIAG_MODULE Module = {u"M", u"M.efi", {}, Tests};
  using ValidateFn = BOOLEAN(const DIAG_MODULE *, const CHAR16 *);
  auto ValidateIn = Mod->Function<ValidateFn>("_Z19ValidateTestOptionsPK11DIAG_MODULEPKDs");
  // The parse names usbporttest, but the validator picks the test by the name passed to it, so the
  // parsed name does not decide which table is used.
  EXPECT_EQ(Parse(u"-debug -test=usbporttest"), 0u);
  Fw.ClearConsole();
  EXPECT_TRUE(ValidateIn(&Module, u"bare"));
  EXPECT_EQ(Out(), "test bare carries no known arguments\r\n");
  EXPECT_TRUE(ValidateIn(&Module, u"EMPTY"));
  EXPECT_FALSE(ValidateIn(nullptr, u"bare"));
  // The console has not been cleared since the parse, so this also shows that the two accepted
  // calls wrote nothing here.
  EXPECT_EQ(Err(), "unknown test bare\r\n");
}

// Option types the module's own table does not use, validated against a table of the
// test's own whose option names match records the parse made for USBPortTest.
TEST_F(OptionValidation, OtherTypesAndRanges) {
  static const CHAR16 *const Modes[] = {u"Fast", nullptr};
  // After name, description and type come the default, the minimum, the maximum and the allowed
  // values; a null bound sets no limit. -TimeOut therefore has default -2 and minimum 2, -Retries
  // has a default equal to its maximum of 100, and -IniFile is bounded as text from b to m.
  static const DIAG_OPTION Options[] = {
      {u"-TimeOut", u"wide", OPTION_TYPE_INTEGER64, u"-2", u"2", nullptr, nullptr, FALSE},
      {u"-Retries", u"wide", OPTION_TYPE_INTEGER64, u"100", nullptr, u"100", nullptr, FALSE},
      {u"-IniFile", u"text", OPTION_TYPE_STRING, nullptr, u"b", u"m", nullptr, FALSE},
      {u"-RemoveDevice", u"flag", OPTION_TYPE_NONE, nullptr, nullptr, nullptr, nullptr, FALSE},
      {u"-IniSection", u"listed", OPTION_TYPE_STRING, u"fast", nullptr, nullptr, Modes, FALSE},
      {},
  };
  static const DIAG_TEST Tests[] = {{u"Custom", u"custom", Options}, {}};
  DIAG_MODULE Module = {u"M", u"M.efi", {}, Tests};
  using ValidateFn = BOOLEAN(const DIAG_MODULE *, const CHAR16 *);
  auto ValidateIn = Mod->Function<ValidateFn>("_Z19ValidateTestOptionsPK11DIAG_MODULEPKDs");

  struct Case {
    std::u16string Options;
    bool Valid;
    std::string Error;
  };
  // Text bounds follow character order: a lies before b, and Z is refused against the maximum m,
  // so it counts as z. As capital Z, 0x5A, it would lie before b, 0x62, and fail the minimum
  // instead. -TimeOut=-1 passes its minimum of 2 because its unsigned reading is
  // 0xFFFFFFFFFFFFFFFF.
  const std::vector<Case> Cases = {
      {u"-IniFile=c -RemoveDevice", true, ""},
      {u"-TimeOut=1 -IniFile=c", false, "option -TimeOut argument should be above minimum value of 2\r\n"},
      // 64-bit values compare unsigned: -1 is all bits set.
      {u"-Retries=-1 -IniFile=c", false, "option -Retries argument should be below maximum value of 100\r\n"},
      {u"-TimeOut=-1 -IniFile=c", true, ""},
      {u"-TimeOut=ten -IniFile=c", false,
       "integer argument required for -TimeOut option ('ten' was given)\r\n"},
      {u"-TimeOut= -IniFile=c", false, "integer argument required for -TimeOut option ('' was given)\r\n"},
      {u"-IniFile=a", false, "option -IniFile argument should be above minimum value of b\r\n"},
      {u"-IniFile=Z", false, "option -IniFile argument should be below maximum value of m\r\n"},
      {u"-IniFile=c -IniSection=slow", false,
       "option -IniSection argument is not within list of allowed values\r\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(ToUtf8(C.Options));
    // The usbporttest prefix lets the parser record these option names; validation then applies
    // the types and bounds of Options to those records.
    ASSERT_EQ(Parse(u"-test=usbporttest " + C.Options), 0u);
    Fw.ClearConsole();
    EXPECT_EQ(ValidateIn(&Module, u"custom") != FALSE, C.Valid);
    EXPECT_EQ(Err(), C.Error);
  }

  // A 64-bit value is the 32-bit reading sign-extended; a flag without a value stays untyped.
  ASSERT_EQ(Parse(u"-test=usbporttest -IniFile=c -RemoveDevice"), 0u);
  ASSERT_TRUE(ValidateIn(&Module, u"custom"));
  // -TimeOut was not given, so validation made this record from the default -2: the 32-bit reading
  // is 0xFFFFFFFE, and sign extension fills the high half with ones.
  const DIAG_OPTION_VALUE *Wide = GetOption(u"-TimeOut");
  ASSERT_NE(Wide, nullptr);
  EXPECT_EQ(Wide->Type, 3u);
  EXPECT_EQ(Wide->Value.Low, 0xFFFFFFFEu);
  EXPECT_EQ(Wide->ValueHigh, 0xFFFFFFFFu);
  EXPECT_FALSE(Wide->Given);
  const DIAG_OPTION_VALUE *Flag = GetOption(u"-RemoveDevice");
  ASSERT_NE(Flag, nullptr);
  EXPECT_EQ(Flag->Type, 0u);
  EXPECT_EQ(Flag->Value.Text, nullptr);
}

// The typed value, the type and the given mark of one record after validation.
struct Typed {
  UINT32 Type;
  INT64 Value;  // integer, boolean; for strings see Text
  std::optional<std::string> Text;
  bool Given;
};

TEST_F(OptionValidation, DefaultsAndTypedValues) {
  struct Case {
    std::u16string Options;
    std::u16string Name;
    UINT32 Occurrence;
    Typed Expected;
  };
  // An option named without a value is marked given but takes the default of its test: bare
  // -Retries yields 2 in mousedescriptortest and 0 in usbporttest. The same rule leaves bare
  // -PortCheck at 0 and bare -RemoveDevice at 1. An empty argument is different: -PortCheck= reads
  // as false, while an empty integer is refused. Given texts appear in lower case and defaults
  // keep the table's spelling, as in onebyone against AllAtOnce. Hexadecimal takes 0x or a final
  // h, so 0x0A and 0ah both give 10.
  const std::vector<Case> Cases = {
      {u"-test=mousedescriptortest", u"-USBMousePort", 0, {2, -1, {}, false}},
      {u"-test=mousedescriptortest", u"-Retries", 0, {2, 2, {}, false}},
      {u"-test=mousedescriptortest", u"-Prompt", 0, {2, 60, {}, false}},
      {u"-test=mousedescriptortest", u"-RetryPrompt", 0, {2, 61, {}, false}},
      {u"-test=mousedescriptortest", u"-PortCheck", 0, {4, 0, {}, false}},
      {u"-test=mousedescriptortest -Retries", u"-Retries", 0, {2, 2, {}, true}},
      {u"-test=usbporttest -IniFile=a -Retries", u"-Retries", 0, {2, 0, {}, true}},
      {u"-test=usbdevicetest -Retries", u"-Retries", 0, {2, 2, {}, true}},
      {u"-test=mousedescriptortest -Retries=0x0A", u"-Retries", 0, {2, 10, {}, true}},
      {u"-test=mousedescriptortest -Retries=0ah", u"-Retries", 0, {2, 10, {}, true}},
      {u"-test=mousedescriptortest -Retries=0", u"-Retries", 0, {2, 0, {}, true}},
      {u"-test=mousedescriptortest -Retries=10", u"-Retries", 0, {2, 10, {}, true}},
      {u"-test=mousedescriptortest -Retries=+7", u"-Retries", 0, {2, 7, {}, true}},
      {u"-test=mousedescriptortest -USBMousePort=-3", u"-USBMousePort", 0, {2, -3, {}, true}},
      {u"-test=mousedescriptortest -PortCheck", u"-PortCheck", 0, {4, 0, {}, true}},
      {u"-test=mousedescriptortest -PortCheck=YES", u"-PortCheck", 0, {4, 1, {}, true}},
      {u"-test=mousedescriptortest -PortCheck=True", u"-PortCheck", 0, {4, 1, {}, true}},
      {u"-test=mousedescriptortest -PortCheck=1", u"-PortCheck", 0, {4, 1, {}, true}},
      {u"-test=mousedescriptortest -PortCheck=No", u"-PortCheck", 0, {4, 0, {}, true}},
      {u"-test=mousedescriptortest -PortCheck=FALSE", u"-PortCheck", 0, {4, 0, {}, true}},
      {u"-test=mousedescriptortest -PortCheck=", u"-PortCheck", 0, {4, 0, {}, true}},
      {u"-test=usbporttest -IniFile=a", u"-RemoveDevice", 0, {4, 1, {}, false}},
      {u"-test=usbporttest -IniFile=a -RemoveDevice", u"-RemoveDevice", 0, {4, 1, {}, true}},
      {u"-test=usbdevicetest", u"-DevicePath", 0, {1, 0, std::nullopt, false}},
      {u"-test=usbdevicetest", u"-USBControllerAndPortNumber", 0, {1, 0, "0:1", false}},
      {u"-test=usbdevicetest -DevicePath=\"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)\"",
       u"-DevicePath",
       0,
       {1, 0, "pciroot(0x0)/pci(0x1d,0x0)/usb(0x1,0x0)", true}},
      {u"-test=usbporttest -IniFile=a", u"-IniSection", 0, {1, 0, "System ID", false}},
      {u"-test=usbporttest -IniFile=a", u"-ExecutionMode", 0, {1, 0, "AllAtOnce", false}},
      {u"-test=usbporttest -IniFile=a -ExecutionMode=OneByOne",
       u"-ExecutionMode",
       0,
       {1, 0, "onebyone", true}},
      {u"-test=usbporttest -IniFile=a -ExecutionMode", u"-ExecutionMode", 0, {1, 0, "AllAtOnce", true}},
      {u"-test=usbporttest -IniFile=a", u"-TimeOut", 0, {2, 1000, {}, false}},
      {u"-test=interactiveporttest", u"-ExecutionMode", 0, {1, 0, "Customer", false}},
      {u"-test=interactiveporttest -executionmode=FIELD", u"-ExecutionMode", 0, {1, 0, "field", true}},
      {u"-test=interactiveporttest -PortCount=12", u"-PortCount", 0, {2, 12, {}, true}},
      {u"-test=usbporttest -IniFile=a -Retries=3 -Retries=5", u"-Retries", 0, {2, 3, {}, true}},
      {u"-test=usbporttest -IniFile=a -Retries=3 -Retries=5", u"-Retries", 1, {2, 5, {}, true}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(ToUtf8(C.Options) + " " + ToUtf8(C.Name));
    ASSERT_EQ(Parse(C.Options), 0u);
    ASSERT_TRUE(Validate()) << Err();
    const DIAG_OPTION_VALUE *R = FindValue(C.Name, C.Occurrence);
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(R->Type, C.Expected.Type);
    EXPECT_EQ(R->Given != FALSE, C.Expected.Given);
    // Holds for -1 and -3 as well: the sign is carried into the high half for 64-bit options, not
    // for these.
    EXPECT_EQ(R->ValueHigh, 0u);
    if (C.Expected.Type == OPTION_TYPE_STRING) {
      EXPECT_EQ(R->Value.Text ? std::optional<std::string>(ToUtf8(R->Value.Text)) : std::nullopt,
                C.Expected.Text);
    } else if (C.Expected.Type == OPTION_TYPE_BOOLEAN) {
      EXPECT_EQ(R->Value.Boolean, static_cast<UINT32>(C.Expected.Value));
    } else {
      EXPECT_EQ(R->Value.Integer, C.Expected.Value);
    }
  }
  // The loop does not clear the console, so one check covers all cases: accepted options write
  // nothing to the error console.
  EXPECT_EQ(Err(), "");
}

// After validation every option of the selected test has a record; the list keeps the
// order given options first, then the defaults in table order.
TEST_F(OptionValidation, EveryOptionOfTheTestHasARecord) {
  ASSERT_EQ(Parse(u"-test=usbporttest -TimeOut=5 -IniFile=ports.ini"), 0u);
  ASSERT_TRUE(Validate());
  std::vector<std::string> Names;
  // Given records carry the name in lower case and defaults carry the table's spelling, so the
  // expected names differ in case as well as in the suffix.
  for (const Record &R : Records()) Names.push_back(R.Name + (R.Given ? "" : " (default)"));
  EXPECT_EQ(Names,
            (std::vector<std::string>{"-timeout", "-inifile", "-Retries (default)", "-IniSection (default)",
                                      "-ExecutionMode (default)", "-RemoveDevice (default)"}));
}

// Look-ups of the records ignore case; a name without a record gives nothing.
TEST_F(OptionValidation, RecordLookups) {
  ASSERT_EQ(Parse(u"-test=usbporttest -IniFile=a -Retries=3 -Retries=5"), 0u);
  ASSERT_TRUE(Validate());
  DIAG_OPTION_VALUE *First = GetOption(u"-Retries");
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->Value.Integer, 3);
  // Compares pointers: each spelling has to lead to the same record in the list, not to an equal
  // one.
  EXPECT_EQ(GetOption(u"-retries"), First);
  EXPECT_EQ(GetOption(u"-RETRIES"), First);
  EXPECT_NE(FindValue(u"-rEtRiEs", 1), nullptr);
  EXPECT_EQ(FindValue(u"-Retries", 2), nullptr);
  // An option of another test gets no record, not even a default one, because validation adds
  // defaults for the selected test.
  EXPECT_EQ(GetOption(u"-USBMouse"), nullptr);
  EXPECT_EQ(GetOption(u"Retries"), nullptr);
  EXPECT_EQ(GetOption(u"-" + std::u16string(200, u'r')), nullptr);
}

// Defaults added by validation count against the list's 64 records as well.
TEST_F(OptionValidation, DefaultsThatFindNoRoom) {
  std::u16string Options = u"-test=usbporttest -IniFile=a";
  // One -IniFile and 63 -TimeOut make exactly 64 records, so the parse still succeeds with a full
  // list. The first default that validation has to add, -Retries, would be the 65th.
  for (int K = 0; K < 63; ++K) Options += u" -TimeOut=1";
  ASSERT_EQ(Parse(Options), 0u);
  EXPECT_FALSE(Validate());
  EXPECT_EQ(Err(), "Too many options: no room for option -Retries, a run holds at most 64 option values\r\n");
  EXPECT_EQ(RecordCount(), 64u);
}

}  // namespace
}  // namespace sim
