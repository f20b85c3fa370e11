// The simulated SMBIOS table: structures, string sets, entry points and their checksums.
#include "sim/smbios.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// One past the last address that a 32-bit field can hold. A mapping may end exactly here, but not
// beyond.
constexpr uint64_t k4GiB = 0x100000000ULL;
// Layout of the mapping: the 2.x entry point (31 bytes) at offset 0, the 3.x one (24 bytes) at
// 0x20, the table at 0x40. The places are fixed, so publishing only one entry point moves nothing.
constexpr size_t kEp3Offset = 0x20;
constexpr size_t kTableOffset = 0x40;

// Numbers the strings of one structure; an empty string is string number 0.
class StringSet {
 public:
  // Numbers run from 1 in the order of the calls, and a repeated text gets a number of its own:
  // "A", "", "B" give 1, 0, 2. The number must fit a byte. All() belongs with the fields that hold
  // these numbers.
  uint8_t Add(const std::string &Text) {
    if (Text.empty()) return 0;
    Strings.push_back(Text);
    return static_cast<uint8_t>(Strings.size());
  }
  const std::vector<std::string> &All() const { return Strings; }

 private:
  std::vector<std::string> Strings;
};

// Returns the byte that brings the sum to 0 modulo 256: a sum of 0xF0 gives 0x10. The checksum
// field itself must be 0 while its range is summed.
uint8_t Checksum(const uint8_t *Bytes, size_t Count) {
  uint8_t Sum = 0;
  for (size_t K = 0; K < Count; ++K) Sum = static_cast<uint8_t>(Sum + Bytes[K]);
  return static_cast<uint8_t>(0x100 - Sum);
}

// Low byte first, as SMBIOS stores words: 0xE800 becomes 00 E8.
void Put16(std::vector<uint8_t> &Bytes, uint16_t Value) {
  Bytes.push_back(static_cast<uint8_t>(Value));
  Bytes.push_back(static_cast<uint8_t>(Value >> 8));
}

// Fields starts at structure offset 4, so each push fixes the offset of the next field. The 20
// bytes here give a formatted length of 24 (0x18); adding or dropping one shifts all that follow.
std::vector<uint8_t> BiosStructure(const SmbiosDescription &D) {
  StringSet Strings;
  std::vector<uint8_t> F;
  F.push_back(Strings.Add(D.BiosVendor));
  F.push_back(Strings.Add(D.BiosVersion));
  Put16(F, 0xE800);  // starting address segment
  F.push_back(Strings.Add(D.BiosReleaseDate));
  F.push_back(0);                                  // ROM size
  F.insert(F.end(), {0x08, 0, 0, 0, 0, 0, 0, 0});  // characteristics: not supported
  F.insert(F.end(), {0x00, 0x1C});                 // extension bytes: UEFI, virtual machine
  F.insert(F.end(), {0x00, 0x00, 0xFF, 0xFF});     // release 0.0, no embedded controller
  return SmbiosStructure(0, 0x0000, F, Strings.All());
}

// The order of the pushes is the layout: 23 field bytes, so a formatted length of 0x1B with the
// family string as its last byte.
std::vector<uint8_t> SystemStructure(const SmbiosDescription &D) {
  StringSet Strings;
  std::vector<uint8_t> F;
  F.push_back(Strings.Add(D.SystemManufacturer));
  F.push_back(Strings.Add(D.SystemProduct));
  F.push_back(Strings.Add(D.SystemVersion));
  F.push_back(Strings.Add(D.SystemSerialNumber));
  // Sixteen fixed bytes, 0x51 to 0x60, so that the UUID is the same in each run.
  for (int K = 0; K < 16; ++K) F.push_back(static_cast<uint8_t>(0x51 + K));  // UUID
  F.push_back(0x06);                                                         // wake-up type: power switch
  F.push_back(Strings.Add(D.SystemSku));
  F.push_back(Strings.Add(D.SystemFamily));  // offset 0x1A
  return SmbiosStructure(1, 0x0100, F, Strings.All());
}

