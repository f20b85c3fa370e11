// The option records of the current run and the selected test, with the look-ups over the records.
#include "options/option_values.h"

#include "include/failure_lines.h"
#include "options/option_lookup.h"
#include "support/output.h"

// Keeps the run's option records in a fixed array filled from the front, so a record's address
// stays good while later ones are appended. Records hold the Name and Value pointers as given, so
// those texts must outlive them. Look-ups scan the first OptionValueCount entries in order.
DIAG_OPTION_VALUE OptionValues[OPTION_VALUE_CAPACITY];
UINT32 OptionValueCount = 0;
UINT32 CurrentTest = CURRENT_TEST_NONE;
CHAR16 CurrentTestName[OPTION_NAME_CAPACITY];

DIAG_OPTION_VALUE *AddOptionValue(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Given) {
  if (OptionValueCount >= OPTION_VALUE_CAPACITY) {
    DiagPrintError(FAILURE_TOO_MANY_OPTIONS, Name, OPTION_VALUE_CAPACITY);
    return nullptr;
  }
  DIAG_OPTION_VALUE *Record = &OptionValues[OptionValueCount++];
  Record->Name = Name;
  Record->Type = OPTION_TYPE_NONE;
  Record->Value.Text = Value;
  Record->ValueHigh = 0;
  Record->Given = Given;
  return Record;
}

DIAG_OPTION_VALUE *FindOptionValue(const CHAR16 *Name, UINT32 Occurrence) {
  // Counts matches passed over: with -Retries=1 -Prompt=60 -Retries=3, occurrence 1 of the retries
  // option skips the first record and returns the third.
  UINT32 Seen = 0;
  for (UINT32 Index = 0; Index < OptionValueCount; ++Index) {
    if (OptionNamesEqual(OptionValues[Index].Name, Name)) {
      if (Seen == Occurrence) {
        return &OptionValues[Index];
      }
      ++Seen;
    }
  }
  return nullptr;
}

DIAG_OPTION_VALUE *GetTestOption(const CHAR16 *Name) {
  return FindOptionValue(Name, 0);
}
