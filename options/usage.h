// The usage text printed from the option table: the general usage, a test's usage and their fragments.
#pragma once

#include "../include/option_table.h"

// Shows the usage of the test TestName (null or empty: of the last -test name); a name
// that is no test is reported and the general usage shown instead.
VOID PrintUsage(const CHAR16 *TestName);
// The general usage: one line with the module's switches (SwitchNames, ended by a
// null), a help line for each switch GeneralOptions knows, then every test's syntax.
VOID PrintGeneralUsage(const DIAG_MODULE *Module, const CHAR16 *const *SwitchNames);
// A test's description, syntax and one help line per option; FALSE, with nothing
// printed, when Module or TestName is null or empty or no test has that name.
BOOLEAN PrintTestUsage(const DIAG_MODULE *Module, const CHAR16 *TestName);

// "-test=<name>" followed by the syntax fragment of each option, in table order.
CHAR16 *FormatTestSyntax(const DIAG_TEST *Test, UINTN BufferSize, CHAR16 *Buffer);
// One option's fragment, " -Name=PLACEHOLDER", bracketed when the option is optional;
// empty for a null Option.
CHAR16 *FormatOptionSyntax(const DIAG_OPTION *Option, UINTN BufferSize, CHAR16 *Buffer);
// One option's help line: name, placeholder and help, then its range, its possible
// values and its default when it has them.
CHAR16 *FormatOptionHelp(const DIAG_OPTION *Option, UINTN BufferSize, CHAR16 *Buffer);
