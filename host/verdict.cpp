// The host's verdict over its runs and the status that tells it.
#include "verdict.h"

#include "../include/diag_result.h"

namespace host {

namespace {

// Maps a run's result kind to a verdict, and a verdict to an EFI status by using its number as the
// index into this table.
constexpr EFI_STATUS Statuses[] = {EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_ABORTED, EFI_NOT_READY,
                                   EFI_PROTOCOL_ERROR};
// This catches a missing or extra entry but not a wrong order: the entries must follow the
// enumerators of Verdict one by one.
static_assert(sizeof(Statuses) / sizeof(Statuses[0]) == static_cast<UINT32>(Verdict::SoftwareError) + 1,
              "one status per verdict");

}  // namespace

Verdict VerdictOfKind(UINT32 Kind) {
  switch (Kind) {
    case DIAG_RESULT_PASSED:
    case DIAG_RESULT_SKIPPED:
      return Verdict::Passed;
    case DIAG_RESULT_FAILED:
      return Verdict::Failed;
    case DIAG_RESULT_CANCELLED:
      return Verdict::Cancelled;
    case DIAG_RESULT_NOT_AVAILABLE:
      return Verdict::NotAvailable;
    default:
      return Verdict::SoftwareError;
  }
}

EFI_STATUS VerdictStatus(Verdict V) {
  return Statuses[static_cast<UINT32>(V)];
}

}  // namespace host
