// The fragments of the usage text: a test's syntax line, an option's syntax fragment and its help line.
#include "options/option_validation.h"
#include "options/test_table.h"
#include "options/text_append.h"
#include "options/usage.h"

namespace {

// Builds the usage fragments in buffers supplied by the caller and prints none of them.
// FormatTestSyntax joins the fragments of FormatOptionSyntax, while FormatOptionHelp prepares four
// bounded parts and joins them at the end. Each function overwrites the buffer from its start, so
// it need not hold a text beforehand, and returns it; a null input gives an empty text.
constexpr UINTN OPTION_SYNTAX_SIZE = 128;  // bytes of one option's syntax fragment
constexpr UINTN HELP_HEAD_SIZE = 256;      // bytes of the name-and-help part of a help line
constexpr UINTN HELP_RANGE_SIZE = 128;     // bytes of the range part
constexpr UINTN HELP_VALUES_SIZE = 512;    // bytes of the possible-values part
constexpr UINTN HELP_DEFAULT_SIZE = 128;   // bytes of the default part

}  // namespace

CHAR16 *FormatOptionSyntax(const DIAG_OPTION *Option, UINTN BufferSize, CHAR16 *Buffer) {
  if (Option == nullptr) {
    SPrint(Buffer, BufferSize, u"");
    return Buffer;
  }
  const CHAR16 *Placeholder = OptionTypePlaceholder(Option->Type);
  // The leading blank separates fragments once they are joined: the required -IniFile gives "
  // -IniFile=STR", the optional -Retries gives " [-Retries=INT]".
  if (Option->Required) {
    if (Option->Type != OPTION_TYPE_NONE) {
      SPrint(Buffer, BufferSize, u" %s=%s", Option->Name, Placeholder);
    } else {
      SPrint(Buffer, BufferSize, u" %s", Option->Name);
    }
  } else if (Option->Type != OPTION_TYPE_NONE) {
    SPrint(Buffer, BufferSize, u" [%s=%s]", Option->Name, Placeholder);
  } else {
    SPrint(Buffer, BufferSize, u" [%s]", Option->Name);
  }
  return Buffer;
}

CHAR16 *FormatTestSyntax(const DIAG_TEST *Test, UINTN BufferSize, CHAR16 *Buffer) {
  if (Test == nullptr) {
    SPrint(Buffer, BufferSize, u"");
    return Buffer;
  }
  // Sets the terminated text that the appends below extend. InteractivePortTest ends up as
  // "-test=InteractivePortTest [-ExecutionMode=STR] [-PortCount=INT]".
  SPrint(Buffer, BufferSize, u"-test=%s", Test->Name);
  for (const DIAG_OPTION *Option = Test->Options; Option != nullptr && Option->Name != nullptr; ++Option) {
    // 128 bytes hold 63 characters and the terminator; the fragment for
    // -USBControllerAndPortNumber takes 34.
    TextBuffer<OPTION_SYNTAX_SIZE> Fragment;
    FormatOptionSyntax(Option, Fragment.Size(), Fragment);
    AppendText(Buffer, BufferSize, u"%s", static_cast<const CHAR16 *>(Fragment));
  }
  return Buffer;
}

CHAR16 *FormatOptionHelp(const DIAG_OPTION *Option, UINTN BufferSize, CHAR16 *Buffer) {
  if (Option == nullptr) {
    SPrint(Buffer, BufferSize, u"");
    return Buffer;
  }

  TextBuffer<HELP_HEAD_SIZE> Head;
  if (Option->Type == OPTION_TYPE_NONE) {
    Head.Format(u"%s: %s", Option->Name, Option->Help);
  } else {
    Head.Format(u"%s=%s: %s", Option->Name, OptionTypePlaceholder(Option->Type), Option->Help);
  }

  TextBuffer<HELP_RANGE_SIZE> Range;
  // Range, Values and Default are cleared first because each may stay unused, yet the final print
  // reads them all.
  Range.Clear();
  // Limits are shown as the table's texts: 0 and 10 give "0..10", a low of 0 alone gives "0 or
  // higher".
  if (Option->Low != nullptr && Option->High != nullptr) {
    Range.Format(u" Value range=%s..%s.", Option->Low, Option->High);
  } else if (Option->Low != nullptr) {
    Range.Format(u" Value range=%s or higher.", Option->Low);
  } else if (Option->High != nullptr) {
    Range.Format(u" Value range=%s or lower.", Option->High);
  }

  TextBuffer<HELP_VALUES_SIZE> Values;
  Values.Clear();
  if (Option->List != nullptr) {
    Values.Format(u" Possible values=");
    for (const CHAR16 *const *Value = Option->List; *Value != nullptr; ++Value) {
      // Comparing positions leaves the bar out before the first value only, as in
      // "AllAtOnce|OneByOne".
      AppendText(Values, u"%s%s", Value == Option->List ? u"" : u"|", *Value);
    }
    AppendText(Values, u".");
  }

  TextBuffer<HELP_DEFAULT_SIZE> Default;
  Default.Clear();
  if (Option->Default != nullptr) {
    if (Option->Type == OPTION_TYPE_INTEGER || Option->Type == OPTION_TYPE_INTEGER64) {
      Default.Format(u" Default=%s.", Option->Default);
    } else if (Option->Type == OPTION_TYPE_BOOLEAN) {
      // The default is shown by its meaning, so a table text of "yes" or "1" would also print as
      // true. Flag starts as FALSE because ParseBoolean leaves it alone for a text it does not
      // know.
      BOOLEAN Flag = FALSE;
      ParseBoolean(Option->Default, &Flag);
      Default.Format(u" Default=%s.", Flag ? u"true" : u"false");
    } else {
      Default.Format(u" Default=\"%s\".", Option->Default);
    }
  }

  // The optional parts bring their own leading blank, so an empty one leaves no gap.
  SPrint(Buffer, BufferSize, u"%s%s%s%s", static_cast<const CHAR16 *>(Head),
         static_cast<const CHAR16 *>(Range), static_cast<const CHAR16 *>(Values),
         static_cast<const CHAR16 *>(Default));
  return Buffer;
}
