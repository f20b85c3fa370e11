// Position strings and the search of a wanted position among the listed ones.
#include "platform/lib/format.h"
#include "machine/usb_topology.h"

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

// Written piece by piece without the formatter (it is made for every device of every look):
// the same text as "Controller(%d)", "/Hub(%d)" and "/Port(%d)" one after the other, cut at
// the buffer's 127 characters.
const CHAR16 *FormatUsbPosition(const UsbPosition *Position) {
  PositionText.Clear();
  if (Position == nullptr) {
    return PositionText;
  }
  constexpr UINTN Limit = USB_POSITION_TEXT_SIZE / sizeof(CHAR16) - 1;
  CHAR16 *Out = PositionText.Text;
  UINTN Length = 0;
  auto Put = [&](CHAR16 C) {
    if (Length < Limit) {
      Out[Length++] = C;
    }
  };
  auto PutText = [&](const CHAR16 *Text) {
    for (; *Text != 0; Text++) {
      Put(*Text);
    }
  };
  auto PutNumber = [&](INT32 Number) {
    UINT32 Magnitude = Number < 0 ? 0u - static_cast<UINT32>(Number) : static_cast<UINT32>(Number);
    CHAR16 Digits[10];
    UINTN Count = 0;
    do {
      Digits[Count++] = static_cast<CHAR16>(u'0' + Magnitude % 10);
      Magnitude /= 10;
    } while (Magnitude != 0);
    if (Number < 0) {
      Put(u'-');
    }
    while (Count > 0) {
      Put(Digits[--Count]);
    }
  };
  if (Position->Controller != USB_CONTROLLER_ANY) {
    PutText(u"Controller(");
    PutNumber(Position->Controller);
    Put(u')');
  }
  const UINT32 Ports = UsablePorts(Position);
  for (UINT32 Index = 0; Index + 1 < Ports; Index++) {
    PutText(u"/Hub(");
    PutNumber(static_cast<INT32>(Position->Ports[Index]));
    Put(u')');
  }
  if (Ports >= 1) {
    PutText(u"/Port(");
    PutNumber(static_cast<INT32>(Position->Ports[Ports - 1]));
    Put(u')');
  }
  Out[Length] = 0;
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
