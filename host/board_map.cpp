// The board map: read from the firmware with the module's own position code, shown as a tree and as JSON
// lines.
#include "board_map.h"

#include "../machine/handle_buffer.h"
#include "../machine/opened_protocol.h"
#include "../machine/smbios.h"
#include "../platform/lib/device_path_lib.h"
#include "../platform/lib/format.h"
#include "../platform/lib/memory.h"
#include "../platform/lib/pool.h"
#include "../support/wide_string.h"
#include "console.h"
#include "json_line.h"

namespace host {

namespace {

// Takes a picture of the USB bus into a caller's BoardMap and turns it into text. ReadBoardMap
// works in a fixed order: system id, controllers, then the USB I/O handles, which ReadInterface
// folds into devices by position, and last the sort. A controller's number is its index in the
// controller list, and the speed look-up, the tree and the JSON lines lean on that. PrintBoardMap
// and FormatMapLine read the finished map and ask the firmware nothing more, so they must come
// after ReadBoardMap.
constexpr UINTN CONSOLE_COLUMNS = 79;  // characters a console line may hold before its end
// Root port status bits of the USB2 Host Controller protocol.
constexpr UINT16 PORT_CONNECTION = 0x0001, PORT_LOW_SPEED = 0x0200, PORT_HIGH_SPEED = 0x0400,
                 PORT_SUPER_SPEED = 0x0800;
constexpr UINT16 ENGLISH_US = 0x0409;

// Copies pool text into a bounded buffer and frees it.
VOID TakeText(CHAR16 *Text, CHAR16 *Out, UINTN Chars) {
  // Null text leaves an empty string. The test n + 1 < Chars keeps the last place for the
  // terminator, so a buffer of 64 takes at most 63 characters; Chars must be at least 1.
  UINTN n = 0;
  for (; Text != nullptr && Text[n] != 0 && n + 1 < Chars; n++) Out[n] = Text[n];
  Out[n] = 0;
  FreePool(Text);
}

// The kind a controller's top speed tells: the firmware's protocol says nothing more, so
// a full-speed controller is taken for UHCI (the firmware seen here drives no OHCI).
const CHAR8 *KindOfSpeed(UINT8 MaxSpeed) {
  // The value 1 (low speed) names no controller type and falls to "unknown". The results are
  // string literals, so the map can keep the pointer without owning it.
  switch (MaxSpeed) {
    case 3:
      return "xHCI";
    case 2:
      return "EHCI";
    case 0:
      return "UHCI";
    default:
      return "unknown";
  }
}

BOOLEAN SamePlace(const UsbPosition &A, const UsbPosition &B) {
  return SameUsbPosition(&A, &B);
}

// Tree order: by controller (unknown ones last), then port by port, a hub before the
// devices behind it.
BOOLEAN Before(const UsbPosition &A, const UsbPosition &B) {
  // The cast to unsigned is what puts unknown controllers last: -1 becomes 0xFFFFFFFF, above any
  // real index.
  const UINT32 CA = static_cast<UINT32>(A.Controller), CB = static_cast<UINT32>(B.Controller);
  if (CA != CB) return CA < CB;
  // Only the ports both positions have are compared; when these are equal the shorter position
  // wins. So 0:2 comes before 0:2:1, which comes before 0:3.
  for (UINT32 i = 0; i < A.Depth && i < B.Depth && i < USB_POSITION_PORTS; i++)
    if (A.Ports[i] != B.Ports[i]) return A.Ports[i] < B.Ports[i];
  return A.Depth < B.Depth;
}

// The last node's interface number of a USB I/O handle's path, from its text.
UINTN InterfaceOfPath(const CHAR16 *Text) {
  const CHAR16 *Last = nullptr;
  // Stepping 4 characters passes the "USB(" just found, so the search moves on and Last ends at
  // the node nearest the device. For ".../USB(0x5,0x0)/USB(0x1,0x2)" that is the second node, and
  // the number after its comma is 2.
  for (const CHAR16 *C = Text; (C = StriStr(C, u"USB(")) != nullptr; C += 4) Last = C;
  if (Last == nullptr) return 0;
  const CHAR16 *Comma = Last;
  while (*Comma != 0 && *Comma != u',') Comma++;
  // A node without a comma counts as interface 0, like a path with no USB node.
  return *Comma == u',' ? static_cast<UINTN>(StrToInteger(Comma + 1, nullptr, TRUE)) : 0;
}

VOID ReadProductString(EFI_USB_IO_PROTOCOL *UsbIo, UINT8 Index, MapDevice *Device) {
  // String index 0 in a USB descriptor means that the device has no such string.
  if (Index == 0) return;
  UINT16 *Languages = nullptr;
  UINT16 TableSize = 0;
  // US English stands in when the language table cannot be read or is empty.
  UINT16 Language = ENGLISH_US;
  if (!EFI_ERROR(UsbIo->UsbGetSupportedLanguages(UsbIo, &Languages, &TableSize)) && Languages != nullptr &&
      TableSize >= 1) {
    Language = Languages[0];  // the table belongs to the firmware
  }
  CHAR16 *Text = nullptr;
  if (EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, Language, Index, &Text)) || Text == nullptr) return;
  // The string, unlike the language table, is the caller's to free, and TakeText does so after
  // copying.
  TakeText(Text, Device->ProductString, MAP_STRING_CHARS);
  Device->HasProductString = TRUE;
}

