// The reference host's settings: host mode, the two firmware variables, the option strings,
// how often to run them and whether to measure the firmware's memory around the runs.
#pragma once

#include "../platform/efi/uefi.h"

namespace host {

enum class HostMode { Host, Standalone };
// Memory lines: none, before the first run and after the last, or after every run too.
enum class MemoryReport { Off, On, Runs };

#define HOST_MAX_RUNS 32
#define HOST_TEXT_CHARS 1024   // characters of every value, terminator included
#define HOST_MAX_REPEAT 10000  // passes over the run list

struct Settings {
  HostMode Mode;
  BOOLEAN HasDiagDebug;
  CHAR16 DiagDebug[HOST_TEXT_CHARS];
  BOOLEAN HasDebugLogPath;
  CHAR16 DebugLogPath[HOST_TEXT_CHARS];
  UINTN RunCount;
  CHAR16 Runs[HOST_MAX_RUNS][HOST_TEXT_CHARS];
  UINTN Repeat;  // passes over Runs, 1 to HOST_MAX_REPEAT
  MemoryReport Memory;
  BOOLEAN HasResults;
  CHAR16 Results[HOST_TEXT_CHARS];  // result file: relative to the host's directory, or from the root
  BOOLEAN Map;                      // print the board map before the runs
  BOOLEAN HasMapFile;
  CHAR16 MapFile[HOST_TEXT_CHARS];  // the map's JSON lines, placed as the result file is
  BOOLEAN HasLearn;
  CHAR16 Learn[HOST_TEXT_CHARS];  // the port-list file a learned section is written to
  BOOLEAN LearnReplace;           // a section of the board's name may be replaced
  const CHAR16 *Refusal;            // why the settings cannot be run as given; null when they can
};

VOID SettingsInit(Settings *S);

// Applies one "key=value" text of Length characters (keys: mode, DIAG_DEBUG,
// DEBUGLOGPATH, run, repeat, memory, results, map, learn, learn_replace;
// case-insensitive; "map" alone needs no value). Unknown keys, a
// missing '=', a mode other than host or standalone, a repeat count that is not a
// decimal number from 1 to HOST_MAX_REPEAT, a memory value other than on, off or runs,
// and an empty results path are reported on the console and ignored; a value longer
// than its buffer is cut with a note. A run beyond the last slot is reported and makes
// the settings refused (Refusal): running fewer runs than asked would pass for all of
// them. Returns FALSE when the text was ignored.
BOOLEAN SettingsApply(Settings *S, const CHAR16 *Text, UINTN Length);

// A configuration file's text: one setting a line, blank lines and lines starting with
// '#' skipped, blanks around key and value dropped.
VOID SettingsParseFile(Settings *S, const CHAR16 *Text, UINTN Length);

// A shell command line: blank-separated words, double quotes group blanks into a word
// and are dropped. The first word is the program's name; every further word is a
// setting. Returns the number of setting words.
UINTN SettingsParseCommandLine(Settings *S, const CHAR16 *Text, UINTN Length);

// Is this load-options buffer a shell command line: text with its terminator, every
// character a tab or printable (any but the C0 and C1 controls and the two non-characters
// U+FFFE and U+FFFF, so that a word beyond ASCII is still a word)?
BOOLEAN IsCommandLine(const VOID *LoadOptions, UINT32 LoadOptionsSize);

// Turns file bytes into text: UTF-16 little-endian with its byte-order mark, otherwise
// UTF-8 (with or without its mark; bytes that are no valid UTF-8 become '?'). Writes at
// most Capacity - 1 characters, terminated, and returns the characters written.
UINTN DecodeText(const UINT8 *Bytes, UINTN Size, CHAR16 *Out, UINTN Capacity);

}  // namespace host
