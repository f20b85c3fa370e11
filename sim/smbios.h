// A simulated SMBIOS table built from a description and published through the
// configuration table under its 2.x and/or 3.x entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/firmware.h"

namespace sim {

enum class SmbiosEntryPoints { V2, V3, Both, None };

// The structures of the table, in this order: type 0 (BIOS), type 1 (system), type 2
// (baseboard) when included, then Extra as given, then type 127 (end) when included.
// An empty string is no string: its field holds string number 0.
struct SmbiosDescription {
  std::string BiosVendor = "Quelmar";
  std::string BiosVersion = "1.0";
  std::string BiosReleaseDate = "10/11/2012";
  std::string SystemManufacturer = "Quelmar";
  std::string SystemProduct = "Quelmar Machine";
  std::string SystemVersion = "1.0";
  std::string SystemSerialNumber;
  std::string SystemSku;
  std::string SystemFamily = "QuelmarFamily";
  std::string BaseboardManufacturer = "Quelmar";
  std::string BaseboardProduct = "QuelmarBoard";
  std::string BaseboardVersion = "1.0";
  std::string BaseboardSerialNumber;
  bool Bios = true;
  bool System = true;
  bool Baseboard = true;
  bool End = true;
  std::vector<std::vector<uint8_t>> Extra;  // whole structures, string sets included
  SmbiosEntryPoints EntryPoints = SmbiosEntryPoints::V2;
};

// One structure: the header (Type, the formatted length 4 + Fields.size(), Handle),
// Fields, then the string set (two zero bytes when Strings is empty).
std::vector<uint8_t> SmbiosStructure(uint8_t Type, uint16_t Handle, const std::vector<uint8_t> &Fields,
                                     const std::vector<std::string> &Strings = {});

// The structure table of a description, and the number of structures in it.
std::vector<uint8_t> BuildSmbiosTable(const SmbiosDescription &Description, size_t *StructureCount = nullptr);

// Builds the table and its entry points in memory below 4 GiB (the 2.x entry point
// holds a 32-bit table address) and adds the entry points to Fw's configuration
// table; the destructor removes them. Must not outlive Fw.
class Smbios {
 public:
  Smbios(Firmware &Fw, const SmbiosDescription &Description);
  ~Smbios();
  Smbios(const Smbios &) = delete;
  Smbios &operator=(const Smbios &) = delete;

  // Null for an entry point that was not published.
  const SMBIOS_TABLE_ENTRY_POINT *EntryPoint() const { return Ep2; }
  const SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint3() const { return Ep3; }
  const uint8_t *Table() const { return TableBytes; }
  size_t TableLength() const { return Length; }

 private:
  Firmware &Fw;
  void *Memory = nullptr;
  size_t MemorySize = 0;
  SMBIOS_TABLE_ENTRY_POINT *Ep2 = nullptr;
  SMBIOS_TABLE_3_0_ENTRY_POINT *Ep3 = nullptr;
  uint8_t *TableBytes = nullptr;
  size_t Length = 0;
};

}  // namespace sim
