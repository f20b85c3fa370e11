// The simulated pool: accounted allocations, validation of frees and the memory map,
// or a plain pool (malloc and free with a size header) for measurements.
#include "sim/pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

constexpr uint64_t kPage = 4096;
// This sizes the memory map at 65536 pages and also caps the size of a single pool request.
constexpr uint64_t kMemoryBytes = 256ull << 20;  // the machine's RAM
// Pages the firmware itself keeps as boot-services data besides the pool in use.
constexpr uint64_t kFirmwareDataPages = 2048;
// Descriptors are wider than the structure, as on real firmware: walk by DescriptorSize.
constexpr UINTN kDescriptorSize = 48;
// MemoryMap copies a whole structure at each stride, so a smaller stride would make neighbouring
// entries overlap.
static_assert(kDescriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR), "descriptor stride");

// The plain pool's header before each block: its size, kept 16-byte aligned as malloc's.
struct alignas(16) PlainHeader {
  size_t Size;
};

// Accepts the defined types except conventional and persistent memory, plus the OEM and OS loader
// ranges from 0x70000000 up; values in between are refused.
bool ValidPoolType(UINT32 Type) {
  return (Type < EfiMaxMemoryType && Type != EfiConventionalMemory && Type != EfiPersistentMemory) ||
         Type >= 0x70000000u;
}

}  // namespace

PoolAllocator::~PoolAllocator() {
  for (auto &b : Blocks) std::free(b.first);
}

// Free goes by the current mode, not by how a block was made. An accounted block freed in plain
// mode would be read as if a PlainHeader stood before it, so a switch with live blocks aborts.
void PoolAllocator::SetPlain(bool On) {
  if (Counters.LiveAllocations != 0) {
    std::fprintf(stderr, "simulated firmware: the pool kind changes only while no block is live\n");
    std::abort();
  }
  Plain = On;
}

