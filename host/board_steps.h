// What the host does with the board before the module's runs: the map and the learning of a port list.
#pragma once

#include "../platform/efi/uefi.h"
#include "settings.h"

namespace host {

// Prints the board map (and writes its JSON lines) when the settings ask, then learns a
// port list when they ask. Paths are relative to Directory, or from the root.
VOID RunBoardSteps(const EFI_LOADED_IMAGE_PROTOCOL *Image, const CHAR16 *Directory, const Settings &S);

// Path resolved as the host's files are: Name relative to Directory, or from the root with
// a leading backslash ('/' counts as '\').
VOID ResolveHostPath(const CHAR16 *Directory, const CHAR16 *Name, CHAR16 *Out, UINTN Size);

}  // namespace host
