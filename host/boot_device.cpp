// Where the device the host was loaded from hangs on USB, numbered as the module numbers it.
#include "boot_device.h"

#include "../machine/usb_topology.h"
#include "../platform/lib/device_path_lib.h"
#include "../platform/lib/format.h"
#include "../platform/lib/pool.h"
#include "console.h"

namespace host {

namespace {

// The ports of the path's USB nodes, from the root port down: the parent port number of
// each node, as the position of a USB I/O handle takes them.
VOID ReadUsbPorts(const EFI_DEVICE_PATH_PROTOCOL *Path, UsbPosition *Position) {
  Position->Depth = 0;
  const UINTN Nodes = DevicePathNodeCount(Path);
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  for (UINTN Index = 0; Index < Nodes; Index++, Node = NextDevicePathNode(Node)) {
    if (Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == MSG_USB_DP &&
        DevicePathNodeLength(Node) >= sizeof(USB_DEVICE_PATH) && Position->Depth < USB_POSITION_PORTS) {
      Position->Ports[Position->Depth++] = reinterpret_cast<const USB_DEVICE_PATH *>(Node)->ParentPortNumber;
    }
  }
}

}  // namespace

VOID ReportBootDevice(EFI_HANDLE Device) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (Device == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(Device, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path))) ||
      Path == nullptr) {
    return;
  }
  UsbPosition Position = {};
  ReadUsbPorts(Path, &Position);
  if (Position.Depth == 0) return;  // not a USB device: nothing of it shows in the tests
  // The controller numbered by the module's own look-up, so that the number is the one a
  // port list gives it.
  EFI_STATUS Status = FindUsbControllerNumber(Path, &Position.Controller);
  PoolPtr<CHAR16> Text(DevicePathToText(Path));
  const CHAR16 *PathText = Text ? static_cast<const CHAR16 *>(Text.Get()) : u"?";
  if (EFI_ERROR(Status) || Position.Controller == USB_CONTROLLER_ANY) {
    PrintLine(u"HOST boot_device position=unknown path=%s status=%r\n", PathText,
              EFI_ERROR(Status) ? Status : EFI_NOT_FOUND);
    PrintLine(
        u"HOST the host was loaded from a USB device on no numbered controller: "
        u"a device count includes it\n");
    return;
  }
  TextBuffer<64> Numbers;
  Numbers.Format(u"%d", Position.Controller);
  for (UINT32 Index = 0; Index < Position.Depth; Index++) {
    TextBuffer<64> Before;
    Before.Format(u"%s", static_cast<const CHAR16 *>(Numbers));
    Numbers.Format(u"%s:%d", static_cast<const CHAR16 *>(Before), Position.Ports[Index]);
  }
  PrintLine(u"HOST boot_device position=%s path=%s\n", static_cast<const CHAR16 *>(Numbers), PathText);
  PrintLine(
      u"HOST the host was loaded from the USB device at %s (%s): a device test counts it and a port "
      u"test finds it there\n",
      static_cast<const CHAR16 *>(Numbers), FormatUsbPosition(&Position));
}

}  // namespace host
