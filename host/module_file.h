// The module image the host loads: on a volume that carries the module of several
// architectures (a stick made by ./quelmar stick) the one built for the host's own.
#pragma once

#include "../platform/efi/uefi.h"

namespace host {

// The module's file name in Directory on the volume of Device: Quelmar<ARCH>.efi
// (QuelmarIA32.efi, QuelmarX64.efi, QuelmarAA64.efi) when the directory holds that file,
// Quelmar.efi otherwise.
const CHAR16 *ModuleFileName(EFI_HANDLE Device, const CHAR16 *Directory);

}  // namespace host
