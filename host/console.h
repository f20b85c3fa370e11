// Console output of the reference host: whole lines built in a bounded buffer, and key waits.
#pragma once

#include "../platform/efi/uefi.h"

namespace host {

// The firmware tables the host was started with; set once by the entry point.
struct Firmware {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *ST;
  EFI_BOOT_SERVICES *BS;
  EFI_RUNTIME_SERVICES *RT;
};
extern Firmware Fw;

// Writes Text on the console as it stands (null is ignored) and remembers whether
// the console is now at the start of a line.
VOID ConsoleWrite(const CHAR16 *Text);
// Ends the console's current line when something was written on it since the last
// line end, so that the next text starts on a line of its own.
VOID ConsoleStartLine();

// One console line built piece by piece; text that does not fit is cut, never written
// past the buffer. Print() puts it on a line of its own, ended by CR LF.
class Line {
 public:
  Line() : Length(0) { Buffer[0] = 0; }
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;

  Line &Text(const CHAR16 *Text);                // "<null>" for null
  Line &Text(const CHAR16 *Text, UINTN Length);  // at most Length characters
  Line &Ascii(const char *Text);
  Line &Decimal(UINT32 Value);
  Line &Hex(UINT32 Value, UINTN Digits);  // upper-case digits, zero padded to Digits
  Line &Status(EFI_STATUS Status);        // the status text of the firmware's print engine
  VOID Print();

 private:
  Line &Char(CHAR16 C);
  static constexpr UINTN Capacity = 1024;
  CHAR16 Buffer[Capacity];
  UINTN Length;
};

// Waits for Enter (EFI_SUCCESS) or Esc (EFI_ABORTED) on the console input; other keys
// are ignored.
EFI_STATUS WaitForEnterOrEsc();

}  // namespace host
