// The mouse descriptor test: counts USB mice by their interface descriptors and checks their number or place.
#include "include/diag_error.h"
#include "include/failure_lines.h"
#include "machine/handle_buffer.h"
#include "machine/opened_protocol.h"
#include "machine/usb_topology.h"
#include "messages/message_file.h"
#include "messages/prompts.h"
#include "platform/lib/driver_lib.h"
#include "support/output.h"
#include "usbtests/test_parameters.h"
#include "usbtests/usb_tests.h"

namespace {

constexpr UINTN SETTLE_MICROSECONDS = 2000000;  // the wait before the interfaces are read

constexpr UINT32 MESSAGE_NO_MOUSE = 1000;
constexpr UINT32 MESSAGE_MOUSE_COUNT = 1001;
constexpr UINT32 MESSAGE_MOUSE_PORT = 1002;
constexpr UINT32 MESSAGE_MOUSE_CONTROLLER = 1003;

constexpr UINT8 USB_DESCRIPTOR_TYPE_INTERFACE = 4;

BOOLEAN IsMouse(const EFI_USB_INTERFACE_DESCRIPTOR &Descriptor) {
  return Descriptor.DescriptorType == USB_DESCRIPTOR_TYPE_INTERFACE &&
         Descriptor.InterfaceClass == USB_CLASS_HID &&
         Descriptor.InterfaceSubClass == USB_HID_SUBCLASS_BOOT &&
         Descriptor.InterfaceProtocol == USB_HID_PROTOCOL_MOUSE;
}

// The prompt of a verdict that did not pass, then the progress report that follows it.
VOID Prompt(UINT32 Message) {
  ShowMessage(Message, MESSAGE_FILE_NAME);
  UpdateProgress(2, 0, nullptr);
}

// Where the first mouse hangs: the port of its own USB node and the controller that
// leads its parent's path (the controller itself, or the hub it is plugged into).
struct MousePlace {
  UINT8 PortNo;
  INT32 ControllerNo;
};

// FALSE after a failure that ends the test (its trace written).
BOOLEAN LocateMouse(EFI_HANDLE Handle, MousePlace *Place) {
  OpenedProtocol<EFI_DEVICE_PATH_PROTOCOL> Path;
  if (EFI_ERROR(Path.Open(Handle, &gEfiDevicePathProtocolGuid))) {
    DiagDebug(u"Open DevicePathProtocol error.\r\n");
    return FALSE;
  }
  Place->PortNo = GetUsbPortNumber(Path.Get());
  DiagDebug(u"PortNo:%d\r\n", Place->PortNo);
  const EFI_DEVICE_PATH_PROTOCOL *Parent = nullptr;
  if (EFI_ERROR(FindParentDevicePath(gImageHandle, Path.Get(), &Parent))) {
    DiagDebug(u"Get usb host controller device path protocol error.\r\n");
    return FALSE;
  }
  Place->ControllerNo = Parent != nullptr ? GetUsbControllerNumber(Parent) : USB_CONTROLLER_ANY;
  if (Place->ControllerNo == USB_CONTROLLER_ANY) {
    DiagDebug(u"Get usb controller No error.\r\n");
    return FALSE;
  }
  return TRUE;
}

}  // namespace

