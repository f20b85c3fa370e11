// The console output devices (ConOut and StdErr): capture of text and attribute changes.
#include "sim/firmware_state.h"

namespace sim {

namespace {

constexpr INT32 kColumns = 80;
constexpr INT32 kRows = 25;
constexpr INT32 kDefaultAttribute = EFI_LIGHTGRAY;

// Finds the device by the address of its Protocol member. A null or foreign pointer is reported on
// the machine, and the callers that get nullptr back answer EFI_INVALID_PARAMETER.
TextOutputDevice *DeviceOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  Machine &M = Current();
  if (This != nullptr) {
    if (M.ConOut && This == &M.ConOut->Protocol) return M.ConOut.get();
    if (M.StdErr && This == &M.StdErr->Protocol) return M.StdErr.get();
  }
  M.Error("text output call with an unknown This pointer");
  return nullptr;
}

void MoveCursor(SIMPLE_TEXT_OUTPUT_MODE &Mode, CHAR16 c) {
  if (c == u'\r') {
    Mode.CursorColumn = 0;
  } else if (c == u'\n') {
    // A line feed keeps the column; only a carriage return resets it. On the last row the cursor
    // stays there, as a scrolling screen would have it.
    if (Mode.CursorRow < kRows - 1) Mode.CursorRow++;
  } else if (c == CHAR_BACKSPACE) {
    // Backspace stops at column 0 and does not go back to the row above.
    if (Mode.CursorColumn > 0) Mode.CursorColumn--;
  } else if (++Mode.CursorColumn >= kColumns) {
    Mode.CursorColumn = 0;
    if (Mode.CursorRow < kRows - 1) Mode.CursorRow++;
  }
}

EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  TextOutputDevice *d = DeviceOf(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  d->Mode.Attribute = kDefaultAttribute;
  d->Mode.CursorColumn = d->Mode.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  TextOutputDevice *d = DeviceOf(This);
  if (d == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  // Asked after the argument checks, so invalid calls never reach the fault plan, and before any
  // change, so a failed call leaves the cursor and the events as they were.
  if (Current().Faults.Hit(Call::OutputString, &Status)) return Status;  // nothing shown
  std::u16string Text(String);
  for (CHAR16 c : Text) MoveCursor(d->Mode, c);
  // Stores the attribute in force now, so a later SetAttribute does not alter how this text was
  // recorded.
  d->Events.push_back(ConsoleEvent{ConsoleEvent::Output, Text, static_cast<UINTN>(d->Mode.Attribute)});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  return DeviceOf(This) != nullptr && String != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                            UINTN *Rows) {
  if (DeviceOf(This) == nullptr || Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  // Mode 0 is the only one, matching the MaxMode of 1 set in the constructor.
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  *Columns = kColumns;
  *Rows = kRows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  TextOutputDevice *d = DeviceOf(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  // Homes the cursor but keeps the attribute, whereas Reset also restores the default one.
  d->Mode.CursorColumn = d->Mode.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  TextOutputDevice *d = DeviceOf(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  if (Current().Faults.Hit(Call::SetAttribute, &Status)) return Status;  // the attribute stays
  // Recorded before the range check, so an attribute such as 0x80 leaves an event although it is
  // refused and Mode.Attribute keeps its old value.
  d->Events.push_back(ConsoleEvent{ConsoleEvent::SetAttribute, u"", Attribute});
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  d->Mode.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  TextOutputDevice *d = DeviceOf(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  // Adds no event and removes none, so Text() still returns what was written before the clear.
  d->Mode.CursorColumn = d->Mode.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  TextOutputDevice *d = DeviceOf(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  // Both coordinates are checked at full UINTN width before either is stored. A huge value cannot
  // be narrowed into range, and a refused call moves nothing.
  if (Column >= static_cast<UINTN>(kColumns) || Row >= static_cast<UINTN>(kRows)) return EFI_UNSUPPORTED;
  d->Mode.CursorColumn = static_cast<INT32>(Column);
  d->Mode.CursorRow = static_cast<INT32>(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  TextOutputDevice *d = DeviceOf(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  d->Mode.CursorVisible = Visible;
  return EFI_SUCCESS;
}

}  // namespace

TextOutputDevice::TextOutputDevice() {
  // In order: one mode, mode 0 current, the default attribute, the cursor at column 0 and row 0,
  // and the cursor visible.
  Mode = SIMPLE_TEXT_OUTPUT_MODE{1, 0, kDefaultAttribute, 0, 0, TRUE};
  Protocol.Reset = Reset;
  Protocol.OutputString = OutputString;
  Protocol.TestString = TestString;
  Protocol.QueryMode = QueryMode;
  Protocol.SetMode = SetMode;
  Protocol.SetAttribute = SetAttribute;
  Protocol.ClearScreen = ClearScreen;
  Protocol.SetCursorPosition = SetCursorPosition;
  Protocol.EnableCursor = EnableCursor;
  // Clients read the live state through this pointer into the object itself. A memberwise copy
  // would still point at the source's Mode, so the device has to stay at one address.
  Protocol.Mode = &Mode;
}

std::u16string TextOutputDevice::Text() const {
  std::u16string Out;
  // Joins the output events in call order. Control characters remain in the text as written, since
  // MoveCursor affects only the cursor.
  for (const ConsoleEvent &e : Events)
    if (e.What == ConsoleEvent::Output) Out += e.Text;
  return Out;
}

}  // namespace sim