// The speed a root port reports for the device on it; unknown behind a hub.
MapSpeed RootPortSpeed(const HandleBuffer &Controllers, const UsbPosition &Position) {
  // A root port's status describes the device plugged into it, so a position with more than one
  // port has no answer here. The controller number is checked before it indexes the handle list,
  // and the port before it is narrowed to UINT8, where 0x101 would turn into port 1.
  if (Position.Depth != 1 || Position.Controller < 0 ||
      static_cast<UINTN>(Position.Controller) >= Controllers.Size() || Position.Ports[0] > 0xFF) {
    return MapSpeed::Unknown;
  }
  OpenedProtocol<EFI_USB2_HC_PROTOCOL> Hc;
  if (EFI_ERROR(Hc.Open(Controllers[static_cast<UINTN>(Position.Controller)], &gEfiUsb2HcProtocolGuid)) ||
      Hc.Get() == nullptr) {
    return MapSpeed::Unknown;
  }
  EFI_USB_PORT_STATUS Status = {};
  // Without the connection bit the speed bits describe no device, so they are not looked at.
  if (EFI_ERROR(Hc->GetRootHubPortStatus(Hc.Get(), static_cast<UINT8>(Position.Ports[0]), &Status)) ||
      (Status.PortStatus & PORT_CONNECTION) == 0) {
    return MapSpeed::Unknown;
  }
  // Full speed has no bit of its own and is what remains after the other tests: 0x0401 gives High,
  // 0x0001 gives Full.
  if (Status.PortStatus & PORT_SUPER_SPEED) return MapSpeed::Super;
  if (Status.PortStatus & PORT_HIGH_SPEED) return MapSpeed::High;
  if (Status.PortStatus & PORT_LOW_SPEED) return MapSpeed::Low;
  return MapSpeed::Full;
}

EFI_STATUS ReadControllers(BoardMap *Map, HandleBuffer *Controllers) {
  EFI_STATUS Status = Controllers->Locate(&gEfiUsb2HcProtocolGuid);
  if (EFI_ERROR(Status)) return Status;
  // Entry i of the map describes handle i of the list. A controller whose path or capability
  // cannot be read still takes its entry, since skipping it would shift the numbers of those after
  // it.
  for (UINTN i = 0; i < Controllers->Size() && i < MAP_CONTROLLERS; i++) {
    MapController *C = &Map->Controllers[Map->ControllerCount++];
    C->Kind = "unknown";
    OpenedProtocol<EFI_DEVICE_PATH_PROTOCOL> Path;
    if (!EFI_ERROR(Path.Open((*Controllers)[i], &gEfiDevicePathProtocolGuid)) && Path.Get() != nullptr) {
      TakeText(DevicePathToText(Path.Get()), C->Path, MAP_PATH_CHARS);
    }
    C->Kind = ControllerKind((*Controllers)[i], &C->RootPorts);
  }
  return EFI_SUCCESS;
}

