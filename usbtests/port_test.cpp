// The USB port test: the port list of the machine's INI section, run by the selected procedure.
#include "include/diag_error.h"
#include "include/failure_lines.h"
#include "platform/lib/pool.h"
#include "support/output.h"
#include "support/wide_string.h"
#include "usbtests/port_list.h"
#include "usbtests/port_procedures.h"
#include "usbtests/port_tests.h"
#include "usbtests/test_parameters.h"

DIAG_RESULT USBPortTest(UINT32 *ErrorCode) {
  const USB_TEST_PARAMETERS &P = UsbTestParameters;
  PoolPtr<UsbPortEntry> Entries;
  UINTN Count = 0;
  const EFI_STATUS Status = ParsePortListSection(P.IniFile, P.IniSection, Entries.OutParam(), &Count);
  if (EFI_ERROR(Status)) {
    DiagPrintError(FAILURE_PORT_LIST, static_cast<const CHAR16 *>(P.IniSection),
                   static_cast<const CHAR16 *>(P.IniFile), Status);
    *ErrorCode = DIAG_ERROR_PORT_LIST;
    return DIAG_RESULT_SOFTWARE_ERROR;
  }

  // The mode arrives lower-cased from the option string.
  DIAG_RESULT Result = DIAG_RESULT_NOT_INSTALLED;
  if (StriCmp(P.ExecutionMode, u"AllAtOnce") == 0) {
    Result = RunAllAtOnce(Entries.Get(), Count, ErrorCode);
  } else if (StriCmp(P.ExecutionMode, u"OneByOne") == 0) {
    Result = RunOneByOne(Entries.Get(), Count, ErrorCode);
  } else {
    ConsolePrint(u"Unknown subtest mode '%s'\n", static_cast<const CHAR16 *>(P.ExecutionMode));
    *ErrorCode = DIAG_ERROR_INVALID_PARAMETER;
    return DIAG_RESULT_NOT_INSTALLED;
  }
  // A list without a usable position passes, as a list without entries does, but the
  // operator must not take that for ports that were checked.
  UINTN Positions = 0;
  for (UINTN i = 0; i < Count; i++) {
    Positions += Entries.Get()[i].DeviceCount;
  }
  if (Result == DIAG_RESULT_PASSED && Positions == 0) {
    DiagPrint(WARNING_NO_PORT_CHECKED, static_cast<const CHAR16 *>(P.IniSection),
              static_cast<const CHAR16 *>(P.IniFile));
  }
  return Result;
}
