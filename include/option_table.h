// Types of the static table of tests and typed options, and of the per-run option records.
#pragma once

#include "../platform/efi/base_types.h"

#define OPTION_TYPE_NONE 0
#define OPTION_TYPE_STRING 1
#define OPTION_TYPE_INTEGER 2
#define OPTION_TYPE_INTEGER64 3
#define OPTION_TYPE_BOOLEAN 4

// One option of a test; a table ends with an entry whose Name is null.
typedef struct {
  const CHAR16 *Name;  // with its leading '-', in display form
  const CHAR16 *Help;
  UINT32 Type;
  const CHAR16 *Default;
  const CHAR16 *Low;
  const CHAR16 *High;
  const CHAR16 *const *List;  // null-terminated allowed values, or null
  BOOLEAN Required;
} DIAG_OPTION;

// One test; a table ends with an entry whose Name is null.
typedef struct {
  const CHAR16 *Name;
  const CHAR16 *Description;
  const DIAG_OPTION *Options;
} DIAG_TEST;

typedef struct {
  const CHAR16 *Name;
  const CHAR16 *FileName;
  CHAR16 Version[256];  // filled at start-up
  const DIAG_TEST *Tests;
} DIAG_MODULE;

// One option occurrence of the current run. Before validation Value.Text points at
// the value text (null when none was given); afterwards Value holds the typed value.
// The text is read-only: it lies in the parse's working copy or is a table default.
typedef struct {
  const CHAR16 *Name;
  UINT32 Type;
  union {
    const CHAR16 *Text;  // type 1
    INT32 Integer;       // type 2
    UINT32 Low;          // type 3: low 32 bits
    UINT32 Boolean;      // type 4: 0 or 1
  } Value;
  UINT32 ValueHigh;  // type 3: high 32 bits
  BOOLEAN Given;     // TRUE: from the option string; FALSE: a default added by validation
} DIAG_OPTION_VALUE;

#define OPTION_VALUE_CAPACITY 64
#define OPTION_NAME_CAPACITY 128  // characters of the name comparison buffers
#define CURRENT_TEST_NONE ((UINT32)0xFFFFFFFF)

extern DIAG_MODULE ModuleInfo;
