// The host's run-time query (slot 0 of the test module protocol).
#include "module/test_module_slots.h"

EFI_STATUS EFIAPI KelGetTestRunTime(UINT32 Parameter, CHAR16 *Options, UINT32 *RunTime) {
  (void)Parameter;
  (void)Options;
  (void)RunTime;
  return EFI_UNSUPPORTED;
}
