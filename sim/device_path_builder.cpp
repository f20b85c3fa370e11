// Builds device paths as bytes for scenarios and device models.
#include "sim/device_path_builder.h"

#include <cstring>

#include "sim/handle_database.h"

namespace sim {

DevicePathBuilder::DevicePathBuilder(const std::vector<uint8_t> &Path) {
  size_t Size = DevicePathBytes(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()));
  // Size counts the four-byte end node, which is cut off so that new nodes can follow. If the size
  // does not fit the buffer, the builder starts empty.
  if (Size >= 4 && Size <= Path.size()) Bytes.assign(Path.begin(), Path.begin() + (Size - 4));
}

DevicePathBuilder &DevicePathBuilder::Node(UINT8 Type, UINT8 SubType, const std::vector<uint8_t> &Data) {
  size_t Length = 4 + Data.size();
  Bytes.push_back(Type);
  Bytes.push_back(SubType);
  // The length covers the four header bytes and is stored low byte first: the 8 data bytes of
  // PciRoot give 12, stored as 0C 00. Data can hold at most 65531 bytes for it to fit.
  Bytes.push_back(static_cast<uint8_t>(Length));
  Bytes.push_back(static_cast<uint8_t>(Length >> 8));
  Bytes.insert(Bytes.end(), Data.begin(), Data.end());
  return *this;
}

DevicePathBuilder &DevicePathBuilder::PciRoot(UINT32 Uid) {
  std::vector<uint8_t> Data(8);
  UINT32 Hid = EISA_PNP_ID(0x0A03);
  std::memcpy(Data.data(), &Hid, 4);
  std::memcpy(Data.data() + 4, &Uid, 4);
  return Node(ACPI_DEVICE_PATH, ACPI_DP, Data);
}

DevicePathBuilder &DevicePathBuilder::Pci(UINT8 Device, UINT8 Function) {
  // The node stores the function before the device, the reverse of the argument order: Pci(2, 0)
  // ends in the bytes 00 02.
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {Function, Device});
}

DevicePathBuilder &DevicePathBuilder::Usb(UINT8 ParentPort, UINT8 Interface) {
  return Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {ParentPort, Interface});
}

DevicePathBuilder &DevicePathBuilder::File(const std::u16string &Path) {
  // The extra character is the terminator, which c_str() supplies to the copy.
  std::vector<uint8_t> Data((Path.size() + 1) * sizeof(CHAR16));
  std::memcpy(Data.data(), Path.c_str(), Data.size());
  return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Data);
}

std::vector<uint8_t> DevicePathBuilder::Build() const {
  // Works on a copy, so the builder can take more nodes and build again.
  std::vector<uint8_t> Out = Bytes;
  Out.insert(Out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Out;
}

}  // namespace sim
