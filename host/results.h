// The host's result file: one JSON object a line for every run, on the host's volume.
#pragma once

#include "../platform/efi/uefi.h"

namespace host {

// What the host knows of one run when it ends.
struct RunRecord {
  UINT32 Number;
  const CHAR16 *Options;
  UINT32 Kind;
  UINT32 ErrorCode;
  EFI_STATUS Status;  // of the run call
  UINT32 RunTime;     // the module's estimate, in seconds
  BOOLEAN HasStart, HasEnd;
  EFI_TIME Start, End;    // the firmware's clock around the run call
  const CHAR16 *Reason;   // the module's failure lines; null for a run that passed or skipped
  const CHAR16 *Warning;  // lines that warn of a pass that checked less; null when none
  const CHAR8 *Where;     // "missing" and "ports" members, ready as JSON text; null for none
};

// The version of the line's shape: a reader refuses a line of a later format.
#define HOST_RESULT_FORMAT 1

// Bytes of one line: the option string, the reason and the warning may need six per
// character when escaped.
#define HOST_RESULT_LINE_BYTES (20 * 1024)

// Writes Record as one line of JSON, "format" first (ASCII, characters beyond it as \u escapes, ending
// with "\n") into Line; returns its length in bytes. A line that does not fit is cut
// at a whole field and still ends with "}\n".
UINTN FormatResultLine(const RunRecord &Record, CHAR8 *Line, UINTN Capacity);

}  // namespace host
