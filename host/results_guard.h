// The files the host's result file must never replace: images, scripts, the message file,
// the debug log, the host's configuration and the catalogues its runs write.
#pragma once

#include "../platform/efi/uefi.h"
#include "settings.h"

namespace host {

// Does the result file Path (absolute on the volume of Device) name, or open, a file the
// host, the module, the firmware or the shell runs or reads: any image (".efi", ".kel")
// or script (".nsh"), the module beside the host (Directory, ending with '\'), its
// message file and the alternate, the debug log (DEBUGLOGPATH or Debug.log beside the
// module), the host's configuration file, or a catalogue file a run of S names? Short
// names of those files count, as the module's own check counts them.
BOOLEAN ResultsNameKeptFile(EFI_HANDLE Device, const CHAR16 *Directory, const Settings &S,
                            const CHAR16 *Path);

}  // namespace host
