// Position strings and the search of a wanted position among the listed ones.
#include "platform/lib/format.h"
#include "usbtests/usb_topology.h"

namespace {

// The position string; every call of FormatUsbPosition overwrites it.
TextBuffer<USB_POSITION_TEXT_SIZE> PositionText;

UINT32 UsablePorts(const UsbPosition *Position) {
  return Position->Depth < USB_POSITION_PORTS ? Position->Depth : USB_POSITION_PORTS;
}

BOOLEAN Matches(const UsbPosition *Listed, const UsbPosition *Wanted) {
  if (Wanted->Depth > USB_POSITION_PORTS || Listed->Depth > USB_POSITION_PORTS) {
    return FALSE;  // not a position either record can hold
  }
  if (Wanted->Depth == 0 && Wanted->Controller == Listed->Controller) {
    return TRUE;
  }
  if (Wanted->Controller != USB_CONTROLLER_ANY) {
    if (Listed->Controller != Wanted->Controller || Listed->Depth != Wanted->Depth) {
      return FALSE;
    }
    for (UINT32 Index = 0; Index < Wanted->Depth; Index++) {
      if (Listed->Ports[Index] != Wanted->Ports[Index]) {
        return FALSE;
      }
    }
    return TRUE;
  }
  // Any controller: the wanted ports are the last ones of the listed chain.
  if (Wanted->Depth > Listed->Depth) {
    return FALSE;
  }
  const UINT32 Skip = Listed->Depth - Wanted->Depth;
  for (UINT32 Index = 0; Index < Wanted->Depth; Index++) {
    if (Listed->Ports[Skip + Index] != Wanted->Ports[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

const CHAR16 *FormatUsbPosition(const UsbPosition *Position) {
  PositionText.Clear();
  if (Position == nullptr) {
    return PositionText;
  }
  UINTN Length = 0;
  // Each piece goes after what is already there; SPrint never writes past the buffer.
  auto Append = [&Length](const CHAR16 *Format, INT32 Number) {
    const UINTN Room = USB_POSITION_TEXT_SIZE - Length * sizeof(CHAR16);
    const UINTN Written = SPrint(PositionText.Text + Length, Room, Format, Number);
    if (Written > 0) {
      Length += Written - 1;
    }
  };
  if (Position->Controller != USB_CONTROLLER_ANY) {
    Append(u"Controller(%d)", Position->Controller);
  }
  const UINT32 Ports = UsablePorts(Position);
  for (UINT32 Index = 0; Index + 1 < Ports; Index++) {
    Append(u"/Hub(%d)", static_cast<INT32>(Position->Ports[Index]));
  }
  if (Ports >= 1) {
    Append(u"/Port(%d)", static_cast<INT32>(Position->Ports[Ports - 1]));
  }
  return PositionText;
}

EFI_STATUS MatchUsbPosition(const UsbPosition *Listed, const UsbPosition *Wanted, UINTN Count) {
  if (Wanted == nullptr || (Listed == nullptr && Count != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Matches(&Listed[Index], Wanted)) {
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