// Adds the interface of one USB I/O handle to its device, making the device at its first interface.
EFI_STATUS ReadInterface(BoardMap *Map, UsbControllerList *Numbering, const HandleBuffer &Controllers,
                         EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL *BootPath) {
  OpenedProtocol<EFI_DEVICE_PATH_PROTOCOL> Path;
  EFI_STATUS Status = Path.Open(Handle, &gEfiDevicePathProtocolGuid);
  // A null interface after a successful open becomes EFI_NOT_FOUND, so that the caller cannot take
  // it for success.
  if (EFI_ERROR(Status) || Path.Get() == nullptr) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  UsbPosition Position = {};
  CHAR16 Text[MAP_PATH_CHARS];
  Status = ReadUsbDevicePosition(Numbering, Handle, Path.Get(), &Position, Text, sizeof(Text));
  if (EFI_ERROR(Status)) return Status;
  OpenedProtocol<EFI_USB_IO_PROTOCOL> UsbIo;
  Status = UsbIo.Open(Handle, &gEfiUsbIoProtocolGuid);
  if (EFI_ERROR(Status) || UsbIo.Get() == nullptr) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;

  MapDevice *Device = nullptr;
  // Handles of one composite device share a position, so the second and later ones find the entry
  // made by the first.
  for (UINTN i = 0; i < Map->DeviceCount && Device == nullptr; i++)
    if (SamePlace(Map->Devices[i].Position, Position)) Device = &Map->Devices[i];
  if (Device == nullptr) {
    if (Map->DeviceCount == MAP_DEVICES) {
      Map->DevicesLeftOut++;
      // A full map is no error: the remaining handles are still read, and devices already in the
      // map can still gain interfaces.
      return EFI_SUCCESS;
    }
    Device = &Map->Devices[Map->DeviceCount++];
    // The flags and the interface count must start at zero, because the reads below set them only
    // when they succeed.
    ZeroMem(Device, sizeof(*Device));
    Device->Position = Position;
    FormatPortListPosition(&Position, Device->PositionText, sizeof(Device->PositionText));
    SPrint(Device->Path, sizeof(Device->Path), u"%s", static_cast<const CHAR16 *>(Text));
    EFI_USB_DEVICE_DESCRIPTOR Descriptor = {};
    // Without a descriptor HasIds stays FALSE, and the product string is not asked for, since its
    // index comes from the descriptor.
    if (!EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo.Get(), &Descriptor))) {
      Device->HasIds = TRUE;
      Device->Vendor = Descriptor.IdVendor;
      Device->Product = Descriptor.IdProduct;
      Device->Hub = Descriptor.DeviceClass == USB_CLASS_HUB ? TRUE : FALSE;
      ReadProductString(UsbIo.Get(), Descriptor.StrProduct, Device);
    }
    Device->Speed = RootPortSpeed(Controllers, Position);
    const UINTN Nodes = DevicePathNodeCount(Path.Get());
    // The boot volume's path runs through its USB device and goes on below it. With 4 nodes here
    // and 6 in the boot path, the device is marked when the first 4 are equal; a boot path that is
    // no longer than the device's does not match.
    Device->BootDevice = BootPath != nullptr && DevicePathNodeCount(BootPath) > Nodes &&
                                 DevicePathNodesEqual(BootPath, Path.Get(), Nodes)
                             ? TRUE
                             : FALSE;
  } else if (InterfaceOfPath(Text) < InterfaceOfPath(Device->Path)) {
    SPrint(Device->Path, sizeof(Device->Path), u"%s", static_cast<const CHAR16 *>(Text));
  }
  EFI_USB_INTERFACE_DESCRIPTOR Interface = {};
  // An unreadable interface descriptor costs this one entry, not the map. The hub test stands
  // before the capacity test, so a hub interface counts even when the list is full.
  if (!EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo.Get(), &Interface))) {
    if (Interface.InterfaceClass == USB_CLASS_HUB) Device->Hub = TRUE;
    if (Device->InterfaceCount < MAP_INTERFACES) {
      // In the firmware's handle order, which is the devices' interface order.
      Device->Interfaces[Device->InterfaceCount++] = {Interface.InterfaceClass, Interface.InterfaceSubClass,
                                                      Interface.InterfaceProtocol};
    }
  }
  return EFI_SUCCESS;
}

// Null stands for an unknown speed: the tree then leaves the speed out and the JSON line writes
// null.
const CHAR8 *SpeedName(MapSpeed Speed) {
  switch (Speed) {
    case MapSpeed::Low:
      return "low";
    case MapSpeed::Full:
      return "full";
    case MapSpeed::High:
      return "high";
    case MapSpeed::Super:
      return "super";
    default:
      return nullptr;
  }
}

