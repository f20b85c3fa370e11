// Files an output must never replace: the name rule and the check of the file a name opens.
#include "support/kept_files.h"

#include "platform/lib/format.h"
#include "platform/lib/memory.h"
#include "support/file_handle.h"
#include "support/wide_string.h"

namespace {

constexpr UINTN IDENTITY_INFO_SIZE = 640;  // bytes of a file information record compared by name

// The endings of the files a firmware or a shell runs.
constexpr const CHAR16 *RunnableEndings[] = {u".efi", u".kel", u".nsh"};

// The form of Path that names compare in (FILE_IO_PATH_SIZE bytes into Result): absolute
// from Base, '/' taken as '\\', "." and ".." folded, and every component without the
// dots and blanks that end it, which the volume's file system drops from a name.
VOID ComparablePath(const CHAR16 *Path, const CHAR16 *Base, CHAR16 *Result) {
  TextBuffer<FILE_IO_PATH_SIZE> Work;
  if (Path[0] == u'\\' || Path[0] == u'/') {
    Work.Format(u"%s", Path);
  } else {
    Work.Format(u"%s\\%s", Base, Path);
  }
  for (CHAR16 *C = Work; *C != 0; C++) {
    if (*C == u'/') {
      *C = u'\\';
    }
  }
  FoldPathComponents(Work, Result);
  UINTN Out = 0;
  UINTN ComponentStart = 0;
  for (UINTN In = 0;; In++) {
    const CHAR16 C = Result[In];
    if (C == u'\\' || C == 0) {
      while (Out > ComponentStart && (Result[Out - 1] == u'.' || Result[Out - 1] == u' ')) {
        Out--;
      }
      if (C == 0) {
        break;
      }
      Result[Out++] = C;
      ComponentStart = Out;
    } else {
      Result[Out++] = C;
    }
  }
  Result[Out] = 0;
}

// Does Text end with Suffix, ignoring case?
BOOLEAN EndsWithText(const CHAR16 *Text, const CHAR16 *Suffix) {
  const UINTN Length = StrLen(Text);
  const UINTN SuffixLength = StrLen(Suffix);
  return Length >= SuffixLength && StriCmp(Text + Length - SuffixLength, Suffix) == 0 ? TRUE : FALSE;
}

BOOLEAN IsRunnable(const CHAR16 *Name) {
  for (const CHAR16 *Ending : RunnableEndings) {
    if (EndsWithText(Name, Ending)) {
      return TRUE;
    }
  }
  return FALSE;
}

// The information record of one file: its size, times, attributes and the name the
// volume keeps for it, terminated inside the record.
struct FileIdentity {
  UINT64 Space[IDENTITY_INFO_SIZE / sizeof(UINT64) + 1];  // the last element stays zero
  const EFI_FILE_INFO *Info() const { return reinterpret_cast<const EFI_FILE_INFO *>(Space); }
};

// What reading a file's identity found: no file, its record, or a file whose record the
// volume would not give (which must not pass for a file that is not there).
enum class IdentityRead { Absent, Read, Unknown };

// Reads the identity of the file at Path from Root.
IdentityRead ReadIdentity(EFI_FILE_PROTOCOL *Root, const CHAR16 *Path, FileIdentity *Identity) {
  SetMem(Identity->Space, sizeof(Identity->Space), 0);
  FileHandle File;
  if (EFI_ERROR(File.Open(Root, Path, EFI_FILE_MODE_READ, 0))) {
    return IdentityRead::Absent;
  }
  UINTN Size = IDENTITY_INFO_SIZE;
  return EFI_ERROR(File->GetInfo(File.Get(), &gEfiFileInfoGuid, &Size, Identity->Space)) ? IdentityRead::Unknown
                                                                                         : IdentityRead::Read;
}

// Do two records describe the same file? Two files of the same name, size, times and
// attributes are taken as one: the safe side for a file that must not be replaced.
BOOLEAN SameFile(const EFI_FILE_INFO *A, const EFI_FILE_INFO *B) {
  return A->FileSize == B->FileSize && A->Attribute == B->Attribute &&
                 CompareMem(&A->CreateTime, &B->CreateTime, sizeof(EFI_TIME)) == 0 &&
                 CompareMem(&A->ModificationTime, &B->ModificationTime, sizeof(EFI_TIME)) == 0 &&
                 StriCmp(A->FileName, B->FileName) == 0
             ? TRUE
             : FALSE;
}

}  // namespace

