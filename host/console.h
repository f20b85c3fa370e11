// Console output of the reference host: whole lines through the platform formatter, and key waits.
#pragma once

#include "../platform/efi/uefi.h"
#include "../platform/lib/format.h"

namespace host {

// Writes Text on the console as it stands (null is ignored) and remembers whether
// the console is now at the start of a line.
VOID ConsoleWrite(const CHAR16 *Text);
// Ends the console's current line when something was written on it since the last
// line end, so that the next text starts on a line of its own.
VOID ConsoleStartLine();

// Formats one line (the format ends with "\n") into a bounded buffer and writes it on a
// line of its own; a line too long for the buffer is cut and still ended.
VOID PrintLineV(const CHAR16 *Format, FormatArgs Args);
template <typename... A>
inline VOID PrintLine(const CHAR16 *Format, const A &...Args) {
  const FormatArg Items[sizeof...(A) + 1] = {FormatArg(Args)...};
  PrintLineV(Format, FormatArgs{Items, sizeof...(A)});
}

// Waits for Enter (EFI_SUCCESS) or Esc (EFI_ABORTED) on the console input; other keys
// are ignored.
EFI_STATUS WaitForEnterOrEsc();

}  // namespace host
