// Walking device paths node by node without reading past a node's own length.
#include "device_path_lib.h"

namespace {
constexpr UINTN kNodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

UINT8 DevicePathType(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type;
}

UINT8 DevicePathSubType(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->SubType;
}

UINTN DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<UINTN>(Node->Length[0]) | (static_cast<UINTN>(Node->Length[1]) << 8);
}

const EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) +
                                                            DevicePathNodeLength(Node));
}

BOOLEAN IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == nullptr || DevicePathNodeLength(Node) < kNodeHeaderSize) {
    return TRUE;
  }
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return 0;
  }
  UINTN Size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  while (!IsDevicePathEnd(Node)) {
    Size += DevicePathNodeLength(Node);
    Node = NextDevicePathNode(Node);
  }
  // The end node, or the header of a node too short to be walked past, which ends the path.
  return Size + kNodeHeaderSize;
}