VOID FoldPathComponents(CHAR16 *Work, CHAR16 *Result) {
  Result[0] = 0;
  CHAR16 *Position = nullptr;
  for (CHAR16 *Component = StrToken(Work, u"\\", &Position); Component != nullptr;
       Component = StrToken(nullptr, u"\\", &Position)) {
    if (StrCmp(Component, u"..") == 0) {
      CHAR16 *Last = StrRChr(Result, u'\\');
      if (Last != nullptr) {
        *Last = 0;
      }
    } else if (StrCmp(Component, u".") != 0) {
      CHAR16 Copy[FILE_IO_PATH_SIZE / 2];
      StrCopyBytes(Copy, Result, sizeof(Copy));
      SPrint(Result, FILE_IO_PATH_SIZE, u"%s\\%s", static_cast<const CHAR16 *>(Copy),
             static_cast<const CHAR16 *>(Component));
    }
  }
}

BOOLEAN IsKeptPath(const KEPT_FILES &Kept, const CHAR16 *Path) {
  if (Path == nullptr || Path[0] == 0) {
    return FALSE;
  }
  TextBuffer<FILE_IO_PATH_SIZE> Wanted;
  ComparablePath(Path, Kept.Base != nullptr ? Kept.Base : u"\\", Wanted);
  if (IsRunnable(Wanted)) {
    return TRUE;
  }
  for (UINTN i = 0; i < Kept.PathCount; i++) {
    const CHAR16 *Other = Kept.Paths[i];
    if (Other == nullptr || Other[0] == 0) {
      continue;
    }
    TextBuffer<FILE_IO_PATH_SIZE> Comparable;
    ComparablePath(Other, u"\\", Comparable);
    if (StriCmp(Wanted, Comparable) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN OpensKeptFile(const KEPT_FILES &Kept, const CHAR16 *Path) {
  if (Path == nullptr || Path[0] == 0) {
    return FALSE;
  }
  // The path as the volume is asked for it: absolute, '/' as '\', components folded.
  TextBuffer<FILE_IO_PATH_SIZE> Work;
  if (Path[0] != u'\\' && Path[0] != u'/') {
    Work.Format(u"%s\\%s", Kept.Base != nullptr ? Kept.Base : u"", Path);
  } else {
    Work.Format(u"%s", Path);
  }
  for (CHAR16 *C = Work; *C != 0; C++) {
    if (*C == u'/') {
      *C = u'\\';
    }
  }
  TextBuffer<FILE_IO_PATH_SIZE> Normalized;
  FoldPathComponents(Work, Normalized);
  if (IsKeptPath(Kept, Normalized)) {
    return TRUE;
  }
  if (Kept.Volume == nullptr) {
    return FALSE;
  }
  // The volume may open a file under another spelling of its name (a short name of the
  // FAT file system): the file the name opens is compared with the kept ones.
  FileHandle Root;
  if (EFI_ERROR(Root.OpenVolume(Kept.Volume))) {
    return FALSE;
  }
  FileIdentity Target;
  IdentityRead Found = ReadIdentity(Root.Get(), Normalized, &Target);
  if (Found == IdentityRead::Absent) {
    return FALSE;  // no such file: a new one is made
  }
  if (Found == IdentityRead::Unknown) {
    return TRUE;  // a file is there that cannot be told from the kept ones: it is kept
  }
  if (IsRunnable(Target.Info()->FileName)) {
    return TRUE;
  }
  for (UINTN i = 0; i < Kept.PathCount; i++) {
    const CHAR16 *KeptPath = Kept.Paths[i];
    FileIdentity Other;
    if (KeptPath != nullptr && KeptPath[0] != 0 &&
        ReadIdentity(Root.Get(), KeptPath, &Other) == IdentityRead::Read && SameFile(Target.Info(), Other.Info())) {
      return TRUE;
    }
  }
  return FALSE;
}
