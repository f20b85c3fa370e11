// Operator key input: the key source chosen at start-up, reads, interrupt polls and waits.
#pragma once

#include "../platform/efi/uefi.h"

// Chooses where key strokes come from: every Simple Text Input Ex interface on the
// platforms with codes 3, 4 and 5, the console input otherwise. EFI_NOT_FOUND on
// those platforms when no handle offers the extended protocol.
EFI_STATUS KeyInputInit(EFI_HANDLE ImageHandle);
// Reads one key without waiting (EFI_NOT_READY when none is waiting).
EFI_STATUS KeyReadStroke(EFI_KEY_DATA *KeyData);
// Reads one key; TRUE and its scan code when it was F8 or Esc. Other keys are dropped.
BOOLEAN KeyCheckInterrupt(UINT16 *ScanCode);
// Polls until a key arrives: TRUE when one was read, FALSE when reading failed.
BOOLEAN KeyWaitStroke(EFI_KEY_DATA *KeyData);
// Drops keys until Enter: TRUE on Enter, FALSE when reading failed.
BOOLEAN WaitForEnter();
