// Device paths as text: the firmware's rendering when it offers one, our own otherwise.
#include "device_path_lib.h"
#include "driver_lib.h"
#include "format.h"
#include "memory.h"
#include "pool.h"

namespace {

constexpr UINTN kNodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINT8 kMediaVendorSubType = 0x03;
constexpr UINT32 kPciRootHid = EISA_PNP_ID(0x0A03);
constexpr UINT32 kPnpVendorId = 0x41D0;
constexpr UINTN kInitialCapacity = 64;  // characters; grows as a text needs

// A growing text in pool memory. Once an allocation fails the text is dropped and
// every later append is ignored, so a caller checks only at the end.
class TextBuilder {
 public:
  TextBuilder() : Capacity(0), Length(0), Failed(false) {}

  void Append(CHAR16 C) {
    if (!Reserve(1)) {
      return;
    }
    Text[Length++] = C;
    Text[Length] = 0;
  }
  void Append(const CHAR16 *S) {
    for (; *S != 0; ++S) {
      Append(*S);
    }
  }
  template <typename... A>
  void Format(const CHAR16 *Fmt, const A &...Args) {
    TextBuffer<128> Piece;  // every fixed node text fits; variable data is appended directly
    Piece.Format(Fmt, Args...);
    Append(Piece);
  }
  void Hex(const UINT8 *Data, UINTN Count) {
    constexpr CHAR16 Digits[] = u"0123456789ABCDEF";
    for (UINTN i = 0; i < Count; ++i) {
      Append(Digits[Data[i] >> 4]);
      Append(Digits[Data[i] & 0x0F]);
    }
  }
  // The last character appended, or 0 for an empty text.
  CHAR16 Last() const { return Length > 0 ? Text[Length - 1] : 0; }
  // The finished text for the caller to free; null when pool ran out.
  CHAR16 *Finish() {
    if (!Reserve(0)) {
      return nullptr;
    }
    return Text.Release();
  }

 private:
  // Room for Extra more characters and the terminator.
  bool Reserve(UINTN Extra) {
    if (Failed) {
      return false;
    }
    if (Length + Extra + 1 <= Capacity) {
      return true;
    }
    UINTN NewCapacity = Capacity == 0 ? kInitialCapacity : Capacity;
    while (NewCapacity < Length + Extra + 1) {
      NewCapacity *= 2;
    }
    PoolPtr<CHAR16> Larger(static_cast<CHAR16 *>(AllocatePool(NewCapacity * sizeof(CHAR16))));
    if (!Larger) {
      Failed = true;
      Text.Reset();
      Capacity = 0;
      Length = 0;
      return false;
    }
    if (Length > 0) {
      CopyMem(Larger.Get(), Text.Get(), Length * sizeof(CHAR16));
    }
    Larger[Length] = 0;
    Text = static_cast<PoolPtr<CHAR16> &&>(Larger);
    Capacity = NewCapacity;
    return true;
  }

  PoolPtr<CHAR16> Text;
  UINTN Capacity;  // characters, terminator included
  UINTN Length;
  bool Failed;
};

const UINT8 *Bytes(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const UINT8 *>(Node);
}

UINT32 ReadUint32(const UINT8 *p) {
  return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
         (static_cast<UINT32>(p[3]) << 24);
}

void AppendGuid(TextBuilder &Out, const UINT8 *p) {
  EFI_GUID Guid;
  CopyMem(&Guid, p, sizeof(Guid));
  Out.Format(u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid.Data1, Guid.Data2, Guid.Data3,
             Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
             Guid.Data4[6], Guid.Data4[7]);
}

// Path(type,subtype,data), or Path(type,subtype) for a bare header: any node we have
// no form for, or one too short for its form.
void AppendGeneric(TextBuilder &Out, const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length) {
  Out.Format(u"Path(%d,%d", Node->Type, Node->SubType);
  if (Length > kNodeHeaderSize) {
    Out.Append(u',');
    Out.Hex(Bytes(Node) + kNodeHeaderSize, Length - kNodeHeaderSize);
  }
  Out.Append(u')');
}

void AppendVendor(TextBuilder &Out, const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length) {
  Out.Append(Name);
  Out.Append(u'(');
  AppendGuid(Out, Bytes(Node) + kNodeHeaderSize);
  if (Length > sizeof(VENDOR_DEVICE_PATH)) {
    Out.Append(u',');
    Out.Hex(Bytes(Node) + sizeof(VENDOR_DEVICE_PATH), Length - sizeof(VENDOR_DEVICE_PATH));
  }
  Out.Append(u')');
}

// The file path string, up to its terminator or the end of the node, whichever comes first.
void AppendFilePath(TextBuilder &Out, const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length) {
  const UINT8 *p = Bytes(Node) + kNodeHeaderSize;
  const UINTN Chars = (Length - kNodeHeaderSize) / sizeof(CHAR16);
  for (UINTN i = 0; i < Chars; ++i) {
    const CHAR16 C = static_cast<CHAR16>(p[2 * i] | (p[2 * i + 1] << 8));
    if (C == 0) {
      break;
    }
    Out.Append(C);
  }
}

// Appends the text of one node. The caller has checked that the node is at least a header long.
void AppendNode(TextBuilder &Out, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const UINTN Length = DevicePathNodeLength(Node);
  const UINT8 *p = Bytes(Node);
  const UINT8 Type = Node->Type;
  const UINT8 SubType = Node->SubType;

  if (Type == END_DEVICE_PATH_TYPE) {
    if (SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE) {
      Out.Append(u',');  // between the instances of a multi-instance path
    }
    return;
  }
  if (Type == ACPI_DEVICE_PATH && SubType == ACPI_DP && Length >= sizeof(ACPI_HID_DEVICE_PATH)) {
    const UINT32 Hid = ReadUint32(p + offsetof(ACPI_HID_DEVICE_PATH, HID));
    const UINT32 Uid = ReadUint32(p + offsetof(ACPI_HID_DEVICE_PATH, UID));
    if (Hid == kPciRootHid) {
      Out.Format(u"PciRoot(0x%x)", Uid);
    } else if ((Hid & 0xFFFF) == kPnpVendorId) {
      Out.Format(u"Acpi(PNP%04x,0x%x)", EISA_ID_TO_NUM(Hid), Uid);
    } else {
      Out.Format(u"Acpi(0x%08x,0x%x)", Hid, Uid);
    }
    return;
  }
  if (Type == HARDWARE_DEVICE_PATH && SubType == HW_PCI_DP && Length >= sizeof(PCI_DEVICE_PATH)) {
    Out.Format(u"Pci(0x%x,0x%x)", p[offsetof(PCI_DEVICE_PATH, Device)],
               p[offsetof(PCI_DEVICE_PATH, Function)]);
    return;
  }
  if (Type == MESSAGING_DEVICE_PATH && SubType == MSG_USB_DP && Length >= sizeof(USB_DEVICE_PATH)) {
    Out.Format(u"USB(0x%x,0x%x)", p[offsetof(USB_DEVICE_PATH, ParentPortNumber)],
               p[offsetof(USB_DEVICE_PATH, InterfaceNumber)]);
    return;
  }
  if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_FILEPATH_DP) {
    AppendFilePath(Out, Node, Length);
    return;
  }
  if (Length >= sizeof(VENDOR_DEVICE_PATH)) {
    if (Type == HARDWARE_DEVICE_PATH && SubType == HW_VENDOR_DP) {
      AppendVendor(Out, u"VenHw", Node, Length);
      return;
    }
    if (Type == MESSAGING_DEVICE_PATH && SubType == MSG_VENDOR_DP) {
      AppendVendor(Out, u"VenMsg", Node, Length);
      return;
    }
    if (Type == MEDIA_DEVICE_PATH && SubType == kMediaVendorSubType) {
      AppendVendor(Out, u"VenMedia", Node, Length);
      return;
    }
  }
  AppendGeneric(Out, Node, Length);
}

