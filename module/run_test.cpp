// The host's run call (slot 3 of the test module protocol).
#include "module/test_module_slots.h"

EFI_STATUS EFIAPI KelRunTest(UINT32 Parameter, CHAR16 *Options, UINT32 *ResultKind, UINT32 *ErrorCode) {
  (void)Parameter;
  (void)Options;
  (void)ResultKind;
  (void)ErrorCode;
  return EFI_UNSUPPORTED;
}