// One console line, cut to the console's width.
VOID PrintCut(const CHAR16 *Text) {
  CHAR16 Line[CONSOLE_COLUMNS + 1];
  UINTN n = 0;
  // Stopping at the first line end drops the "\n" of the callers' formats; PrintLine adds it again
  // below, so a cut line ends properly too.
  for (; Text[n] != 0 && Text[n] != u'\r' && Text[n] != u'\n' && n < CONSOLE_COLUMNS; n++) Line[n] = Text[n];
  Line[n] = 0;
  PrintLine(u"%s\n", static_cast<const CHAR16 *>(Line));
}

}  // namespace

const CHAR8 *ControllerKind(EFI_HANDLE Handle, UINT8 *RootPorts) {
  *RootPorts = 0;
  OpenedProtocol<EFI_USB2_HC_PROTOCOL> Hc;
  UINT8 MaxSpeed = 0xFF, Ports = 0, Is64 = 0;
  // The order matters: the protocol must be open and not null before GetCapability is called
  // through it. On failure the caller gets "unknown" with 0 root ports.
  if (EFI_ERROR(Hc.Open(Handle, &gEfiUsb2HcProtocolGuid)) || Hc.Get() == nullptr ||
      EFI_ERROR(Hc->GetCapability(Hc.Get(), &MaxSpeed, &Ports, &Is64))) {
    return "unknown";
  }
  *RootPorts = Ports;
  return KindOfSpeed(MaxSpeed);
}

EFI_STATUS ReadBoardMap(EFI_HANDLE BootDevice, BoardMap *Map) {
  // Clearing first keeps the map usable after an early error: RunBoardSteps prints it whatever
  // status comes back.
  ZeroMem(Map, sizeof(*Map));
  const CHAR8 *SystemId = nullptr;
  // A board without a system id is still mapped; HasSystemId stays FALSE. A longer id is cut to 63
  // characters.
  if (!EFI_ERROR(GetSystemId(&SystemId)) && SystemId != nullptr) {
    Map->HasSystemId = TRUE;
    UINTN n = 0;
    for (; SystemId[n] != 0 && n + 1 < MAP_SYSTEM_ID_CHARS; n++) Map->SystemId[n] = SystemId[n];
    Map->SystemId[n] = 0;
  }
  HandleBuffer Controllers;
  EFI_STATUS Status = ReadControllers(Map, &Controllers);
  if (EFI_ERROR(Status)) return Status;
  if (Controllers.Size() == 0) return EFI_NOT_FOUND;

  OpenedProtocol<EFI_DEVICE_PATH_PROTOCOL> BootPath;
  // The status is not needed: ReadInterface tests the boot path for null and then marks no device.
  if (BootDevice != nullptr) BootPath.Open(BootDevice, &gEfiDevicePathProtocolGuid);
  HandleBuffer Devices;
  Status = Devices.Locate(&gEfiUsbIoProtocolGuid);
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;  // controllers without devices
  if (EFI_ERROR(Status)) return Status;
  // One list serves the whole loop, so what it holds carries over from handle to handle.
  UsbControllerList Numbering;
  for (UINTN i = 0; i < Devices.Size(); i++) {
    Status = ReadInterface(Map, &Numbering, Controllers, Devices[i], BootPath.Get());
    // An error here leaves the devices read so far in the map, in handle order, as the sort has
    // not run yet.
    if (EFI_ERROR(Status)) return Status;
  }
  // Tree order (insertion sort: a board has few devices).
  for (UINTN i = 1; i < Map->DeviceCount; i++) {
    MapDevice Moving;
    // The entry is saved first because the shift below overwrites its slot. From 0:3, 0:2:1, 0:2
    // the first round gives 0:2:1, 0:3, 0:2 and the second 0:2, 0:2:1, 0:3.
    CopyMem(&Moving, &Map->Devices[i], sizeof(Moving));
    UINTN j = i;
    for (; j > 0 && Before(Moving.Position, Map->Devices[j - 1].Position); j--)
      CopyMem(&Map->Devices[j], &Map->Devices[j - 1], sizeof(Moving));
    CopyMem(&Map->Devices[j], &Moving, sizeof(Moving));
  }
  return EFI_SUCCESS;
}

INTN FindMapDevice(const BoardMap &Map, const UsbPosition &Position) {
  for (UINTN i = 0; i < Map.DeviceCount; i++)
    if (SamePlace(Map.Devices[i].Position, Position)) return static_cast<INTN>(i);
  return -1;
}

