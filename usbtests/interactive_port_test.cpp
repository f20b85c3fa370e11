// The interactive port test: the USB device count before and after the operator fills ports, judged by mode.
#include "include/diag_error.h"
#include "machine/usb_topology.h"
#include "messages/message_file.h"
#include "messages/prompts.h"
#include "platform/lib/pool.h"
#include "support/output.h"
#include "support/wide_string.h"
#include "usbtests/port_tests.h"
#include "usbtests/test_parameters.h"

namespace {

constexpr UINT32 MESSAGE_BEFORE_COUNT = 1006;
constexpr UINT32 MESSAGE_CUSTOMER_PORTS = 1007;
constexpr UINT32 MESSAGE_FIELD_PORTS = 1008;
constexpr UINT32 ERROR_CODE_CANCELLED = 1;  // the operator cancelled at a prompt

// Shows a prompt; In progress when the test goes on, else the result that ends it.
DIAG_RESULT Prompt(UINT32 Message, UINT32 *ErrorCode) {
  const EFI_STATUS Status = ShowMessage(Message, MESSAGE_FILE_NAME);
  if (Status == EFI_ABORTED) {
    *ErrorCode = ERROR_CODE_CANCELLED;
    return DIAG_RESULT_CANCELLED;
  }
  if (EFI_ERROR(Status)) {
    *ErrorCode = DIAG_ERROR_TEST;
    return DIAG_RESULT_SOFTWARE_ERROR;
  }
  return DIAG_RESULT_IN_PROGRESS;
}

// The number of USB I/O handles present; no USB device at all counts 0.
EFI_STATUS CountDevices(UINT32 *Count) {
  PoolPtr<UsbPosition> Listed;
  UINTN Found = 0;
  const EFI_STATUS Status = GetUsbDevicePositions(Listed.OutParam(), &Found);
  if (Status == EFI_NOT_FOUND) {
    *Count = 0;
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    DiagLog(u"Quelmar: Failed searching USB devices, %r\n", Status);
    return Status;
  }
  *Count = static_cast<UINT32>(Found);
  return EFI_SUCCESS;
}

}  // namespace

DIAG_RESULT InteractivePortTest(UINT32 *ErrorCode) {
  const USB_TEST_PARAMETERS &P = UsbTestParameters;
  BOOLEAN Field = FALSE;
  if (StriCmp(P.ExecutionMode, u"Field") == 0) {
    Field = TRUE;
  } else if (StriCmp(P.ExecutionMode, u"Customer") != 0) {
    *ErrorCode = DIAG_ERROR_TEST;
    return DIAG_RESULT_SOFTWARE_ERROR;
  }

  DIAG_RESULT Result = Prompt(MESSAGE_BEFORE_COUNT, ErrorCode);
  if (Result != DIAG_RESULT_IN_PROGRESS) {
    return Result;
  }
  UINT32 Before = 0;
  if (EFI_ERROR(CountDevices(&Before))) {
    *ErrorCode = DIAG_ERROR_TEST;
    return DIAG_RESULT_SOFTWARE_ERROR;
  }
  Result = Prompt(Field ? MESSAGE_FIELD_PORTS : MESSAGE_CUSTOMER_PORTS, ErrorCode);
  if (Result != DIAG_RESULT_IN_PROGRESS) {
    return Result;
  }
  UINT32 After = 0;
  if (EFI_ERROR(CountDevices(&After))) {
    *ErrorCode = DIAG_ERROR_TEST;
    return DIAG_RESULT_SOFTWARE_ERROR;
  }

  // Field: exactly PortCount more; Customer: any increase. Fewer is a fault either way.
  const UINT64 Expected = static_cast<UINT64>(Before) + static_cast<UINT32>(P.PortCount);
  if (Field ? After == Expected : After > Before) {
    *ErrorCode = 0;
    return DIAG_RESULT_PASSED;
  }
  if (After == Before) {
    *ErrorCode = DIAG_ERROR_NO_NEW_DEVICE;
  } else if (After < Before || After > Expected) {
    *ErrorCode = DIAG_ERROR_DEVICE_COUNT;
  } else {
    *ErrorCode = DIAG_ERROR_TOO_FEW_DEVICES;
  }
  return DIAG_RESULT_FAILED;
}
