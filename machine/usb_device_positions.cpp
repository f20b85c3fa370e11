// The device search: every present USB I/O handle listed as a position.
#include "machine/handle_buffer.h"
#include "machine/opened_protocol.h"
#include "machine/usb_topology.h"
#include "platform/lib/device_path_lib.h"
#include "platform/lib/format.h"
#include "platform/lib/pool.h"
#include "support/output.h"
#include "support/wide_string.h"

namespace {

constexpr UINTN DEVICE_PATH_TEXT_SIZE = 512;  // bytes of the path text a position is read from

// Reads the parent port of every "USB(" node of Text (its first number, hexadecimal)
// into Position; Text is cut up in the process. Ports beyond USB_POSITION_PORTS are
// dropped: USB's tier limit keeps real devices well within them.
VOID ReadPorts(CHAR16 *Text, UsbPosition *Position) {
  Position->Depth = 0;
  CHAR16 *Cursor = Text;
  for (CHAR16 *Node = StriStr(Cursor, u"USB("); Node != nullptr; Node = StriStr(Cursor, u"USB(")) {
    CHAR16 *Next = nullptr;
    CHAR16 *Number = StrToken(Node + 4, u",", &Next);
    if (Number == nullptr) {
      break;
    }
    if (Position->Depth < USB_POSITION_PORTS) {
      Position->Ports[Position->Depth++] = static_cast<UINT32>(StrToInteger(Number, nullptr, TRUE));
    }
    Cursor = Next;
  }
}

}  // namespace

EFI_STATUS ReadUsbDevicePosition(UsbControllerList *Controllers, EFI_HANDLE Handle,
                                 const EFI_DEVICE_PATH_PROTOCOL *Path, UsbPosition *Position, CHAR16 *Out,
                                 UINTN Size) {
  const UINTN HandleValue = reinterpret_cast<UINTN>(Handle);
  PoolPtr<CHAR16> FullText(DevicePathToText(Path));
  if (!FullText) {
    DiagDebug(u"Failed converting the device path of handle 0x%08x to text, %r.\n", HandleValue,
              EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  // The text cut to the buffer's 255 characters, as "%s" would give it.
  TextBuffer<DEVICE_PATH_TEXT_SIZE> Text;
  UINTN Length = 0;
  for (; Length < DEVICE_PATH_TEXT_SIZE / sizeof(CHAR16) - 1 && FullText[Length] != 0; Length++) {
    Text.Text[Length] = FullText[Length];
  }
  Text.Text[Length] = 0;
  FullText.Reset();
  DiagDebug(u"USB device is found in path: %s\n", static_cast<const CHAR16 *>(Text));
  if (Out != nullptr && Size >= sizeof(CHAR16)) {
    SPrint(Out, Size, u"%s", static_cast<const CHAR16 *>(Text));
  }

  Position->Depth = 0;
  // A controller that cannot be looked up is a failed search, not a device that
  // hangs on no controller: that would hide it from every wanted position.
  EFI_STATUS Status = FindUsbControllerNumber(Controllers, Path, &Position->Controller);
  if (EFI_ERROR(Status)) {
    DiagDebug(u"Failed numbering the controller of handle 0x%08x, %r.\n", HandleValue, Status);
    return Status;
  }
  ReadPorts(Text, Position);
  return EFI_SUCCESS;
}

EFI_STATUS GetUsbDevicePositions(UsbPosition **Positions, UINTN *Count) {
  if (Positions == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Positions = nullptr;
  *Count = 0;

  HandleBuffer Devices;
  EFI_STATUS Status = Devices.Locate(&gEfiUsbIoProtocolGuid);
  if (EFI_ERROR(Status)) {
    DiagDebug(u"Failed locating UsbIoProtocol handle buffer, %r.\n", Status);
    return Status;
  }
  if (Devices.Size() == 0) {
    return EFI_NOT_FOUND;  // a firmware that reports success for no handle at all
  }
  PoolPtr<UsbPosition> List(
      static_cast<UsbPosition *>(AllocateZeroPool(Devices.Size() * sizeof(UsbPosition))));
  if (!List) {
    DiagDebug(u"Failed allocating %d USB device positions, %r.\n", Devices.Size(), EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }

  UsbControllerList Controllers;  // fetched once for all the devices of this look
  DebugLogBatch LogLines;         // one open log file for the lines of every device
  for (UINTN Index = 0; Index < Devices.Size(); Index++) {
    const UINTN HandleValue = reinterpret_cast<UINTN>(Devices[Index]);
    OpenedProtocol<EFI_DEVICE_PATH_PROTOCOL> Path;
    Status = Path.Open(Devices[Index], &gEfiDevicePathProtocolGuid);
    if (EFI_ERROR(Status)) {
      DiagDebug(u"Failed opening DevicePathProtocol by handle 0x%08x, %r.\n", HandleValue, Status);
      return Status;
    }
    UsbPosition *Position = &List[Index];
    Status = ReadUsbDevicePosition(&Controllers, Devices[Index], Path.Get(), Position, nullptr, 0);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    DiagLog(u"USB device is found in system: %s\n", FormatUsbPosition(Position));
  }

  *Count = Devices.Size();
  *Positions = List.Release();
  return EFI_SUCCESS;
}
