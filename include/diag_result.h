// Result kinds of a test run as handed back to the host.
#pragma once

#include "../platform/efi/base_types.h"

typedef UINT32 DIAG_RESULT;

#define DIAG_RESULT_IN_PROGRESS ((DIAG_RESULT)0)
#define DIAG_RESULT_PASSED ((DIAG_RESULT)1)
#define DIAG_RESULT_CANCELLED ((DIAG_RESULT)2)
#define DIAG_RESULT_FAILED ((DIAG_RESULT)3)
#define DIAG_RESULT_SKIPPED ((DIAG_RESULT)4)
#define DIAG_RESULT_NOT_AVAILABLE ((DIAG_RESULT)5)
#define DIAG_RESULT_NOT_INSTALLED ((DIAG_RESULT)6)
#define DIAG_RESULT_WARNING ((DIAG_RESULT)7)
#define DIAG_RESULT_SOFTWARE_ERROR ((DIAG_RESULT)8)

// Display names, indexed by result kind; the table has twelve entries.
inline constexpr const CHAR16 *DiagResultNames[12] = {
    u"In progress", u"Passed",         u"Cancelled", u"Failed", u"Skipped", u"Not available",
    u"Not installed", u"Warning", u"Software error", u"FIXME", u"FIXME", u"FIXME"};
