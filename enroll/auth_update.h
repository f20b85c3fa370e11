// The check of a signed update of PK, KEK or db before it is handed to the firmware.
#pragma once

#include "../platform/efi/authenticated_variables.h"
#include "../platform/efi/status.h"

namespace enroll {

// Checks that the Size bytes at Data are one time-based authenticated update: an
// EFI_VARIABLE_AUTHENTICATION_2 header with a PKCS#7 certificate that ends within the
// data, followed by one or more whole signature lists that fill the rest exactly.
// Returns EFI_SUCCESS and the number of lists in *Lists, or EFI_INVALID_PARAMETER for
// any other layout (*Lists is then 0).
EFI_STATUS CheckAuthenticatedUpdate(const UINT8 *Data, UINTN Size, UINTN *Lists);

}  // namespace enroll
