// USB topology: where a device hangs (controller and port chain), its text, controller
// numbering, the list of present devices, and the device-path routines beneath them.
#pragma once

#include "../platform/efi/uefi.h"
#include "../platform/lib/pool.h"
#include "handle_buffer.h"

#define USB_POSITION_PORTS 8         // port numbers a position holds
#define USB_CONTROLLER_ANY (-1)      // listed: no controller found; wanted: any controller
#define USB_POSITION_TEXT_SIZE 256   // bytes of the position string (127 characters)
#define USB_PORT_NONE ((UINT8)0xFF)  // GetUsbPortNumber of a path that does not end in a USB node

// A device's place: its host controller and the ports from the root port down. The
// first port is on the controller's root hub, each further one on the hub reached
// through the one before, and the last is where the device itself hangs.
typedef struct {
  INT32 Controller;
  UINT32 Depth;  // valid entries of Ports
  UINT32 Ports[USB_POSITION_PORTS];
} UsbPosition;
static_assert(sizeof(UsbPosition) == 40, "UsbPosition layout");

// "Controller(n)" (nothing for USB_CONTROLLER_ANY), "/Hub(n)" for each port on the
// way and "/Port(n)" for the last, in one module-wide buffer that the next call
// overwrites. A position deeper than USB_POSITION_PORTS shows its first ports only.
const CHAR16 *FormatUsbPosition(const UsbPosition *Position);

// The port-list form of a position, "controller:port:port..." ("0:6:1"), into Out
// (Size bytes, cut to fit). Every user of port lists writes positions through it.
VOID FormatPortListPosition(const UsbPosition *Position, CHAR16 *Out, UINTN Size);
// TRUE when A and B are the same place: the same controller and the same ports.
BOOLEAN SameUsbPosition(const UsbPosition *A, const UsbPosition *B);
// Reads a position string as FormatUsbPosition writes it ("Controller(0)/Hub(6)/Port(1)",
// "/Port(3)"); FALSE for any other text.
BOOLEAN ParseUsbPositionText(const CHAR16 *Text, UsbPosition *Position);

// The index of the host controller whose device path leads Path, in the firmware's
// order of USB2 Host Controller handles; -1 when none does or a look-up fails.
INT32 GetUsbControllerNumber(const EFI_DEVICE_PATH_PROTOCOL *Path);
// The same number with the status of the look-ups: a firmware failure comes back as
// its status (and -1), so that it is not taken for a device no controller leads.
EFI_STATUS FindUsbControllerNumber(const EFI_DEVICE_PATH_PROTOCOL *Path, INT32 *Number);

// The host controllers as one device look sees them: the list of USB2 Host Controller handles
// is fetched at the first look-up and kept, and each controller's device path is opened when a
// device is first compared with it and closed when the list goes (for the first 16; any
// further one is opened and closed for each look-up). Nothing outlives the look: the next one
// sees the controllers as they are then.
class UsbControllerList {
 public:
  UsbControllerList() = default;
  ~UsbControllerList();
  UsbControllerList(const UsbControllerList &) = delete;
  UsbControllerList &operator=(const UsbControllerList &) = delete;

  // Controllers from this index on are opened for each look-up, as alone.
  static constexpr UINTN UsbControllerEntries = 16;

  // The status of fetching the list (fetched at the first call).
  EFI_STATUS Located();
  EFI_HANDLE Handle(UINTN Index) const { return Controllers[Index]; }
  UINTN Count() const { return Controllers.Size(); }
  // Controller Index's device path (Index below UsbControllerEntries) and its node count; a
  // failure to open its protocols is traced and returned.
  EFI_STATUS Path(UINTN Index, const EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Nodes);

 private:
  struct Entry {
    BOOLEAN Opened;
    const EFI_DEVICE_PATH_PROTOCOL *Path;
    UINTN Nodes;
  };
  EFI_STATUS Fetch();

  HandleBuffer Controllers;
  Entry Entries[UsbControllerEntries] = {};
  EFI_STATUS LocateStatus = EFI_SUCCESS;
  BOOLEAN Fetched = FALSE;
};

// FindUsbControllerNumber over a list kept for a whole look, with the same traces for every
// device as a look-up of its own.
EFI_STATUS FindUsbControllerNumber(UsbControllerList *Controllers, const EFI_DEVICE_PATH_PROTOCOL *Path,
                                   INT32 *Number);

// Lists every USB I/O handle as a position, in handle order, in a new pool array of
// *Count records the caller frees. EFI_NOT_FOUND when no USB device is present; on
// any failure *Positions is null and *Count 0.
EFI_STATUS GetUsbDevicePositions(UsbPosition **Positions, UINTN *Count);

// The position of the USB device whose device path is Path, as GetUsbDevicePositions
// reads it for each handle: the controller from Controllers and the ports from the
// path's text (also handed back in Text, Size bytes, cut to fit). Handle only names the
// device in traces. A failed text conversion or controller look-up is returned.
EFI_STATUS ReadUsbDevicePosition(UsbControllerList *Controllers, EFI_HANDLE Handle,
                                 const EFI_DEVICE_PATH_PROTOCOL *Path, UsbPosition *Position, CHAR16 *Text,
                                 UINTN Size);

// EFI_SUCCESS when Wanted matches one of the Count listed positions, else EFI_NOT_FOUND.
// A wanted position without ports matches any device on its controller; one with
// USB_CONTROLLER_ANY matches by its ports compared from the device end.
EFI_STATUS MatchUsbPosition(const UsbPosition *Listed, const UsbPosition *Wanted, UINTN Count);

// The parent port number of the path's last node when that node is a USB node, the
// port the device hangs on directly; USB_PORT_NONE otherwise.
UINT8 GetUsbPortNumber(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Finds the handle whose device path is Path without its last node and hands back
// that handle's device path in *Parent (null when no handle matches, which is not a
// failure). Device Path protocols are opened with Agent.
EFI_STATUS FindParentDevicePath(EFI_HANDLE Agent, const EFI_DEVICE_PATH_PROTOCOL *Path,
                                const EFI_DEVICE_PATH_PROTOCOL **Parent);

// Nodes before the end of the path (0 for no path). A node shorter than its 4-byte
// header ends a walk, as the end node does; an end-of-instance node is an ordinary node.
UINTN DevicePathNodeCount(const EFI_DEVICE_PATH_PROTOCOL *Path);

// TRUE when Count is at least 1, both paths have at least Count nodes and the first
// Count node pairs are equal, each node taken as padded with zero bytes to a multiple
// of 4 bytes.
BOOLEAN DevicePathNodesEqual(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B,
                             UINTN Count);
