// The board map: every USB host controller the firmware drives and every USB device under it.
#pragma once

#include "../machine/usb_topology.h"
#include "../platform/efi/uefi.h"

namespace host {

#define MAP_CONTROLLERS 32
#define MAP_DEVICES 128
#define MAP_INTERFACES 8
#define MAP_PATH_CHARS 256
#define MAP_STRING_CHARS 64
#define MAP_POSITION_CHARS 48
#define MAP_SYSTEM_ID_CHARS 64

enum class MapSpeed { Unknown, Low, Full, High, Super };

struct MapInterface {
  UINT8 Class, SubClass, Protocol;
};

// One USB device: the USB I/O handles of its interfaces taken together.
struct MapDevice {
  UsbPosition Position;
  CHAR16 PositionText[MAP_POSITION_CHARS];  // port-list form, "0:6:1"
  CHAR16 Path[MAP_PATH_CHARS];              // of its first interface
  BOOLEAN Hub;
  UINT32 InterfaceCount;
  MapInterface Interfaces[MAP_INTERFACES];
  MapSpeed Speed;
  BOOLEAN HasIds;
  UINT16 Vendor, Product;
  BOOLEAN HasProductString;
  CHAR16 ProductString[MAP_STRING_CHARS];
  BOOLEAN BootDevice;  // the host was loaded from it
};

struct MapController {
  CHAR16 Path[MAP_PATH_CHARS];
  const CHAR8 *Kind;  // "xHCI", "EHCI", "UHCI", "OHCI" or "unknown"
  UINT8 RootPorts;
};

struct BoardMap {
  BOOLEAN HasSystemId;
  CHAR8 SystemId[MAP_SYSTEM_ID_CHARS];
  UINTN ControllerCount;
  MapController Controllers[MAP_CONTROLLERS];
  UINTN DeviceCount;
  MapDevice Devices[MAP_DEVICES];  // by controller, then ports: hubs before what is behind them
  UINTN DevicesLeftOut;            // beyond MAP_DEVICES
};

// The kind of the controller on Handle ("xHCI", "EHCI", "UHCI" or "unknown") and its
// root-port count, from the top speed and ports its protocol reports.
const CHAR8 *ControllerKind(EFI_HANDLE Handle, UINT8 *RootPorts);

// Reads the map as the bus is now, with the module's own position code. BootDevice is
// the handle the host was loaded from (its USB device is marked), or null. The status
// of the firmware's handle look-ups; EFI_NOT_FOUND when no USB host controller exists.
EFI_STATUS ReadBoardMap(EFI_HANDLE BootDevice, BoardMap *Map);

// The map as a tree on the console, every line within 80 columns.
VOID PrintBoardMap(const BoardMap &Map);

// Line Index of the map's JSON lines (the board, each controller, each device) into
// Out; returns its length, 0 past the last line.
UINTN FormatMapLine(const BoardMap &Map, UINTN Index, CHAR8 *Out, UINTN Capacity);

// The index of the device at Position (port-list form compared exactly), or -1.
INTN FindMapDevice(const BoardMap &Map, const UsbPosition &Position);

}  // namespace host
