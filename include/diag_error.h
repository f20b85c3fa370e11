// Error codes a test writes beside its result kind (0 means no fault).
#pragma once

#include "../platform/efi/base_types.h"

#define DIAG_ERROR_NO_MOUSE ((UINT32)0x800C0001)
#define DIAG_ERROR_MOUSE_COUNT ((UINT32)0x800C0002)
#define DIAG_ERROR_MOUSE_PORT ((UINT32)0x800C0003)
#define DIAG_ERROR_MOUSE_CONTROLLER ((UINT32)0x800C0004)
#define DIAG_ERROR_TOO_FEW_DEVICES ((UINT32)0x800C0005)
#define DIAG_ERROR_PORT_CHECK ((UINT32)0x800C0006)
#define DIAG_ERROR_PORT_LIST ((UINT32)0x800C0007)
#define DIAG_ERROR_NO_NEW_DEVICE ((UINT32)0x800C0200)
#define DIAG_ERROR_DEVICE_COUNT ((UINT32)0x800C0201)
#define DIAG_ERROR_TEST ((UINT32)0x800000FF)
// The 32-bit Invalid Parameter status, written as the error code of refused options.
#define DIAG_ERROR_INVALID_PARAMETER ((UINT32)0x80000002)
