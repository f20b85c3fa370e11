// The runtime-services table, every slot in the published order.
#pragma once

#include "status.h"
#include "table_header.h"

// Describes the services that firmware keeps available after boot services end: time, address
// mapping, variables, reset and capsules. Callers reach them through function pointers behind a
// common table header, so a slot's position, not its name, decides what gets called. The reset
// types serve both the reset call and the capsule query, and the variable attributes are bits to
// be combined.
typedef enum { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific } EFI_RESET_TYPE;

// Bits to be ORed: a variable that survives reset and is readable both before and after boot
// services end has 0x1 | 0x2 | 0x4 = 0x7. Runtime access must be paired with boot-service access.
#define EFI_VARIABLE_NON_VOLATILE 0x00000001
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004

inline constexpr EFI_GUID gEfiGlobalVariableGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

typedef struct {
  EFI_TABLE_HEADER Hdr;

  // Time
  EFI_STATUS(EFIAPI *GetTime)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
  EFI_STATUS(EFIAPI *SetTime)(EFI_TIME *Time);
  EFI_STATUS(EFIAPI *GetWakeupTime)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
  EFI_STATUS(EFIAPI *SetWakeupTime)(BOOLEAN Enable, EFI_TIME *Time);

  // Virtual memory
  EFI_STATUS(EFIAPI *SetVirtualAddressMap)
  (UINTN MemoryMapSize, UINTN DescriptorSize, UINT32 DescriptorVersion, VOID *VirtualMap);
  EFI_STATUS(EFIAPI *ConvertPointer)(UINTN DebugDisposition, VOID **Address);

  // Variables
  EFI_STATUS(EFIAPI *GetVariable)
  (const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
   VOID *Data);
  // Enumeration passes the previous name and GUID back in, starting from an empty name, so both
  // buffers must be left unchanged between calls. VariableNameSize is in bytes, not characters.
  EFI_STATUS(EFIAPI *GetNextVariableName)
  (UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid);
  EFI_STATUS(EFIAPI *SetVariable)
  (const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize,
   const VOID *Data);

  // Miscellaneous
  EFI_STATUS(EFIAPI *GetNextHighMonotonicCount)(UINT32 *HighCount);
  // The one slot without a status to check, because a reset does not return to its caller.
  VOID(EFIAPI *ResetSystem)
  (EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);

  // Capsules and variable information
  EFI_STATUS(EFIAPI *UpdateCapsule)
  (VOID **CapsuleHeaderArray, UINTN CapsuleCount, EFI_PHYSICAL_ADDRESS ScatterGatherList);
  EFI_STATUS(EFIAPI *QueryCapsuleCapabilities)
  (VOID **CapsuleHeaderArray, UINTN CapsuleCount, UINT64 *MaximumCapsuleSize, EFI_RESET_TYPE *ResetType);
  EFI_STATUS(EFIAPI *QueryVariableInfo)
  (UINT32 Attributes, UINT64 *MaximumVariableStorageSize, UINT64 *RemainingVariableStorageSize,
   UINT64 *MaximumVariableSize);
} EFI_RUNTIME_SERVICES;

static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 0x18, "runtime services layout");
// Six pointers lie between the 0x18-byte header and this slot: 0x18 + 6 * 4 = 0x30 on 32-bit
// targets and 0x18 + 6 * 8 = 0x48 on 64-bit ones. A slot added or removed before it fails the
// build.
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == EFI_OFFSET(0x30, 0x48), "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == EFI_OFFSET(0x40, 0x68), "runtime services layout");
static_assert(sizeof(EFI_RUNTIME_SERVICES) == EFI_OFFSET(0x50, 0x88), "runtime services size");
