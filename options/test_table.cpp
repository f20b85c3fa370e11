// The tests, their options with defaults, limits and allowed values, and the general switches.
#include "options/test_table.h"

namespace {

// Describes the tests as constant data, which validation and the usage text walk instead of having
// code for each test. An option array ends with OptionEnd, whose null Name stops those walks, and
// TestTable points at the arrays and ends in the same way. Defaults and limits stay texts here and
// are converted when a value is checked. The static_asserts run over the tables at compile time,
// so a text unfit for the catalogue stops the build.
constexpr DIAG_OPTION OptionEnd = {nullptr, nullptr, OPTION_TYPE_NONE, nullptr,
                                   nullptr, nullptr, nullptr,          FALSE};

// Fields run name, help, type, default, low, high, list, required. -USBMousePort and
// -USBController have no low limit because a default passes the same range check as a given value:
// with a low of 0, their own default of -1 would be refused.
constexpr DIAG_OPTION MouseDescriptorOptions[] = {
    {u"-Retries", u"Number of retries before the test is considered a failure.", OPTION_TYPE_INTEGER, u"2",
     u"0", u"10", nullptr, FALSE},
    {u"-USBMouse", u"Total number of mice to be found.", OPTION_TYPE_INTEGER, u"0", u"0", nullptr, nullptr,
     FALSE},
    {u"-USBMousePort", u"The specific port that mouse must be attached.", OPTION_TYPE_INTEGER, u"-1", nullptr,
     nullptr, nullptr, FALSE},
    {u"-USBController", u"The specific controller that mouse must be attached.", OPTION_TYPE_INTEGER, u"-1",
     nullptr, nullptr, nullptr, FALSE},
    {u"-PortCheck",
     u"Test checks for the mouse to be attached to the correct controller and the correct port.",
     OPTION_TYPE_BOOLEAN, u"false", nullptr, nullptr, nullptr, FALSE},
    {u"-ControllerCheck", u"Checks whether USB mouse is connected to the mentioned controller number only.",
     OPTION_TYPE_BOOLEAN, u"false", nullptr, nullptr, nullptr, FALSE},
    {u"-DisplayPrompt", u"A message will be displayed prior to running test if true. ", OPTION_TYPE_BOOLEAN,
     u"false", nullptr, nullptr, nullptr, FALSE},
    {u"-Prompt", u"The message to display if DisplayPrompt is true.", OPTION_TYPE_INTEGER, u"60", nullptr,
     nullptr, nullptr, FALSE},
    {u"-RetryPrompt", u"The message to display if DisplayPrompt is true during a retry.", OPTION_TYPE_INTEGER,
     u"61", nullptr, nullptr, nullptr, FALSE},
    OptionEnd,
};

// -DevicePath has neither a default nor the required flag. Left out, it gets a record whose text
// is null, which a reader of the option must expect; given without a value, it is refused as a
// missing argument.
constexpr DIAG_OPTION UsbDeviceOptions[] = {
    {u"-Retries", u"Number of retries before the test is considered a failure.", OPTION_TYPE_INTEGER, u"2",
     u"0", u"10", nullptr, FALSE},
    {u"-DevicePath", u"Specified USB device location.", OPTION_TYPE_STRING, nullptr, nullptr, nullptr,
     nullptr, FALSE},
    {u"-USBControllerAndPortNumber",
     u"The details about the specific controller and port where the USB Device must be attached.",
     OPTION_TYPE_STRING, u"0:1", nullptr, nullptr, nullptr, FALSE},
    {u"-MinNumberOfUSBDevice", u"Minimum Number of USB Devices to be found.", OPTION_TYPE_INTEGER, u"1", u"0",
     nullptr, nullptr, FALSE},
    {u"-DisplayPrompt", u"If true, then a message will be displayed during retries.", OPTION_TYPE_BOOLEAN,
     u"false", nullptr, nullptr, nullptr, FALSE},
    {u"-RetryPrompt", u"The message to display if DisplayPrompt is true during a retry.", OPTION_TYPE_INTEGER,
     u"86", nullptr, nullptr, nullptr, FALSE},
    OptionEnd,
};

// The null entry ends the walk in IsInList, so it must stay last.
constexpr const CHAR16 *PortExecutionModes[] = {u"AllAtOnce", u"OneByOne", nullptr};

// -IniFile is required: when it is missing, validation stops at that entry, before defaults for
// the options after it are recorded. The default of -ExecutionMode must itself be one of
// PortExecutionModes, since defaults go through the list check too.
constexpr DIAG_OPTION UsbPortOptions[] = {
    {u"-Retries", u"Number of retries before the test is considered a failure.", OPTION_TYPE_INTEGER, u"0",
     u"0", u"10", nullptr, FALSE},
    {u"-IniFile", u"INI file that get selected port information from.", OPTION_TYPE_STRING, nullptr, nullptr,
     nullptr, nullptr, TRUE},
    {u"-IniSection", u"The section of the INI file to use for testing. Default is system ID get from SMBIOS.",
     OPTION_TYPE_STRING, u"System ID", nullptr, nullptr, nullptr, FALSE},
    {u"-ExecutionMode", u"Test execution mode.", OPTION_TYPE_STRING, u"AllAtOnce", nullptr, nullptr,
     PortExecutionModes, FALSE},
    {u"-TimeOut", u"Time (ms) for system to handle the device insertion.", OPTION_TYPE_INTEGER, u"1000", u"0",
     nullptr, nullptr, FALSE},
    {u"-RemoveDevice", u"Verify the device is removed after test if true.", OPTION_TYPE_BOOLEAN, u"true",
     nullptr, nullptr, nullptr, FALSE},
    OptionEnd,
};

constexpr const CHAR16 *InteractiveExecutionModes[] = {u"Customer", u"Field", nullptr};

// With only a low limit, -PortCount accepts 0 and refuses -1. Customer, as the default, has to
// remain in InteractiveExecutionModes.
constexpr DIAG_OPTION InteractivePortOptions[] = {
    {u"-ExecutionMode", u"Test execution mode.", OPTION_TYPE_STRING, u"Customer", nullptr, nullptr,
     InteractiveExecutionModes, FALSE},
    {u"-PortCount", u"The count of USB port to be tested.", OPTION_TYPE_INTEGER, u"1", u"0", nullptr, nullptr,
     FALSE},
    OptionEnd,
};

// The catalogue writes the table's texts into XML attributes as they stand, so none of
// them may hold a character that would need escaping there.
constexpr bool IsAttributeSafe(const CHAR16 *Text) {
  // A null text passes, because an option without a default or a limit holds null there.
  for (; Text != nullptr && *Text != 0; ++Text) {
    if (*Text == u'<' || *Text == u'>' || *Text == u'&' || *Text == u'"') {
      return false;
    }
  }
  return true;
}

// The walk relies on the null Name of OptionEnd. In a static_assert, an array lacking it would be
// read past its end, which is not allowed in a constant expression and so fails the build.
constexpr bool AreAttributeSafe(const DIAG_OPTION *Options) {
  for (; Options != nullptr && Options->Name != nullptr; ++Options) {
    if (!IsAttributeSafe(Options->Name) || !IsAttributeSafe(Options->Help) ||
        !IsAttributeSafe(Options->Default) || !IsAttributeSafe(Options->Low) ||
        !IsAttributeSafe(Options->High)) {
      return false;
    }
    // Allowed values are checked one by one as well; a null List skips the loop.
    for (const CHAR16 *const *Value = Options->List; Value != nullptr && *Value != nullptr; ++Value) {
      if (!IsAttributeSafe(*Value)) {
        return false;
      }
    }
  }
  return true;
}

// The arrays are named by hand, so a new option array needs its own term here to be checked.
static_assert(AreAttributeSafe(MouseDescriptorOptions) && AreAttributeSafe(UsbDeviceOptions) &&
                  AreAttributeSafe(UsbPortOptions) && AreAttributeSafe(InteractivePortOptions),
              "option texts go into the catalogue unescaped");

struct OptionTypeNames {
  const CHAR16 *Catalog;
  const CHAR16 *Placeholder;
};

// By option type, 0 to 4.
constexpr OptionTypeNames TypeNames[] = {
    {u"", u""}, {u"string", u"STR"}, {u"integer", u"INT"}, {u"integer64", u"UINT64"}, {u"boolean", u"BOOL"},
};
// A type's number is the index into TypeNames, so entries must follow the order of the
// OPTION_TYPE_ values. This compares the count alone: five entries for types 0 to 4.
static_assert(sizeof(TypeNames) / sizeof(TypeNames[0]) == OPTION_TYPE_BOOLEAN + 1,
              "one entry per option type");

}  // namespace

