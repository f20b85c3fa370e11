// The host's verdict over its runs: the worst result kind seen, and the status it returns for it.
#pragma once

#include "../platform/efi/uefi.h"

namespace host {

// From best to worst. A shell script reads the host's status in %lasterror%.
enum class Verdict : UINT32 {
  Passed,         // every run passed or was skipped: EFI_SUCCESS
  Failed,         // EFI_DEVICE_ERROR
  Cancelled,      // EFI_ABORTED
  NotAvailable,   // EFI_NOT_READY
  SoftwareError,  // EFI_PROTOCOL_ERROR; also any other result kind, and a module that did not run
};

// The verdict of one run's result kind: Passed and Skipped pass; In progress, Not
// installed, Warning and kinds the host does not know count as a software error.
Verdict VerdictOfKind(UINT32 Kind);

// The worse of two verdicts.
inline Verdict Worse(Verdict A, Verdict B) {
  return static_cast<UINT32>(A) >= static_cast<UINT32>(B) ? A : B;
}

// The status the host returns for a verdict.
EFI_STATUS VerdictStatus(Verdict V);

}  // namespace host
