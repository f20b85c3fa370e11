// Learning a board's port list: the operator plugs one device per port, the host writes the section.
#pragma once

#include "../platform/efi/uefi.h"

namespace host {

// Walks the operator through the board's ports and writes the board's section (named
// by its System ID, read as the module reads it) into the port-list file at Path on the
// volume of Device. With Replace a section of that name is replaced; without, the host
// refuses before the walk. Nothing is written when no port was learned or anything is
// wrong; every refusal and the outcome are printed as LEARN lines.
VOID LearnPortList(EFI_HANDLE Device, const CHAR16 *Path, BOOLEAN Replace);

}  // namespace host
