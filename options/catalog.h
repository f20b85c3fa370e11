// The XML catalogue of the module's tests and their arguments, printed from the option table.
#pragma once

#include "../include/option_table.h"

// Writes the catalogue to FileName, a UTF-16 text file on the image's volume, or to
// the console when FileName is null or empty or the file cannot be created. TRUE when
// it went to the console.
BOOLEAN PrintCatalog(const DIAG_MODULE *Module, const CHAR16 *FileName);
