// A run's reason: the module's failure lines picked out of what it printed during the
// run, with the module's own table of them, and the lines that warn of a pass that
// checked less than asked.
#pragma once

#include "../platform/efi/uefi.h"
#include "results.h"

namespace host {

#define HOST_REASON_CHARS 1024  // characters of a run's reason or warning, terminator included

// Forgets the lines of the last run; called before each test run.
VOID ReasonStart();
// One message the module printed, as it printed it.
VOID ReasonTake(const CHAR16 *Text);
// The run's failure lines, without their line ends, joined by "\n" in the order printed;
// a line printed again is kept once, and lines beyond HOST_REASON_CHARS are left out.
const CHAR16 *RunReason();
// The same for the lines that warn of a run that checked less than it was asked to.
const CHAR16 *RunWarning();

// A run that did not pass or skip gets its reason in Record, any run its warnings; each
// line of them is printed after the run's RESULT line, on a REASON or WARNING line.
VOID ReportReason(UINT32 Kind, RunRecord *Record);

}  // namespace host
