// ValidateTestOptions: defaults, mandatory options, lists, typed conversion and ranges of a test's options.
#include "options/option_validation.h"

#include "include/failure_lines.h"
#include "options/option_lookup.h"
#include "options/option_values.h"
#include "support/output.h"
#include "support/wide_string.h"

namespace {

// Reads Text as a whole integer; FALSE when the number does not end at the terminator
// (also for a null or empty text, which holds no number at all).
BOOLEAN ReadWholeInteger(const CHAR16 *Text, INT64 *Result) {
  const CHAR16 *End = nullptr;
  *Result = StrToInteger(Text, &End, FALSE);
  return (End != nullptr && *End == 0) ? TRUE : FALSE;
}

// Converts Record's value text by the option's type; FALSE after the message.
BOOLEAN ConvertValue(const DIAG_OPTION *Option, DIAG_OPTION_VALUE *Record) {
  const CHAR16 *Text = Record->Value.Text;
  switch (Option->Type) {
    case OPTION_TYPE_INTEGER:
    case OPTION_TYPE_INTEGER64: {
      INT64 Number = 0;
      if (!ReadWholeInteger(Text, &Number)) {
        DiagPrintError(FAILURE_INTEGER_REQUIRED, Option->Name, Text != nullptr ? Text : u"");
        return FALSE;
      }
      Record->Type = Option->Type;
      if (Option->Type == OPTION_TYPE_INTEGER) {
        Record->Value.Integer = static_cast<INT32>(Number);
      } else {
        Record->Value.Low = static_cast<UINT32>(static_cast<UINT64>(Number));
        Record->ValueHigh = static_cast<UINT32>(static_cast<UINT64>(Number) >> 32);
      }
      return TRUE;
    }
    case OPTION_TYPE_BOOLEAN: {
      BOOLEAN Flag = FALSE;
      if (ParseBoolean(Text, &Flag) != EFI_SUCCESS) {
        DiagPrintError(FAILURE_BOOLEAN_REQUIRED, Option->Name, Text);
        return FALSE;
      }
      Record->Type = OPTION_TYPE_BOOLEAN;
      Record->Value.Boolean = Flag ? 1 : 0;
      return TRUE;
    }
    case OPTION_TYPE_STRING:
      Record->Type = OPTION_TYPE_STRING;
      return TRUE;
    default:
      return TRUE;  // an option without a value type keeps its record as it is
  }
}

// Checks a converted value against the option's Low and High texts; every check runs
// and prints its own message. FALSE when any failed.
BOOLEAN CheckRange(const DIAG_OPTION *Option, const DIAG_OPTION_VALUE *Record) {
  BOOLEAN BelowLow = FALSE;
  BOOLEAN AboveHigh = FALSE;
  switch (Option->Type) {
    case OPTION_TYPE_INTEGER: {
      INT32 Value = Record->Value.Integer;
      if (Option->Low != nullptr) {
        BelowLow = Value < static_cast<INT32>(StrToInteger(Option->Low, nullptr, FALSE)) ? TRUE : FALSE;
      }
      if (Option->High != nullptr) {
        AboveHigh = Value > static_cast<INT32>(StrToInteger(Option->High, nullptr, FALSE)) ? TRUE : FALSE;
      }
      break;
    }
    case OPTION_TYPE_INTEGER64: {
      UINT64 Value = (static_cast<UINT64>(Record->ValueHigh) << 32) | Record->Value.Low;
      if (Option->Low != nullptr) {
        BelowLow = Value < static_cast<UINT64>(StrToInteger(Option->Low, nullptr, FALSE)) ? TRUE : FALSE;
      }
      if (Option->High != nullptr) {
        AboveHigh = Value > static_cast<UINT64>(StrToInteger(Option->High, nullptr, FALSE)) ? TRUE : FALSE;
      }
      break;
    }
    case OPTION_TYPE_STRING: {
      const CHAR16 *Value = Record->Value.Text != nullptr ? Record->Value.Text : u"";
      if (Option->Low != nullptr) {
        BelowLow = StriCmp(Value, Option->Low) < 0 ? TRUE : FALSE;
      }
      if (Option->High != nullptr) {
        AboveHigh = StriCmp(Value, Option->High) > 0 ? TRUE : FALSE;
      }
      break;
    }
    default:
      break;  // booleans have no range
  }
  if (BelowLow) {
    DiagPrintError(FAILURE_BELOW_MINIMUM, Option->Name, Option->Low);
  }
  if (AboveHigh) {
    DiagPrintError(FAILURE_ABOVE_MAXIMUM, Option->Name, Option->High);
  }
  return (BelowLow || AboveHigh) ? FALSE : TRUE;
}

// Every check of one record, in order: missing value, list, conversion, range.
BOOLEAN ValidateRecord(const DIAG_OPTION *Option, DIAG_OPTION_VALUE *Record) {
  // A given option without a value takes the default; a default record added without
  // a default text keeps its null value.
  if (Record->Given && Record->Value.Text == nullptr && Option->Type != OPTION_TYPE_NONE) {
    if (Option->Default == nullptr) {
      DiagPrintError(FAILURE_MISSING_ARGUMENT, Option->Name);
      return FALSE;
    }
    Record->Value.Text = Option->Default;
  }
  if (Option->List != nullptr && !IsInList(Option->List, Record->Value.Text)) {
    DiagPrintError(FAILURE_NOT_ALLOWED, Option->Name);
    return FALSE;
  }
  if (!ConvertValue(Option, Record)) {
    return FALSE;
  }
  if (Option->Low != nullptr || Option->High != nullptr) {
    return CheckRange(Option, Record);
  }
  return TRUE;
}

}  // namespace

