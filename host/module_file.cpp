// Which module image the host loads beside it: its own architecture's on a stick of several.
#include "module_file.h"

#include "../platform/lib/format.h"
#include "volume.h"

namespace host {

namespace {

constexpr const CHAR16 *CommonName = u"Quelmar.efi";
#if defined(__x86_64__)
constexpr const CHAR16 *ArchitectureName = u"QuelmarX64.efi";
#elif defined(__i386__)
constexpr const CHAR16 *ArchitectureName = u"QuelmarIA32.efi";
#elif defined(__aarch64__)
constexpr const CHAR16 *ArchitectureName = u"QuelmarAA64.efi";
#else
#error "no module file name for this architecture"
#endif

}  // namespace

const CHAR16 *ModuleFileName(EFI_HANDLE Device, const CHAR16 *Directory) {
  TextBuffer<HOST_PATH_CHARS * sizeof(CHAR16)> Path;
  Path.Format(u"%s%s", Directory, ArchitectureName);
  // Nothing read: a file that is there answers with success (empty) or a buffer too small.
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(Device, Path, nullptr, 0, &Size);
  return Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL ? ArchitectureName : CommonName;
}

}  // namespace host
