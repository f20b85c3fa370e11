// The host's run-time query (slot 0 of the test module protocol): parses the options and estimates.
#include "module/test_module_slots.h"
#include "options/option_parser.h"
#include "options/option_values.h"
#include "options/test_table.h"
#include "support/output.h"

namespace {

constexpr UINT32 INTERACTIVE_RUN_TIME = 60;  // the operator populates ports by hand
constexpr UINT32 DEFAULT_RUN_TIME = 1;

}  // namespace

EFI_STATUS EFIAPI KelGetTestRunTime(UINT32 Parameter, CHAR16 *Options, UINT32 *RunTime) {
  DiagDebug(u"KelGetTestRunTime() called with parm %d, and options %s.\r\n", Parameter,
            static_cast<const CHAR16 *>(Options));
  // The parse serves help, version and catalogue requests here too; a string that
  // selects no test leaves the host's value alone.
  if (ParseTestOptions(Options) != PARSE_OPTIONS_READY) {
    return EFI_SUCCESS;
  }
  if (RunTime != nullptr) {
    *RunTime = CurrentTest == TEST_INDEX_INTERACTIVE_PORT ? INTERACTIVE_RUN_TIME : DEFAULT_RUN_TIME;
  }
  return EFI_SUCCESS;
}
