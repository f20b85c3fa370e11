// The firmware's republishing of the SMBIOS table: the new table in, the old one freed.
#include "sim/smbios_update.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace sim {

SmbiosUpdate::SmbiosUpdate(Firmware &Fw, const Smbios &Old, const SmbiosDescription &Description)
    : New(std::make_unique<Smbios>(Fw, Description)) {
  if (Old.Table() == nullptr) return;
  // The old entry points and table share one mapping that starts on the table's page.
  const uintptr_t Page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t Start = reinterpret_cast<uintptr_t>(Old.Table()) / Page * Page;
  const uintptr_t End =
      (reinterpret_cast<uintptr_t>(Old.Table()) + Old.TableLength() + Page - 1) / Page * Page;
  if (mprotect(reinterpret_cast<void *>(Start), End - Start, PROT_NONE) != 0)
    throw std::runtime_error("SMBIOS update: the old table's pages could not be taken away");
}

}  // namespace sim
