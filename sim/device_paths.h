// Device paths of the simulated devices, built as byte strings: the PCI root bridge,
// PCI and USB nodes, and the end node.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/efi/uefi.h"

namespace sim {

// PciRoot(0x0)/Pci(Slot,Function), without the end node.
inline std::vector<uint8_t> PciDevicePathNodes(uint8_t Slot, uint8_t Function = 0) {
  std::vector<uint8_t> Path = {ACPI_DEVICE_PATH, ACPI_DP, sizeof(ACPI_HID_DEVICE_PATH), 0};
  const UINT32 Hid = EISA_PNP_ID(0x0A03), Uid = 0;
  for (int Shift = 0; Shift < 32; Shift += 8) Path.push_back(static_cast<uint8_t>(Hid >> Shift));
  for (int Shift = 0; Shift < 32; Shift += 8) Path.push_back(static_cast<uint8_t>(Uid >> Shift));
  Path.insert(Path.end(), {HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH), 0, Function, Slot});
  return Path;
}

inline void AppendUsbDevicePathNode(std::vector<uint8_t> &Path, uint8_t ParentPort, uint8_t Interface) {
  Path.insert(Path.end(), {MESSAGING_DEVICE_PATH, MSG_USB_DP, sizeof(USB_DEVICE_PATH), 0, ParentPort, Interface});
}

inline void AppendEndDevicePathNode(std::vector<uint8_t> &Path) {
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
}

}  // namespace sim
