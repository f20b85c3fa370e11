// The module's failure lines: the formats of what it prints saying why a run did not pass.
// The module prints them from here, and the reference host picks a run's reason out of
// the module's output with the same table, so that the two cannot drift apart.
#pragma once

#include "../platform/efi/base_types.h"

// Keeps the wording of the module's messages as named wide-string constants and gathers pointers
// to them in two tables, one for failures and one for warnings. Printing code picks a format by
// its name, while a reader of the output can walk a table without knowing the names. A new format
// is therefore found by such a walk only once it is also entered in its table. Arguments have to
// be passed in the order of the placeholders, as nothing in these declarations ties a format to
// its arguments. Some formats end in \r\n and others in a bare \n, so code that splits or compares
// the output has to cope with both.
inline constexpr CHAR16 FAILURE_NO_MOUSE[] = u"No USB mouse detected.\r\n";
inline constexpr CHAR16 FAILURE_MOUSE_COUNT[] =
    u"Number of mouse connected is not matching USBMouse parameter.\r\n";
inline constexpr CHAR16 FAILURE_MOUSE_PORT[] =
    u"Please check if mouse is connected in proper USBMousePort and USBController.\r\n";
// Shares its text with the port message above up to "in proper USB", so a comparison has to read
// past that point to tell the two apart.
inline constexpr CHAR16 FAILURE_MOUSE_CONTROLLER[] =
    u"Please check if mouse is connected in proper USBController.\r\n";
inline constexpr CHAR16 FAILURE_CATALOG_WRITE[] = u"Failed writing the catalog file, %r\r\n";
// Takes the file name first and the status second. It parts from the shorter catalog message right
// after "file", where that one has a comma and this one a space.
inline constexpr CHAR16 FAILURE_CATALOG_KEPT_FILE[] =
    u"Failed writing the catalog file %s, %r: the module's own files are not replaced\r\n";
inline constexpr CHAR16 FAILURE_UNKNOWN_TEST_NAME[] = u"Unkonwn test %s.\r\n";
inline constexpr CHAR16 FAILURE_TEST_NOT_FIRST[] = u"Sub test name must be specified before option '%s'\r\n";
inline constexpr CHAR16 FAILURE_UNKNOWN_OPTION[] = u"Unknown option '%s' for subtest %s\r\n";
// The refused value is printed as the text that was given, because there is no number to print
// when it is not an integer.
inline constexpr CHAR16 FAILURE_INTEGER_REQUIRED[] =
    u"integer argument required for %s option ('%s' was given)\r\n";
inline constexpr CHAR16 FAILURE_BOOLEAN_REQUIRED[] =
    u"boolean argument required for %s option ('%s' was given)\r\n";
// The limit is a string placeholder, not %d, which fits DIAG_OPTION, where Low and High are kept
// as text.
inline constexpr CHAR16 FAILURE_BELOW_MINIMUM[] =
    u"option %s argument should be above minimum value of %s\r\n";
inline constexpr CHAR16 FAILURE_ABOVE_MAXIMUM[] =
    u"option %s argument should be below maximum value of %s\r\n";
inline constexpr CHAR16 FAILURE_MISSING_ARGUMENT[] = u"missing argument for %s option\r\n";
inline constexpr CHAR16 FAILURE_NOT_ALLOWED[] =
    u"option %s argument is not within list of allowed values\r\n";
inline constexpr CHAR16 FAILURE_UNKNOWN_TEST[] = u"unknown test %s\r\n";
inline constexpr CHAR16 FAILURE_MISSING_MANDATORY[] = u"missing mandatory option %s\r\n";
inline constexpr CHAR16 FAILURE_TOO_MANY_OPTIONS[] =
    u"Too many options: no room for option %s, a run holds at most %d option values\r\n";
inline constexpr CHAR16 FAILURE_NO_SYSTEM_ID[] = u"Failed getting System ID from SMBIOS table, %r\n";
inline constexpr CHAR16 FAILURE_ONLY_ONE_OF[] = u"Only one of option %s and %s can be used.\n";
inline constexpr CHAR16 FAILURE_NO_USB_IO[] = u"Failed Locating USB IO Protocol.\r\n";
// An interface that could not be read might be a mouse, so the run reports how many were unread
// instead of a count that may be too low.
inline constexpr CHAR16 FAILURE_UNREAD_INTERFACES[] =
    u"Failed reading %d USB interfaces, the mice cannot be counted.\r\n";
inline constexpr CHAR16 FAILURE_ONE_MOUSE_PORT_CHECK[] =
    u"There should be only one USBMouse connected when -PortCheck on commandline! \r\n";
inline constexpr CHAR16 FAILURE_ONE_MOUSE_CONTROLLER_CHECK[] =
    u"There should be only one USBMouse connected when -ControllerCheck on commandline! \r\n";
