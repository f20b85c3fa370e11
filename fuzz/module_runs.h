// What the fuzz targets that run whole tests share: one checked run, and the module's
// run state put back as a fresh load finds it.
#pragma once

#include "fuzz/harness.h"
#include "include/diag_result.h"
#include "module/test_module_slots.h"
#include "options/option_parser.h"
#include "options/option_values.h"
#include "options/test_table.h"
#include "usbtests/test_parameters.h"

namespace fuzz {

// Runs one option string through the test module protocol on a small stack, with the
// answers every run must give: a known result kind, no error code on a pass, no pass
// with an error status.
inline void RunTestChecked(CHAR16 *Options) {
  OnSmallStack([&] {
    UINT32 Result = 0xDEADBEEF, Error = 0xDEADBEEF;
    const EFI_STATUS Status = KelRunTest(0, Options, &Result, &Error);
    Require(Result <= DIAG_RESULT_SOFTWARE_ERROR, "run result kind");
    Require(Result != DIAG_RESULT_PASSED || Error == 0, "a passed run with an error code");
    Require(!EFI_ERROR(Status) || Result != DIAG_RESULT_PASSED, "passed with an error status");
  });
}

// The module's run state as the image's unload leaves it, then as a fresh load finds it.
inline void ForgetRuns() {
  ReleaseTestOptions();
  CurrentTest = CURRENT_TEST_NONE;
  CurrentTestName[0] = 0;
  UsbTestParameters = {};
  IsRetry = FALSE;
}

}  // namespace fuzz
