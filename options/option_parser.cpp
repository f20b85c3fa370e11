// ParseTestOptions: the general switches served on the spot, the test selected, its options recorded.
#include "options/option_parser.h"

#include "include/failure_lines.h"
#include "options/catalog.h"
#include "options/option_lookup.h"
#include "options/option_values.h"
#include "options/test_table.h"
#include "options/usage.h"
#include "platform/lib/memory.h"
#include "platform/lib/pool.h"
#include "support/output.h"
#include "support/wide_string.h"

namespace {

// The lower-cased pool copy of the last option string; the records point into it, so
// it lives until the next parse empties them.
CHAR16 *WorkingCopy = nullptr;

BOOLEAN NameIsOneOf(const CHAR16 *Name, const CHAR16 *const *Names) {
  for (; *Names != nullptr; ++Names) {
    if (StrCmp(Name, *Names) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

constexpr const CHAR16 *DebugSwitches[] = {u"debug", u"dbg", nullptr};
constexpr const CHAR16 *HelpSwitches[] = {u"-help", u"help", u"h", u"?", u"usage", nullptr};
constexpr const CHAR16 *VersionSwitches[] = {u"version", u"ver", u"v", nullptr};
constexpr const CHAR16 *TestSwitches[] = {u"test", u"t", u"subtest", nullptr};

// The -test switch: records the name and selects the test it names. A switch without
// a value names the empty test, which is unknown.
UINT32 SelectTest(const CHAR16 *Value) {
  const CHAR16 *Name = Value != nullptr ? Value : u"";
  UINTN Length = 0;
  for (; Name[Length] != 0 && Length + 1 < OPTION_NAME_CAPACITY; ++Length) {
    CurrentTestName[Length] = Name[Length];
  }
  CurrentTestName[Length] = 0;
  StrLwr(CurrentTestName);
  DiagDebug(u"test option -test = '%s'\r\n", static_cast<const CHAR16 *>(CurrentTestName));

  const DIAG_TEST *Test = FindTest(TestTable, Name);
  if (Test == nullptr) {
    DiagPrintError(FAILURE_UNKNOWN_TEST_NAME, Name);
    return PARSE_OPTIONS_REFUSED;
  }
  CurrentTest = static_cast<UINT32>(Test - TestTable);
  return PARSE_OPTIONS_READY;
}

// A test option: checked against the selected test's table and recorded. Name is the
// text after the leading '-', which stands just before it in the working copy.
UINT32 RecordTestOption(CHAR16 *Name, const CHAR16 *Value) {
  if (CurrentTest == CURRENT_TEST_NONE) {
    DiagPrintError(FAILURE_TEST_NOT_FIRST, static_cast<const CHAR16 *>(Name));
    return PARSE_OPTIONS_REFUSED;
  }
  const DIAG_TEST *Test = &TestTable[CurrentTest];
  const DIAG_OPTION *Option = Test->Options;
  for (; Option != nullptr && Option->Name != nullptr; ++Option) {
    if (StriCmp(Name, Option->Name + 1) == 0) {
      break;
    }
  }
  if (Option == nullptr || Option->Name == nullptr) {
    DiagPrintError(FAILURE_UNKNOWN_OPTION, static_cast<const CHAR16 *>(Name), Test->Name);
    return PARSE_OPTIONS_REFUSED;
  }
  if (AddOptionValue(Name - 1, Value, TRUE) == nullptr) {
    return PARSE_OPTIONS_REFUSED;
  }
  return PARSE_OPTIONS_READY;
}

}  // namespace

EFI_STATUS StrDuplicate(const CHAR16 *Source, CHAR16 **Copy) {
  if (Source == nullptr || Copy == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = StrSize(Source);
  CHAR16 *Buffer = static_cast<CHAR16 *>(AllocatePool(Size));
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Buffer, Source, Size);
  *Copy = Buffer;
  return EFI_SUCCESS;
}

VOID ReleaseTestOptions() {
  OptionValueCount = 0;
  FreePool(WorkingCopy);
  WorkingCopy = nullptr;
}

UINT32 ParseTestOptions(const CHAR16 *OptionString) {
  ReleaseTestOptions();
  EFI_STATUS Status = StrDuplicate(OptionString, &WorkingCopy);
  if (EFI_ERROR(Status)) {
    WorkingCopy = nullptr;
    DiagLog(u"Failed duplicating command option \"%s\", %r\n", OptionString, Status);
    return PARSE_OPTIONS_REFUSED;
  }
  StrLwr(WorkingCopy);

  BOOLEAN OnlyDebugSeen = TRUE;
  CHAR16 *Cursor = WorkingCopy;
  CHAR16 *Name = nullptr;
  CHAR16 *Value = nullptr;
  if (GetNextOption(&Cursor, &Name, &Value) == NEXT_OPTION_NONE) {
    PrintUsage(nullptr);
    return PARSE_OPTIONS_REFUSED;
  }

  do {
    DiagDebug(u"parsed option -%s='%s'\r\n", static_cast<const CHAR16 *>(Name),
              static_cast<const CHAR16 *>(Value));
    if (NameIsOneOf(Name, DebugSwitches)) {
      SetDebugLevel(Value);
      continue;
    }
    OnlyDebugSeen = FALSE;
    if (NameIsOneOf(Name, HelpSwitches)) {
      PrintUsage(Value);
      DiagSetConsole(FALSE);
      return PARSE_OPTIONS_SERVED;
    }
    if (NameIsOneOf(Name, VersionSwitches)) {
      DiagPrint(u"Version %s\r\n", static_cast<const CHAR16 *>(ModuleInfo.Version));
      DiagSetConsole(FALSE);
      return PARSE_OPTIONS_SERVED;
    }
    if (NameIsOneOf(Name, CatalogSwitches)) {
      if (PrintCatalog(&ModuleInfo, Value)) {
        DiagSetConsole(FALSE);
      }
      return PARSE_OPTIONS_SERVED;
    }
    UINT32 Result = NameIsOneOf(Name, TestSwitches) ? SelectTest(Value) : RecordTestOption(Name, Value);
    if (Result != PARSE_OPTIONS_READY) {
      return Result;
    }
  } while (GetNextOption(&Cursor, &Name, &Value) != NEXT_OPTION_NONE);

  if (OnlyDebugSeen) {
    PrintUsage(nullptr);
    return PARSE_OPTIONS_REFUSED;
  }
  return PARSE_OPTIONS_READY;
}
