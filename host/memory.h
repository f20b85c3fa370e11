// The reference host's view of the firmware's memory map: boot-services data in use.
#pragma once

#include "../platform/efi/uefi.h"

namespace host {

struct MemoryUse {
  EFI_STATUS Status;  // GetMemoryMap's; the counts are 0 when it failed
  UINT64 BootServicesDataPages;
  UINT64 FreePages;  // conventional memory
  UINTN Descriptors;
};

// Reads the memory map into the host's own static buffer, so that measuring takes no
// pool and moves nothing in the map it reads.
MemoryUse MeasureMemory();

// Prints "MEMORY when=<When> bsdata_pages=<n> free_pages=<n> descriptors=<n> status=<status>".
VOID PrintMemory(const CHAR16 *When, const MemoryUse &Use);

}  // namespace host