EFI_STATUS PoolAllocator::Allocate(UINT32 PoolType, size_t Size, void **Buffer) {
  if (Buffer == nullptr || !ValidPoolType(PoolType)) return EFI_INVALID_PARAMETER;
  // Checked before malloc, so adding the header size cannot overflow. The limit holds per request,
  // not for the sum of live blocks.
  if (Size > kMemoryBytes) {
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  void *p;
  if (Plain) {
    auto *Header = static_cast<PlainHeader *>(std::malloc(sizeof(PlainHeader) + Size));
    if (Header == nullptr) return EFI_OUT_OF_RESOURCES;
    Header->Size = Size;
    p = Header + 1;
  } else {
    // A zero-size request still takes one byte, which gives it an address of its own to key
    // Blocks; it is recorded and counted as 0 bytes.
    p = std::malloc(Size == 0 ? 1 : Size);
    if (p == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memset(p, kFill, Size == 0 ? 1 : Size);
    Blocks[p] = Size;
    // malloc may hand out an address freed earlier; erasing it keeps a live block out of Freed.
    Freed.erase(p);
  }
  Counters.LiveAllocations++;
  Counters.LiveBytes += Size;
  if (Counters.LiveBytes > Counters.PeakBytes) Counters.PeakBytes = Counters.LiveBytes;
  Counters.TotalAllocations++;
  // Every successful allocation or free moves Key, so a key returned earlier by MemoryMap no
  // longer matches.
  Key++;
  *Buffer = p;
  return EFI_SUCCESS;
}

EFI_STATUS PoolAllocator::Free(void *Buffer, std::string *Error) {
  if (Plain && Buffer != nullptr) {
    PlainHeader *Header = static_cast<PlainHeader *>(Buffer) - 1;
    Counters.LiveAllocations--;
    Counters.LiveBytes -= Header->Size;
    std::free(Header);
    Key++;
    return EFI_SUCCESS;
  }
  // Only the exact start address matches; a pointer into the middle of a block is refused. A null
  // pointer ends up here in plain mode too.
  auto it = Blocks.find(Buffer);
  if (it == Blocks.end()) {
    char Text[96];
    if (Buffer == nullptr)
      std::snprintf(Text, sizeof Text, "FreePool of a null pointer");
    else if (Freed.count(Buffer))
      std::snprintf(Text, sizeof Text, "FreePool of %p, which was already freed", Buffer);
    else
      std::snprintf(Text, sizeof Text, "FreePool of %p, which is not a pool allocation", Buffer);
    if (Error) *Error = Text;
    return EFI_INVALID_PARAMETER;
  }
  Counters.LiveAllocations--;
  Counters.LiveBytes -= it->second;
  std::free(it->first);
  Freed.insert(Buffer);
  Blocks.erase(it);
  Key++;
  return EFI_SUCCESS;
}

EFI_STATUS PoolAllocator::MemoryMap(UINTN *MapSize, EFI_MEMORY_DESCRIPTOR *Map, UINTN *MapKey,
                                    UINTN *DescriptorSize, UINT32 *DescriptorVersion) const {
  if (MapSize == nullptr) return EFI_INVALID_PARAMETER;
  // Pool in use shows as boot-services data taken out of conventional memory.
  uint64_t PoolBytes = Counters.LiveBytes + 32 * Counters.LiveAllocations;
  // Rounds up to whole pages: one live block of 4096 bytes counts as 4128 with its overhead and
  // takes 2 pages.
  uint64_t PoolPages = (PoolBytes + kPage - 1) / kPage;
  struct Region {
    UINT32 Type;
    uint64_t Pages;
  };
  // 1 + 159 pages end at 0xA0000, where the reserved gap starts.
  const Region Low[] = {{EfiBootServicesCode, 1}, {EfiConventionalMemory, 159}};
  uint64_t DataPages = kFirmwareDataPages + PoolPages;
  const uint64_t Reserved = 0x60;  // 0xA0000..0x100000
  const Region High[] = {
      {EfiLoaderCode, 64},           {EfiBootServicesCode, 1024},   {EfiBootServicesData, DataPages},
      {EfiRuntimeServicesCode, 128}, {EfiRuntimeServicesData, 256}, {EfiACPIReclaimMemory, 16},
      {EfiACPIMemoryNVS, 32},
  };
  uint64_t Used = 0x100;  // pages below 1 MiB
  for (const Region &r : High) Used += r.Pages;
  uint64_t TotalPages = kMemoryBytes / kPage;
  // With no pool in use, High holds 3568 pages, so 65536 - 3824 leaves 61712. The test keeps the
  // unsigned subtraction from wrapping.
  uint64_t FreePages = TotalPages > Used ? TotalPages - Used : 0;

  std::vector<EFI_MEMORY_DESCRIPTOR> Out;
  uint64_t Address = 0;
  // Each region starts where the last ended, so the order of the calls sets the layout.
  auto Add = [&](UINT32 Type, uint64_t Pages) {
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = Type;
    d.PhysicalStart = Address;
    d.VirtualStart = 0;
    d.NumberOfPages = Pages;
    d.Attribute = 0xF;  // UC | WC | WT | WB
    if (Type == EfiRuntimeServicesCode || Type == EfiRuntimeServicesData)
      d.Attribute |= 0x8000000000000000ull;
    Out.push_back(d);
    Address += Pages * kPage;
  };
  for (const Region &r : Low) Add(r.Type, r.Pages);
  // The gap gets no descriptor; only the address moves on, to 1 MiB.
  Address += Reserved * kPage;
  Add(EfiConventionalMemory, FreePages / 2);
  for (const Region &r : High) Add(r.Type, r.Pages);
  // Subtracting the first half keeps the odd page when FreePages is odd.
  Add(EfiConventionalMemory, FreePages - FreePages / 2);

  // Always 11 descriptors, 528 bytes: pool use changes page counts, not the number of entries.
  UINTN Needed = Out.size() * kDescriptorSize;
  if (DescriptorSize) *DescriptorSize = kDescriptorSize;
  if (DescriptorVersion) *DescriptorVersion = 1;
  // Comes before the null checks on the other pointers, so a caller can pass a zero size and no
  // buffer to learn the size needed.
  if (*MapSize < Needed) {
    *MapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Map == nullptr || MapKey == nullptr || DescriptorSize == nullptr || DescriptorVersion == nullptr)
    return EFI_INVALID_PARAMETER;
  UINT8 *p = reinterpret_cast<UINT8 *>(Map);
  // Clears the tail of each stride that the copies below do not reach.
  std::memset(p, 0, Needed);
  for (size_t i = 0; i < Out.size(); i++)
    std::memcpy(p + i * kDescriptorSize, &Out[i], sizeof(EFI_MEMORY_DESCRIPTOR));
  *MapSize = Needed;
  *MapKey = Key;
  return EFI_SUCCESS;
}

}  // namespace sim
