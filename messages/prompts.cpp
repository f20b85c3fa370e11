// Operator prompts and progress reports: handed to the host when it gives its manager
// interface, otherwise shown from the message file and polled for F8 and Esc here.
#include "messages/prompts.h"

#include "messages/key_input.h"
#include "messages/message_file.h"
#include "platform/lib/format.h"
#include "platform/lib/pool.h"
#include "support/file_io.h"
#include "support/kel_manager.h"
#include "support/output.h"

EFI_STATUS ShowMessage(UINT32 Number, const CHAR16 *MessageFile) {
  TextBuffer<MESSAGE_FILE_PATH_SIZE> Path;
  Path.Format(u"%s", MessageFile);
  FileIoResolvePath(Path);

  // Showing the prompt and waiting for the operator are the host's job when it is there.
  KEL_MANAGER_PROTOCOL *Host = KelManager;
  if (Host != nullptr) {
    return Host->DisplayMessage(Number, Path);
  }

  PoolPtr<CHAR16> Text;
  EFI_STATUS Status = MsgFileGetMessage("eng", Number, Path, Text.OutParam());
  if (!EFI_ERROR(Status)) {
    DiagPrint(u"%s\r\n", static_cast<const CHAR16 *>(Text.Get()));
  } else {
    DiagPrint(u"Unable to get Message %d from Message File %s. (%r)\r\n", static_cast<INT32>(Number),
              static_cast<const CHAR16 *>(Path), Status);
  }
  DiagPrint(u"\r\n");
  DiagPrint(u"Press Enter to Continue\r\n");
  WaitForEnter();
  return Status;
}

EFI_STATUS UpdateProgress(UINT32 Percent, UINT32 SecondsRemaining, DIAG_RESULT *Result) {
  KEL_MANAGER_PROTOCOL *Host = KelManager;
  if (Host != nullptr) {
    Host->ReportProgress(Percent, SecondsRemaining, Result);
    return EFI_SUCCESS;
  }

  if (Result != nullptr) {
    *Result = DIAG_RESULT_IN_PROGRESS;
  }
  DiagPrint(u"progress %d%%, time remaining %ds\r\n", Percent, SecondsRemaining);

  UINT16 ScanCode = SCAN_NULL;
  if (KeyCheckInterrupt(&ScanCode)) {
    if (ScanCode == SCAN_F8) {
      DiagDebug(u"progress update user interrupt: failed\r\n");
      if (Result != nullptr) {
        *Result = DIAG_RESULT_FAILED;
      }
    } else if (ScanCode == SCAN_ESC) {
      DiagDebug(u"progress update user interrupt: cancel\r\n");
      if (Result != nullptr) {
        *Result = DIAG_RESULT_CANCELLED;
      }
    }
  }
  return EFI_SUCCESS;
}
