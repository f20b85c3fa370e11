// The module's static tables: its four tests with their typed options, and the general switches.
#pragma once

#include "../include/option_table.h"

// Indices into TestTable, as CurrentTest holds them.
#define TEST_INDEX_MOUSE_DESCRIPTOR 0
#define TEST_INDEX_USB_DEVICE 1
#define TEST_INDEX_USB_PORT 2
#define TEST_INDEX_INTERACTIVE_PORT 3
#define TEST_TABLE_COUNT 4  // tests before the terminating entry

// The tests in index order, ended by an entry whose Name is null.
extern const DIAG_TEST TestTable[TEST_TABLE_COUNT + 1];
// Help lines of the general switches for the usage text (Name and Help only).
extern const DIAG_OPTION GeneralOptions[];

// The name of an option type in the catalogue ("string", ...) and its placeholder in
// the usage text ("STR", ...); both empty for type 0 and for unknown types.
const CHAR16 *OptionTypeCatalogName(UINT32 Type);
const CHAR16 *OptionTypePlaceholder(UINT32 Type);
