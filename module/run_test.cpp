// The host's run call (slot 3 of the test module protocol).
#include "module/dispatcher.h"
#include "module/test_module_slots.h"
#include "support/output.h"

EFI_STATUS EFIAPI KelRunTest(UINT32 Parameter, CHAR16 *Options, UINT32 *ResultKind, UINT32 *ErrorCode) {
  DiagDebug(u"Executing Test...\r\n");
  return LoadUsbTestOption(Parameter, Options, ResultKind, ErrorCode);
}
