// Filling the test parameter record from the option values, with the port test's INI file and section.
#include "include/failure_lines.h"
#include "machine/smbios.h"
#include "options/option_values.h"
#include "options/test_table.h"
#include "platform/lib/format.h"
#include "platform/lib/pool.h"
#include "support/file_io.h"
#include "support/output.h"
#include "usbtests/test_parameters.h"

namespace {

// Each "take" reads the option's first record, or uses the value the field has
// when the selected test declares no such option.
INT32 TakeInteger(const CHAR16 *Name, INT32 Fallback) {
  const DIAG_OPTION_VALUE *Record = GetTestOption(Name);
  return Record != nullptr ? Record->Value.Integer : Fallback;
}

BOOLEAN TakeBoolean(const CHAR16 *Name, BOOLEAN Fallback) {
  const DIAG_OPTION_VALUE *Record = GetTestOption(Name);
  return Record != nullptr ? static_cast<BOOLEAN>(Record->Value.Boolean != 0) : Fallback;
}

// Writes the option's text into Field (Size bytes, cut to fit); empty without a
// text. Returns the record's given mark.
BOOLEAN TakeText(const CHAR16 *Name, CHAR16 *Field, UINTN Size) {
  const DIAG_OPTION_VALUE *Record = GetTestOption(Name);
  const CHAR16 *Text = (Record != nullptr && Record->Value.Text != nullptr) ? Record->Value.Text : u"";
  SPrint(Field, Size, u"%s", Text);
  return Record != nullptr && Record->Given;
}

BOOLEAN IsGiven(const CHAR16 *Name) {
  const DIAG_OPTION_VALUE *Record = GetTestOption(Name);
  return Record != nullptr && Record->Given;
}

// The System ID: the Product string of the first Baseboard Information
// structure.
EFI_STATUS TakeSystemId(CHAR16 *Field, UINTN Size) {
  const CHAR8 *Product = nullptr;
  EFI_STATUS Status = GetSystemId(&Product);
  if (EFI_ERROR(Status)) {
    DiagPrintError(FAILURE_NO_SYSTEM_ID, Status);
    return Status;
  }
  DiagLog(u"Quelmar: System ID = %a\n", Product);
  SPrint(Field, Size, u"%a", Product);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS LoadUsbTestParameters() {
  USB_TEST_PARAMETERS &P = UsbTestParameters;

  if (CurrentTest == TEST_INDEX_MOUSE_DESCRIPTOR) {
    P.UsbMouse = TakeInteger(u"-USBMouse", 0);
    P.UsbMousePort = TakeInteger(u"-USBMousePort", -1);
    P.UsbController = TakeInteger(u"-USBController", -1);
    P.PortCheck = TakeBoolean(u"-PortCheck", FALSE);
    P.ControllerCheck = TakeBoolean(u"-ControllerCheck", FALSE);
    P.Prompt = TakeInteger(u"-Prompt", -1);
  }

  if (CurrentTest == TEST_INDEX_USB_DEVICE) {
    P.DevicePathGiven = TakeText(u"-DevicePath", P.DevicePath, sizeof(P.DevicePath));
    P.UsbControllerAndPortNumberGiven = TakeText(u"-USBControllerAndPortNumber", P.UsbControllerAndPortNumber,
                                                 sizeof(P.UsbControllerAndPortNumber));
    if (P.DevicePathGiven && P.UsbControllerAndPortNumberGiven) {
      DiagPrintError(FAILURE_ONLY_ONE_OF, u"-DevicePath", u"-USBControllerAndPortNumber");
      return EFI_INVALID_PARAMETER;
    }
    P.MinNumberOfUsbDevice = TakeInteger(u"-MinNumberOfUSBDevice", 1);
  }

  if (CurrentTest == TEST_INDEX_MOUSE_DESCRIPTOR || CurrentTest == TEST_INDEX_USB_DEVICE) {
    P.RetryPrompt = TakeInteger(u"-RetryPrompt", -1);
    P.DisplayPrompt = TakeBoolean(u"-DisplayPrompt", FALSE);
  }

  if (CurrentTest == TEST_INDEX_USB_PORT) {
    DiagDebug(u"Loading option for USB Port Test ...\n");
    // The name as given is cut to its own limit; resolved, it may fill the
    // whole field.
    TakeText(u"-IniFile", P.IniFile, INI_FILE_NAME_LENGTH * sizeof(CHAR16));
    static_assert(sizeof(P.IniFile) == FILE_IO_PATH_SIZE, "the path is resolved in place");
    FileIoResolvePath(P.IniFile);
    if (IsGiven(u"-IniSection")) {
      TakeText(u"-IniSection", P.IniSection, sizeof(P.IniSection));
    } else {
      EFI_STATUS Status = TakeSystemId(P.IniSection, sizeof(P.IniSection));
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    TakeText(u"-ExecutionMode", P.ExecutionMode, sizeof(P.ExecutionMode));
    P.TimeOut = TakeInteger(u"-TimeOut", 10);
    P.RemoveDevice = TakeBoolean(u"-RemoveDevice", FALSE);
  }

  if (CurrentTest == TEST_INDEX_INTERACTIVE_PORT) {
    TakeText(u"-ExecutionMode", P.ExecutionMode, sizeof(P.ExecutionMode));
    P.PortCount = TakeInteger(u"-PortCount", 1);
  }

  P.Retries = TakeInteger(u"-Retries", 2);
  return EFI_SUCCESS;
}
