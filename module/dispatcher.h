// The test run dispatcher: one run from the host's option string to its result kind,
// error code and status, with the retries of the mouse and device tests.
#pragma once

#include "../platform/efi/uefi.h"

// The retry flag the tests read, IsRetry, is declared with the test parameter record
// (usbtests/test_parameters.h); this dispatcher sets it.

// Prints the banner, parses and validates Options, fills the test parameter record,
// runs the selected test (retrying the mouse and device tests while they fail and
// -Retries allows) and writes ResultKind and ErrorCode, always. The status is
// EFI_SUCCESS whenever a test ran or a general request was served; EFI_INVALID_PARAMETER
// for refused options; the record's status when the test parameters cannot be filled.
// Parameter is only traced.
EFI_STATUS LoadUsbTestOption(UINT32 Parameter, CHAR16 *Options, UINT32 *ResultKind, UINT32 *ErrorCode);

// Traces every option record of the current run (debug output only).
VOID DumpTestOptions();
