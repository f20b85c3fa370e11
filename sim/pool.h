// The simulated pool: accounted allocations, validation of frees and the memory map,
// or a plain pool (malloc and free with a size header) for measurements.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/efi/uefi.h"
#include "sim/firmware.h"

namespace sim {

class PoolAllocator {
 public:
  ~PoolAllocator();

  // A new buffer of Size bytes (a unique non-null one for 0) filled with kFill, so code
  // that reads memory it never wrote sees a pattern rather than zeros.
  EFI_STATUS Allocate(UINT32 PoolType, size_t Size, void **Buffer);
  // Frees a live allocation. A null, unknown or already freed pointer is refused with
  // EFI_INVALID_PARAMETER and described in Error.
  EFI_STATUS Free(void *Buffer, std::string *Error);

  PoolStats Stats() const { return Counters; }
  // The plain pool: no fill, no record of blocks, no validation of frees (a bad free is
  // undefined, as on firmware), only the counters. Switched only while no block is live.
  void SetPlain(bool On);
  bool IsPlain() const { return Plain; }
  // Starts a new peak: PeakBytes becomes LiveBytes.
  void ResetPeak() { Counters.PeakBytes = Counters.LiveBytes; }
  // In the plain pool, every pointer counts as live.
  bool IsLive(const void *Buffer) const { return Plain || Blocks.count(const_cast<void *>(Buffer)) != 0; }
  // Changes with every allocation and free, as a memory map's key does.
  UINTN MapKey() const { return Key; }
  EFI_STATUS MemoryMap(UINTN *MapSize, EFI_MEMORY_DESCRIPTOR *Map, UINTN *MapKey, UINTN *DescriptorSize,
                       UINT32 *DescriptorVersion) const;

  static constexpr uint8_t kFill = 0xAF;

 private:
  std::map<void *, size_t> Blocks;
  std::set<void *> Freed;  // freed addresses not handed out again since
  PoolStats Counters;
  UINTN Key = 1;
  bool Plain = false;
};

}  // namespace sim