// A copy of Path's nodes up to the first node too short to walk past, closed by a
// proper end node, so that the firmware's own walk stays inside the path too. Null
// when Path is well formed (nothing to copy) and Failed when pool ran out.
EFI_DEVICE_PATH_PROTOCOL *CopyWalkablePrefix(const EFI_DEVICE_PATH_PROTOCOL *Path, bool &Failed) {
  Failed = false;
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  while (!IsDevicePathEnd(Node)) {
    Node = NextDevicePathNode(Node);
  }
  if (DevicePathNodeLength(Node) >= kNodeHeaderSize) {
    return nullptr;
  }
  const UINTN Prefix = static_cast<UINTN>(Bytes(Node) - Bytes(Path));
  UINT8 *Copy = static_cast<UINT8 *>(AllocatePool(Prefix + kNodeHeaderSize));
  if (Copy == nullptr) {
    Failed = true;
    return nullptr;
  }
  CopyMem(Copy, Path, Prefix);
  Copy[Prefix] = END_DEVICE_PATH_TYPE;
  Copy[Prefix + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Copy[Prefix + 2] = kNodeHeaderSize;
  Copy[Prefix + 3] = 0;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
}

// An empty text in pool memory (for paths and nodes that have no text).
CHAR16 *EmptyText() {
  TextBuilder Out;
  return Out.Finish();
}

}  // namespace

CHAR16 *DevicePathNodeToTextBuiltIn(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == nullptr) {
    return nullptr;
  }
  TextBuilder Out;
  if (DevicePathNodeLength(Node) >= kNodeHeaderSize) {
    AppendNode(Out, Node);
  }
  return Out.Finish();
}

CHAR16 *DevicePathToTextBuiltIn(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  TextBuilder Out;
  bool First = true;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    // Nodes are joined by '/', except around the ',' that separates instances.
    const bool InstanceEnd = Node->Type == END_DEVICE_PATH_TYPE;
    if (!First && !InstanceEnd && Out.Last() != u',') {
      Out.Append(u'/');
    }
    AppendNode(Out, Node);
    First = false;
  }
  return Out.Finish();
}

CHAR16 *DevicePathNodeToText(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *Firmware = DriverLibDevicePathToText();
  if (Firmware == nullptr) {
    return DevicePathNodeToTextBuiltIn(Node);
  }
  if (DevicePathNodeLength(Node) < kNodeHeaderSize) {
    return EmptyText();
  }
  return Firmware->ConvertDeviceNodeToText(Node, FALSE, FALSE);
}

CHAR16 *DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *Firmware = DriverLibDevicePathToText();
  if (Firmware == nullptr) {
    return DevicePathToTextBuiltIn(Path);
  }
  bool Failed = false;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Walkable(CopyWalkablePrefix(Path, Failed));
  if (Failed) {
    return nullptr;
  }
  return Firmware->ConvertDevicePathToText(Walkable ? Walkable.Get() : Path, FALSE, FALSE);
}