VOID PrintBoardMap(const BoardMap &Map) {
  TextBuffer<512> Line;
  Line.Format(u"MAP system_id=\"%a\" controllers=%d devices=%d\n", Map.HasSystemId ? Map.SystemId : "",
              Map.ControllerCount, Map.DeviceCount);
  PrintCut(Line);
  // The round after the last controller gathers the devices whose controller is unknown. In that
  // round c is past the filled entries, so Controllers[c] must not be read.
  for (UINTN c = 0; c <= Map.ControllerCount; c++) {
    const BOOLEAN Unknown = c == Map.ControllerCount ? TRUE : FALSE;
    const INT32 Number = Unknown ? USB_CONTROLLER_ANY : static_cast<INT32>(c);
    BOOLEAN Headed = FALSE;
    if (!Unknown) {
      const MapController &C = Map.Controllers[c];
      Line.Format(u"/: Controller %d: %a, %d root ports, %s\n", Number, C.Kind, C.RootPorts,
                  static_cast<const CHAR16 *>(C.Path));
      PrintCut(Line);
      Headed = TRUE;
    }
    const UINTN Lead = Unknown ? 0 : StrLen(Map.Controllers[c].Path);
    for (UINTN d = 0; d < Map.DeviceCount; d++) {
      const MapDevice &D = Map.Devices[d];
      if (D.Position.Controller != Number) continue;
      // The heading for unknown controllers waits for a first device, so it does not appear over
      // an empty group.
      if (!Headed) {
        PrintCut(u"/: no controller found\n");
        Headed = TRUE;
      }
      CHAR16 Indent[2 * USB_POSITION_PORTS + 8];
      UINTN n = 0;
      // The first port indents by 4 and each further one by 2, so depth 3 gives 8 spaces. The test
      // on n keeps room for the terminator.
      for (UINT32 k = 0; k < D.Position.Depth && k < USB_POSITION_PORTS && n + 4 < 2 * USB_POSITION_PORTS + 8;
           k++) {
        for (UINTN s = 0; s < (k == 0 ? 4u : 2u); s++) Indent[n++] = u' ';
      }
      Indent[n] = 0;
      TextBuffer<128> Classes;
      Classes.Clear();
      for (UINT32 i = 0; i < D.InterfaceCount; i++) {
        TextBuffer<32> One;
        One.Format(u"%s%02x/%02x/%02x", i == 0 ? u"" : u",", D.Interfaces[i].Class, D.Interfaces[i].SubClass,
                   D.Interfaces[i].Protocol);
        TextBuffer<128> Joined;
        // The list is joined in a second buffer, because formatting into Classes while reading
        // from it would overwrite the source.
        Joined.Format(u"%s%s", static_cast<const CHAR16 *>(Classes), static_cast<const CHAR16 *>(One));
        Classes.Format(u"%s", static_cast<const CHAR16 *>(Joined));
      }
      const CHAR8 *Speed = SpeedName(D.Speed);
      TextBuffer<32> Ids;
      Ids.Clear();
      // The optional parts bring their own leading space, so a missing one leaves no gap in the
      // line.
      if (D.HasIds) Ids.Format(u" %04x:%04x", D.Vendor, D.Product);
      TextBuffer<(MAP_STRING_CHARS + 4) * 2> Name;
      Name.Clear();
      if (D.HasProductString) Name.Format(u" \"%s\"", static_cast<const CHAR16 *>(D.ProductString));
      TextBuffer<16> SpeedText;
      SpeedText.Clear();
      if (Speed != nullptr) SpeedText.Format(u" %a", Speed);
      Line.Format(u"%s|__ %s %s%s%s%s%s\n", static_cast<const CHAR16 *>(Indent),
                  static_cast<const CHAR16 *>(D.PositionText), D.Hub ? u"hub " : u"",
                  static_cast<const CHAR16 *>(Classes), static_cast<const CHAR16 *>(SpeedText),
                  static_cast<const CHAR16 *>(Ids), static_cast<const CHAR16 *>(Name));
      PrintCut(Line);
      // The path below the controller's on a line of its own, so that both fit.
      const CHAR16 *Rest = D.Path;
      // A device path "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x5,0x0)" under the controller
      // "PciRoot(0x0)/Pci(0x14,0x0)" is shown as ".../USB(0x5,0x0)". If the prefix differs or is
      // empty, Rest stays equal to D.Path, and that comparison leaves out the dots.
      if (!Unknown && StrLen(D.Path) > Lead && StrnCmp(D.Path, Map.Controllers[c].Path, Lead) == 0)
        Rest = D.Path + Lead;
      Line.Format(u"%s    at %s%s%s\n", static_cast<const CHAR16 *>(Indent), Rest == D.Path ? u"" : u"...",
                  Rest, D.BootDevice ? u" (the host's own volume)" : u"");
      PrintCut(Line);
    }
  }
  if (Map.DevicesLeftOut > 0) {
    Line.Format(u"MAP devices left out: %d (a map holds %d)\n", Map.DevicesLeftOut, MAP_DEVICES);
    PrintCut(Line);
  }
  PrintCut(u"MAP end\n");
}

