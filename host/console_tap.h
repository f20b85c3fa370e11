// In standalone mode the module writes on the console and the standard-error device itself:
// while a tap is on, both pass through the host, which keeps the run's failure lines.
#pragma once

#include "../platform/efi/uefi.h"

namespace host {

// Puts the host's pass-through devices in the system table's ConOut and StdErr (with the
// table's checksum made anew); every text still reaches the firmware's device unchanged.
VOID TapConsole();
// Puts the firmware's devices back.
VOID UntapConsole();

}  // namespace host
