// Fuzz target of device paths from any bytes: the walk, text and the USB topology routines.
//
// Walking, size and text, node count, node equality, the port number, the parent path,
// and the position a USB device at that path is listed with.
//
// Input: a settings byte (bits 0 to 3: the controller's path is the first that many
// nodes of the device's path, 0 for no controller; bit 4: a second handle carries the
// device's path without its last node), a split byte (where in the rest the second path,
// compared with the first, begins: split * rest / 256), then the bytes of the paths.
// A device path carries no size of its own, so each path's bytes are made into a chain
// that firmware could hand over: a node whose length runs past the bytes is cut to what
// is left, and an end node follows. Everything else (types, sub-types, odd and short
// lengths, instance separators) stays as the input has it.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/harness.h"
#include "platform/lib/device_path_lib.h"
#include "platform/lib/pool.h"
#include "machine/usb_topology.h"

namespace {

constexpr size_t kHeader = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// The bytes as a chain of nodes ending in an end node.
std::vector<uint8_t> Chain(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Path(Data, Data + Size);
  size_t At = 0;
  while (Path.size() - At >= kHeader) {
    size_t Length = Path[At + 2] | Path[At + 3] << 8;
    if (Length < kHeader) {
      break;  // a node this short ends the walk where it stands
    }
    if (Path[At] == END_DEVICE_PATH_TYPE && Path[At + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      break;
    }
    if (Length > Path.size() - At) {
      Length = Path.size() - At;
      Path[At + 2] = static_cast<uint8_t>(Length);
      Path[At + 3] = static_cast<uint8_t>(Length >> 8);
    }
    At += Length;
  }
  // Bytes too few for a header are dropped; an end node follows, so that every walk
  // stops inside the block.
  if (Path.size() - At < kHeader) {
    Path.resize(At);
  }
  const uint8_t End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, kHeader, 0};
  Path.insert(Path.end(), End, End + sizeof(End));
  return Path;
}

// A path in a block of exactly its size.
class Block {
 public:
  explicit Block(const std::vector<uint8_t> &Bytes) : Size(Bytes.size()), Bytes(new uint8_t[Bytes.size()]) {
    std::memcpy(this->Bytes.get(), Bytes.data(), Bytes.size());
  }
  EFI_DEVICE_PATH_PROTOCOL *Path() const { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.get()); }
  size_t Size;

 private:
  std::unique_ptr<uint8_t[]> Bytes;
};

// The nodes of a path as the topology routines walk it: up to the end node (its type
// tested without the top bit) or a node shorter than its header; each node padded with
// zero bytes to a multiple of four.
std::vector<std::vector<uint8_t>> Nodes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::vector<std::vector<uint8_t>> Out;
  const uint8_t *P = reinterpret_cast<const uint8_t *>(Path);
  for (;;) {
    size_t Length = P[2] | P[3] << 8;
    if (Length < kHeader ||
        ((P[0] & 0x7F) == END_DEVICE_PATH_TYPE && P[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
      return Out;
    }
    std::vector<uint8_t> Node(P, P + Length);
    Node.resize((Length + 3) / 4 * 4, 0);
    Node[2] = Node[3] = 0;  // lengths compare as padded
    Out.push_back(Node);
    P += Length;
  }
}

// The first Count padded nodes of two paths, as DevicePathNodesEqual compares them.
bool FirstNodesEqual(const std::vector<std::vector<uint8_t>> &A, const std::vector<std::vector<uint8_t>> &B,
                     size_t Count) {
  if (Count == 0 || A.size() < Count || B.size() < Count) {
    return false;
  }
  for (size_t K = 0; K < Count; K++) {
    if (A[K] != B[K]) {
      return false;
    }
  }
  return true;
}

void CheckText(CHAR16 *Text) {
  fuzz::Require(Text != nullptr, "no device-path text");
  PoolPtr<CHAR16> Owned(Text);
  // Reading it to its end is the check: the sanitizer catches a missing terminator.
  size_t Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
}

void CheckWalkAndText(const Block &B) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = B.Path();
  size_t Walked = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    fuzz::Require(DevicePathNodeLength(Node) >= kHeader, "walked onto a node shorter than its header");
    Walked += DevicePathNodeLength(Node);
    fuzz::Require(Walked + kHeader <= B.Size, "walked past the path");
    CheckText(DevicePathNodeToText(Node));
    CheckText(DevicePathNodeToTextBuiltIn(Node));
  }
  fuzz::Require(GetDevicePathSize(Path) == Walked + kHeader, "GetDevicePathSize differs from the walk");
  CheckText(DevicePathToText(Path));
  CheckText(DevicePathToTextBuiltIn(Path));
}

