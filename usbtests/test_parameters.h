// The settings of the selected test, copied from its validated options before each run,
// and the retry flag the dispatcher sets for the tests.
#pragma once

#include "../platform/efi/uefi.h"

// Text field sizes, in characters including the terminator.
#define USB_CONTROLLER_AND_PORT_LENGTH 128
#define USB_DEVICE_PATH_LENGTH 512
// The INI file name is resolved in place to a path on the image's volume, which holds
// up to 511 characters; the name as given is cut to INI_FILE_NAME_LENGTH - 1 first.
#define INI_FILE_PATH_LENGTH 512
#define INI_FILE_NAME_LENGTH 128
#define INI_SECTION_LENGTH 128
#define EXECUTION_MODE_LENGTH 64

typedef struct {
  INT32 Retries;  // counted down in place by the dispatcher while it retries
  INT32 UsbMouse;
  INT32 UsbMousePort;
  INT32 UsbController;
  BOOLEAN PortCheck;
  BOOLEAN ControllerCheck;
  INT32 MinNumberOfUsbDevice;  // compared unsigned
  CHAR16 UsbControllerAndPortNumber[USB_CONTROLLER_AND_PORT_LENGTH];
  BOOLEAN UsbControllerAndPortNumberGiven;
  CHAR16 DevicePath[USB_DEVICE_PATH_LENGTH];
  BOOLEAN DevicePathGiven;
  BOOLEAN DisplayPrompt;
  INT32 Prompt;  // message numbers
  INT32 RetryPrompt;
  CHAR16 IniFile[INI_FILE_PATH_LENGTH];  // absolute on the image's volume
  CHAR16 IniSection[INI_SECTION_LENGTH];
  CHAR16 ExecutionMode[EXECUTION_MODE_LENGTH];
  INT32 TimeOut;  // milliseconds
  BOOLEAN RemoveDevice;
  INT32 PortCount;
} USB_TEST_PARAMETERS;

// Zero at load and never cleared: each run overwrites the fields of its test and Retries.
extern USB_TEST_PARAMETERS UsbTestParameters;

// FALSE while the mouse descriptor or USB device test makes its first attempt, TRUE
// during its retries (the dispatcher sets it).
extern BOOLEAN IsRetry;

// Copies the selected test's validated option values into UsbTestParameters; for the
// port test also resolves the INI file path and, without -IniSection, takes the
// section name from the board's SMBIOS product string. EFI_SUCCESS, or the status of
// the step that failed after its message.
EFI_STATUS LoadUsbTestParameters();
