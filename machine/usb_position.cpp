// Position strings and the search of a wanted position among the listed ones.
#include "machine/usb_topology.h"
#include "platform/lib/format.h"

namespace {

// The position string; every call of FormatUsbPosition overwrites it.
TextBuffer<USB_POSITION_TEXT_SIZE> PositionText;

// Depth may exceed the array, so the formatters clamp it here: a Depth of 12 reads 8 ports.
UINT32 UsablePorts(const UsbPosition *Position) {
  return Position->Depth < USB_POSITION_PORTS ? Position->Depth : USB_POSITION_PORTS;
}

// Tries three rules in turn: a controller alone, an exact place, then a port chain under any
// controller. Too deep a record is refused first, which keeps every Ports index below inside the
// array.
BOOLEAN Matches(const UsbPosition *Listed, const UsbPosition *Wanted) {
  if (Wanted->Depth > USB_POSITION_PORTS || Listed->Depth > USB_POSITION_PORTS) {
    return FALSE;  // not a position either record can hold
  }
  // A wanted position with neither ports nor controller that fails this test still matches below,
  // because the last loop then has no port to compare.
  if (Wanted->Depth == 0 && Wanted->Controller == Listed->Controller) {
    return TRUE;
  }
  // With a named controller the depths must be equal, so a wanted hub port does not match the
  // devices behind that hub.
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
  // Cannot wrap, as the wanted chain is no longer than the listed one. Listed ports 6, 1, 3 and
  // wanted 1, 3 give Skip 1, so the pairs compared are 1 with 1 and 3 with 3.
  const UINT32 Skip = Listed->Depth - Wanted->Depth;
  for (UINT32 Index = 0; Index < Wanted->Depth; Index++) {
    if (Listed->Ports[Skip + Index] != Wanted->Ports[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// Appends Number in signed decimal at Out[*Length], as far as Limit characters allow.
VOID PutDecimal(CHAR16 *Out, UINTN *Length, UINTN Limit, INT64 Number) {
  // Negated as unsigned, because the lowest INT64 has no positive counterpart and negating it
  // signed would overflow.
  UINT64 Magnitude = Number < 0 ? 0u - static_cast<UINT64>(Number) : static_cast<UINT64>(Number);
  // Twenty digits hold the largest UINT64.
  CHAR16 Digits[20];
  UINTN Count = 0;
  // The body runs at least once, so 0 gives one digit. Digits come out lowest first: 120 is stored
  // as 0, 2, 1 and written backwards below.
  do {
    Digits[Count++] = static_cast<CHAR16>(u'0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);
  if (Number < 0 && *Length < Limit) {
    Out[(*Length)++] = u'-';
  }
  // A number that does not fit keeps its leading digits: 120 with two characters left becomes 12.
  while (Count > 0 && *Length < Limit) {
    Out[(*Length)++] = Digits[--Count];
  }
}

}  // namespace

// Depths above USB_POSITION_PORTS must still be equal, but only the ports the array holds are
// compared.
BOOLEAN SameUsbPosition(const UsbPosition *A, const UsbPosition *B) {
  if (A->Controller != B->Controller || A->Depth != B->Depth) {
    return FALSE;
  }
  for (UINT32 Index = 0; Index < A->Depth && Index < USB_POSITION_PORTS; Index++) {
    if (A->Ports[Index] != B->Ports[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// Written piece by piece without the formatter (it is made for every device of every look):
// the same text as "Controller(%d)", "/Hub(%d)" and "/Port(%d)" one after the other, cut at
// the buffer's 127 characters.
const CHAR16 *FormatUsbPosition(const UsbPosition *Position) {
  PositionText.Clear();
  if (Position == nullptr) {
    return PositionText;
  }
  // 256 bytes are 128 characters; one is kept back for the terminating zero.
  constexpr UINTN Limit = USB_POSITION_TEXT_SIZE / sizeof(CHAR16) - 1;
  CHAR16 *Out = PositionText.Text;
  UINTN Length = 0;
  // Drops characters once the buffer is full, so Length stays at or below Limit and the final zero
  // has room.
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
  auto PutNumber = [&](INT32 Number) { PutDecimal(Out, &Length, Limit, Number); };
  if (Position->Controller != USB_CONTROLLER_ANY) {
    PutText(u"Controller(");
    PutNumber(Position->Controller);
    Put(u')');
  }
  const UINT32 Ports = UsablePorts(Position);
  // Written as Index + 1 < Ports because Ports - 1 would wrap for a position without ports. Ports
  // 6 and 1 give "/Hub(6)" here and "/Port(1)" below.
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

// Unlike FormatUsbPosition this writes the controller even for USB_CONTROLLER_ANY: port 3 under
// any controller becomes "-1:3".
VOID FormatPortListPosition(const UsbPosition *Position, CHAR16 *Out, UINTN Size) {
  if (Out == nullptr || Size < sizeof(CHAR16)) {
    return;
  }
  Out[0] = 0;
  if (Position == nullptr) {
    return;
  }
  const UINTN Limit = Size / sizeof(CHAR16) - 1;
  UINTN Length = 0;
  // Takes INT64, so a port above 0x7FFFFFFF keeps its unsigned value.
  auto PutNumber = [&](INT64 Number) { PutDecimal(Out, &Length, Limit, Number); };
  PutNumber(Position->Controller);
  const UINT32 Ports = UsablePorts(Position);
  for (UINT32 Index = 0; Index < Ports; Index++) {
    if (Length < Limit) {
      Out[Length++] = u':';
    }
    PutNumber(Position->Ports[Index]);
  }
  Out[Length] = 0;
}

// Position is filled while the text is read, so after FALSE it may hold part of a position and
// must not be used.
BOOLEAN ParseUsbPositionText(const CHAR16 *Text, UsbPosition *Position) {
  if (Text == nullptr || Position == nullptr) {
    return FALSE;
  }
  Position->Controller = USB_CONTROLLER_ANY;
  Position->Depth = 0;
  // Reads "(n)" after a part's name: a decimal number, '-' allowed before it.
  auto Number = [&](const CHAR16 **Cursor, INT64 *Value) -> BOOLEAN {
    const CHAR16 *C = *Cursor;
    if (*C++ != u'(') return FALSE;
    BOOLEAN Negative = *C == u'-' ? TRUE : FALSE;
    if (Negative) C++;
    if (*C < u'0' || *C > u'9') return FALSE;
    INT64 V = 0;
    for (; *C >= u'0' && *C <= u'9'; C++) {
      V = V * 10 + (*C - u'0');
      // Tested after each digit, so V stays far below the INT64 limit however long the digit run
      // is, and the value fits the INT32 controller.
      if (V > 0x7FFFFFFF) return FALSE;
    }
    if (*C++ != u')') return FALSE;
    *Value = Negative ? -V : V;
    *Cursor = C;
    return TRUE;
  };
  // Gives the length of Word when the text begins with it, else 0; the comparison stops at the
  // first difference, so it does not read past the text's end.
  auto Starts = [](const CHAR16 *C, const CHAR16 *Word) -> UINTN {
    UINTN n = 0;
    for (; Word[n] != 0; n++)
      if (C[n] != Word[n]) return 0;
    return n;
  };
  const CHAR16 *C = Text;
  INT64 Value = 0;
  if (UINTN n = Starts(C, u"Controller")) {
    C += n;
    if (!Number(&C, &Value)) return FALSE;
    Position->Controller = static_cast<INT32>(Value);
  }
  for (;;) {
    UINTN n = Starts(C, u"/Hub");
    BOOLEAN Last = FALSE;
    if (n == 0) {
      n = Starts(C, u"/Port");
      Last = TRUE;
    }
    if (n == 0) break;
    C += n;
    // The depth is tested before the store below, so a ninth port fails the parse instead of
    // writing past Ports.
    if (!Number(&C, &Value) || Value < 0 || Position->Depth == USB_POSITION_PORTS) return FALSE;
    Position->Ports[Position->Depth++] = static_cast<UINT32>(Value);
    if (Last) break;
  }
  // Text left over after "/Port(n)" fails here, as do an empty text and "Controller(-1)" alone,
  // which name no place.
  return *C == 0 && (Position->Depth > 0 || Position->Controller != USB_CONTROLLER_ANY) ? TRUE : FALSE;
}

// An empty list may be null and gives EFI_NOT_FOUND.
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
