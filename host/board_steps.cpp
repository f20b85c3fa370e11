// The host's steps on the board before the runs: the board map on the console and in a file, then learning.
#include "board_steps.h"

#include "../machine/smbios.h"
#include "../platform/lib/driver_lib.h"
#include "../platform/lib/format.h"
#include "board_map.h"
#include "console.h"
#include "learn.h"
#include "results_guard.h"
#include "volume.h"

namespace host {

namespace {

BoardMap TheMap;  // large: static storage, not the firmware's stack
CHAR8 MapLine[2048];

VOID WriteMapFile(EFI_HANDLE Device, const CHAR16 *Path) {
  EFI_STATUS Status = EmptyVolumeFile(Device, Path);
  UINTN Lines = 0;
  for (UINTN i = 0; !EFI_ERROR(Status); i++, Lines++) {
    const UINTN Length = FormatMapLine(TheMap, i, MapLine, sizeof(MapLine));
    if (Length == 0) break;
    Status = AppendVolumeFile(Device, Path, MapLine, Length);
  }
  PrintLine(u"MAP file=%s lines=%d status=%r\n", Path, Lines, Status);
}

}  // namespace

VOID ResolveHostPath(const CHAR16 *Directory, const CHAR16 *Name, CHAR16 *Out, UINTN Size) {
  const BOOLEAN Absolute = Name[0] == u'\\' || Name[0] == u'/' ? TRUE : FALSE;
  SPrint(Out, Size, u"%s%s", Absolute ? u"" : Directory, Name);
  for (CHAR16 *C = Out; *C != 0; C++)
    if (*C == u'/') *C = u'\\';
}

VOID RunBoardSteps(const EFI_LOADED_IMAGE_PROTOCOL *Image, const CHAR16 *Directory, const Settings &S) {
  // The host reads the SMBIOS table with the module's own code, from its own copy (the
  // map, the learning and the port lists of the runs name the board by it).
  LocateSmbiosTable(gImageHandle, gST);
  if (!S.Map && !S.HasLearn) return;
  CHAR16 Path[HOST_PATH_CHARS];
  if (S.Map) {
    EFI_STATUS Status = ReadBoardMap(Image->DeviceHandle, &TheMap);
    if (Status == EFI_NOT_FOUND) {
      PrintLine(u"MAP the board has no USB host controller\n");
    } else if (EFI_ERROR(Status)) {
      PrintLine(u"MAP the firmware's USB handles cannot be read: %r\n", Status);
    }
    PrintBoardMap(TheMap);
    if (S.HasMapFile) {
      ResolveHostPath(Directory, S.MapFile, Path, sizeof(Path));
      // The same guard as the result file's: no file a run needs is replaced.
      if (ResultsNameKeptFile(Image->DeviceHandle, Directory, S, Path)) {
        PrintLine(
            u"MAP file=%s status=%r: a file the host, the module or the shell needs is never replaced\n",
            Path, EFI_ACCESS_DENIED);
      } else {
        WriteMapFile(Image->DeviceHandle, Path);
      }
    }
  }
  if (S.HasLearn) {
    ResolveHostPath(Directory, S.Learn, Path, sizeof(Path));
    if (ResultsNameKeptFile(Image->DeviceHandle, Directory, S, Path)) {
      PrintLine(u"LEARN refused: %s is a file the host, the module or the shell needs; not changed\n", Path);
    } else {
      LearnPortList(Image->DeviceHandle, Path, S.LearnReplace);
    }
  }
}

}  // namespace host
