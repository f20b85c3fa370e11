// File access on the image's volume: path resolution, whole-file reads and UTF-16 text files.
#include "support/file_io.h"

#include "include/failure_lines.h"
#include "platform/lib/memory.h"
#include "platform/lib/pool.h"
#include "support/file_handle.h"
#include "support/kept_files.h"
#include "support/output.h"
#include "support/wide_string.h"

namespace {

constexpr UINTN FILE_INFO_SIZE = 512;          // bytes first offered for the file information
constexpr UINTN RESOLVE_DIRECTORY_SIZE = 512;  // bytes of the image directory inside FileIoResolvePath
constexpr UINTN TEXT_PRINT_SIZE = 2048;        // bytes of one FileIoPrintText message

// The module's own files, and the directory a relative output path is taken from.
struct ModuleKeptFiles {
  TextBuffer<FILE_IO_PATH_SIZE> Messages, Alternate;
  const CHAR16 *Paths[4];
  KEPT_FILES Kept;
  ModuleKeptFiles(const CHAR16 *Base, BOOLEAN WithLog) {
    Messages.Format(u"%s%s", static_cast<const CHAR16 *>(ImageDirectory), FILE_IO_MESSAGE_FILE_NAME);
    Alternate.Format(u"%s%s%s", static_cast<const CHAR16 *>(ImageDirectory), FILE_IO_ALTERNATE_PREFIX,
                     FILE_IO_MESSAGE_FILE_NAME);
    Paths[0] = ImageFilePath;
    Paths[1] = Messages;
    Paths[2] = Alternate;
    Paths[3] = WithLog ? static_cast<const CHAR16 *>(DebugLogPath) : u"";
    Kept.Volume = ImageVolume;
    Kept.Base = Base != nullptr ? Base : static_cast<const CHAR16 *>(ImageDirectory);
    Kept.Paths = Paths;
    Kept.PathCount = sizeof(Paths) / sizeof(Paths[0]);
  }
};

}  // namespace

BOOLEAN FileIoOpensReservedFile(const CHAR16 *Path, const CHAR16 *Base, BOOLEAN WithLog) {
  ModuleKeptFiles Files(Base, WithLog);
  return OpensKeptFile(Files.Kept, Path);
}

BOOLEAN FileIoIsReservedPath(const CHAR16 *Path, const CHAR16 *Base, BOOLEAN WithLog) {
  ModuleKeptFiles Files(Base, WithLog);
  Files.Kept.Volume = nullptr;
  return IsKeptPath(Files.Kept, Path);
}

VOID FileIoGetImageDirectory(CHAR16 *Buffer, UINTN BufferSize) {
  SPrint(Buffer, BufferSize, u"%s", static_cast<const CHAR16 *>(ImageDirectory));
}

VOID FileIoResolvePath(CHAR16 *Path) {
  TextBuffer<FILE_IO_PATH_SIZE> Work;
  if (Path[0] == u'\\') {
    Work.Format(u"%s", static_cast<const CHAR16 *>(Path));
  } else {
    TextBuffer<RESOLVE_DIRECTORY_SIZE> Directory;
    FileIoGetImageDirectory(Directory, Directory.Size());
    Work.Format(u"%s\\%s", static_cast<const CHAR16 *>(Directory), static_cast<const CHAR16 *>(Path));
  }
  TextBuffer<FILE_IO_PATH_SIZE> Result;
  FoldPathComponents(Work, Result);
  StrCpy(Path, Result);
}

CHAR16 *FileIoNormalizePath(CHAR16 *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  TextBuffer<FILE_IO_PATH_SIZE> Work;
  if (Path[0] != u'/' && Path[0] != u'\\') {
    Work.Format(u"%s%s", static_cast<const CHAR16 *>(ImageDirectory), static_cast<const CHAR16 *>(Path));
  } else {
    Work.Format(u"%s", static_cast<const CHAR16 *>(Path));
  }
  for (CHAR16 *C = Work; *C != 0; C++) {
    if (*C == u'/') {
      *C = u'\\';
    }
  }
  TextBuffer<FILE_IO_PATH_SIZE> Result;
  FoldPathComponents(Work, Result);
  StrCpy(Path, Result);
  return Path;
}

