// The two port tests, as the dispatcher runs them once each: an error code written into
// the dispatcher's slot and a result kind returned.
#pragma once

#include "../include/diag_result.h"
#include "../platform/efi/uefi.h"

// Walks the operator through the ports the INI file section lists for the machine.
DIAG_RESULT USBPortTest(UINT32 *ErrorCode);

// Counts USB devices before and after the operator populates ports.
DIAG_RESULT InteractivePortTest(UINT32 *ErrorCode);
