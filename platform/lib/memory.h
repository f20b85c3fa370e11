// Memory helpers over plain bytes, a word at a time (the image provides memset and friends itself).
#pragma once

#include "../efi/base_types.h"

VOID CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
VOID SetMem(VOID *Buffer, UINTN Size, UINT8 Value);
VOID ZeroMem(VOID *Buffer, UINTN Size);