namespace {

// Reads a whole file into new zeroed pool memory; with Widen the buffer is 2 x size + 2 bytes,
// not cleared, and the file's bytes fill its end.
EFI_STATUS ReadWholeFile(const CHAR16 *Path, BOOLEAN Widen, VOID **Buffer, UINTN *Size) {
  if (Path == nullptr || Buffer == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  if (ImageVolume == nullptr) {
    return EFI_NO_MEDIA;
  }
  FileHandle Root;
  EFI_STATUS Status = Root.OpenVolume(ImageVolume);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileHandle File;
  Status = File.Open(Root.Get(), Path, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // The information record carries the file's name, so a long name needs more room
  // than the first offer: ask again with the size the firmware reports.
  UINT64 InfoSpace[FILE_INFO_SIZE / sizeof(UINT64)];
  PoolPtr<UINT8> LargeInfo;
  EFI_FILE_INFO *Info = reinterpret_cast<EFI_FILE_INFO *>(InfoSpace);
  UINTN InfoSize = sizeof(InfoSpace);
  Status = File->GetInfo(File.Get(), &gEfiFileInfoGuid, &InfoSize, Info);
  if (Status == EFI_BUFFER_TOO_SMALL && InfoSize > sizeof(InfoSpace)) {
    LargeInfo.Reset(static_cast<UINT8 *>(AllocatePool(InfoSize)));
    if (!LargeInfo) {
      return EFI_OUT_OF_RESOURCES;
    }
    Info = reinterpret_cast<EFI_FILE_INFO *>(LargeInfo.Get());
    Status = File->GetInfo(File.Get(), &gEfiFileInfoGuid, &InfoSize, Info);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // A size cut to fit would read another, shorter file under the same name.
  if (Info->FileSize > FILE_IO_READ_LIMIT) {
    DiagPrintError(FAILURE_FILE_READ_LIMIT, Path, EFI_BAD_BUFFER_SIZE, Info->FileSize,
                   static_cast<UINT64>(FILE_IO_READ_LIMIT));
    return EFI_BAD_BUFFER_SIZE;
  }
  const UINTN FileSize = static_cast<UINTN>(Info->FileSize);
  // Widening needs room for the file again and a terminator: twice the size and two bytes.
  if (Widen && FileSize > (~(UINTN)0 - 2) / 2) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN Room = Widen ? FileSize + 2 : 0;
  // Widening overwrites the room and the read fills the rest: that buffer needs no clearing.
  PoolPtr<UINT8> Data(
      static_cast<UINT8 *>(Widen ? AllocatePool(Room + FileSize) : AllocateZeroPool(Room + FileSize)));
  if (!Data) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Size = FileSize;
  UINTN ReadSize = FileSize;
  Status = File->Read(File.Get(), &ReadSize, Data.Get() + Room);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (ReadSize < FileSize) {
    return EFI_DEVICE_ERROR;
  }
  File.Close();
  Root.Close();
  *Buffer = Data.Release();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS FileIoReadFile(const CHAR16 *Path, VOID **Buffer, UINTN *Size) {
  return ReadWholeFile(Path, FALSE, Buffer, Size);
}

EFI_STATUS FileIoReadFileToWiden(const CHAR16 *Path, VOID **Buffer, UINTN *Size) {
  return ReadWholeFile(Path, TRUE, Buffer, Size);
}

EFI_STATUS FileIoOpenTextFile(const CHAR16 *Path, EFI_FILE_PROTOCOL **Root, EFI_FILE_PROTOCOL **File) {
  if (Path == nullptr || Root == nullptr || File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Root = nullptr;
  *File = nullptr;
  if (ImageVolume == nullptr) {
    return EFI_NO_MEDIA;
  }
  CHAR16 Normalized[FILE_IO_PATH_SIZE / 2];
  SPrint(Normalized, sizeof(Normalized), u"%s", Path);
  FileIoNormalizePath(Normalized);
  if (FileIoIsReservedPath(Normalized, nullptr, TRUE)) {
    return EFI_ACCESS_DENIED;  // the module's own files are never replaced by an output
  }

  FileHandle RootHandle;
  EFI_STATUS Status = RootHandle.OpenVolume(ImageVolume);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileHandle FileHandleOut;
  Status = FileHandleOut.Open(RootHandle.Get(), Normalized, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (!EFI_ERROR(Status)) {
    // The file exists: replace it. One that stays would take the new text after its
    // old text, so a file that cannot be deleted, or looked for, cannot be written.
    Status = FileHandleOut.Delete();
    if (Status != EFI_SUCCESS) {
      return EFI_ERROR(Status) ? Status : EFI_ACCESS_DENIED;
    }
  } else if (Status != EFI_NOT_FOUND) {
    return Status;
  }
  // A file the volume said was not there may be there all the same (a look-up that
  // failed): what the create opens must be empty, or the new text would follow the old.
  for (UINTN Attempt = 0;; Attempt++) {
    Status = FileHandleOut.Open(RootHandle.Get(), Normalized,
                                EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT64 End = 0;
    Status = FileHandleOut->SetPosition(FileHandleOut.Get(), EFI_FILE_POSITION_END);
    if (!EFI_ERROR(Status)) {
      Status = FileHandleOut->GetPosition(FileHandleOut.Get(), &End);
    }
    if (!EFI_ERROR(Status) && End == 0) {
      break;
    }
    const EFI_STATUS Deleted = FileHandleOut.Delete();
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Deleted != EFI_SUCCESS || Attempt > 0) {
      return EFI_ACCESS_DENIED;
    }
  }
  static const UINT8 ByteOrderMark[2] = {0xFF, 0xFE};
  UINTN MarkSize = sizeof(ByteOrderMark);
  Status = FileHandleOut->Write(FileHandleOut.Get(), &MarkSize, ByteOrderMark);
  if (!EFI_ERROR(Status) && MarkSize != sizeof(ByteOrderMark)) {
    Status = EFI_VOLUME_FULL;  // a write that came up short
  }
  if (EFI_ERROR(Status)) {
    FileHandleOut.Delete();  // no empty file in place of the one asked for
    return Status;
  }
  *File = FileHandleOut.Release();
  *Root = RootHandle.Release();
  return EFI_SUCCESS;
}

EFI_STATUS FileIoWriteText(EFI_FILE_PROTOCOL *File, const CHAR16 *Text) {
  if (Text == nullptr) {
    return EFI_SUCCESS;
  }
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = File->SetPosition(File, EFI_FILE_POSITION_END);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN Asked = StrLen(Text) * sizeof(CHAR16);
  UINTN Size = Asked;
  Status = File->Write(File, &Size, Text);
  // A volume that takes fewer bytes than given has not written the text.
  return !EFI_ERROR(Status) && Size != Asked ? EFI_VOLUME_FULL : Status;
}

EFI_STATUS FileIoPrintTextV(EFI_FILE_PROTOCOL *File, const CHAR16 *Format, FormatArgs Args) {
  TextBuffer<TEXT_PRINT_SIZE> Text;
  Text.FormatV(Format, Args);
  return FileIoWriteText(File, Text);
}

EFI_STATUS FileIoCloseFile(EFI_FILE_PROTOCOL **Root, EFI_FILE_PROTOCOL **File) {
  if (File != nullptr && *File != nullptr) {
    (*File)->Close(*File);
    *File = nullptr;
  }
  if (Root != nullptr && *Root != nullptr) {
    (*Root)->Close(*Root);
    *Root = nullptr;
  }
  return EFI_SUCCESS;
}