inline constexpr CHAR16 FAILURE_INCORRECT_POSITION[] = u"Incorrect USB position '%s' in file '%s'\n";
inline constexpr CHAR16 FAILURE_POSITION_PORTS_BEYOND[] =
    u"USB position '%s' in file '%s' is ignored: a position holds at most %d ports\n";
// Three strings come first (position, line, file), then the limit and the number of unread fields.
// Swapped strings would still print, but would name the wrong thing.
inline constexpr CHAR16 FAILURE_LINE_POSITIONS_BEYOND[] =
    u"USB position '%s' in line '%s' of file '%s' is ignored: a line holds at most %d positions; fields left "
    u"unread: %d\n";
inline constexpr CHAR16 FAILURE_SECTION_LINES_BEYOND[] =
    u"Port-list line '%s' in section [%s] of file '%s' is ignored: a section holds at most %d lines; lines "
    u"left unread: %d\n";
// Stands for refusals that got no line of their own, so the number is what was held back, not the
// total.
inline constexpr CHAR16 FAILURE_FURTHER_REFUSALS[] =
    u"Further refused USB positions in section [%s] of file '%s' are not shown: %d\n";
inline constexpr CHAR16 FAILURE_NOT_DETECTED[] = u"Failed detecting USB device: %s\n";
inline constexpr CHAR16 FAILURE_NOT_REMOVED[] = u"Failed removing USB device: %s\n";
inline constexpr CHAR16 FAILURE_PORT_LIST[] = u"Failed parsing section [%s] of file \"%s\", %r\n";
inline constexpr CHAR16 FAILURE_MISSING_DEVICE[] =
    u"Connection checking failed: can't find USB device '%s'.\r\n";
inline constexpr CHAR16 FAILURE_ENTRY_PORTS_BEYOND[] =
    u"Entry '%s' of -USBControllerAndPortNumber names more than %d ports, refused.\r\n";
// The number found comes before the minimum: 2 devices against a minimum of 3 gives "2 USB devices
// are found but not match the minimum number 3."
inline constexpr CHAR16 FAILURE_TOO_FEW_DEVICES[] =
    u"%d USB devices are found but not match the minimum number %d.\r\n";
inline constexpr CHAR16 FAILURE_FILE_READ_LIMIT[] =
    u"Failed reading file %s, %r: it holds %d bytes, a file read takes at most %d\n";

// Every failure line, for the host.
inline constexpr const CHAR16 *FailureLines[] = {
    FAILURE_NO_MOUSE,
    FAILURE_MOUSE_COUNT,
    FAILURE_MOUSE_PORT,
    FAILURE_MOUSE_CONTROLLER,
    FAILURE_CATALOG_WRITE,
    FAILURE_CATALOG_KEPT_FILE,
    FAILURE_UNKNOWN_TEST_NAME,
    FAILURE_TEST_NOT_FIRST,
    FAILURE_UNKNOWN_OPTION,
    FAILURE_INTEGER_REQUIRED,
    FAILURE_BOOLEAN_REQUIRED,
    FAILURE_BELOW_MINIMUM,
    FAILURE_ABOVE_MAXIMUM,
    FAILURE_MISSING_ARGUMENT,
    FAILURE_NOT_ALLOWED,
    FAILURE_UNKNOWN_TEST,
    FAILURE_MISSING_MANDATORY,
    FAILURE_TOO_MANY_OPTIONS,
    FAILURE_NO_SYSTEM_ID,
    FAILURE_ONLY_ONE_OF,
    FAILURE_NO_USB_IO,
    FAILURE_UNREAD_INTERFACES,
    FAILURE_ONE_MOUSE_PORT_CHECK,
    FAILURE_ONE_MOUSE_CONTROLLER_CHECK,
    FAILURE_INCORRECT_POSITION,
    FAILURE_POSITION_PORTS_BEYOND,
    FAILURE_LINE_POSITIONS_BEYOND,
    FAILURE_SECTION_LINES_BEYOND,
    FAILURE_FURTHER_REFUSALS,
    FAILURE_NOT_DETECTED,
    FAILURE_NOT_REMOVED,
    FAILURE_PORT_LIST,
    FAILURE_MISSING_DEVICE,
    FAILURE_ENTRY_PORTS_BEYOND,
    FAILURE_TOO_FEW_DEVICES,
    FAILURE_FILE_READ_LIMIT,
};

// Lines of a run that passed but that say it checked less than asked (a port list
// whose every position was refused checks no port).
inline constexpr CHAR16 WARNING_NO_PORT_CHECKED[] =
    u"No USB port was checked: section [%s] of file '%s' lists no USB position that could be used\n";
// Kept apart from FailureLines so that a passed run's warning is not taken for a failure reason.
// Neither table ends with a null entry, so a walk has to be bounded by the array's size.
inline constexpr const CHAR16 *WarningLines[] = {WARNING_NO_PORT_CHECKED};
