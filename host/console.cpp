// Console output of the reference host: line output and key waits.
#include "console.h"

#include "../platform/lib/driver_lib.h"
#include "../support/wide_string.h"

namespace host {

namespace {

BOOLEAN AtLineStart = TRUE;

}  // namespace

VOID ConsoleWrite(const CHAR16 *Text) {
  if (Text == nullptr || Text[0] == 0 || gST == nullptr || gST->ConOut == nullptr) return;
  gST->ConOut->OutputString(gST->ConOut, Text);
  CHAR16 Last = Text[StrLen(Text) - 1];
  AtLineStart = (Last == u'\n' || Last == u'\r') ? TRUE : FALSE;
}

VOID ConsoleStartLine() {
  // Text the module wrote on the console itself moves the firmware's cursor; our own
  // writes are tracked here as well, for consoles that keep no cursor.
  BOOLEAN Column = gST != nullptr && gST->ConOut != nullptr && gST->ConOut->Mode != nullptr &&
                   gST->ConOut->Mode->CursorColumn != 0;
  if (!AtLineStart || Column) ConsoleWrite(u"\r\n");
}

VOID PrintLineV(const CHAR16 *Format, FormatArgs Args) {
  // Room for a line that holds a whole setting value (HOST_TEXT_CHARS) and its words,
  // so that no RUN line loses its closing quote; static, off the firmware's small stack.
  static TextBuffer<4096> Line;
  UINTN Written = Line.FormatV(Format, Args);
  // A cut line still ends its line.
  if (Written >= Line.Size() / sizeof(CHAR16)) {
    Line.Text[Written - 3] = u'\r';
    Line.Text[Written - 2] = u'\n';
  }
  ConsoleStartLine();
  ConsoleWrite(Line);
}

EFI_STATUS WaitForEnterOrEsc() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = gST->ConIn;
  for (;;) {
    EFI_INPUT_KEY Key = {0, 0};
    EFI_STATUS Status = In != nullptr ? In->ReadKeyStroke(In, &Key) : EFI_NOT_READY;
    if (Status == EFI_SUCCESS) {
      if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_CARRIAGE_RETURN) return EFI_SUCCESS;
      if (Key.ScanCode == SCAN_ESC) return EFI_ABORTED;
      continue;
    }
    gBS->Stall(10000);
  }
}

}  // namespace host
