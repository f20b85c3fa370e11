// Validation of the recorded options against the selected test's table, and their typed values.
#pragma once

#include "../include/option_table.h"

// Checks every option of the test named TestName: adds defaults, enforces mandatory
// options, lists and ranges, and converts each value to its type in place. The first
// option that fails is reported through DiagPrintError and gives FALSE.
BOOLEAN ValidateTestOptions(const DIAG_MODULE *Module, const CHAR16 *TestName);

// TRUE when Text equals one of the null-terminated List's texts, both lower-cased;
// FALSE for a null List or Text.
BOOLEAN IsInList(const CHAR16 *const *List, const CHAR16 *Text);

// "true", "1", "yes" give 1 and "false", "0", "no" give 0, ASCII case-insensitively;
// a null or empty text is false. Any other text gives EFI_INVALID_PARAMETER and leaves
// Result alone.
EFI_STATUS ParseBoolean(const CHAR16 *Text, BOOLEAN *Result);
