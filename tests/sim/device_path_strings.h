// Device paths the simulated firmware publishes, as text in the firmware's notation,
// for tests that compare them.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/efi/device_path.h"
#include "sim/firmware.h"

namespace sim {

// Text of the node kinds the simulated devices use, in the firmware's notation.
inline std::string PathText(const void *Path) {
  std::string Text;
  for (auto *Node = static_cast<const uint8_t *>(Path); Node[0] != END_DEVICE_PATH_TYPE;
       Node += Node[2] | (Node[3] << 8)) {
    char Part[64];
    if (Node[0] == ACPI_DEVICE_PATH && Node[1] == ACPI_DP) {
      UINT32 Hid, Uid;
      std::memcpy(&Hid, Node + 4, 4);
      std::memcpy(&Uid, Node + 8, 4);
      if (Hid == EISA_PNP_ID(0x0A03))
        snprintf(Part, sizeof Part, "PciRoot(0x%X)", Uid);
      else
        snprintf(Part, sizeof Part, "Acpi(0x%X,0x%X)", Hid, Uid);
    } else if (Node[0] == HARDWARE_DEVICE_PATH && Node[1] == HW_PCI_DP) {
      snprintf(Part, sizeof Part, "Pci(0x%X,0x%X)", Node[5], Node[4]);
    } else if (Node[0] == MESSAGING_DEVICE_PATH && Node[1] == MSG_USB_DP) {
      snprintf(Part, sizeof Part, "USB(0x%X,0x%X)", Node[4], Node[5]);
    } else {
      snprintf(Part, sizeof Part, "Node(%u,%u)", Node[0], Node[1]);
    }
    Text += (Text.empty() ? "" : "/") + std::string(Part);
  }
  return Text;
}

inline std::vector<std::string> PathsOf(Firmware &Fw, const EFI_GUID &Protocol) {
  std::vector<std::string> Paths;
  for (EFI_HANDLE Handle : Fw.HandlesWith(Protocol))
    Paths.push_back(PathText(Fw.Interface(Handle, gEfiDevicePathProtocolGuid)));
  return Paths;
}

}  // namespace sim
