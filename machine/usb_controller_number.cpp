// Host controller numbering: a controller's number is its index among the USB2 Host Controller handles.
#include "machine/opened_protocol.h"
#include "machine/usb_topology.h"
#include "platform/lib/device_path_lib.h"
#include "platform/lib/pool.h"
#include "support/output.h"

// Runs before the members are destroyed, so Controllers still yields the handles here. Both bounds
// are needed because the list can hold more handles than Entries has slots. Each close repeats the
// agent and null controller given to OpenProtocol in Path, since a close must name the same open.
UsbControllerList::~UsbControllerList() {
  for (UINTN Index = 0; Index < Controllers.Size() && Index < UsbControllerEntries; Index++) {
    if (Entries[Index].Opened) {
      gBS->CloseProtocol(Controllers[Index], &gEfiDevicePathProtocolGuid, gImageHandle, nullptr);
    }
  }
}

// Fetched is set before the outcome is known, so a failure is kept as well: Located then repeats
// the stored status for every later device instead of asking the firmware again.
EFI_STATUS UsbControllerList::Fetch() {
  Fetched = TRUE;
  LocateStatus = Controllers.Locate(&gEfiUsb2HcProtocolGuid);
  return LocateStatus;
}

// Controller Index's device path, its protocols opened the first time it is asked for: the
// host controller protocol is opened and closed again at once, the device path stays open
// until the list goes.
EFI_STATUS UsbControllerList::Path(UINTN Index, const EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Nodes) {
  // Index is not checked here; the caller keeps it below both UsbControllerEntries and Count.
  Entry &E = Entries[Index];
  if (!E.Opened) {
    const UINTN HandleValue = reinterpret_cast<UINTN>(Controllers[Index]);
    {
      // The interface itself is not used. Opening it only proves that the handle still carries the
      // protocol, and the block's end closes it before the device path is opened.
      OpenedProtocol<EFI_USB2_HC_PROTOCOL> HostController;
      EFI_STATUS Status = HostController.Open(Controllers[Index], &gEfiUsb2HcProtocolGuid);
      if (EFI_ERROR(Status)) {
        DiagDebug(u"Failed opening UsbHcProtocol for handle 0x%x.\n", HandleValue);
        return Status;
      }
    }
    VOID *Found = nullptr;
    EFI_STATUS Status = gBS->OpenProtocol(Controllers[Index], &gEfiDevicePathProtocolGuid, &Found,
                                          gImageHandle, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
    if (EFI_ERROR(Status)) {
      DiagDebug(u"Failed opening DevicePathProtocol for handle 0x%x.\n", HandleValue);
      return Status;
    }
    // Set only after both opens succeeded, so a failed attempt is tried again by the next call and
    // the destructor closes just what was opened.
    E.Opened = TRUE;
    E.Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Found);
    E.Nodes = DevicePathNodeCount(E.Path);
  }
  *Path = E.Path;
  *Nodes = E.Nodes;
  return EFI_SUCCESS;
}

EFI_STATUS UsbControllerList::Located() {
  if (!Fetched) {
    Fetch();
  }
  return LocateStatus;
}

// Number starts as USB_CONTROLLER_ANY, so every return before a match leaves -1. The first
// controller in handle order whose path leads Path wins.
EFI_STATUS FindUsbControllerNumber(UsbControllerList *Controllers, const EFI_DEVICE_PATH_PROTOCOL *Path,
                                   INT32 *Number) {
  *Number = USB_CONTROLLER_ANY;
  EFI_STATUS Status = Controllers->Located();
  if (EFI_ERROR(Status)) {
    DiagDebug(u"Failed locating Usb2HcProtocol handle buffer.\n");
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;  // no controller at all
  }
  for (UINTN Index = 0; Index < Controllers->Count(); Index++) {
    const EFI_DEVICE_PATH_PROTOCOL *ControllerPath;
    UINTN Nodes;
    OpenedProtocol<EFI_DEVICE_PATH_PROTOCOL> Opened;  // for a controller the list keeps no path of
    // With 18 controllers, 0 to 15 come from the list's entries, while 16 and 17 are opened here
    // and closed again in their own loop pass.
    if (Index < UsbControllerList::UsbControllerEntries) {
      Status = Controllers->Path(Index, &ControllerPath, &Nodes);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    } else {
      EFI_HANDLE Controller = Controllers->Handle(Index);
      const UINTN HandleValue = reinterpret_cast<UINTN>(Controller);
      {
        OpenedProtocol<EFI_USB2_HC_PROTOCOL> HostController;
        Status = HostController.Open(Controller, &gEfiUsb2HcProtocolGuid);
        if (EFI_ERROR(Status)) {
          DiagDebug(u"Failed opening UsbHcProtocol for handle 0x%x.\n", HandleValue);
          return Status;
        }
      }
      Status = Opened.Open(Controller, &gEfiDevicePathProtocolGuid);
      if (EFI_ERROR(Status)) {
        DiagDebug(u"Failed opening DevicePathProtocol for handle 0x%x.\n", HandleValue);
        return Status;
      }
      ControllerPath = Opened.Get();
      Nodes = DevicePathNodeCount(ControllerPath);
    }
    // The controller's whole path leads the device's path.
    if (DevicePathNodesEqual(ControllerPath, Path, Nodes)) {
      // The text is only made for the trace.
      PoolPtr<CHAR16> Text(DebugLevel != 0 ? DevicePathToText(ControllerPath) : nullptr);
      // ControllerPath is not read after this point; Text holds its own copy for the trace.
      Opened.Close();
      DiagDebug(u"USBControllerNo:%d.\r\n", static_cast<INT32>(Index));
      DiagDebug(u"The defined USB Host Controller Path   :%s.\r\n", static_cast<const CHAR16 *>(Text.Get()));
      *Number = static_cast<INT32>(Index);
      return EFI_SUCCESS;
    }
  }
  return EFI_SUCCESS;
}

// The list lives for this one call, so each call locates the handles afresh.
EFI_STATUS FindUsbControllerNumber(const EFI_DEVICE_PATH_PROTOCOL *Path, INT32 *Number) {
  UsbControllerList Controllers;
  return FindUsbControllerNumber(&Controllers, Path, Number);
}

// The status is dropped, so -1 can also mean a failed look-up.
INT32 GetUsbControllerNumber(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  INT32 Number = USB_CONTROLLER_ANY;
  FindUsbControllerNumber(Path, &Number);
  return Number;
}
