// SMBIOS entry points and structure header as published in the configuration table.
#pragma once

#include "base_types.h"

// Describes how to find and read the SMBIOS table. Each GUID identifies a configuration-table
// entry whose pointer leads to the matching entry point, which in turn gives the physical address
// of the structures. Every structure then starts with the same 4-byte header.
inline constexpr EFI_GUID gEfiSmbiosTableGuid = {
    0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gEfiSmbios3TableGuid = {
    0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};

#pragma pack(push, 1)
// Packing keeps the size at 0x1F; the UINT32 would otherwise round it up to 0x20. The anchors have
// no terminating zero, so compare exactly 4 and 5 bytes.
typedef struct {
  UINT8 AnchorString[4];  // "_SM_"
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 MaxStructureSize;
  UINT8 EntryPointRevision;
  UINT8 FormattedArea[5];
  UINT8 IntermediateAnchorString[5];  // "_DMI_"
  UINT8 IntermediateChecksum;
  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 NumberOfSmbiosStructures;
  UINT8 SmbiosBcdRevision;
} SMBIOS_TABLE_ENTRY_POINT;

typedef struct {
  UINT8 AnchorString[5];  // "_SM3_"
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRev;
  UINT8 EntryPointRevision;
  UINT8 Reserved;
  // An upper bound in bytes, not the exact size, and this form has no structure count, so a walk
  // must also stop at the end-of-table structure.
  UINT32 TableMaximumSize;
  UINT64 TableAddress;
} SMBIOS_TABLE_3_0_ENTRY_POINT;

typedef struct {
  UINT8 Type;
  // Covers the header and formatted fields only. The strings follow, closed by two zero bytes, so
  // adding Length alone does not reach the next structure.
  UINT8 Length;
  UINT16 Handle;
} SMBIOS_STRUCTURE;
#pragma pack(pop)

static_assert(sizeof(SMBIOS_TABLE_ENTRY_POINT) == 0x1F, "SMBIOS 2.x entry point");
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableLength) == 0x16, "SMBIOS 2.x entry point");
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableAddress) == 0x18, "SMBIOS 2.x entry point");
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, NumberOfSmbiosStructures) == 0x1C, "SMBIOS 2.x entry point");
static_assert(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) == 0x18, "SMBIOS 3.x entry point");
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize) == 0x0C, "SMBIOS 3.x entry point");
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress) == 0x10, "SMBIOS 3.x entry point");
static_assert(sizeof(SMBIOS_STRUCTURE) == 4, "SMBIOS structure header");