DIAG_RESULT MouseDescriptorTest(UINT32 *ErrorCode) {
  const USB_TEST_PARAMETERS &P = UsbTestParameters;
  if (P.DisplayPrompt) {
    ShowMessage(static_cast<UINT32>(IsRetry ? P.RetryPrompt : P.Prompt), MESSAGE_FILE_NAME);
  }
  UpdateProgress(2, 0, nullptr);
  gBS->Stall(SETTLE_MICROSECONDS);

  // No USB device at all is a machine without mice, not a failed search.
  HandleBuffer Interfaces;
  const EFI_STATUS Status = Interfaces.Locate(&gEfiUsbIoProtocolGuid);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    DiagPrintError(FAILURE_NO_USB_IO);
    return DIAG_RESULT_SOFTWARE_ERROR;
  }

  UINT32 UsbMouseCount = 0;
  UINT32 Unread = 0;  // interfaces skipped: any of them may have been a mouse
  MousePlace Place = {USB_PORT_NONE, USB_CONTROLLER_ANY};
  for (UINTN Index = 0; Index < Interfaces.Size(); Index++) {
    OpenedProtocol<EFI_USB_IO_PROTOCOL> UsbIo;
    if (EFI_ERROR(UsbIo.Open(Interfaces[Index], &gEfiUsbIoProtocolGuid)) || UsbIo.Get() == nullptr) {
      DiagDebug(u"Open UsbIoProtocol error.\r\n");
      Unread++;
      continue;
    }
    EFI_USB_INTERFACE_DESCRIPTOR Descriptor = {};
    if (EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo.Get(), &Descriptor))) {
      UsbIo.Close();
      DiagDebug(u"pUsbIoProtocol->UsbGetInterfaceDescriptor run error.\r\n");
      Unread++;
      continue;
    }
    if (IsMouse(Descriptor)) {
      UsbMouseCount++;
      if (UsbMouseCount == 1 && !LocateMouse(Interfaces[Index], &Place)) {
        return DIAG_RESULT_SOFTWARE_ERROR;
      }
    }
  }
  Interfaces.Release();

  // A verdict that would pass rests on every interface: with one unread the count
  // and the single mouse are not known.
  auto Unknown = [&]() {
    *ErrorCode = DIAG_ERROR_TEST;
    DiagPrintError(FAILURE_UNREAD_INTERFACES, Unread);
    return DIAG_RESULT_SOFTWARE_ERROR;
  };

  const UINT32 Expected = static_cast<UINT32>(P.UsbMouse);
  if (UsbMouseCount == 0 && Expected != 0) {
    *ErrorCode = DIAG_ERROR_NO_MOUSE;
    DiagDebug(u"UsbMouseCount:%d\r\n", UsbMouseCount);
    Prompt(MESSAGE_NO_MOUSE);
    DiagLog(FAILURE_NO_MOUSE);
    return DIAG_RESULT_FAILED;
  }

  if (P.PortCheck) {
    if (UsbMouseCount != 1) {
      DiagPrintError(FAILURE_ONE_MOUSE_PORT_CHECK);
      return DIAG_RESULT_SOFTWARE_ERROR;
    }
    if (static_cast<INT32>(Place.PortNo) == P.UsbMousePort && Place.ControllerNo == P.UsbController) {
      if (Unread > 0) {
        return Unknown();
      }
      *ErrorCode = 0;
      DiagLog(u"The mouse is connected in the correct USBMousePort and USBController.\r\n");
      return DIAG_RESULT_PASSED;
    }
    *ErrorCode = DIAG_ERROR_MOUSE_PORT;
    Prompt(MESSAGE_MOUSE_PORT);
    DiagLog(FAILURE_MOUSE_PORT);
    return DIAG_RESULT_NOT_AVAILABLE;
  }

  if (P.ControllerCheck) {
    if (UsbMouseCount != 1) {
      DiagPrintError(FAILURE_ONE_MOUSE_CONTROLLER_CHECK);
      return DIAG_RESULT_SOFTWARE_ERROR;
    }
    if (Place.ControllerNo == P.UsbController) {
      if (Unread > 0) {
        return Unknown();
      }
      *ErrorCode = 0;
      DiagLog(u"The mouse is connected in the correct USBController.\r\n");
      return DIAG_RESULT_PASSED;
    }
    *ErrorCode = DIAG_ERROR_MOUSE_CONTROLLER;
    Prompt(MESSAGE_MOUSE_CONTROLLER);
    DiagLog(FAILURE_MOUSE_CONTROLLER);
    return DIAG_RESULT_NOT_AVAILABLE;
  }

  if (UsbMouseCount == Expected) {
    if (Unread > 0) {
      return Unknown();
    }
    *ErrorCode = 0;
    DiagLog(u"Number of mouse connected is matching USBMouse option.\r\n");
    return DIAG_RESULT_PASSED;
  }
  *ErrorCode = DIAG_ERROR_MOUSE_COUNT;
  Prompt(MESSAGE_MOUSE_COUNT);
  DiagLog(u"Number of mouse connected is not matching USBMouse option.\r\n");
  return DIAG_RESULT_FAILED;
}
