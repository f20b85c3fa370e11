// Pass-through text output devices that show the module's own console text to the host.
#include "console_tap.h"

#include "../platform/lib/driver_lib.h"
#include "reason.h"

namespace host {

namespace {

// One device: the table the module calls, first, and the firmware's device behind it.
struct Tap {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Device;
  // Set by Wrap before the device goes into the system table, so no forwarder runs without it.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Real;
};
static_assert(__builtin_offsetof(Tap, Device) == 0, "a tap is found from its device");

// Static storage keeps the devices valid while the system table points at them, after TapConsole
// has returned.
Tap Taps[2];  // ConOut, StdErr
BOOLEAN Tapped = FALSE;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *RealOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  // Valid only for a This that is the Device of a Tap; the cast works because Device sits at
  // offset 0.
  return reinterpret_cast<Tap *>(This)->Real;
}

EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended) {
  // The firmware's device is passed on as This, not the tap, since its code may find private data
  // from that pointer; every forwarder below does the same.
  return RealOf(This)->Reset(RealOf(This), Extended);
}
EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  // The text is handed over before the firmware prints it, whatever status the printing then
  // returns.
  ReasonTake(String);
  return RealOf(This)->OutputString(RealOf(This), String);
}
EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  return RealOf(This)->TestString(RealOf(This), String);
}
EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Number, UINTN *Columns,
                            UINTN *Rows) {
  return RealOf(This)->QueryMode(RealOf(This), Number, Columns, Rows);
}
EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Number) {
  return RealOf(This)->SetMode(RealOf(This), Number);
}
EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  return RealOf(This)->SetAttribute(RealOf(This), Attribute);
}
EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return RealOf(This)->ClearScreen(RealOf(This));
}
EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  return RealOf(This)->SetCursorPosition(RealOf(This), Column, Row);
}
EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  return RealOf(This)->EnableCursor(RealOf(This), Visible);
}

// The device the module will call in place of Real (itself when there is none).
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Wrap(Tap *T, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Real) {
  if (Real == nullptr) return nullptr;
  T->Real = Real;
  // Mode is the firmware's own pointer, so cursor and attribute changes made there show through
  // the tap at once.
  T->Device = {Reset,        OutputString, TestString,        QueryMode,    SetMode,
               SetAttribute, ClearScreen,  SetCursorPosition, EnableCursor, Real->Mode};
  return &T->Device;
}

VOID Rechecksum() {
  // The checksum covers its own field, which must be zero during the calculation; it stays zero if
  // that fails.
  gST->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  if (gBS->CalculateCrc32 != nullptr && !EFI_ERROR(gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc)))
    gST->Hdr.CRC32 = Crc;
}

}  // namespace

VOID TapConsole() {
  // A second tap would store the tap as its own Real, and each call would then recurse without
  // end.
  if (Tapped || gST == nullptr) return;
  gST->ConOut = Wrap(&Taps[0], gST->ConOut);
  gST->StdErr = Wrap(&Taps[1], gST->StdErr);
  Rechecksum();
  Tapped = TRUE;
}

VOID UntapConsole() {
  // The host calls this after every run, also when no tap was put on.
  if (!Tapped) return;
  // A device that was put in place of the tap meanwhile is left there.
  if (gST->ConOut == &Taps[0].Device) gST->ConOut = Taps[0].Real;
  if (gST->StdErr == &Taps[1].Device) gST->StdErr = Taps[1].Real;
  Rechecksum();
  Tapped = FALSE;
}

}  // namespace host
