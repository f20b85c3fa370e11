// The run state of the option string: the option records of the last parse and the selected test.
#pragma once

#include "../include/option_table.h"

// The records of the current run, in the order they were added; the first
// OptionValueCount are in use.
extern DIAG_OPTION_VALUE OptionValues[OPTION_VALUE_CAPACITY];
extern UINT32 OptionValueCount;
// Index into TestTable of the selected test, CURRENT_TEST_NONE until a -test switch
// names a known test; kept between parses.
extern UINT32 CurrentTest;
// The last -test value, lower case, cut to OPTION_NAME_CAPACITY - 1 characters.
extern CHAR16 CurrentTestName[OPTION_NAME_CAPACITY];

// Appends a record (Type 0, ValueHigh 0) and returns it. When the list is full it
// reports the option that found no room through DiagPrintError and returns null.
DIAG_OPTION_VALUE *AddOptionValue(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Given);
// The Occurrence-th record (from 0, in list order) named Name case-insensitively, or null.
DIAG_OPTION_VALUE *FindOptionValue(const CHAR16 *Name, UINT32 Occurrence);
// The first record of the option Name, or null when the run has none.
DIAG_OPTION_VALUE *GetTestOption(const CHAR16 *Name);
