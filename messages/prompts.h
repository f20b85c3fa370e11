// Operator prompts from the message file and progress reports with the interrupt keys.
#pragma once

#include "../include/diag_result.h"
#include "../platform/efi/uefi.h"

// Shows prompt Number of the message file (made absolute on the image's volume) and
// waits for Enter; with the host's manager interface the host shows it instead and
// its status is returned. Otherwise the status is the lookup's.
EFI_STATUS ShowMessage(UINT32 Number, const CHAR16 *MessageFile);

// Reports progress to the host, or prints it and polls once for the interrupt keys:
// F8 stores Failed and Esc Cancelled in *Result (when given; In progress otherwise).
// Always succeeds.
EFI_STATUS UpdateProgress(UINT32 Percent, UINT32 SecondsRemaining, DIAG_RESULT *Result);