UINTN FormatMapLine(const BoardMap &Map, UINTN Index, CHAR8 *Out, UINTN Capacity) {
  // Callers count Index up from 0 until the length is 0, as WriteMapFile does. The index is
  // rebased after each section: past the board line, then past the controllers.
  JsonLine J(Out, Capacity);
  if (Index == 0) {
    J.Key("format");
    J.Decimal(1);
    J.Key("type");
    J.Text("\"board\"");
    J.Key("system_id");
    // Null rather than "" keeps a missing id apart from an empty one.
    J.String8(Map.HasSystemId ? Map.SystemId : nullptr);
    J.End();
    return J.Length;
  }
  Index--;
  if (Index < Map.ControllerCount) {
    const MapController &C = Map.Controllers[Index];
    J.Key("format");
    J.Decimal(1);
    J.Key("type");
    J.Text("\"controller\"");
    J.Key("number");
    J.Decimal(static_cast<INT64>(Index));
    J.Key("path");
    J.String(C.Path);
    J.Key("kind");
    J.String8(C.Kind);
    J.Key("root_ports");
    J.Decimal(C.RootPorts);
    J.End();
    return J.Length;
  }
  Index -= Map.ControllerCount;
  if (Index >= Map.DeviceCount) return 0;
  const MapDevice &D = Map.Devices[Index];
  J.Key("format");
  J.Decimal(1);
  J.Key("type");
  J.Text("\"device\"");
  J.Key("controller");
  J.Decimal(D.Position.Controller);
  J.Key("position");
  J.String(D.PositionText);
  J.Key("path");
  J.String(D.Path);
  J.Key("parent");
  // Dropping the last port gives the hub the device hangs on: 0:6:1 has the parent 0:6. A device
  // with a single port sits on the controller itself and has no parent.
  if (D.Position.Depth > 1) {
    UsbPosition Parent = D.Position;
    Parent.Depth--;
    CHAR16 Text[MAP_POSITION_CHARS];
    FormatPortListPosition(&Parent, Text, sizeof(Text));
    J.String(Text);
  } else {
    J.Text("null");
  }
  J.Key("hub");
  J.Boolean(D.Hub);
  J.Key("interfaces");
  J.Char('[');
  for (UINT32 i = 0; i < D.InterfaceCount; i++) {
    J.Text(i == 0 ? "{\"class\":" : ",{\"class\":");
    J.Decimal(D.Interfaces[i].Class);
    J.Text(",\"subclass\":");
    J.Decimal(D.Interfaces[i].SubClass);
    J.Text(",\"protocol\":");
    J.Decimal(D.Interfaces[i].Protocol);
    J.Char('}');
  }
  J.Char(']');
  J.Key("speed");
  if (const CHAR8 *Speed = SpeedName(D.Speed)) {
    J.Char('"');
    J.Text(Speed);
    J.Char('"');
  } else {
    J.Text("null");
  }
  // JSON has no hexadecimal numbers, so ids are written as strings padded to four digits: 0x12
  // becomes "0x0012". Without a descriptor the value is null, not a zero that would look like an
  // id.
  auto Id = [&](const CHAR8 *Name, UINT16 Value) {
    J.Key(Name);
    if (!D.HasIds) {
      J.Text("null");
      return;
    }
    J.Text("\"0x");
    J.Hex(Value, 4);
    J.Text("\"");
  };
  Id("vendor", D.Vendor);
  Id("product", D.Product);
  J.Key("product_string");
  J.String(D.HasProductString ? D.ProductString : nullptr);
  J.Key("boot_device");
  J.Boolean(D.BootDevice);
  J.End();
  return J.Length;
}

}  // namespace host
