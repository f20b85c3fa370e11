// Builds device paths as bytes for scenarios and device models:
//   sim::DevicePathBuilder().PciRoot(0).Pci(2, 0).Usb(4, 0).Build()
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/efi/uefi.h"

namespace sim {

class DevicePathBuilder {
 public:
  DevicePathBuilder() = default;
  // Starts with the nodes of Path (up to its end node).
  explicit DevicePathBuilder(const std::vector<uint8_t> &Path);

  DevicePathBuilder &Node(UINT8 Type, UINT8 SubType, const std::vector<uint8_t> &Data);
  DevicePathBuilder &PciRoot(UINT32 Uid = 0);  // ACPI PNP0A03
  DevicePathBuilder &Pci(UINT8 Device, UINT8 Function);
  DevicePathBuilder &Usb(UINT8 ParentPort, UINT8 Interface = 0);
  DevicePathBuilder &File(const std::u16string &Path);  // media file path, terminated
  // The nodes so far followed by the end-of-path node.
  std::vector<uint8_t> Build() const;

 private:
  std::vector<uint8_t> Bytes;
};

}  // namespace sim
