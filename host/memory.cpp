// Measuring the firmware's memory map for the reference host.
#include "memory.h"

#include "../platform/lib/driver_lib.h"
#include "console.h"

namespace host {

namespace {

// Room for some 1300 descriptors of the usual 48 bytes; static, not pool, because a
// pool buffer would change the map it holds.
constexpr UINTN MapBytes = 64 * 1024;
UINT64 MapBuffer[MapBytes / sizeof(UINT64)];

}  // namespace

MemoryUse MeasureMemory() {
  MemoryUse Use = {EFI_SUCCESS, 0, 0, 0};
  UINTN Size = MapBytes, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  Use.Status = gBS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(MapBuffer), &Key,
                                 &DescriptorSize, &Version);
  if (EFI_ERROR(Use.Status)) return Use;
  if (DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR) || Size > MapBytes) {
    Use.Status = EFI_BAD_BUFFER_SIZE;
    return Use;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(MapBuffer);
  for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
    const EFI_MEMORY_DESCRIPTOR *D = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(Bytes + Offset);
    Use.Descriptors++;
    if (D->Type == EfiBootServicesData) Use.BootServicesDataPages += D->NumberOfPages;
    if (D->Type == EfiConventionalMemory) Use.FreePages += D->NumberOfPages;
  }
  return Use;
}

VOID PrintMemory(const CHAR16 *When, const MemoryUse &Use) {
  PrintLine(u"MEMORY when=%s bsdata_pages=%d free_pages=%d descriptors=%d status=%r\n", When,
            Use.BootServicesDataPages, Use.FreePages, Use.Descriptors, Use.Status);
}

}  // namespace host
