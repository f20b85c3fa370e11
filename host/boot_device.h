// The host's own device on USB: a stick the host was loaded from takes a USB position
// that a device test counts and a port test sees.
#pragma once

#include "../platform/efi/uefi.h"

namespace host {

// When the device the host was loaded from (its loaded image's DeviceHandle) hangs on
// USB, prints its position in port-list form with its device path, and a line saying
// that tests see it; prints nothing for any other device.
VOID ReportBootDevice(EFI_HANDLE Device);

}  // namespace host
