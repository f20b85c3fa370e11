// The USB device test's check of the devices named by device-path text or by controller and ports.
#include "include/failure_lines.h"
#include "machine/usb_topology.h"
#include "platform/lib/format.h"
#include "platform/lib/pool.h"
#include "support/output.h"
#include "support/wide_string.h"
#include "usbtests/test_parameters.h"
#include "usbtests/usb_tests.h"

namespace {

constexpr const CHAR16 *MISSING_DEVICE = FAILURE_MISSING_DEVICE;

// Every text between the ':' of the -DevicePath value, an empty one included, must
// equal (ignoring case) one of the present devices' texts.
DIAG_RESULT CheckDevicePaths(const CHAR16 *const *Table, UINTN Count) {
  TextBuffer<USB_DEVICE_PATH_LENGTH * sizeof(CHAR16)> Work;
  Work.Format(u"%s", static_cast<const CHAR16 *>(UsbTestParameters.DevicePath));
  if (Work.Text[0] == 0) {
    return DIAG_RESULT_PASSED;
  }
  CHAR16 *Wanted = Work;
  for (BOOLEAN Last = FALSE; !Last;) {
    CHAR16 *Cut = StrChr(Wanted, u':');
    Last = Cut == nullptr;
    if (!Last) {
      *Cut = 0;
    }
    BOOLEAN Found = FALSE;
    for (UINTN Index = 0; Index < Count && !Found; Index++) {
      Found = StriCmp(Wanted, Table[Index]) == 0;
    }
    if (!Found) {
      DiagPrintError(MISSING_DEVICE, static_cast<const CHAR16 *>(Wanted));
      return DIAG_RESULT_FAILED;
    }
    DiagPrint(u"USB device '%s' is found.\r\n", static_cast<const CHAR16 *>(Wanted));
    if (!Last) {
      Wanted = Cut + 1;
    }
  }
  return DIAG_RESULT_PASSED;
}

// Reads one entry of -USBControllerAndPortNumber into Wanted: a leading number is the
// controller unless the entry starts with ':', the rest the ports from the root down.
// FALSE when the entry holds no number at all; *TooDeep when it names more ports than
// a position holds.
BOOLEAN ReadEntry(CHAR16 *Entry, UsbPosition *Wanted, BOOLEAN *TooDeep) {
  *TooDeep = FALSE;
  Wanted->Controller = USB_CONTROLLER_ANY;
  Wanted->Depth = 0;
  const CHAR16 *FirstCharacter = Entry;
  while (*FirstCharacter == u' ') {
    FirstCharacter++;
  }
  CHAR16 *Position = nullptr;
  CHAR16 *Number = StrToken(Entry, u" :", &Position);
  if (Number == nullptr) {
    return FALSE;
  }
  if (Number == FirstCharacter) {
    Wanted->Controller = static_cast<INT32>(StrToInteger(Number, nullptr, FALSE));
    DiagDebug(u" Controller : %s\n", static_cast<const CHAR16 *>(Number));
  } else {
    Wanted->Ports[Wanted->Depth++] = static_cast<UINT32>(StrToInteger(Number, nullptr, FALSE));
  }
  while ((Number = StrToken(nullptr, u" :", &Position)) != nullptr) {
    DiagDebug(u" Hub/Port : %s\n", static_cast<const CHAR16 *>(Number));
    if (Wanted->Depth == USB_POSITION_PORTS) {
      *TooDeep = TRUE;
      return TRUE;
    }
    Wanted->Ports[Wanted->Depth++] = static_cast<UINT32>(StrToInteger(Number, nullptr, FALSE));
  }
  return TRUE;
}

// Every "," entry of -USBControllerAndPortNumber must match a present device's position.
DIAG_RESULT CheckControllerAndPorts() {
  TextBuffer<USB_CONTROLLER_AND_PORT_LENGTH * sizeof(CHAR16)> Work;
  Work.Format(u"%s", static_cast<const CHAR16 *>(UsbTestParameters.UsbControllerAndPortNumber));
  CHAR16 *Next = nullptr;
  for (CHAR16 *Entry = StrToken(Work, u",", &Next); Entry != nullptr;
       Entry = StrToken(nullptr, u",", &Next)) {
    DiagDebug(u"Parsing PathString = %s\n", static_cast<const CHAR16 *>(Entry));
    TextBuffer<USB_CONTROLLER_AND_PORT_LENGTH * sizeof(CHAR16)> EntryText;
    EntryText.Format(u"%s", static_cast<const CHAR16 *>(Entry));
    UsbPosition Wanted = {};
    BOOLEAN TooDeep = FALSE;
    if (!ReadEntry(Entry, &Wanted, &TooDeep)) {
      continue;
    }
    if (TooDeep) {
      DiagPrintError(FAILURE_ENTRY_PORTS_BEYOND, static_cast<const CHAR16 *>(EntryText), USB_POSITION_PORTS);
      return DIAG_RESULT_SOFTWARE_ERROR;
    }

    // Listed afresh for every entry. No USB device at all lists nothing.
    PoolPtr<UsbPosition> Listed;
    UINTN Count = 0;
    const EFI_STATUS Status = GetUsbDevicePositions(Listed.OutParam(), &Count);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
      DiagLog(u"Failed search USB device in system, %r.\r\n", Status);
      return DIAG_RESULT_SOFTWARE_ERROR;
    }
    if (EFI_ERROR(MatchUsbPosition(Listed.Get(), &Wanted, Count))) {
      DiagPrintError(MISSING_DEVICE, FormatUsbPosition(&Wanted));
      return DIAG_RESULT_FAILED;
    }
    DiagPrint(u"USB Device %s is found.\n", FormatUsbPosition(&Wanted));
  }
  return DIAG_RESULT_PASSED;
}

}  // namespace

DIAG_RESULT CheckUsbDeviceConnections(const CHAR16 *const *Table, UINTN Count) {
  if (UsbTestParameters.DevicePathGiven) {
    const DIAG_RESULT Result = CheckDevicePaths(Table, Count);
    if (Result != DIAG_RESULT_PASSED) {
      return Result;
    }
  }
  if (UsbTestParameters.UsbControllerAndPortNumberGiven) {
    return CheckControllerAndPorts();
  }
  return DIAG_RESULT_PASSED;
}
