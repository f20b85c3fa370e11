// Memory helpers over plain bytes (the image provides memset and friends itself).
#pragma once

#include "../efi/base_types.h"

VOID CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
VOID SetMem(VOID *Buffer, UINTN Size, UINT8 Value);
VOID ZeroMem(VOID *Buffer, UINTN Size);
