// Device path nodes: the generic header and the node kinds the module builds or reads.
#pragma once

#include "base_types.h"

// Describes device paths as a run of variable-length nodes, each opening with this header. A
// reader picks the node's layout from Type and SubType, then advances by Length, which counts the
// header too, until the end-of-path node. Length is two bytes, low byte first, rather than a
// UINT16, so a node may start at any address.
typedef struct {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path node header");

inline constexpr EFI_GUID gEfiDevicePathProtocolGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// A subtype means something only under its type: 0x04 is a vendor node under hardware but a file
// path under media.
#define HARDWARE_DEVICE_PATH 0x01
#define HW_PCI_DP 0x01
#define HW_VENDOR_DP 0x04
#define ACPI_DEVICE_PATH 0x02
#define ACPI_DP 0x01
#define MESSAGING_DEVICE_PATH 0x03
#define MSG_USB_DP 0x05
#define MSG_USB_CLASS_DP 0x0F
#define MSG_VENDOR_DP 0x0A
#define MEDIA_DEVICE_PATH 0x04
#define MEDIA_HARDDRIVE_DP 0x01
#define MEDIA_FILEPATH_DP 0x04
#define BBS_DEVICE_PATH 0x05
#define END_DEVICE_PATH_TYPE 0x7F
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01

#pragma pack(push, 1)
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
} PCI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
} ACPI_HID_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
} USB_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
} VENDOR_DEVICE_PATH;

// PathName runs on to the node's Length. A three-character name with its terminator makes 4 + 4 *
// 2 = 12 bytes.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[1];
} FILEPATH_DEVICE_PATH;
#pragma pack(pop)

static_assert(sizeof(PCI_DEVICE_PATH) == 6, "PCI node");
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12, "ACPI node");
static_assert(sizeof(USB_DEVICE_PATH) == 6, "USB node");
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20, "vendor node");
static_assert(offsetof(FILEPATH_DEVICE_PATH, PathName) == 4, "file path node");

// PNP0A03 (PCI root bridge) as an ACPI HID: EISA id in the low word.
#define EISA_PNP_ID(id) ((UINT32)(((id) << 16) | 0x41D0))
// Reverses the shift in EISA_PNP_ID: 0x0A03 is stored as 0x0A0341D0 and comes back as 0x0A03. The
// low word is dropped, so compare it separately when the vendor matters.
#define EISA_ID_TO_NUM(id) ((id) >> 16)