// Entries must keep the order of the TEST_INDEX_ values, because CurrentTest is an index into this
// table. A new test needs TEST_TABLE_COUNT raised, since the bound is that count plus one for the
// null entry. A constexpr object would normally be local to its source file; the extern
// declaration in the header gives this one external linkage.
constexpr DIAG_TEST TestTable[TEST_TABLE_COUNT + 1] = {
    {u"MouseDescriptorTest", u"This runs the Mouse Descriptor Test.", MouseDescriptorOptions},
    {u"USBDeviceTest", u"This runs the usb device test.", UsbDeviceOptions},
    {u"USBPortTest", u"Check USB devices are connected to specified ports or not", UsbPortOptions},
    {u"InteractivePortTest", u"Check USB port count in an interactive interface.", InteractivePortOptions},
    {nullptr, nullptr, nullptr},
};

// Descriptions are picked by index, so a fifth test needs a further term.
static_assert(IsAttributeSafe(TestTable[0].Description) && IsAttributeSafe(TestTable[1].Description) &&
                  IsAttributeSafe(TestTable[2].Description) && IsAttributeSafe(TestTable[3].Description),
              "test descriptions go into the catalogue unescaped");

// PrintGeneralUsage looks its switches up here by name, so the order of its switch list, not of
// this table, decides the order of the help lines.
constexpr DIAG_OPTION GeneralOptions[] = {
    {u"-help", u"Print general or test usage.", OPTION_TYPE_NONE, nullptr, nullptr, nullptr, nullptr, FALSE},
    {u"-debug", u"Print debug traces.", OPTION_TYPE_NONE, nullptr, nullptr, nullptr, nullptr, FALSE},
    {u"-version", u"Print diagnostic's version.", OPTION_TYPE_NONE, nullptr, nullptr, nullptr, nullptr,
     FALSE},
    {u"-catalog", u"Print diagnostic's XML information.", OPTION_TYPE_NONE, nullptr, nullptr, nullptr,
     nullptr, FALSE},
    OptionEnd,
};

// The quotient is 5, so types 0 to 4 pick an entry and 5 or more gives an empty text. The result
// is never null and can go straight to a %s.
const CHAR16 *OptionTypeCatalogName(UINT32 Type) {
  return Type < sizeof(TypeNames) / sizeof(TypeNames[0]) ? TypeNames[Type].Catalog : u"";
}

const CHAR16 *OptionTypePlaceholder(UINT32 Type) {
  return Type < sizeof(TypeNames) / sizeof(TypeNames[0]) ? TypeNames[Type].Placeholder : u"";
}
