// The mouse descriptor and USB device tests, as the dispatcher runs them: one attempt
// each, an error code written into the dispatcher's slot and a result kind returned.
#pragma once

#include "../include/diag_result.h"
#include "../platform/efi/uefi.h"

// Counts USB mice by their interface descriptors and checks their number, or the port
// and controller of the single mouse. Passed, Failed, Not available or Software error.
DIAG_RESULT MouseDescriptorTest(UINT32 *ErrorCode);

// Checks that at least the minimum number of USB devices is present and that the
// devices named by device-path text or by controller and port are. Passed, Failed or
// Software error.
DIAG_RESULT USBDeviceTest(UINT32 *ErrorCode);

// The named-device part of the USB device test. Table holds Count device-path texts of
// the present USB devices. Passed when every named device is present (or none is
// named), Failed when one is missing, Software error when the device search fails or
// a controller and port entry holds more ports than a position can.
DIAG_RESULT CheckUsbDeviceConnections(const CHAR16 *const *Table, UINTN Count);
