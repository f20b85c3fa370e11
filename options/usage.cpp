// PrintUsage, the general usage and a test's usage, all printed from the option table.
#include "options/usage.h"

#include "options/option_lookup.h"
#include "options/option_values.h"
#include "options/test_table.h"
#include "options/text_append.h"
#include "support/output.h"

namespace {

// Prints the usage text in two forms. PrintUsage chooses a test name and tries PrintTestUsage,
// whose FALSE comes back before anything is printed, which lets the caller go on to another name
// or to PrintGeneralUsage. Syntax and help lines are first built in bounded local buffers and then
// printed, so a text too long for its buffer is cut.
constexpr UINTN GENERAL_SYNTAX_SIZE = 1024;  // bytes of a test's syntax line in the general usage
constexpr UINTN TEST_SYNTAX_SIZE = 2048;     // bytes of the syntax line in a test's usage
constexpr UINTN USAGE_LINE_SIZE = 1024;      // bytes of the general usage line
constexpr UINTN USAGE_DETAIL_SIZE = 1024;    // bytes of the switches' help lines
constexpr UINTN OPTION_HELP_SIZE = 1024;     // bytes of one option's help line

// The switches appear in this order. -? has no entry in GeneralOptions, so it shows in the usage
// line but gets no help line.
constexpr const CHAR16 *UsageSwitches[] = {u"-version", u"-catalog", u"-?", nullptr};

}  // namespace

VOID PrintGeneralUsage(const DIAG_MODULE *Module, const CHAR16 *const *SwitchNames) {
  if (Module == nullptr) {
    return;
  }
  TextBuffer<USAGE_LINE_SIZE> Line;
  TextBuffer<USAGE_DETAIL_SIZE> Detail;
  Line.Format(u"Usage: %s <test>", Module->Name);
  // AppendText looks for the terminator to find where to write, so Detail must be an empty text
  // before the loop. Line already has its text from Format.
  Detail.Clear();
  for (const CHAR16 *const *Switch = SwitchNames; Switch != nullptr && *Switch != nullptr; ++Switch) {
    AppendText(Line, u" | %s", *Switch);
    const DIAG_OPTION *Option = FindOption(GeneralOptions, *Switch);
    if (Option != nullptr) {
      AppendText(Detail, u"  %s: %s\r\n", Option->Name, Option->Help);
    }
  }
  AppendText(Line, u"\r\n");
  // The built text is passed as an argument to %s, so a percent sign in it is not taken for a
  // format.
  DiagPrintAttr(EFI_WHITE, u"%s", static_cast<const CHAR16 *>(Line));
  DiagPrintAttr(EFI_WHITE, u"%s", static_cast<const CHAR16 *>(Detail));

  if (Module->Tests != nullptr) {
    DiagPrintAttr(EFI_WHITE, u"  Available tests are:\r\n");
    for (const DIAG_TEST *Test = Module->Tests; Test->Name != nullptr; ++Test) {
      TextBuffer<GENERAL_SYNTAX_SIZE> Syntax;
      FormatTestSyntax(Test, Syntax.Size(), Syntax);
      DiagPrintAttr(EFI_WHITE, u"  %s\r\n", static_cast<const CHAR16 *>(Syntax));
    }
  }
}

BOOLEAN PrintTestUsage(const DIAG_MODULE *Module, const CHAR16 *TestName) {
  if (Module == nullptr || TestName == nullptr || TestName[0] == 0) {
    return FALSE;
  }
  const DIAG_TEST *Test = FindTest(Module->Tests, TestName);
  if (Test == nullptr) {
    return FALSE;
  }
  DiagPrintAttr(EFI_WHITE, u"%s's %s test:\r\n  %s\r\n", Module->Name, Test->Name, Test->Description);
  {
    TextBuffer<TEST_SYNTAX_SIZE> Syntax;
    FormatTestSyntax(Test, Syntax.Size(), Syntax);
    DiagPrintAttr(EFI_WHITE, u"Usage: %s %s\r\n", Module->Name, static_cast<const CHAR16 *>(Syntax));
  }
  // A test without an option table has null Options, and the loop then prints nothing.
  for (const DIAG_OPTION *Option = Test->Options; Option != nullptr && Option->Name != nullptr; ++Option) {
    TextBuffer<OPTION_HELP_SIZE> Help;
    FormatOptionHelp(Option, Help.Size(), Help);
    DiagPrintAttr(EFI_WHITE, u"  %s\r\n", static_cast<const CHAR16 *>(Help));
  }
  return TRUE;
}

VOID PrintUsage(const CHAR16 *TestName) {
  const BOOLEAN NameGiven = (TestName != nullptr && TestName[0] != 0) ? TRUE : FALSE;
  const CHAR16 *Name = NameGiven ? TestName : static_cast<const CHAR16 *>(CurrentTestName);
  // Runs at most twice: first for the name asked for, then for CurrentTestName. For example, with
  // TestName foo and an empty CurrentTestName, foo is reported, the second round stops at the
  // empty name and the general usage follows.
  for (;;) {
    if (Name[0] == 0) {
      break;
    }
    if (PrintTestUsage(&ModuleInfo, Name)) {
      return;
    }
    DiagPrint(u"'%s' is not a valid %s test.\r\n", Name, ModuleInfo.Name);
    // Compares addresses, not texts: it tells whether the remembered name has just been tried, and
    // without it an unknown remembered name would loop forever.
    if (Name == CurrentTestName) {
      break;
    }
    Name = CurrentTestName;
  }
  PrintGeneralUsage(&ModuleInfo, UsageSwitches);
}