// Eleven field bytes make a formatted length of 0x0F. An empty serial number still takes its byte,
// as string number 0.
std::vector<uint8_t> BaseboardStructure(const SmbiosDescription &D) {
  StringSet Strings;
  std::vector<uint8_t> F;
  F.push_back(Strings.Add(D.BaseboardManufacturer));
  F.push_back(Strings.Add(D.BaseboardProduct));  // offset 5
  F.push_back(Strings.Add(D.BaseboardVersion));
  F.push_back(Strings.Add(D.BaseboardSerialNumber));
  F.push_back(0);     // asset tag
  F.push_back(0x01);  // feature flags: hosting board
  F.push_back(0);     // location in chassis
  Put16(F, 0x0300);   // chassis handle
  F.push_back(0x0A);  // board type: motherboard
  F.push_back(0);     // no contained objects
  return SmbiosStructure(2, 0x0200, F, Strings.All());
}

// Anonymous memory below 4 GiB: MAP_32BIT where the kernel offers it, otherwise the
// first free one of a few fixed places.
void *MapBelow4GiB(size_t Size) {
  void *Memory = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  // The flag alone is no proof of a low address, so the end of the mapping is checked as well. A
  // mapping that lies too high is given back before the fixed places are tried.
  if (Memory != MAP_FAILED && reinterpret_cast<uintptr_t>(Memory) + Size <= k4GiB) return Memory;
  if (Memory != MAP_FAILED) munmap(Memory, Size);
  // Steps of 128 MiB from 0x10000000, with the whole block ending by 0xF0000000.
  // MAP_FIXED_NOREPLACE makes a place in use fail, where MAP_FIXED would overwrite the mapping
  // there.
  for (uintptr_t Place = 0x10000000; Place + Size <= 0xF0000000; Place += 0x08000000) {
    Memory = mmap(reinterpret_cast<void *>(Place), Size, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (Memory == MAP_FAILED) continue;
    if (reinterpret_cast<uintptr_t>(Memory) == Place) return Memory;
    munmap(Memory, Size);  // an old kernel took the place as a mere hint
  }
  return nullptr;
}

}  // namespace

std::vector<uint8_t> SmbiosStructure(uint8_t Type, uint16_t Handle, const std::vector<uint8_t> &Fields,
                                     const std::vector<std::string> &Strings) {
  // The length byte counts the 4 header bytes too: 0xFB + 4 is 255, the most it can hold.
  if (Fields.size() > 0xFB) throw std::invalid_argument("SMBIOS structure: formatted area too long");
  std::vector<uint8_t> Bytes = {Type, static_cast<uint8_t>(4 + Fields.size())};
  Put16(Bytes, Handle);
  Bytes.insert(Bytes.end(), Fields.begin(), Fields.end());
  // The string "AB" is stored as 41 42 00, then the closing zero. An empty text in Strings would
  // look like the end of the set, which is why StringSet leaves empty ones out.
  for (const auto &Text : Strings) {
    Bytes.insert(Bytes.end(), Text.begin(), Text.end());
    Bytes.push_back(0);
  }
  if (Strings.empty()) Bytes.push_back(0);
  Bytes.push_back(0);
  return Bytes;
}

namespace {
// The constructor of Smbios goes through this twice, once for the joined bytes and once for the
// largest size, so the result must depend on the description alone.
std::vector<std::vector<uint8_t>> Structures(const SmbiosDescription &Description) {
  std::vector<std::vector<uint8_t>> All;
  if (Description.Bios) All.push_back(BiosStructure(Description));
  if (Description.System) All.push_back(SystemStructure(Description));
  if (Description.Baseboard) All.push_back(BaseboardStructure(Description));
  All.insert(All.end(), Description.Extra.begin(), Description.Extra.end());
  // With no fields and no strings, this structure is 6 bytes: 7F 04 00 7F 00 00.
  if (Description.End) All.push_back(SmbiosStructure(127, 0x7F00, {}));
  return All;
}
}  // namespace

// Structures follow each other without padding; a reader finds the next one by the formatted
// length and the double zero after the strings.
std::vector<uint8_t> BuildSmbiosTable(const SmbiosDescription &Description, size_t *StructureCount) {
  std::vector<uint8_t> Table;
  std::vector<std::vector<uint8_t>> All = Structures(Description);
  for (const auto &One : All) Table.insert(Table.end(), One.begin(), One.end());
  if (StructureCount) *StructureCount = All.size();
  return Table;
}