EFI_STATUS ParseBoolean(const CHAR16 *Text, BOOLEAN *Result) {
  if (Text == nullptr || Text[0] == 0) {
    *Result = FALSE;
    return EFI_SUCCESS;
  }
  if (StriCmp(Text, u"true") == 0 || StriCmp(Text, u"1") == 0 || StriCmp(Text, u"yes") == 0) {
    *Result = TRUE;
    return EFI_SUCCESS;
  }
  if (StriCmp(Text, u"false") == 0 || StriCmp(Text, u"0") == 0 || StriCmp(Text, u"no") == 0) {
    *Result = FALSE;
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

BOOLEAN IsInList(const CHAR16 *const *List, const CHAR16 *Text) {
  for (; List != nullptr && *List != nullptr; ++List) {
    if (OptionNamesEqual(*List, Text)) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN ValidateTestOptions(const DIAG_MODULE *Module, const CHAR16 *TestName) {
  const DIAG_TEST *Test = FindTest(Module != nullptr ? Module->Tests : nullptr, TestName);
  if (Test == nullptr) {
    DiagPrintError(FAILURE_UNKNOWN_TEST, TestName);
    return FALSE;
  }
  if (Test->Options == nullptr) {
    DiagDebug(u"test %s carries no known arguments\r\n", TestName);
    return TRUE;
  }
  for (const DIAG_OPTION *Option = Test->Options; Option->Name != nullptr; ++Option) {
    for (UINT32 Occurrence = 0;; ++Occurrence) {
      DIAG_OPTION_VALUE *Record = FindOptionValue(Option->Name, Occurrence);
      if (Record == nullptr) {
        if (Occurrence > 0) {
          break;
        }
        if (Option->Required) {
          DiagPrintError(FAILURE_MISSING_MANDATORY, Option->Name);
          return FALSE;
        }
        Record = AddOptionValue(Option->Name, Option->Default, FALSE);
        if (Record == nullptr) {
          return FALSE;
        }
      }
      if (!ValidateRecord(Option, Record)) {
        return FALSE;
      }
    }
  }
  return TRUE;
}
