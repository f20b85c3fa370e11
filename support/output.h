// Output routines: every message goes to the host, or to the console and the debug log.
#pragma once

#include "../include/kel_manager_protocol.h"
#include "../platform/efi/uefi.h"
#include "../platform/lib/format.h"

// Module-wide switches of the output routines.
extern UINT32 DebugLevel;       // 0 off, 1 traces to the log, 2 traces to console and log
extern BOOLEAN ConsoleEnabled;  // TRUE at load

// Records the system table and the address of the host pointer, then reads DIAG_DEBUG.
EFI_STATUS DiagInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, KEL_MANAGER_PROTOCOL **Host);
VOID DiagSetConsole(BOOLEAN On);

// The debug switch: a null or empty text gives level 2; otherwise the text is
// lower-cased in place and "false", "off", "no", "0" give 0, "log", "1" give 1 and
// anything else 2. Also used for the -debug option.
VOID SetDebugLevel(CHAR16 *Text);
// Finds the first variable named exactly Name (any vendor GUID) in the firmware's
// enumeration order and, when Data is given, reads it with DataSize as the limit.
// Found tells whether the name was seen; the status is the enumeration's or the read's.
EFI_STATUS FindVariableByName(const CHAR16 *Name, BOOLEAN *Found, UINTN *DataSize, VOID *Data);

// The core: hands Text to the host, or shows it and writes it to the log.
EFI_STATUS DiagOutput(const CHAR16 *Text, BOOLEAN ToConsole, BOOLEAN ToErrorConsole, UINTN Attribute);

EFI_STATUS DiagPrintV(const CHAR16 *Format, FormatArgs Args);
EFI_STATUS DiagPrintAttrV(UINTN Attribute, const CHAR16 *Format, FormatArgs Args);
EFI_STATUS DiagPrintErrorV(const CHAR16 *Format, FormatArgs Args);
EFI_STATUS DiagLogV(const CHAR16 *Format, FormatArgs Args);
EFI_STATUS DiagDebugV(const CHAR16 *Format, FormatArgs Args);
EFI_STATUS ConsolePrintV(const CHAR16 *Format, FormatArgs Args);
EFI_STATUS DebugLogPrintV(const CHAR16 *Format, FormatArgs Args);

#define QUELMAR_FORMAT_FORWARD(Name)                                \
  template <typename... A>                                          \
  inline EFI_STATUS Name(const CHAR16 *Format, const A &...Args) {  \
    const FormatArg Items[sizeof...(A) + 1] = {FormatArg(Args)...}; \
    return Name##V(Format, FormatArgs{Items, sizeof...(A)});        \
  }

QUELMAR_FORMAT_FORWARD(DiagPrint)
QUELMAR_FORMAT_FORWARD(DiagPrintError)
QUELMAR_FORMAT_FORWARD(DiagLog)
QUELMAR_FORMAT_FORWARD(DiagDebug)
QUELMAR_FORMAT_FORWARD(ConsolePrint)
QUELMAR_FORMAT_FORWARD(DebugLogPrint)
#undef QUELMAR_FORMAT_FORWARD

template <typename... A>
inline EFI_STATUS DiagPrintAttr(UINTN Attribute, const CHAR16 *Format, const A &...Args) {
  const FormatArg Items[sizeof...(A) + 1] = {FormatArg(Args)...};
  return DiagPrintAttrV(Attribute, Format, FormatArgs{Items, sizeof...(A)});
}

// Vendor GUID of the DEBUGLOGPATH variable, which names the debug log file.
inline constexpr EFI_GUID DebugLogPathGuid = {
    0x59D1C24F, 0x50F1, 0x401A, {0xB1, 0x01, 0xF3, 0x3E, 0x0D, 0xAE, 0xD4, 0x43}};

// The debug log: one time-stamped 8-bit record appended per call.
EFI_STATUS DebugLogWrite(const CHAR16 *Text);

// While one lives, the log's records are appended through one handle of the log file, opened
// at the first record (created if missing, as a single record would create it) and closed
// when the last batch goes, instead of an open and close of the volume and the file for
// every record. Each record is still flushed to the volume before DebugLogWrite returns.
class DebugLogBatch {
 public:
  DebugLogBatch();
  ~DebugLogBatch();
  DebugLogBatch(const DebugLogBatch &) = delete;
  DebugLogBatch &operator=(const DebugLogBatch &) = delete;
};
VOID GetTimeStamp(CHAR16 *Buffer, UINTN BufferSize);
// Finds the image's volume and directory and the log path (start-up step).
EFI_STATUS DebugLogInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
