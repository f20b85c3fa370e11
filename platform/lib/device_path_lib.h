// Device-path walking helpers and their conversion to text.
#pragma once

#include "../efi/uefi.h"

UINT8 DevicePathType(const EFI_DEVICE_PATH_PROTOCOL *Node);
UINT8 DevicePathSubType(const EFI_DEVICE_PATH_PROTOCOL *Node);
UINTN DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node);
const EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node);
// True for the end-of-entire-path node, and for a null node or one shorter than its
// 4-byte header: a walk ends there instead of stepping on or backwards.
BOOLEAN IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Node);
// Bytes of the whole path, end node included (a too-short node counts as a 4-byte end);
// 0 for a null path.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Text of one node or of a whole path, in new pool memory the caller frees; null on
// a null argument or when pool runs out. Uses the firmware's Device Path To Text
// protocol when one is present, so texts match the firmware's shell, and our own
// rendering otherwise: PciRoot(0x0), Pci(0x2,0x0), USB(0x4,0x0), the file path
// string itself, and a generic Path(type,subtype,hex data) for the rest. A walk stops
// at a node shorter than its 4-byte header.
CHAR16 *DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path);
CHAR16 *DevicePathNodeToText(const EFI_DEVICE_PATH_PROTOCOL *Node);

// Our own rendering, without asking the firmware.
CHAR16 *DevicePathToTextBuiltIn(const EFI_DEVICE_PATH_PROTOCOL *Path);
CHAR16 *DevicePathNodeToTextBuiltIn(const EFI_DEVICE_PATH_PROTOCOL *Node);