// Dummy interfaces: the routines only look the protocols up, they call nothing in them.
EFI_USB_IO_PROTOCOL UsbIo = {};
EFI_USB2_HC_PROTOCOL HostController = {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Machine M(fuzz::Machine::DevicePathToText);
  fuzz::Input In(Data, Size);
  uint8_t Settings = In.Byte();
  size_t Split = In.Byte();
  size_t Taken = 0;
  const uint8_t *Rest = In.Rest(&Taken);
  Split = Split * Taken / 256;
  Block Device(Chain(Rest, Split == 0 ? Taken : Split));
  Block Other(Chain(Rest + Split, Taken - Split));
  CheckWalkAndText(Device);
  CheckWalkAndText(Other);

  std::vector<std::vector<uint8_t>> DeviceNodes = Nodes(Device.Path()), OtherNodes = Nodes(Other.Path());
  const size_t Count = DeviceNodes.size();
  fuzz::Require(DevicePathNodeCount(Device.Path()) == Count, "DevicePathNodeCount");
  fuzz::Require(DevicePathNodeCount(nullptr) == 0, "DevicePathNodeCount of no path");
  for (size_t N = 0; N <= Count + 1; N++) {
    fuzz::Require((DevicePathNodesEqual(Device.Path(), Device.Path(), N) != FALSE) == (N >= 1 && N <= Count),
                  "DevicePathNodesEqual of a path with itself");
  }
  for (size_t N = 0; N <= Count + 1 && N <= OtherNodes.size() + 1; N++) {
    fuzz::Require((DevicePathNodesEqual(Device.Path(), Other.Path(), N) != FALSE) ==
                      FirstNodesEqual(DeviceNodes, OtherNodes, N),
                  "DevicePathNodesEqual of two paths");
  }
  UINT8 Port = GetUsbPortNumber(Device.Path());
  if (Count > 0) {
    const std::vector<uint8_t> &Last = DeviceNodes.back();
    const uint8_t *LastBytes = reinterpret_cast<const uint8_t *>(Device.Path());
    for (size_t K = 0; K + 1 < Count; K++) {
      LastBytes += LastBytes[2] | LastBytes[3] << 8;
    }
    const size_t LastLength = LastBytes[2] | LastBytes[3] << 8;
    const uint8_t *After = LastBytes + LastLength;
    // A USB node long enough for its port, followed by the end node itself (a walk also
    // ends at a node too short for its header, but such a path does not end in a USB node).
    bool IsUsb = Last[0] == MESSAGING_DEVICE_PATH && Last[1] == MSG_USB_DP &&
                 LastLength >= sizeof(USB_DEVICE_PATH) && (After[0] & 0x7F) == END_DEVICE_PATH_TYPE &&
                 After[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    fuzz::Require(Port == (IsUsb ? Last[4] : USB_PORT_NONE), "GetUsbPortNumber");
  } else {
    fuzz::Require(Port == USB_PORT_NONE, "GetUsbPortNumber of a path without nodes");
  }

  // The device on the bus, below a controller whose path leads its own, and its parent.
  sim::Firmware &Fw = M.Fw();
  EFI_HANDLE DeviceHandle = nullptr;
  fuzz::Require(Fw.Install(&DeviceHandle, gEfiDevicePathProtocolGuid, Device.Path()) == EFI_SUCCESS &&
                    Fw.Install(&DeviceHandle, gEfiUsbIoProtocolGuid, &UsbIo) == EFI_SUCCESS,
                "device handle");
  size_t ControllerNodes = Settings & 15;
  std::unique_ptr<Block> ControllerPath;
  EFI_HANDLE ControllerHandle = nullptr;
  if (ControllerNodes > 0 && ControllerNodes <= Count) {
    std::vector<uint8_t> Prefix;
    const uint8_t *P = reinterpret_cast<const uint8_t *>(Device.Path());
    for (size_t K = 0; K < ControllerNodes; K++) {
      size_t Length = P[2] | P[3] << 8;
      Prefix.insert(Prefix.end(), P, P + Length);
      P += Length;
    }
    ControllerPath = std::make_unique<Block>(Chain(Prefix.data(), Prefix.size()));
    fuzz::Require(
        Fw.Install(&ControllerHandle, gEfiDevicePathProtocolGuid, ControllerPath->Path()) == EFI_SUCCESS &&
            Fw.Install(&ControllerHandle, gEfiUsb2HcProtocolGuid, &HostController) == EFI_SUCCESS,
        "controller handle");
  }
  std::unique_ptr<Block> ParentPath;
  EFI_HANDLE ParentHandle = nullptr;
  if ((Settings & 16) != 0 && Count > 1) {
    std::vector<uint8_t> Prefix;
    const uint8_t *P = reinterpret_cast<const uint8_t *>(Device.Path());
    for (size_t K = 0; K + 1 < Count; K++) {
      size_t Length = P[2] | P[3] << 8;
      Prefix.insert(Prefix.end(), P, P + Length);
      P += Length;
    }
    ParentPath = std::make_unique<Block>(Chain(Prefix.data(), Prefix.size()));
    fuzz::Require(Fw.Install(&ParentHandle, gEfiDevicePathProtocolGuid, ParentPath->Path()) == EFI_SUCCESS,
                  "parent handle");
  }

  fuzz::OnSmallStack([&] {
    UsbPosition *Positions = nullptr;
    UINTN Listed = 0;
    fuzz::Require(GetUsbDevicePositions(&Positions, &Listed) == EFI_SUCCESS && Listed == 1,
                  "GetUsbDevicePositions");
    PoolPtr<UsbPosition> Owned(Positions);
    fuzz::Require(Positions[0].Depth <= USB_POSITION_PORTS, "position deeper than its ports");
    fuzz::Require(Positions[0].Controller == (ControllerPath ? 0 : USB_CONTROLLER_ANY), "controller number");
    const CHAR16 *Text = FormatUsbPosition(&Positions[0]);
    size_t Length = 0;
    while (Text[Length] != 0) {
      Length++;
    }
    fuzz::Require(Length < USB_POSITION_TEXT_SIZE / 2, "position string longer than its buffer");
    fuzz::Require(MatchUsbPosition(Positions, &Positions[0], Listed) == EFI_SUCCESS,
                  "a position matches itself");

    const EFI_DEVICE_PATH_PROTOCOL *Parent = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(&Parent);
    fuzz::Require(FindParentDevicePath(M.Image(), Device.Path(), &Parent) == EFI_SUCCESS,
                  "FindParentDevicePath");
    if (Parent != nullptr) {
      fuzz::Require(DevicePathNodeCount(Parent) + 1 == Count &&
                        (Count == 1 || DevicePathNodesEqual(Parent, Device.Path(), Count - 1)),
                    "parent path does not lead the device's");
    }
    if (ParentPath) {
      fuzz::Require(Parent != nullptr, "parent path not found");
    }
  });

  Fw.Uninstall(DeviceHandle, gEfiUsbIoProtocolGuid, &UsbIo);
  Fw.Uninstall(DeviceHandle, gEfiDevicePathProtocolGuid, Device.Path());
  if (ControllerHandle != nullptr) {
    Fw.Uninstall(ControllerHandle, gEfiUsb2HcProtocolGuid, &HostController);
    Fw.Uninstall(ControllerHandle, gEfiDevicePathProtocolGuid, ControllerPath->Path());
  }
  if (ParentHandle != nullptr) {
    Fw.Uninstall(ParentHandle, gEfiDevicePathProtocolGuid, ParentPath->Path());
  }
  M.CheckClean();
  return 0;
}
