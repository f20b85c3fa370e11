// The USB port test's two procedures: detect the device at each listed position, then see it removed.
#include "usbtests/port_procedures.h"

#include "include/diag_error.h"
#include "include/failure_lines.h"
#include "messages/key_input.h"
#include "messages/message_file.h"
#include "messages/prompts.h"
#include "platform/lib/driver_lib.h"
#include "platform/lib/pool.h"
#include "support/output.h"
#include "usbtests/test_parameters.h"

namespace {

constexpr INT32 STALL_STEP_MILLISECONDS = 1000;  // the longest single stall of a settle time

// Gives the bus TimeOut milliseconds to settle before a look (none for 0).
VOID Settle() {
  for (INT32 Remaining = UsbTestParameters.TimeOut; Remaining > 0;) {
    const INT32 Step = Remaining < STALL_STEP_MILLISECONDS ? Remaining : STALL_STEP_MILLISECONDS;
    gBS->Stall(static_cast<UINTN>(Step) * 1000);
    Remaining -= Step;
  }
}

enum class Look { Present, Absent, SearchFailed };

// Looks for a device at Wanted as the bus is now. A search that finds no USB device at
// all (EFI_NOT_FOUND) is an empty bus: nothing is at Wanted.
Look LookFor(const UsbPosition *Wanted) {
  PoolPtr<UsbPosition> Listed;
  UINTN Count = 0;
  const EFI_STATUS Status = GetUsbDevicePositions(Listed.OutParam(), &Count);
  if (Status == EFI_NOT_FOUND) {
    return Look::Absent;
  }
  if (EFI_ERROR(Status)) {
    return Look::SearchFailed;  // the run's error code tells of the failed search
  }
  return MatchUsbPosition(Listed.Get(), Wanted, Count) == EFI_SUCCESS ? Look::Present : Look::Absent;
}

VOID PromptToConnect(const UsbPortEntry *Entry, const UsbPosition *Position) {
  if (Entry->PromptMessage != 0) {
    ShowMessage(static_cast<UINT32>(Entry->PromptMessage), MESSAGE_FILE_NAME);
    UpdateProgress(2, 0, nullptr);
    return;
  }
  DiagPrint(u"Please connect USB device to %s\n\n", FormatUsbPosition(Position));
  DiagPrint(u"Press enter to continue\n");
  WaitForEnter();
}

VOID PromptToRemove(const UsbPortEntry *Entry, const UsbPosition *Position, BOOLEAN ReportProgress) {
  if (Entry->RemoveMessage != 0) {
    ShowMessage(static_cast<UINT32>(Entry->RemoveMessage), MESSAGE_FILE_NAME);
    if (ReportProgress) {
      UpdateProgress(2, 0, nullptr);
    }
    return;
  }
  DiagPrint(u"Please remove USB device from %s\n\n", FormatUsbPosition(Position));
  DiagPrint(u"Press enter to continue\n");
  WaitForEnter();
}

// Looks until a device is at Position, prompting after each miss while *Tries allows.
// In progress when it was found; otherwise the result that ends the test.
DIAG_RESULT DetectDevice(const UsbPortEntry *Entry, const UsbPosition *Position, INT32 *Tries,
                         UINT32 *ErrorCode) {
  for (;;) {
    Settle();
    const Look Seen = LookFor(Position);
    if (Seen == Look::SearchFailed) {
      *ErrorCode = DIAG_ERROR_TEST;
      return DIAG_RESULT_SOFTWARE_ERROR;
    }
    if (Seen == Look::Present) {
      DiagLog(u"Detected USB device: %s\n", FormatUsbPosition(Position));
      return DIAG_RESULT_IN_PROGRESS;
    }
    DiagPrintError(FAILURE_NOT_DETECTED, FormatUsbPosition(Position));
    if (*Tries <= 0) {
      *ErrorCode = DIAG_ERROR_PORT_CHECK;
      return DIAG_RESULT_FAILED;
    }
    PromptToConnect(Entry, Position);
    (*Tries)--;
  }
}

// Prompts for the removal and looks until Position is empty, prompting again after
// each look that still finds a device while *Tries allows. Results as DetectDevice.
DIAG_RESULT RemoveDevice(const UsbPortEntry *Entry, const UsbPosition *Position, INT32 *Tries,
                         BOOLEAN ReportProgress, UINT32 *ErrorCode) {
  for (;;) {
    PromptToRemove(Entry, Position, ReportProgress);
    Settle();
    const Look Seen = LookFor(Position);
    if (Seen == Look::SearchFailed) {
      *ErrorCode = DIAG_ERROR_TEST;
      return DIAG_RESULT_SOFTWARE_ERROR;
    }
    if (Seen == Look::Absent) {
      return DIAG_RESULT_IN_PROGRESS;
    }
    DiagPrintError(FAILURE_NOT_REMOVED, FormatUsbPosition(Position));
    if (*Tries <= 0) {
      *ErrorCode = DIAG_ERROR_PORT_CHECK;
      return DIAG_RESULT_FAILED;
    }
    (*Tries)--;
  }
}

}  // namespace

DIAG_RESULT RunAllAtOnce(const UsbPortEntry *Entries, UINTN Count, UINT32 *ErrorCode) {
  DiagLog(u"Executing Quelmar 'AllatOnce' subtest.\n");
  for (UINTN Index = 0; Index < Count; Index++) {
    const UsbPortEntry *Entry = &Entries[Index];
    for (UINT32 Device = 0; Device < Entry->DeviceCount; Device++) {
      INT32 Tries = UsbTestParameters.Retries;
      const DIAG_RESULT Result = DetectDevice(Entry, &Entry->Devices[Device], &Tries, ErrorCode);
      if (Result != DIAG_RESULT_IN_PROGRESS) {
        return Result;
      }
    }
  }
  if (UsbTestParameters.RemoveDevice) {
    for (UINTN Index = 0; Index < Count; Index++) {
      const UsbPortEntry *Entry = &Entries[Index];
      for (UINT32 Device = 0; Device < Entry->DeviceCount; Device++) {
        INT32 Tries = UsbTestParameters.Retries;
        const DIAG_RESULT Result = RemoveDevice(Entry, &Entry->Devices[Device], &Tries, TRUE, ErrorCode);
        if (Result != DIAG_RESULT_IN_PROGRESS) {
          return Result;
        }
      }
    }
  }
  *ErrorCode = 0;
  return DIAG_RESULT_PASSED;
}

DIAG_RESULT RunOneByOne(const UsbPortEntry *Entries, UINTN Count, UINT32 *ErrorCode) {
  DiagLog(u"Executing Quelmar 'OneByOne' subtest.\n");
  for (UINTN Index = 0; Index < Count; Index++) {
    const UsbPortEntry *Entry = &Entries[Index];
    for (UINT32 Device = 0; Device < Entry->DeviceCount; Device++) {
      // One allowance of prompts covers the detection and the removal of this position.
      INT32 Tries = UsbTestParameters.Retries;
      DIAG_RESULT Result = DetectDevice(Entry, &Entry->Devices[Device], &Tries, ErrorCode);
      if (Result == DIAG_RESULT_IN_PROGRESS && UsbTestParameters.RemoveDevice) {
        Result = RemoveDevice(Entry, &Entry->Devices[Device], &Tries, FALSE, ErrorCode);
      }
      if (Result != DIAG_RESULT_IN_PROGRESS) {
        return Result;
      }
    }
  }
  *ErrorCode = 0;
  return DIAG_RESULT_PASSED;
}
