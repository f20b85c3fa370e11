// The firmware's Device Path To Text protocol: its own rendering of device paths, in pool memory.
#include <cstdio>
#include <cstring>

#include "sim/firmware_state.h"

namespace sim {

namespace {

std::u16string Ascii(const char *Text) {
  std::u16string Out;
  for (; *Text; Text++) Out.push_back(static_cast<unsigned char>(*Text));
  return Out;
}

std::u16string GuidText(const UINT8 *p) {
  EFI_GUID g;
  // Copied rather than cast, because nodes are packed bytes and the GUID may not be aligned.
  std::memcpy(&g, p, sizeof g);
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return Ascii(Text);
}

std::u16string HexBytes(const UINT8 *p, size_t n) {
  std::u16string Out;
  char Two[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(Two, sizeof Two, "%02X", p[i]);
    Out += Ascii(Two);
  }
  return Out;
}

uint32_t Read32(const UINT8 *p) {
  // The top byte is widened to unsigned first, so that shifting it by 24 cannot reach the sign bit
  // of an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Read16(const UINT8 *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

std::u16string NodeText(const UINT8 *p) {
  const UINT8 Type = p[0], SubType = p[1];
  // Length includes the four-byte header, so data starts at p + 4. The fixed-layout cases check it
  // before reading their fields, and a node too short for its type falls through to the generic
  // form at the end.
  const size_t Length = Read16(p + 2);
  char Text[96];
  if (Type == HARDWARE_DEVICE_PATH && SubType == HW_PCI_DP && Length >= 6) {
    // The function is stored first but printed second, hence p[5] before p[4].
    std::snprintf(Text, sizeof Text, "Pci(0x%X,0x%X)", p[5], p[4]);
    return Ascii(Text);
  }
  if (Type == ACPI_DEVICE_PATH && SubType == ACPI_DP && Length >= 12) {
    uint32_t Hid = Read32(p + 4), Uid = Read32(p + 8);
    // The two PCI root IDs get names of their own. Otherwise a low half of 0x41D0 is the packed
    // "PNP" prefix with the number in the high half: 0x050141D0 with Uid 0 prints as
    // Acpi(PNP0501,0x0).
    if (Hid == EISA_PNP_ID(0x0A03))
      std::snprintf(Text, sizeof Text, "PciRoot(0x%X)", Uid);
    else if (Hid == EISA_PNP_ID(0x0A08))
      std::snprintf(Text, sizeof Text, "PcieRoot(0x%X)", Uid);
    else if ((Hid & 0xFFFF) == 0x41D0)
      std::snprintf(Text, sizeof Text, "Acpi(PNP%04X,0x%X)", EISA_ID_TO_NUM(Hid), Uid);
    else
      std::snprintf(Text, sizeof Text, "Acpi(0x%08X,0x%X)", Hid, Uid);
    return Ascii(Text);
  }
  if (Type == MESSAGING_DEVICE_PATH && SubType == MSG_USB_DP && Length >= 6) {
    std::snprintf(Text, sizeof Text, "USB(0x%X,0x%X)", p[4], p[5]);
    return Ascii(Text);
  }
  if (Type == MESSAGING_DEVICE_PATH && SubType == MSG_USB_CLASS_DP && Length >= 11) {
    std::snprintf(Text, sizeof Text, "UsbClass(0x%X,0x%X,0x%X,0x%X,0x%X)", Read16(p + 4), Read16(p + 6), p[8],
                  p[9], p[10]);
    return Ascii(Text);
  }
  if ((Type == HARDWARE_DEVICE_PATH && SubType == HW_VENDOR_DP) ||
      (Type == MESSAGING_DEVICE_PATH && SubType == MSG_VENDOR_DP)) {
    // Four header bytes plus a 16-byte GUID make 20; anything beyond is vendor data, appended in
    // hex.
    if (Length >= 20) {
      std::u16string Out = Ascii(Type == HARDWARE_DEVICE_PATH ? "VenHw(" : "VenMsg(") + GuidText(p + 4);
      if (Length > 20) Out += u"," + HexBytes(p + 20, Length - 20);
      return Out + u")";
    }
  }
  if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_FILEPATH_DP) {
    std::u16string Out;
    // The bound keeps both bytes of a character inside the node, so a name without a terminator
    // ends with the node.
    for (size_t i = 4; i + 1 < Length; i += 2) {
      CHAR16 c = Read16(p + i);
      if (c == 0) break;
      Out.push_back(c);
    }
    return Out;
  }
  // Fallback for other nodes, with type and subtype in decimal: type 3, subtype 11 and one data
  // byte 0xAA give Path(3,11,AA).
  std::snprintf(Text, sizeof Text, "Path(%u,%u", Type, SubType);
  std::u16string Out = Ascii(Text);
  if (Length > 4) Out += u"," + HexBytes(p + 4, Length - 4);
  return Out + u")";
}

CHAR16 *ToPool(const std::u16string &Text) {
  size_t Bytes = (Text.size() + 1) * sizeof(CHAR16);
  auto *Out = static_cast<CHAR16 *>(Current().FirmwarePool(Bytes));
  std::memcpy(Out, Text.c_str(), Bytes);
  return Out;
}

// A conversion planned to fail gives no text, as one that runs out of memory does.
bool Faulted() {
  EFI_STATUS Ignored;
  return Current().Faults.Hit(Call::DevicePathToText, &Ignored);
}

CHAR16 *EFIAPI ConvertDeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL *DeviceNode, BOOLEAN, BOOLEAN) {
  // Faulted() runs first, so a call with a null node also counts towards planned faults.
  if (Faulted() || DeviceNode == nullptr) return nullptr;
  const UINT8 *p = reinterpret_cast<const UINT8 *>(DeviceNode);
  // A length below the header size would wrap around in NodeText's Length - 4.
  if (Read16(p + 2) < 4) return nullptr;
  return ToPool(NodeText(p));
}

CHAR16 *EFIAPI ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN, BOOLEAN) {
  if (Faulted() || DevicePath == nullptr) return nullptr;
  const UINT8 *p = reinterpret_cast<const UINT8 *>(DevicePath);
  std::u16string Out;
  bool Separate = false;
  // The node limit bounds the walk when a path has no end node.
  for (size_t Nodes = 0; Nodes < 4096; Nodes++) {
    size_t Length = Read16(p + 2);
    // Stops on a malformed node, as a zero length would leave p where it is. The text gathered so
    // far is still returned.
    if (Length < 4) break;
    if (p[0] == END_DEVICE_PATH_TYPE) {
      // An end-of-instance node separates paths with a comma, and clearing Separate keeps a slash
      // from following it: PciRoot(0x0)/Pci(0x2,0x0),PciRoot(0x1).
      if (p[1] != END_INSTANCE_DEVICE_PATH_SUBTYPE) break;
      Out += u",";
      Separate = false;
    } else {
      if (Separate) Out += u"/";
      Out += NodeText(p);
      Separate = true;
    }
    p += Length;
  }
  // A path holding just the end node gives an empty string in pool memory, not nullptr.
  return ToPool(Out);
}

}  // namespace

void FillDevicePathToText(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *Protocol) {
  Protocol->ConvertDeviceNodeToText = ConvertDeviceNodeToText;
  Protocol->ConvertDevicePathToText = ConvertDevicePathToText;
}

}  // namespace sim
