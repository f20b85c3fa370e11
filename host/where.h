// Where the device is: what a failed port or device test looked for, and where devices were found instead.
#pragma once

#include "../platform/efi/uefi.h"

namespace host {

// Starts following one run: Options is its option string; a USBPortTest's port list is
// read from the host's volume (Device, Directory) for its lines' positions and comments.
VOID WhereBegin(const CHAR16 *Options, EFI_HANDLE Device, const CHAR16 *Directory);
// One text the module handed to the host (host mode): the positions it detected, missed
// or could not see removed.
VOID WhereText(const CHAR16 *Text);
// Ends the run of result Kind: prints a WHERE line for each position the run missed, with
// the positions found instead nearest first, and a PORT line per listed port, and gives
// the "missing" and "ports" members for the results line (without braces; null when
// there are none).
const CHAR8 *WhereEnd(UINT32 Kind);

}  // namespace host
