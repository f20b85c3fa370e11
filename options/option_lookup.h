// Look-ups by name in the option table: tests, options, and the bounded name comparison they share.
#pragma once

#include "../include/option_table.h"

// TRUE when A and B are equal after both are lower-cased in buffers of
// OPTION_NAME_CAPACITY characters. A null text, or one longer than the buffers hold
// (127 characters), equals nothing: it is never cut to fit.
BOOLEAN OptionNamesEqual(const CHAR16 *A, const CHAR16 *B);

// The test of Tests named Name (case-insensitively), or null; also for null Tests.
const DIAG_TEST *FindTest(const DIAG_TEST *Tests, const CHAR16 *Name);
// The option of Options named Name (case-insensitively, leading '-' included), or
// null; also for null Options.
const DIAG_OPTION *FindOption(const DIAG_OPTION *Options, const CHAR16 *Name);
