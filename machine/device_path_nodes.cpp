// Device-path nodes for the USB topology: node count, node-wise equality, the last USB node's port.
#include "machine/usb_topology.h"
#include "platform/lib/device_path_lib.h"

namespace {

constexpr UINTN NODE_HEADER_SIZE = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// The end-of-entire-path node, its type tested without the top bit.
BOOLEAN IsEndEntire(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (Node->Type & 0x7F) == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// The end of a walk: the end node, and a node too short for its own header, which
// would step nowhere or backwards.
BOOLEAN IsWalkEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node == nullptr || DevicePathNodeLength(Node) < NODE_HEADER_SIZE || IsEndEntire(Node);
}

UINTN PaddedLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (DevicePathNodeLength(Node) + 3) & ~static_cast<UINTN>(3);
}

// Byte Index of Node as padded with zero bytes to its padded length.
UINT8 PaddedByte(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Index) {
  return Index < DevicePathNodeLength(Node) ? reinterpret_cast<const UINT8 *>(Node)[Index] : 0;
}

BOOLEAN NodesEqual(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  const UINTN Length = PaddedLength(A);
  if (Length != PaddedLength(B) || A->Type != B->Type || A->SubType != B->SubType) {
    return FALSE;
  }
  const UINTN LengthA = DevicePathNodeLength(A);
  if (LengthA == DevicePathNodeLength(B)) {
    // Both padded with the same zero bytes: the nodes' own bytes decide.
    const UINT8 *BytesA = reinterpret_cast<const UINT8 *>(A);
    const UINT8 *BytesB = reinterpret_cast<const UINT8 *>(B);
    for (UINTN Index = NODE_HEADER_SIZE; Index < LengthA; Index++) {
      if (BytesA[Index] != BytesB[Index]) {
        return FALSE;
      }
    }
    return TRUE;
  }
  for (UINTN Index = NODE_HEADER_SIZE; Index < Length; Index++) {
    if (PaddedByte(A, Index) != PaddedByte(B, Index)) {
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

UINTN DevicePathNodeCount(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Count = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsWalkEnd(Node); Node = NextDevicePathNode(Node)) {
    Count++;
  }
  return Count;
}

BOOLEAN DevicePathNodesEqual(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B,
                             UINTN Count) {
  if (Count == 0) {
    return FALSE;
  }
  const EFI_DEVICE_PATH_PROTOCOL *NodeA = A;
  const EFI_DEVICE_PATH_PROTOCOL *NodeB = B;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (IsWalkEnd(NodeA) || IsWalkEnd(NodeB) || !NodesEqual(NodeA, NodeB)) {
      return FALSE;
    }
    NodeA = NextDevicePathNode(NodeA);
    NodeB = NextDevicePathNode(NodeB);
  }
  return TRUE;
}

UINT8 GetUsbPortNumber(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsWalkEnd(Node); Node = NextDevicePathNode(Node)) {
    // Only a node long enough to hold its port number is read as a USB node.
    if (Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == MSG_USB_DP &&
        DevicePathNodeLength(Node) >= sizeof(USB_DEVICE_PATH) && IsEndEntire(NextDevicePathNode(Node))) {
      return reinterpret_cast<const USB_DEVICE_PATH *>(Node)->ParentPortNumber;
    }
  }
  return USB_PORT_NONE;
}
