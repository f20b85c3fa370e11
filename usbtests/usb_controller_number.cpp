// Host controller numbering: a controller's number is its index among the USB2 Host Controller handles.
#include "platform/lib/device_path_lib.h"
#include "platform/lib/pool.h"
#include "support/output.h"
#include "usbtests/handle_buffer.h"
#include "usbtests/opened_protocol.h"
#include "usbtests/usb_topology.h"

// Finds the USB2 host controller a device hangs from by comparing the start of Path with each
// controller's own device path, in the order the handle search lists them. The first match gives
// the number, counted from 0, so a match on the third handle returns 2 and the number depends on
// that order.
INT32 GetUsbControllerNumber(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  HandleBuffer Controllers;
  if (EFI_ERROR(Controllers.Locate(&gEfiUsb2HcProtocolGuid))) {
    DiagDebug(u"Failed locating Usb2HcProtocol handle buffer.\n");
    return USB_CONTROLLER_ANY;
  }
  for (UINTN Index = 0; Index < Controllers.Size(); Index++) {
    const UINTN HandleValue = reinterpret_cast<UINTN>(Controllers[Index]);
    {
      // Only the success of this open matters; the inner scope ends the object before the path is
      // opened.
      OpenedProtocol<EFI_USB2_HC_PROTOCOL> HostController;
      if (EFI_ERROR(HostController.Open(Controllers[Index], &gEfiUsb2HcProtocolGuid))) {
        DiagDebug(u"Failed opening UsbHcProtocol for handle 0x%x.\n", HandleValue);
        return USB_CONTROLLER_ANY;
      }
    }
    OpenedProtocol<EFI_DEVICE_PATH_PROTOCOL> ControllerPath;
    if (EFI_ERROR(ControllerPath.Open(Controllers[Index], &gEfiDevicePathProtocolGuid))) {
      DiagDebug(u"Failed opening DevicePathProtocol for handle 0x%x.\n", HandleValue);
      // One handle that cannot be opened ends the whole search, even if a later one would match.
      return USB_CONTROLLER_ANY;
    }
    // The controller's whole path leads the device's path.
    if (DevicePathNodesEqual(ControllerPath.Get(), Path, DevicePathNodeCount(ControllerPath.Get()))) {
      // The text is only made for the trace.
      PoolPtr<CHAR16> Text(DebugLevel != 0 ? DevicePathToText(ControllerPath.Get()) : nullptr);
      ControllerPath.Close();
      DiagDebug(u"USBControllerNo:%d.\r\n", static_cast<INT32>(Index));
      DiagDebug(u"The defined USB Host Controller Path   :%s.\r\n", static_cast<const CHAR16 *>(Text.Get()));
      return static_cast<INT32>(Index);
    }
  }
  // No match returns the same value as a failed locate or open, so callers cannot tell them apart.
  return USB_CONTROLLER_ANY;
}
