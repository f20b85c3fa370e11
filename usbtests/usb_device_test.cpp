// The USB device test: counts the present USB devices against the minimum and checks the named ones.
#include "include/diag_error.h"
#include "include/failure_lines.h"
#include "machine/handle_buffer.h"
#include "machine/opened_protocol.h"
#include "messages/message_file.h"
#include "messages/prompts.h"
#include "platform/lib/device_path_lib.h"
#include "platform/lib/pool.h"
#include "support/output.h"
#include "usbtests/test_parameters.h"
#include "usbtests/usb_tests.h"

namespace {

constexpr UINT32 MESSAGE_TOO_FEW_DEVICES = 1004;
constexpr UINT32 MESSAGE_DEVICE_MISSING = 1005;

// The device-path texts of the present USB devices, one entry per USB I/O handle,
// each a pool string; all are freed with the table.
class DeviceTextTable {
 public:
  DeviceTextTable() : Count(0) {}
  ~DeviceTextTable() {
    for (UINTN Index = 0; Index < Count; Index++) {
      FreePool(Entries[Index]);
    }
  }
  DeviceTextTable(const DeviceTextTable &) = delete;
  DeviceTextTable &operator=(const DeviceTextTable &) = delete;

  // Room for Capacity texts; FALSE when pool runs out.
  BOOLEAN Reserve(UINTN Capacity) {
    if (Capacity == 0) {
      return TRUE;
    }
    Entries.Reset(static_cast<CHAR16 **>(AllocateZeroPool(Capacity * sizeof(CHAR16 *))));
    return Entries ? TRUE : FALSE;
  }
  // Takes Text (a pool string) as the next entry.
  VOID Append(CHAR16 *Text) { Entries[Count++] = Text; }
  const CHAR16 *const *Texts() const { return Entries.Get(); }
  UINTN Size() const { return Count; }

 private:
  UINTN Count;
  PoolPtr<CHAR16 *> Entries;
};

VOID Prompt(UINT32 Message) {
  ShowMessage(Message, MESSAGE_FILE_NAME);
  UpdateProgress(2, 0, nullptr);
}

}  // namespace

DIAG_RESULT USBDeviceTest(UINT32 *ErrorCode) {
  const USB_TEST_PARAMETERS &P = UsbTestParameters;
  DiagDebug(u"Starting to execute the USBDeviceTest.\r\n");
  if (P.DisplayPrompt && IsRetry) {
    ShowMessage(static_cast<UINT32>(P.RetryPrompt), MESSAGE_FILE_NAME);
  }

  // No USB device at all is an ordinary state: nothing to list, and the count decides.
  HandleBuffer Devices;
  const EFI_STATUS Status = Devices.Locate(&gEfiUsbIoProtocolGuid);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    *ErrorCode = DIAG_ERROR_TEST;
    DiagPrintError(FAILURE_NO_USB_IO);
    return DIAG_RESULT_SOFTWARE_ERROR;
  }

  DeviceTextTable Table;
  if (!Table.Reserve(Devices.Size())) {
    *ErrorCode = DIAG_ERROR_TEST;
    DiagDebug(u"Failed allocating the table of %d USB device paths, %r.\r\n", Devices.Size(),
              EFI_OUT_OF_RESOURCES);
    return DIAG_RESULT_SOFTWARE_ERROR;
  }
  for (UINTN Index = 0; Index < Devices.Size(); Index++) {
    OpenedProtocol<EFI_DEVICE_PATH_PROTOCOL> Path;
    if (EFI_ERROR(Path.Open(Devices[Index], &gEfiDevicePathProtocolGuid))) {
      *ErrorCode = DIAG_ERROR_TEST;
      DiagDebug(u"Open DevicePathProtocol error.\r\n");
      return DIAG_RESULT_SOFTWARE_ERROR;
    }
    CHAR16 *Text = DevicePathToText(Path.Get());
    if (Text == nullptr) {
      *ErrorCode = DIAG_ERROR_TEST;
      DiagDebug(u"Failed converting a USB device path to text, %r.\r\n", EFI_OUT_OF_RESOURCES);
      return DIAG_RESULT_SOFTWARE_ERROR;
    }
    Table.Append(Text);
    DiagDebug(u"The connected USB Device Path:%s.\r\n", static_cast<const CHAR16 *>(Text));
  }
  const UINTN Count = Devices.Size();
  Devices.Release();

  const DIAG_RESULT Result = CheckUsbDeviceConnections(Table.Texts(), Table.Size());
  if (Result == DIAG_RESULT_FAILED && IsRetry) {
    Prompt(MESSAGE_DEVICE_MISSING);
  }

  const UINT32 Minimum = static_cast<UINT32>(P.MinNumberOfUsbDevice);
  if (Count < Minimum) {
    *ErrorCode = DIAG_ERROR_TOO_FEW_DEVICES;
    DiagPrint(FAILURE_TOO_FEW_DEVICES, Count, P.MinNumberOfUsbDevice);
    if (IsRetry) {
      Prompt(MESSAGE_TOO_FEW_DEVICES);
    }
    return DIAG_RESULT_FAILED;
  }
  *ErrorCode = 0;
  DiagPrint(u"%d USB devices are found and match the minimum number %d.\r\n", Count, P.MinNumberOfUsbDevice);
  return Result;
}
