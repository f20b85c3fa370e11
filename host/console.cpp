// Console output of the reference host: line building, status texts and key waits.
#include "console.h"

namespace host {

Firmware Fw;

namespace {

BOOLEAN AtLineStart = TRUE;

// Status texts as the firmware's print engine shows them for %r.
constexpr const char *WarningTexts[] = {"Success", "Warning Unknown Glyph", "Warning Delete Failure",
                                        "Warning Write Failure", "Warning Buffer Too Small"};
constexpr const char *ErrorTexts[] = {
    "Load Error",  "Invalid Parameter", "Unsupported",     "Bad Buffer Size",  "Buffer Too Small",
    "Not Ready",   "Device Error",      "Write Protected", "Out of Resources", "Volume Corrupt",
    "Volume Full", "No Media",          "Media changed",   "Not Found",        "Access Denied",
    "No Response", "No mapping",        "Time out",        "Not started",      "Already started",
    "Aborted",     "ICMP Error",        "TFTP Error",      "Protocol Error"};
static_assert(sizeof(ErrorTexts) / sizeof(ErrorTexts[0]) == 24, "error texts 1 to 24");

}  // namespace

VOID ConsoleWrite(const CHAR16 *Text) {
  if (Text == nullptr || Text[0] == 0 || Fw.ST == nullptr || Fw.ST->ConOut == nullptr) return;
  Fw.ST->ConOut->OutputString(Fw.ST->ConOut, Text);
  UINTN Last = 0;
  while (Text[Last + 1] != 0) Last++;
  AtLineStart = (Text[Last] == u'\n' || Text[Last] == u'\r') ? TRUE : FALSE;
}

VOID ConsoleStartLine() {
  BOOLEAN Column = Fw.ST != nullptr && Fw.ST->ConOut != nullptr && Fw.ST->ConOut->Mode != nullptr &&
                   Fw.ST->ConOut->Mode->CursorColumn != 0;
  // Text the module wrote on the console itself moves the firmware's cursor; our own
  // writes are tracked here for consoles that keep no cursor.
  if (!AtLineStart || Column) ConsoleWrite(u"\r\n");
}

Line &Line::Char(CHAR16 C) {
  if (Length + 1 < Capacity) {
    Buffer[Length++] = C;
    Buffer[Length] = 0;
  }
  return *this;
}

Line &Line::Text(const CHAR16 *Text) {
  if (Text == nullptr) return Ascii("<null>");
  for (UINTN i = 0; Text[i] != 0; i++) Char(Text[i]);
  return *this;
}

Line &Line::Text(const CHAR16 *Text, UINTN Count) {
  for (UINTN i = 0; i < Count && Text[i] != 0; i++) Char(Text[i]);
  return *this;
}

Line &Line::Ascii(const char *Text) {
  for (UINTN i = 0; Text[i] != 0; i++) Char(static_cast<CHAR16>(static_cast<UINT8>(Text[i])));
  return *this;
}

Line &Line::Decimal(UINT32 Value) {
  CHAR16 Digits[10];
  UINTN Count = 0;
  do {
    Digits[Count++] = static_cast<CHAR16>(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count > 0) Char(Digits[--Count]);
  return *this;
}

Line &Line::Hex(UINT32 Value, UINTN Digits) {
  for (UINTN i = Digits; i > 0; i--) {
    UINT32 Nibble = (i - 1) < 8 ? (Value >> ((i - 1) * 4)) & 0xF : 0;
    Char(static_cast<CHAR16>(Nibble < 10 ? u'0' + Nibble : u'A' + Nibble - 10));
  }
  return *this;
}

Line &Line::Status(EFI_STATUS Status) {
  constexpr UINTN Warnings = sizeof(WarningTexts) / sizeof(WarningTexts[0]);
  constexpr UINTN Errors = sizeof(ErrorTexts) / sizeof(ErrorTexts[0]);
  if (Status < Warnings) return Ascii(WarningTexts[Status]);
  if ((Status & MAX_BIT) != 0) {
    UINTN Code = Status & ~MAX_BIT;
    if (Code >= 1 && Code <= Errors) return Ascii(ErrorTexts[Code - 1]);
  }
  // Any other value: sixteen hexadecimal digits.
  UINT64 Wide = Status;
  Hex(static_cast<UINT32>(Wide >> 32), 8);
  return Hex(static_cast<UINT32>(Wide), 8);
}

VOID Line::Print() {
  ConsoleStartLine();
  Char(u'\r');
  Char(u'\n');
  // A cut line still ends its line.
  if (Length >= 2 && Buffer[Length - 1] != u'\n') {
    Buffer[Length - 2] = u'\r';
    Buffer[Length - 1] = u'\n';
  }
  ConsoleWrite(Buffer);
}

EFI_STATUS WaitForEnterOrEsc() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Fw.ST->ConIn;
  for (;;) {
    EFI_INPUT_KEY Key = {0, 0};
    EFI_STATUS Status = In != nullptr ? In->ReadKeyStroke(In, &Key) : EFI_NOT_READY;
    if (Status == EFI_SUCCESS) {
      if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_CARRIAGE_RETURN) return EFI_SUCCESS;
      if (Key.ScanCode == SCAN_ESC) return EFI_ABORTED;
      continue;
    }
    Fw.BS->Stall(10000);
  }
}

}  // namespace host
