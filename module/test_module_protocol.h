// Installation and removal of the test module protocol on the image handle.
#pragma once

#include "../include/kel_test_module_protocol.h"

// Allocates, fills and installs the protocol table on ImageHandle.
EFI_STATUS KelInstallTestModuleProtocol(EFI_HANDLE ImageHandle);
// The loaded image's Unload hook: uninstalls the protocol and frees its table. When
// uninstalling fails the table stays installed, and allocated, for the host.
EFI_STATUS EFIAPI KelUnloadTestModule(EFI_HANDLE ImageHandle);