// With None, all pointers stay null and the destructor has nothing to undo. Otherwise the table is
// copied before an entry point is filled in, and an entry point is published only when its
// checksums are done.
Smbios::Smbios(Firmware &F, const SmbiosDescription &Description) : Fw(F) {
  if (Description.EntryPoints == SmbiosEntryPoints::None) return;
  // Both differs from V3 and from V2, so it sets both flags.
  const bool Want2 = Description.EntryPoints != SmbiosEntryPoints::V3;
  const bool Want3 = Description.EntryPoints != SmbiosEntryPoints::V2;

  size_t Count = 0, Largest = 0;
  std::vector<uint8_t> Bytes = BuildSmbiosTable(Description, &Count);
  for (const auto &One : Structures(Description)) Largest = std::max(Largest, One.size());
  // The 2.x entry point keeps the table length and the structure count in 16-bit fields. The check
  // comes before the mapping is made, so nothing needs releasing.
  if (Want2 && (Bytes.size() > 0xFFFF || Count > 0xFFFF))
    throw std::invalid_argument("SMBIOS table too large for a 2.x entry point");

  // Rounds up to whole pages of 4096 bytes: a table of 300 bytes needs 364 with the entry points,
  // which gives 4096.
  MemorySize = (kTableOffset + Bytes.size() + 4095) / 4096 * 4096;
  Memory = MapBelow4GiB(MemorySize);
  if (!Memory)
    throw std::runtime_error(
        "SMBIOS: no memory below 4 GiB for the table (mmap with MAP_32BIT and at fixed low addresses "
        "failed); "
        "the 32-bit table address of the 2.x entry point cannot be given");
  uint8_t *Base = static_cast<uint8_t *>(Memory);
  TableBytes = Base + kTableOffset;
  Length = Bytes.size();
  std::memcpy(TableBytes, Bytes.data(), Bytes.size());

  if (Want2) {
    Ep2 = reinterpret_cast<SMBIOS_TABLE_ENTRY_POINT *>(Base);
    std::memcpy(Ep2->AnchorString, "_SM_", 4);
    Ep2->EntryPointLength = sizeof(SMBIOS_TABLE_ENTRY_POINT);
    Ep2->MajorVersion = 2;
    Ep2->MinorVersion = 8;
    Ep2->MaxStructureSize = static_cast<UINT16>(std::min<size_t>(Largest, 0xFFFF));
    std::memcpy(Ep2->IntermediateAnchorString, "_DMI_", 5);
    Ep2->TableLength = static_cast<UINT16>(Length);
    Ep2->TableAddress = static_cast<UINT32>(reinterpret_cast<uintptr_t>(TableBytes));
    Ep2->NumberOfSmbiosStructures = static_cast<UINT16>(Count);
    Ep2->SmbiosBcdRevision = 0x28;
    // The intermediate checksum covers the "_DMI_" part, the main one the whole point.
    const uint8_t *Raw = reinterpret_cast<const uint8_t *>(Ep2);
    // This checksum must be set first, because the main one sums over it. Fresh anonymous memory
    // is zero, so each checksum field counts as 0 in its own sum.
    Ep2->IntermediateChecksum = Checksum(Raw + 0x10, sizeof(SMBIOS_TABLE_ENTRY_POINT) - 0x10);
    Ep2->EntryPointStructureChecksum = Checksum(Raw, sizeof(SMBIOS_TABLE_ENTRY_POINT));
    Fw.AddConfigurationTable(gEfiSmbiosTableGuid, Ep2);
  }
  if (Want3) {
    Ep3 = reinterpret_cast<SMBIOS_TABLE_3_0_ENTRY_POINT *>(Base + kEp3Offset);
    std::memcpy(Ep3->AnchorString, "_SM3_", 5);
    Ep3->EntryPointLength = sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT);
    Ep3->MajorVersion = 3;
    Ep3->MinorVersion = 0;
    Ep3->EntryPointRevision = 1;
    Ep3->TableMaximumSize = static_cast<UINT32>(Length);
    Ep3->TableAddress = reinterpret_cast<uintptr_t>(TableBytes);
    Ep3->EntryPointStructureChecksum =
        Checksum(reinterpret_cast<const uint8_t *>(Ep3), sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT));
    Fw.AddConfigurationTable(gEfiSmbios3TableGuid, Ep3);
  }
}

// The entry points leave the configuration table before their memory is unmapped, so the table
// never points into a mapping that is gone.
Smbios::~Smbios() {
  if (Ep2) Fw.RemoveConfigurationTable(gEfiSmbiosTableGuid);
  if (Ep3) Fw.RemoveConfigurationTable(gEfiSmbios3TableGuid);
  if (Memory) munmap(Memory, MemorySize);
}

}  // namespace sim
