// The module's identity in the option table: name, file name, version text and tests.
#include "include/option_table.h"
#include "options/test_table.h"

DIAG_MODULE ModuleInfo = {u"Quelmar", u"Quelmar.efi", {}, TestTable};
