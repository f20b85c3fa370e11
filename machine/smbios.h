// SMBIOS access: the table the firmware publishes, its structures and strings, and the platform code.
#pragma once

#include "../platform/efi/uefi.h"

// Platform codes: 0 none known, 1 to 5 by the System Information Family string.
#define PLATFORM_CODE_NONE 0
#define SMBIOS_TYPE_SYSTEM_INFORMATION 1
#define SMBIOS_TYPE_BASEBOARD_INFORMATION 2
#define SMBIOS_BASEBOARD_PRODUCT_OFFSET 0x05
#define SMBIOS_SYSTEM_FAMILY_OFFSET 0x1A

// Keeps the system table and finds the SMBIOS entry point in its configuration table
// (2.x first, else 3.x). EFI_NOT_FOUND when there is none.
EFI_STATUS LocateSmbiosTable(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The entry point the configuration table holds now, or null.
const VOID *GetSmbiosEntryPoint();

// Every structure of Type in table order, in a new pool array the caller frees
// (not the structures), from the table the configuration table holds now; the string
// routines below work on that table. EFI_NOT_FOUND without table or without such a
// structure.
EFI_STATUS GetSmbiosStructures(UINT8 Type, const SMBIOS_STRUCTURE ***Array, UINT16 *Count);

// String N of the structure at *Cursor, or null. When the string set ends first,
// *Cursor moves to the next structure (N = 0xFFFF steps to it). Reads stay inside
// the table: a structure that runs past its end moves the cursor to the table's end.
const CHAR8 *SmbiosWalkStrings(const SMBIOS_STRUCTURE **Cursor, UINT16 N);
// String N (from 1) of Structure, or null for 0, a number past the last string or a
// string that does not end inside the table.
const CHAR8 *GetSmbiosString(const SMBIOS_STRUCTURE *Structure, UINT8 N);

// The System ID, which names a board's port list: the Product string of the first
// Baseboard Information structure (null when that structure names none). The status of
// GetSmbiosStructures, EFI_NOT_FOUND without such a structure.
EFI_STATUS GetSystemId(const CHAR8 **Product);

// The platform code from the first System Information structure's Family string.
UINT32 GetPlatformCode();
