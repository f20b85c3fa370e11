// The host's manager protocol as start-up records it.
#pragma once

#include "../include/kel_manager_protocol.h"
#include "../platform/efi/uefi.h"

// Null until start-up has located the host's protocol, and null for good when the
// host published it without an interface; then the module serves output, prompts
// and progress itself. Every user tests it at each use.
extern KEL_MANAGER_PROTOCOL *KelManager;

// Locates the host's protocol into KelManager; the status is LocateProtocol's.
EFI_STATUS LocateKelManager(EFI_BOOT_SERVICES *BootServices);
