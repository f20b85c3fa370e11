// The test parameter record and the retry flag: module-wide state the tests read.
#include "usbtests/test_parameters.h"

USB_TEST_PARAMETERS UsbTestParameters;
BOOLEAN IsRetry = FALSE;
