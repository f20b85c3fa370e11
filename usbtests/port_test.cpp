// The USB port test: not available in this build yet.
#include "usbtests/port_tests.h"

DIAG_RESULT USBPortTest(UINT32 *ErrorCode) {
  (void)ErrorCode;
  return DIAG_RESULT_NOT_AVAILABLE;
}
