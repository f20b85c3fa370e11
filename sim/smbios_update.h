// Firmware that adds SMBIOS structures after start-up: it publishes a new table in place
// of the old one and frees the old one's memory.
#pragma once

#include <cstddef>
#include <memory>

#include "sim/firmware.h"
#include "sim/smbios.h"

namespace sim {

// Publishes the table of Description under the entry points of its own description
// (replacing Old's in the configuration table), then takes Old's memory away: its
// pages become unreadable, as freed memory is to an image that kept a pointer into it.
// Old stays with its owner, which still releases it; must not outlive Fw.
class SmbiosUpdate {
 public:
  SmbiosUpdate(Firmware &Fw, const Smbios &Old, const SmbiosDescription &Description);
  SmbiosUpdate(const SmbiosUpdate &) = delete;
  SmbiosUpdate &operator=(const SmbiosUpdate &) = delete;

  const Smbios &Table() const { return *New; }

 private:
  std::unique_ptr<Smbios> New;
};

}  // namespace sim
