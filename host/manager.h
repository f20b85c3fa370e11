// The reference host's manager protocol: the module's output, prompts and progress reports.
#pragma once

#include "../include/kel_manager_protocol.h"
#include "settings.h"

namespace host {

// Installs the manager protocol on Handle: in host mode with an interface that shows
// the module's texts, prompts and progress on the console; in standalone mode with a
// null interface, so that the module serves console, log, prompts and keys itself.
EFI_STATUS InstallManager(EFI_HANDLE *Handle, HostMode Mode);
EFI_STATUS UninstallManager(EFI_HANDLE Handle, HostMode Mode);

}  // namespace host
