// The test run dispatcher: banner, options, test parameters, the selected test with its retries, result.
#include "module/dispatcher.h"

#include "include/diag_error.h"
#include "include/diag_result.h"
#include "include/failure_lines.h"
#include "include/option_table.h"
#include "module/version.h"
#include "options/option_parser.h"
#include "options/option_validation.h"
#include "options/option_values.h"
#include "options/test_table.h"
#include "support/output.h"
#include "usbtests/port_tests.h"
#include "usbtests/test_parameters.h"
#include "usbtests/usb_tests.h"

namespace {

typedef DIAG_RESULT (*USB_TEST_ATTEMPT)(UINT32 *ErrorCode);

// Runs Attempt once and, when it failed or was not available, again while the
// retry count allows, until an attempt passes. The count is taken down in
// place. Each attempt starts from error code 0, so the code reported is the
// last attempt's own.
DIAG_RESULT RunWithRetries(USB_TEST_ATTEMPT Attempt, UINT32 *ErrorCode, BOOLEAN AnnounceToLogOnly,
                           const CHAR16 *Announcement) {
  IsRetry = FALSE;
  *ErrorCode = 0;
  DIAG_RESULT Result = Attempt(ErrorCode);
  if (Result != DIAG_RESULT_FAILED && Result != DIAG_RESULT_NOT_AVAILABLE) {
    return Result;
  }
  IsRetry = TRUE;
  while (UsbTestParameters.Retries > 0) {
    if (AnnounceToLogOnly) {
      DiagLog(Announcement);
    } else {
      DiagPrint(Announcement);
    }
    *ErrorCode = 0;
    Result = Attempt(ErrorCode);
    UsbTestParameters.Retries--;
    if (Result == DIAG_RESULT_PASSED) {
      break;
    }
  }
  return Result;
}

// The mouse test's verdict for the operator, by the final result and error
// code. Only a passed run is called successful; any other result without a code
// gets no line.
VOID MouseClosingMessage(DIAG_RESULT Result, UINT32 ErrorCode) {
  switch (ErrorCode) {
    case 0:
      if (Result == DIAG_RESULT_PASSED) {
        DiagPrint(u"Mouse descriptor test is successful.\r\n");
      }
      break;
    case DIAG_ERROR_NO_MOUSE:
      DiagPrintError(FAILURE_NO_MOUSE);
      break;
    case DIAG_ERROR_MOUSE_COUNT:
      DiagPrintError(FAILURE_MOUSE_COUNT);
      break;
    case DIAG_ERROR_MOUSE_PORT:
      DiagPrintError(FAILURE_MOUSE_PORT);
      break;
    case DIAG_ERROR_MOUSE_CONTROLLER:
      DiagPrintError(FAILURE_MOUSE_CONTROLLER);
      break;
    default:
      break;
  }
}

VOID PrintBanner() {
  DiagPrint(u"Quelmar Utility: %d.%d.%s\r\n", QUELMAR_MAJOR_VERSION, QUELMAR_MINOR_VERSION, u"");
  DiagPrint(u"Tests of the machine's USB ports and devices.\r\n");
  DiagPrint(u"===============================================\r\n");
  DiagPrint(u"\r\n");
}

}  // namespace

VOID DumpTestOptions() {
  DiagDebug(u"test options (%d):\r\n", OptionValueCount);
  for (UINT32 Index = 0; Index < OptionValueCount && Index < OPTION_VALUE_CAPACITY; Index++) {
    const DIAG_OPTION_VALUE &Record = OptionValues[Index];
    const CHAR16 *Marker = Record.Given ? u"set" : u"dflt";
    switch (Record.Type) {
      case OPTION_TYPE_STRING:
        DiagDebug(u"%s = \"%s\" (str) (%s)\r\n", Record.Name,
                  Record.Value.Text != nullptr ? static_cast<const CHAR16 *>(Record.Value.Text) : u"NULL",
                  Marker);
        break;
      case OPTION_TYPE_INTEGER:
        DiagDebug(u"%s = %d (int) (%s)\r\n", Record.Name, Record.Value.Integer, Marker);
        break;
      case OPTION_TYPE_INTEGER64: {
        const INT64 Value =
            static_cast<INT64>((static_cast<UINT64>(Record.ValueHigh) << 32) | Record.Value.Low);
        DiagDebug(u"%s = %d (uint64) (%s)\r\n", Record.Name, Value, Marker);
        break;
      }
      case OPTION_TYPE_BOOLEAN:
        DiagDebug(u"%s = %d (bool) (%s)\r\n", Record.Name, Record.Value.Boolean, Marker);
        break;
      default:
        DiagDebug(u"%s (no arg) (%s)\r\n", Record.Name, Marker);
        break;
    }
  }
}

EFI_STATUS LoadUsbTestOption(UINT32 Parameter, CHAR16 *Options, UINT32 *ResultKind, UINT32 *ErrorCode) {
  // Written on every path; a caller without slots gets its answer through the
  // status alone.
  UINT32 ResultSlot = 0;
  UINT32 ErrorSlot = 0;
  UINT32 *Result = ResultKind != nullptr ? ResultKind : &ResultSlot;
  UINT32 *Error = ErrorCode != nullptr ? ErrorCode : &ErrorSlot;

  DiagDebug(u"Execute %s, parm='%d', opts='%s'\r\n", ModuleInfo.Name, Parameter,
            static_cast<const CHAR16 *>(Options));
  *Result = DIAG_RESULT_FAILED;
  *Error = 0;
  PrintBanner();

  const UINT32 Parsed = ParseTestOptions(Options);
  if (Parsed == PARSE_OPTIONS_SERVED) {
    *Result = DIAG_RESULT_SKIPPED;
    *Error = 0;
    return EFI_SUCCESS;
  }
  if (Parsed != PARSE_OPTIONS_READY || !ValidateTestOptions(&ModuleInfo, CurrentTestName)) {
    // The parse or the validation has said why.
    *Result = DIAG_RESULT_SOFTWARE_ERROR;
    *Error = DIAG_ERROR_INVALID_PARAMETER;
    return EFI_INVALID_PARAMETER;
  }
  DumpTestOptions();

  const EFI_STATUS Status = LoadUsbTestParameters();
  if (Status != EFI_SUCCESS) {
    DiagLog(u"Error happened in LoadUsbTestOption(), %r", Status);
    return Status;
  }

  switch (CurrentTest) {
    case TEST_INDEX_MOUSE_DESCRIPTOR:
      DiagPrint(u"Starting to execute the UsbMouseDescriptorTest.\r\n");
      *Result = RunWithRetries(MouseDescriptorTest, Error, TRUE,
                               u"retry to execute the UsbMouseDescriptorTest.\r\n");
      MouseClosingMessage(*Result, *Error);
      break;
    case TEST_INDEX_USB_DEVICE:
      DiagPrint(u"Starting to execute the UsbDeviceTest.\r\n");
      *Result = RunWithRetries(USBDeviceTest, Error, FALSE, u"retry to execute the UsbDeviceTest.\r\n");
      break;
    // The port tests run once; they use Retries themselves where they need it.
    case TEST_INDEX_USB_PORT:
      *Result = USBPortTest(Error);
      break;
    case TEST_INDEX_INTERACTIVE_PORT:
      *Result = InteractivePortTest(Error);
      break;
    default:
      *Result = DIAG_RESULT_SOFTWARE_ERROR;
      *Error = DIAG_ERROR_INVALID_PARAMETER;
      return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}
