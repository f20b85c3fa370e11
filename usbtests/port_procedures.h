// The two procedures of the USB port test over the entries of a port list.
#pragma once

#include "../include/diag_result.h"
#include "port_list.h"

// Every listed position must show a device (the operator is prompted while one is
// missing, up to Retries times a position); then, with RemoveDevice, every device must
// be gone after its removal prompt (again up to Retries prompts a position). Each look
// waits TimeOut milliseconds first. Passed with error code 0; Failed with
// DIAG_ERROR_PORT_CHECK at the first position that runs out of prompts; Software error
// with DIAG_ERROR_TEST when the device search fails.
DIAG_RESULT RunAllAtOnce(const UsbPortEntry *Entries, UINTN Count, UINT32 *ErrorCode);

// Position by position: detect, then (with RemoveDevice) remove, one allowance of
// Retries prompts covering both. Results as RunAllAtOnce.
DIAG_RESULT RunOneByOne(const UsbPortEntry *Entries, UINTN Count, UINT32 *ErrorCode);
