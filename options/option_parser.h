// Parsing of the host's option string: the tokenizer, the general switches and the test options.
#pragma once

#include "../platform/efi/uefi.h"

// Results of ParseTestOptions.
#define PARSE_OPTIONS_READY 0    // a test option set is recorded, ready to validate and run
#define PARSE_OPTIONS_SERVED 1   // a help, version or catalogue request was served
#define PARSE_OPTIONS_REFUSED 2  // an error, or nothing was asked for; a message was shown

// Results of GetNextOption.
#define NEXT_OPTION_NONE 0    // no further option
#define NEXT_OPTION_FOUND 1   // an option, the cursor stands after it
#define NEXT_OPTION_AT_END 2  // an option whose value ran to the end of the string

// The names of the catalogue switch, whose value is the file the catalogue is written to.
inline constexpr const CHAR16 *CatalogSwitches[] = {u"catalog", u"cat", nullptr};

// Splits the next -name[=value] off the text at *Cursor, writing terminators into it.
// Name and Value are set to null first; Value stays null for an option without '='.
// A quoted value ("...") may hold blanks and loses its quotes. Text not introduced by
// a '-' at the cursor or by a blank and a '-' is skipped. The name is lower-cased.
UINT32 GetNextOption(CHAR16 **Cursor, CHAR16 **Name, CHAR16 **Value);

// A new pool copy of Source (terminator included) in *Copy, which the caller frees.
// EFI_INVALID_PARAMETER for a null Source or Copy, else the allocation's status.
EFI_STATUS StrDuplicate(const CHAR16 *Source, CHAR16 **Copy);

// Parses OptionString: empties the option records, serves the general switches,
// selects the test named by -test and records the test options (see the results).
UINT32 ParseTestOptions(const CHAR16 *OptionString);

// Empties the option records and frees the last parse's working copy they point into.
VOID ReleaseTestOptions();
