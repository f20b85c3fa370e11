// The host's check that its result file replaces none of the files a run needs, with the
// module's own check of names and of the files they open.
#include "results_guard.h"

#include "../options/option_parser.h"
#include "../platform/lib/driver_lib.h"
#include "../platform/lib/format.h"
#include "../support/kept_files.h"
#include "../support/output.h"
#include "../support/wide_string.h"

namespace host {

namespace {

typedef TextBuffer<FILE_IO_PATH_SIZE> KeptPath;

// The fixed files, then one catalogue per run at most.
constexpr UINTN FixedFiles = 6;
KeptPath Paths[FixedFiles + HOST_MAX_RUNS];
const CHAR16 *PathList[FixedFiles + HOST_MAX_RUNS];
CHAR16 Lowered[HOST_TEXT_CHARS];

// The catalogue file a run's option string names, as the module reads the string: lower
// case, its -catalog (or -cat) switch's value taken from the module's directory. Empty
// when the run names none.
VOID CatalogueOf(const CHAR16 *Run, const CHAR16 *Directory, KeptPath *Path) {
  Path->Clear();
  StrCopyBytes(Lowered, Run, sizeof(Lowered));
  StrLwr(Lowered);
  CHAR16 *Cursor = Lowered, *Name = nullptr, *Value = nullptr;
  while (GetNextOption(&Cursor, &Name, &Value) != NEXT_OPTION_NONE) {
    for (const CHAR16 *const *Switch = CatalogSwitches; *Switch != nullptr; ++Switch) {
      if (Value != nullptr && Value[0] != 0 && StrCmp(Name, *Switch) == 0) {
        BOOLEAN Absolute = Value[0] == u'\\' || Value[0] == u'/' ? TRUE : FALSE;
        Path->Format(u"%s%s", Absolute ? u"" : Directory, static_cast<const CHAR16 *>(Value));
        return;
      }
    }
  }
}

}  // namespace

BOOLEAN ResultsNameKeptFile(EFI_HANDLE Device, const CHAR16 *Directory, const Settings &S,
                            const CHAR16 *Path) {
  Paths[0].Format(u"%sQuelmar.efi", Directory);
  Paths[1].Format(u"%s%s", Directory, FILE_IO_MESSAGE_FILE_NAME);
  Paths[2].Format(u"%s%s%s", Directory, FILE_IO_ALTERNATE_PREFIX, FILE_IO_MESSAGE_FILE_NAME);
  Paths[3].Format(u"%sDebug.log", Directory);
  Paths[4].Format(u"%squelmar-host.cfg", Directory);
  // The log path as the module reads it: the variable's text, at most 511 characters.
  Paths[5].Clear();
  UINTN Size = Paths[5].Size() - sizeof(CHAR16);
  if (EFI_ERROR(gRT->GetVariable(u"DEBUGLOGPATH", &DebugLogPathGuid, nullptr, &Size, Paths[5].Text)))
    Paths[5].Clear();
  Paths[5].Text[Paths[5].Size() / sizeof(CHAR16) - 1] = 0;
  UINTN Count = FixedFiles;
  for (UINTN i = 0; i < S.RunCount; i++) CatalogueOf(S.Runs[i], Directory, &Paths[Count++]);
  for (UINTN i = 0; i < Count; i++) PathList[i] = Paths[i];

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  if (EFI_ERROR(
          gBS->HandleProtocol(Device, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&Volume))))
    Volume = nullptr;
  const KEPT_FILES Kept = {Volume, Directory, PathList, Count};
  return OpensKeptFile(Kept, Path);
}

}  // namespace host
