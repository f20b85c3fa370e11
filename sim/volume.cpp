// The simulated volume: File protocol handles over a host directory, FAT-like names.
#include "sim/volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "sim/device_path_builder.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

// Serves File protocol calls from a host directory. OpenVolume hands out a handle for the root,
// FileOpen resolves names relative to a handle into further handles, and calls on those become
// host file operations. Each protocol structure is the first member of a larger record, so a This
// pointer leads back to that record and through Vol to the shared Volume::Impl, which holds the
// options, the handles and the count of stale calls. File calls refuse closed handles first; those
// with fault injection ask the firmware next, before they look at their other arguments. The
// Volume must outlive the use of its handles.
constexpr UINT64 kValidAttributes = EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN | EFI_FILE_SYSTEM |
                                    EFI_FILE_RESERVED | EFI_FILE_DIRECTORY | EFI_FILE_ARCHIVE;
constexpr INT16 kUnspecifiedTimezone = 0x07FF;

// One File protocol handle. Handles are never freed while the volume lives, so a call
// through a closed handle is caught instead of reading freed memory.
struct FileHandle {
  EFI_FILE_PROTOCOL Protocol;  // first: the This pointer the module passes back
  // Not owned: the volume owns the handle through Files, and this points back to it.
  Volume::Impl *Vol;
  std::vector<std::string> Components;  // host names from the root; empty for the root
  bool Directory;
  // What the open mode allowed. The volume's ReadOnly option is tested separately, because
  // SetReadOnly can change it while the handle is open.
  bool Writable;
  bool Open;
  // Byte offset shared by reads and writes; directories use DirectoryIndex instead.
  UINT64 Position;
  // Index of the next entry to read in the sorted listing that SortedEntries builds anew for each
  // directory read.
  size_t DirectoryIndex;
  // The host file kept open for this handle's writes from its first write until it is
  // closed or deleted, so that each write is one host call and is in the host file when it
  // returns; -1 while none is open.
  int WriteFd;
};
static_assert(std::is_standard_layout_v<FileHandle>, "This pointers are cast back to the handle");

struct FileSystemInstance {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;  // first, as above
  Volume::Impl *Vol;
};
static_assert(std::is_standard_layout_v<FileSystemInstance>, "This pointers are cast back to the instance");

// Bytes outside A to Z pass unchanged, so the bytes of multi-byte UTF-8 characters are compared
// exactly: "É" and "é" are different names.
char FoldAscii(char C) {
  return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

bool SameNameIgnoringCase(const std::string &A, const std::string &B) {
  if (A.size() != B.size()) return false;
  for (size_t K = 0; K < A.size(); ++K)
    if (FoldAscii(A[K]) != FoldAscii(B[K])) return false;
  return true;
}

// Characters FAT does not allow in a long name.
bool IsValidName(const std::u16string &Name) {
  // The slash matters most, since it would turn one name into several components of the host path.
  // The backslash is not listed because SplitPath has already used it as the separator. An empty
  // name is invalid too.
  for (char16_t C : Name)
    if (C < 0x20 || std::u16string_view(u"/:*?\"<>|").find(C) != std::u16string_view::npos) return false;
  return !Name.empty();
}

// The host name of Dir's entry matching Name regardless of ASCII case (an exact match
// first), or nothing.
std::optional<std::string> FindEntry(const fs::path &Dir, const std::string &Name) {
  // The error codes keep a missing or unreadable directory from throwing when it is opened; it
  // then looks as if it had no matching entry.
  std::error_code Error;
  if (fs::exists(Dir / Name, Error)) return Name;
  for (const auto &Entry : fs::directory_iterator(Dir, Error)) {
    std::string Stored = Entry.path().filename().string();
    // The stored spelling is returned, not the requested one, because the host may tell names
    // apart by case.
    if (SameNameIgnoringCase(Stored, Name)) return Stored;
  }
  return std::nullopt;
}

// Empty parts are dropped, so "\EFI\\BOOT\" gives "EFI" and "BOOT". That loses the leading
// backslash as well, which is why Resolve tests for it on the full name.
std::vector<std::u16string> SplitPath(const std::u16string &Path) {
  std::vector<std::u16string> Parts;
  std::u16string Current;
  for (char16_t C : Path) {
    if (C == u'\\') {
      if (!Current.empty()) Parts.push_back(Current);
      Current.clear();
    } else {
      Current.push_back(C);
    }
  }
  if (!Current.empty()) Parts.push_back(Current);
  return Parts;
}

// The time is given in UTC. The C fields count years from 1900 and months from 0, so 124 and 0
// become 2024 and 1. Fields not set here stay zero.
EFI_TIME ToEfiTime(time_t Seconds) {
  struct tm Parts = {};
  gmtime_r(&Seconds, &Parts);
  EFI_TIME Time = {};
  Time.Year = static_cast<UINT16>(Parts.tm_year + 1900);
  Time.Month = static_cast<UINT8>(Parts.tm_mon + 1);
  Time.Day = static_cast<UINT8>(Parts.tm_mday);
  Time.Hour = static_cast<UINT8>(Parts.tm_hour);
  Time.Minute = static_cast<UINT8>(Parts.tm_min);
  Time.Second = static_cast<UINT8>(Parts.tm_sec);
  Time.TimeZone = kUnspecifiedTimezone;
  return Time;
}

// Works because Protocol is the first member. It checks nothing: callers test This for null before
// and call Usable after.
FileHandle *AsFile(EFI_FILE_PROTOCOL *This) {
  return reinterpret_cast<FileHandle *>(This);
}

}  // namespace

// State shared by the volume and all its handles. Handles and the file system instance keep raw
// pointers to it, so it must stay at one address.
struct Volume::Impl {
  Firmware &Fw;
  fs::path Root;
  std::string RootText;
  VolumeOptions Options;
  // Either the caller's device handle from the options or the one created when the device path is
  // installed.
  EFI_HANDLE Handle = nullptr;
  FileSystemInstance FileSystem = {};
  // The device path is installed by address, so these bytes must not move or change until it is
  // uninstalled. Empty when the options name a device.
  std::vector<uint8_t> Path;
  std::vector<std::unique_ptr<FileHandle>> Files;  // every handle opened so far
  size_t StaleCalls = 0;

  Impl(Firmware &F, const std::string &Dir, VolumeOptions O) : Fw(F), Root(Dir), RootText(Dir), Options(O) {}
  // Closes the host files of handles that were still open when the volume goes away.
  ~Impl() {
    for (auto &File : Files) ReleaseWriteFd(*File);
  }
  Impl(const Impl &) = delete;
  Impl &operator=(const Impl &) = delete;

  // Resetting to -1 makes a second call harmless. Without it, the destructor would close a number
  // that the host may have given to another file by then.
  static void ReleaseWriteFd(FileHandle &File) {
    if (File.WriteFd >= 0) ::close(File.WriteFd);
    File.WriteFd = -1;
  }

  // After a file is deleted, no handle may go on writing to it unseen: their next write
  // looks for the file by name again, and fails as it is gone.
  void ForgetWriteFds(const std::vector<std::string> &Components) {
    // Handles are matched by their component lists, so every handle on the deleted entry is
    // covered, not just the one used for deleting. Those other handles stay open.
    for (auto &File : Files)
      if (File->Components == Components) ReleaseWriteFd(*File);
  }

  fs::path HostPathOf(const std::vector<std::string> &Components) const {
    fs::path Result = Root;
    for (const auto &Part : Components) Result /= Part;
    return Result;
  }

  FileHandle *NewHandle(std::vector<std::string> Components, bool Directory, bool Writable);

  // A handle may be used only while open; a stale one is counted, reported to the
  // firmware as misuse and refused.
  bool Usable(FileHandle *File) {
    if (File->Open) return true;
    ++StaleCalls;
    std::string Name;
    for (const auto &Part : File->Components) Name += "\\" + Part;
    Fw.RecordError("file handle of \"" + (Name.empty() ? std::string("\\") : Name) +
                   "\" used after Close or Delete");
    return false;
  }

  // True means the caller must stop and return *Status. Callers that pass Short can also be told
  // to succeed with half the transfer.
  bool Fault(Call Kind, EFI_STATUS *Status, bool *Short = nullptr) {
    return Fw.ShouldFail(Kind, Status, Short);
  }
};

namespace {

// Resolve succeeds in two ways: the entry exists, or just its last component is missing. Callers
// must therefore look at Exists and not at the status alone.
struct Resolution {
  std::vector<std::string> Components;  // of the entry, or of its directory when missing
  bool Exists = false;
  std::u16string MissingName;  // the last component when it does not exist
};

// Walks Name from Base (its directory for a file; the root for a leading backslash).
EFI_STATUS Resolve(const Volume::Impl &Vol, const FileHandle &Base, const std::u16string &Name,
                   Resolution &Out) {
  // From the file \EFI\BOOT\a.cfg, the name "..\x.txt" starts at EFI, BOOT (the file's own name is
  // dropped), ".." leaves EFI, and the result is \EFI\x.txt.
  std::vector<std::string> Current = Base.Components;
  if (!Base.Directory && !Current.empty()) Current.pop_back();
  if (!Name.empty() && Name[0] == u'\\') Current.clear();
  std::vector<std::u16string> Parts = SplitPath(Name);
  // Removing "." up front keeps the test for the last component right: in "new\." the last one is
  // "new", which may then be missing and be created.
  Parts.erase(std::remove(Parts.begin(), Parts.end(), u"."), Parts.end());
  for (size_t K = 0; K < Parts.size(); ++K) {
    const std::u16string &Part = Parts[K];
    if (Part == u"..") {
      // Going above the root is an error. The check also protects the pop_back below, which must
      // not run on an empty vector.
      if (Current.empty()) return EFI_NOT_FOUND;
      Current.pop_back();
      continue;
    }
    fs::path Dir = Vol.HostPathOf(Current);
    std::error_code Error;
    // Catches a path that continues through a file, such as "a.txt\b".
    if (!fs::is_directory(Dir, Error)) return EFI_NOT_FOUND;
    std::optional<std::string> Found;
    // A name with forbidden characters is never looked up on the host. It counts as missing, so
    // FileOpen answers not found, or invalid parameter when asked to create it.
    if (IsValidName(Part)) Found = FindEntry(Dir, ToUtf8(Part));
    if (!Found) {
      // Only the last component may be missing; FileOpen does not create directories on the way.
      if (K + 1 != Parts.size()) return EFI_NOT_FOUND;
      Out.Components = Current;
      Out.Exists = false;
      Out.MissingName = Part;
      return EFI_SUCCESS;
    }
    Current.push_back(*Found);
  }
  Out.Components = Current;
  Out.Exists = true;
  return EFI_SUCCESS;
}

// The EFI_FILE_INFO record of an entry, with its name.
std::vector<uint8_t> FileInfoOf(const fs::path &HostPath, const std::u16string &Name, bool ReadOnly) {
  // The fixed part ends where the name starts, and the name follows with its terminator: "a.txt"
  // adds (5 + 1) * 2 = 12 bytes.
  size_t Size = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
  std::vector<uint8_t> Record(Size, 0);
  EFI_FILE_INFO Info = {};
  struct stat Stat = {};
  // When the host knows nothing of the path, a record is still built, with zero sizes and times
  // and the archive attribute.
  bool Known = ::stat(HostPath.c_str(), &Stat) == 0;
  bool Directory = Known && S_ISDIR(Stat.st_mode);
  Info.Size = Size;
  Info.FileSize = (Known && !Directory) ? static_cast<UINT64>(Stat.st_size) : 0;
  // Rounds up to whole blocks of 512 bytes: 0 stays 0, 1 gives 512 and 513 gives 1024.
  Info.PhysicalSize = (Info.FileSize + 511) / 512 * 512;
  if (Known) {
    Info.CreateTime = ToEfiTime(Stat.st_ctime);
    Info.LastAccessTime = ToEfiTime(Stat.st_atime);
    Info.ModificationTime = ToEfiTime(Stat.st_mtime);
  }
  Info.Attribute = (Directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE) | (ReadOnly ? EFI_FILE_READ_ONLY : 0);
  // Only the fixed part is copied from Info, as its own name member has no room for a name of
  // varying length.
  std::memcpy(Record.data(), &Info, SIZE_OF_EFI_FILE_INFO);
  std::memcpy(Record.data() + SIZE_OF_EFI_FILE_INFO, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
  return Record;
}

// Copies a record out, or says how large the buffer must be.
EFI_STATUS HandOut(const std::vector<uint8_t> &Record, UINTN *BufferSize, VOID *Buffer) {
  // The size is checked before the pointer, so a caller can pass a null buffer with size 0 to
  // learn the size needed.
  if (*BufferSize < Record.size()) {
    *BufferSize = Record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!Buffer) return EFI_INVALID_PARAMETER;
  std::memcpy(Buffer, Record.data(), Record.size());
  *BufferSize = Record.size();
  return EFI_SUCCESS;
}

// The root has no components and gets an empty name.
std::u16string LastName(const std::vector<std::string> &Components) {
  return Components.empty() ? std::u16string() : FromUtf8(Components.back());
}

// The host lists entries in no particular order, while directory reads step through this list by
// index over several calls. Sorting gives them the same order each time. It goes by bytes, so "B"
// comes before "a".
std::vector<std::string> SortedEntries(const fs::path &Dir) {
  std::vector<std::string> Names;
  std::error_code Error;
  for (const auto &Entry : fs::directory_iterator(Dir, Error))
    Names.push_back(Entry.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                           UINT64 OpenMode, UINT64 Attributes) {
  if (!This) return EFI_INVALID_PARAMETER;
  FileHandle *Base = AsFile(This);
  Volume::Impl &Vol = *Base->Vol;
  if (!Vol.Usable(Base)) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  if (Vol.Fault(Call::FileOpen, &Status)) return Status;
  if (!NewHandle || !FileName) return EFI_INVALID_PARAMETER;
  // Modes are compared whole, so just three pass: read, read with write, and these two with
  // create. Create or write alone is refused below.
  const bool Create = OpenMode == (EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  const bool Write = Create || OpenMode == (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  if (!Write && OpenMode != EFI_FILE_MODE_READ) return EFI_INVALID_PARAMETER;
  if (Attributes & ~kValidAttributes) return EFI_INVALID_PARAMETER;
  // Decided before the name is looked up, so opening a missing file for writing on a read-only
  // volume reports write protection, not that the file is missing.
  if (Write && Vol.Options.ReadOnly) return EFI_WRITE_PROTECTED;

  Resolution Where;
  Status = Resolve(Vol, *Base, FileName, Where);
  if (EFI_ERROR(Status)) return Status;
  std::vector<std::string> Components = Where.Components;
  if (!Where.Exists) {
    if (!Create) return EFI_NOT_FOUND;
    // Resolve reports a forbidden last name as missing, so it has to be caught here before it
    // becomes a host path.
    if (!IsValidName(Where.MissingName)) return EFI_INVALID_PARAMETER;
    Components.push_back(ToUtf8(Where.MissingName));
    fs::path Target = Vol.HostPathOf(Components);
    std::error_code Error;
    // Of the attributes, only the directory bit has an effect; the others are accepted but not
    // stored.
    if (Attributes & EFI_FILE_DIRECTORY) {
      if (!fs::create_directory(Target, Error)) return EFI_DEVICE_ERROR;
    } else {
      // Opening the stream creates the empty file, and leaving the scope closes it. Its content
      // comes later through FileWrite.
      std::ofstream Created(Target, std::ios::binary);
      if (!Created) return EFI_DEVICE_ERROR;
    }
  }
  std::error_code Error;
  // The kind is read from the host, because an existing entry keeps its kind whatever Attributes
  // asked for.
  bool Directory = fs::is_directory(Vol.HostPathOf(Components), Error);
  *NewHandle = &Vol.NewHandle(Components, Directory, Write)->Protocol;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  if (!This) return EFI_INVALID_PARAMETER;
  FileHandle *File = AsFile(This);
  if (!File->Vol->Usable(File)) return EFI_INVALID_PARAMETER;
  // The handle is closed before a fault can be injected, so it is unusable afterwards even when
  // the call reports failure. The record stays in Files, where later calls through it are
  // recognised.
  File->Open = false;
  Volume::Impl::ReleaseWriteFd(*File);
  EFI_STATUS Status;
  if (File->Vol->Fault(Call::FileClose, &Status)) return Status;
  return EFI_SUCCESS;
}

// Deleting always closes the handle; a delete that cannot be done is only a warning.
EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This) {
  if (!This) return EFI_INVALID_PARAMETER;
  FileHandle *File = AsFile(This);
  Volume::Impl &Vol = *File->Vol;
  if (!Vol.Usable(File)) return EFI_INVALID_PARAMETER;
  File->Open = false;
  Volume::Impl::ReleaseWriteFd(*File);
  EFI_STATUS Status;
  if (Vol.Fault(Call::FileDelete, &Status)) return Status;
  // The root cannot be deleted, nor can an entry through a handle opened for reading. This warning
  // is not an error by EFI_ERROR, so callers have to compare the status itself.
  if (File->Components.empty() || !File->Writable || Vol.Options.ReadOnly) return EFI_WARN_DELETE_FAILURE;
  std::error_code Error;
  fs::path Target = Vol.HostPathOf(File->Components);
  // An error in is_empty makes it return false, which also ends in the warning.
  if (File->Directory && !fs::is_empty(Target, Error)) return EFI_WARN_DELETE_FAILURE;
  if (!fs::remove(Target, Error)) return EFI_WARN_DELETE_FAILURE;
  Vol.ForgetWriteFds(File->Components);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (!This) return EFI_INVALID_PARAMETER;
  FileHandle *File = AsFile(This);
  Volume::Impl &Vol = *File->Vol;
  if (!Vol.Usable(File)) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  bool Short = false;  // a read that succeeds with half the bytes it could give
  if (Vol.Fault(Call::FileRead, &Status, &Short)) return Status;
  if (!BufferSize) return EFI_INVALID_PARAMETER;
  fs::path Host = Vol.HostPathOf(File->Components);

  if (File->Directory) {
    std::vector<std::string> Names = SortedEntries(Host);
    // The end of a directory is success with size 0, not an error.
    if (File->DirectoryIndex >= Names.size()) {
      *BufferSize = 0;
      return EFI_SUCCESS;
    }
    const std::string &Name = Names[File->DirectoryIndex];
    Status = HandOut(FileInfoOf(Host / Name, FromUtf8(Name), Vol.Options.ReadOnly), BufferSize, Buffer);
    // The index moves on only when the record was delivered, so after EFI_BUFFER_TOO_SMALL the
    // same entry comes again with a larger buffer.
    if (!EFI_ERROR(Status)) ++File->DirectoryIndex;
    return Status;
  }

  std::error_code Error;
  // The size is asked from the host on each read, so growth through another handle is seen at
  // once.
  uintmax_t Size = fs::file_size(Host, Error);
  if (Error) return EFI_DEVICE_ERROR;
  // A position past the end is an error, while one exactly at the end reads 0 bytes with success.
  if (File->Position > Size) return EFI_DEVICE_ERROR;
  // With 100 bytes in the file, position 90 and a request for 64, the count is 10, and a short
  // read then gives 5.
  UINTN Count = static_cast<UINTN>(std::min<uintmax_t>(*BufferSize, Size - File->Position));
  if (Count > 0 && !Buffer) return EFI_INVALID_PARAMETER;
  if (Short) Count /= 2;
  if (Count > 0) {
    int Fd = ::open(Host.c_str(), O_RDONLY);
    if (Fd < 0) return EFI_DEVICE_ERROR;
    ssize_t Got = ::pread(Fd, Buffer, Count, static_cast<off_t>(File->Position));
    ::close(Fd);
    if (Got < 0) return EFI_DEVICE_ERROR;
    // The host may deliver less than asked, so the position and the reported size follow what
    // really arrived.
    Count = static_cast<UINTN>(Got);
  }
  File->Position += Count;
  *BufferSize = Count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  if (!This) return EFI_INVALID_PARAMETER;
  FileHandle *File = AsFile(This);
  Volume::Impl &Vol = *File->Vol;
  if (!Vol.Usable(File)) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  bool Short = false;  // a write that succeeds with half the bytes given
  if (Vol.Fault(Call::FileWrite, &Status, &Short)) {
    // Size 0 tells the caller that nothing was written, and the position has not moved either.
    if (BufferSize) *BufferSize = 0;
    return Status;
  }
  if (!BufferSize) return EFI_INVALID_PARAMETER;
  if (File->Directory) return EFI_UNSUPPORTED;
  if (Vol.Options.ReadOnly) return EFI_WRITE_PROTECTED;
  if (!File->Writable) return EFI_ACCESS_DENIED;
  if (*BufferSize > 0 && !Buffer) return EFI_INVALID_PARAMETER;
  // An empty write ends here, before any host file is opened for it.
  if (*BufferSize == 0) return EFI_SUCCESS;
  if (File->WriteFd < 0) {
    // Opened without O_CREAT, so a file that has gone from the host makes the write fail and is
    // not created anew.
    File->WriteFd = ::open(Vol.HostPathOf(File->Components).c_str(), O_WRONLY | O_CLOEXEC);
    if (File->WriteFd < 0) {
      *BufferSize = 0;
      return EFI_DEVICE_ERROR;
    }
  }
  // Writing past the end grows the file; the gap reads as zeros.
  const UINTN Count = Short ? *BufferSize / 2 : *BufferSize;
  ssize_t Put = Count == 0 ? 0 : ::pwrite(File->WriteFd, Buffer, Count, static_cast<off_t>(File->Position));
  if (Put < 0) {
    *BufferSize = 0;
    return EFI_DEVICE_ERROR;
  }
  *BufferSize = static_cast<UINTN>(Put);
  // The position advances by what the host took, so after a short write the caller can continue
  // with the rest: 10 bytes cut to 5 move it by 5.
  File->Position += static_cast<UINT64>(Put);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  if (!This) return EFI_INVALID_PARAMETER;
  FileHandle *File = AsFile(This);
  if (!File->Vol->Usable(File)) return EFI_INVALID_PARAMETER;
  if (!Position) return EFI_INVALID_PARAMETER;
  if (File->Directory) return EFI_UNSUPPORTED;
  *Position = File->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  if (!This) return EFI_INVALID_PARAMETER;
  FileHandle *File = AsFile(This);
  Volume::Impl &Vol = *File->Vol;
  if (!Vol.Usable(File)) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  if (Vol.Fault(Call::FileSetPosition, &Status)) return Status;
  if (File->Directory) {
    // Only a rewind to the first entry is defined for directories.
    if (Position != 0) return EFI_UNSUPPORTED;
    File->DirectoryIndex = 0;
    return EFI_SUCCESS;
  }
  // This special value asks for the end of the file. It is turned into the current size now, so
  // the position does not follow later growth.
  if (Position == EFI_FILE_POSITION_END) {
    std::error_code Error;
    uintmax_t Size = fs::file_size(Vol.HostPathOf(File->Components), Error);
    if (Error) return EFI_DEVICE_ERROR;
    Position = Size;
  }
  // A position past the end is accepted: a write there extends the file, while a read fails.
  File->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize,
                              VOID *Buffer) {
  if (!This) return EFI_INVALID_PARAMETER;
  FileHandle *File = AsFile(This);
  Volume::Impl &Vol = *File->Vol;
  if (!Vol.Usable(File)) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  if (Vol.Fault(Call::FileGetInfo, &Status)) {
    // A record that does not fit asks for more room than the caller offered.
    if (Status == EFI_BUFFER_TOO_SMALL && BufferSize) *BufferSize = *BufferSize * 2 + 2;
    return Status;
  }
  if (!InformationType || !BufferSize) return EFI_INVALID_PARAMETER;
  // Only the file record is offered; requests for file system information or the volume label get
  // EFI_UNSUPPORTED.
  if (std::memcmp(InformationType, &gEfiFileInfoGuid, sizeof(EFI_GUID)) != 0) return EFI_UNSUPPORTED;
  return HandOut(
      FileInfoOf(Vol.HostPathOf(File->Components), LastName(File->Components), Vol.Options.ReadOnly),
      BufferSize, Buffer);
}

// Takes a new file size from an EFI_FILE_INFO record; other changes are ignored.
EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN BufferSize,
                              VOID *Buffer) {
  if (!This) return EFI_INVALID_PARAMETER;
  FileHandle *File = AsFile(This);
  Volume::Impl &Vol = *File->Vol;
  if (!Vol.Usable(File)) return EFI_INVALID_PARAMETER;
  if (!InformationType || !Buffer) return EFI_INVALID_PARAMETER;
  if (std::memcmp(InformationType, &gEfiFileInfoGuid, sizeof(EFI_GUID)) != 0) return EFI_UNSUPPORTED;
  // The smallest record is the fixed part plus the terminator of an empty name.
  if (BufferSize < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) return EFI_BAD_BUFFER_SIZE;
  if (Vol.Options.ReadOnly) return EFI_WRITE_PROTECTED;
  if (!File->Writable) return EFI_ACCESS_DENIED;
  // A directory has no size to set, so the record is accepted without effect.
  if (File->Directory) return EFI_SUCCESS;
  EFI_FILE_INFO Info;
  // Just the fixed part is copied, so the name member of Info stays unset and must not be read.
  std::memcpy(&Info, Buffer, SIZE_OF_EFI_FILE_INFO);
  std::error_code Error;
  // Cuts the file or extends it with zeros. Positions stay as they are, so after a cut a handle
  // may stand past the end, where reads fail until it is moved.
  fs::resize_file(Vol.HostPathOf(File->Components), Info.FileSize, Error);
  return Error ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *This) {
  if (!This) return EFI_INVALID_PARAMETER;
  FileHandle *File = AsFile(This);
  if (!File->Vol->Usable(File)) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  if (File->Vol->Fault(Call::FileFlush, &Status)) return Status;
  // Writes have already gone to the host file, so there is nothing to push out; just the access
  // right decides the answer.
  return File->Writable ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

// The token calls are not supported, but the protocol table still points to functions for them, so
// a caller gets a status and not a null pointer.
EFI_STATUS EFIAPI FileOpenEx(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, const CHAR16 *, UINT64, UINT64,
                             EFI_FILE_IO_TOKEN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FileTokenUnsupported(EFI_FILE_PROTOCOL *, EFI_FILE_IO_TOKEN *) {
  return EFI_UNSUPPORTED;
}

// Each call makes a new root handle with its own listing position, to be closed on its own. There
// is no open state to check on the file system itself.
EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  if (!This) return EFI_INVALID_PARAMETER;
  Volume::Impl &Vol = *reinterpret_cast<FileSystemInstance *>(This)->Vol;
  EFI_STATUS Status;
  if (Vol.Fault(Call::FileOpenVolume, &Status)) return Status;
  if (!Root) return EFI_INVALID_PARAMETER;
  *Root = &Vol.NewHandle({}, true, !Vol.Options.ReadOnly)->Protocol;
  return EFI_SUCCESS;
}

}  // namespace

// Defined after the protocol functions because it stores their addresses. Files owns the handle,
// and as each has its own allocation, its address stays valid when the list grows.
FileHandle *Volume::Impl::NewHandle(std::vector<std::string> Components, bool Directory, bool Writable) {
  auto File = std::make_unique<FileHandle>();
  File->Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
  File->Protocol.Open = FileOpen;
  File->Protocol.Close = FileClose;
  File->Protocol.Delete = FileDelete;
  File->Protocol.Read = FileRead;
  File->Protocol.Write = FileWrite;
  File->Protocol.GetPosition = FileGetPosition;
  File->Protocol.SetPosition = FileSetPosition;
  File->Protocol.GetInfo = FileGetInfo;
  File->Protocol.SetInfo = FileSetInfo;
  File->Protocol.Flush = FileFlush;
  File->Protocol.OpenEx = FileOpenEx;
  File->Protocol.ReadEx = FileTokenUnsupported;
  File->Protocol.WriteEx = FileTokenUnsupported;
  File->Protocol.FlushEx = FileTokenUnsupported;
  File->Vol = this;
  File->Components = std::move(Components);
  File->Directory = Directory;
  File->Writable = Writable;
  File->Open = true;
  File->Position = 0;
  File->DirectoryIndex = 0;
  File->WriteFd = -1;
  Files.push_back(std::move(File));
  return Files.back().get();
}

Volume::Volume(Firmware &Fw, const std::string &HostDirectory, VolumeOptions Options)
    : I(std::make_unique<Impl>(Fw, HostDirectory, Options)) {
  // A failure to create is not looked at here; the directory check that follows decides, and an
  // existing directory passes it.
  std::error_code Error;
  fs::create_directories(I->Root, Error);
  if (!fs::is_directory(I->Root, Error))
    throw std::runtime_error("volume: host directory " + HostDirectory + " cannot be used");
  I->FileSystem.Protocol.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  I->FileSystem.Protocol.OpenVolume = OpenVolume;
  I->FileSystem.Vol = I.get();
  EFI_STATUS Status = EFI_SUCCESS;
  // On a given device the file system joins that handle, and its device path is left alone.
  // Otherwise the volume publishes a path of its own first, and the file system goes on the same
  // handle.
  if (Options.Device) {
    I->Handle = Options.Device;
  } else {
    I->Path = DevicePathBuilder().PciRoot(0).Pci(Options.PciSlot, 0).Build();
    Status = Fw.Install(&I->Handle, gEfiDevicePathProtocolGuid, I->Path.data());
  }
  if (!EFI_ERROR(Status))
    Status = Fw.Install(&I->Handle, gEfiSimpleFileSystemProtocolGuid, &I->FileSystem.Protocol);
  if (EFI_ERROR(Status)) {
    // The destructor does not run when the constructor throws, so the device path has to be
    // withdrawn here, before its bytes are freed.
    if (!Options.Device && I->Handle) Fw.Uninstall(I->Handle, gEfiDevicePathProtocolGuid, I->Path.data());
    throw std::runtime_error("volume: installing the device handle failed");
  }
}

// The protocols are withdrawn while Impl is still alive, since they were installed by address into
// it. The firmware must therefore still exist here. A given device keeps its device path, which
// was not installed by the volume.
Volume::~Volume() {
  I->Fw.Uninstall(I->Handle, gEfiSimpleFileSystemProtocolGuid, &I->FileSystem.Protocol);
  if (!I->Options.Device) I->Fw.Uninstall(I->Handle, gEfiDevicePathProtocolGuid, I->Path.data());
}

EFI_HANDLE Volume::Handle() const {
  return I->Handle;
}
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume::FileSystem() {
  return &I->FileSystem.Protocol;
}
// Asks the firmware and does not use Path, because Path is empty when the volume sits on a given
// device.
const EFI_DEVICE_PATH_PROTOCOL *Volume::DevicePath() const {
  return static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
      I->Fw.Interface(I->Handle, gEfiDevicePathProtocolGuid));
}
const std::string &Volume::HostDirectory() const {
  return I->RootText;
}

// Counts handles, not files: two open handles on one file count as two, and open root handles
// count too.
size_t Volume::OpenFileCount() const {
  return static_cast<size_t>(
      std::count_if(I->Files.begin(), I->Files.end(), [](const auto &F) { return F->Open; }));
}

// Names come in the order of opening, once per open handle, and the root shows as a single
// backslash.
std::vector<std::string> Volume::OpenFileNames() const {
  std::vector<std::string> Names;
  for (const auto &File : I->Files) {
    if (!File->Open) continue;
    std::string Name;
    for (const auto &Part : File->Components) Name += "\\" + Part;
    Names.push_back(Name.empty() ? "\\" : Name);
  }
  return Names;
}

size_t Volume::StaleHandleCalls() const {
  return I->StaleCalls;
}
// Takes effect at once for open handles, because writing, resizing and deleting test the option on
// each call. It does not change Writable: a root handle opened while the volume was read-only
// stays so.
void Volume::SetReadOnly(bool ReadOnly) {
  I->Options.ReadOnly = ReadOnly;
}

namespace {
// Lets callers write paths with either kind of slash, as SplitPath knows only the backslash.
std::u16string VolumeName(const std::string &VolumePath) {
  std::u16string Name = FromUtf8(VolumePath);
  std::replace(Name.begin(), Name.end(), u'/', u'\\');
  return Name;
}
}  // namespace

// The root handle here serves just as a starting point for Resolve. It is not added to Files, so
// the open handle counts do not change.
std::optional<std::string> Volume::HostPath(const std::string &VolumePath) const {
  FileHandle Root = {};
  Root.Vol = I.get();
  Root.Directory = true;
  Resolution Where;
  if (EFI_ERROR(Resolve(*I, Root, VolumeName(VolumePath), Where)) || !Where.Exists) return std::nullopt;
  return I->HostPathOf(Where.Components).string();
}

// Works on the host directly, past the read-only option, fault injection and handles. An existing
// file is replaced as a whole.
void Volume::WriteHostFile(const std::string &VolumePath, const std::string &Bytes) {
  // Walk the directories as the volume names them, creating the missing ones.
  std::vector<std::u16string> Parts = SplitPath(VolumeName(VolumePath));
  if (Parts.empty()) throw std::runtime_error("volume: no file name in \"" + VolumePath + "\"");
  // A name is a place on the volume: "." and ".." would reach outside its folder on the host.
  for (const auto &Part : Parts)
    if (Part == u"." || Part == u"..")
      throw std::runtime_error("volume: \"" + VolumePath + "\" names \".\" or \"..\"; give a path from the volume's root");
  fs::path Dir = I->Root;
  for (size_t K = 0; K + 1 < Parts.size(); ++K) {
    std::string Part = ToUtf8(Parts[K]);
    std::optional<std::string> Found = FindEntry(Dir, Part);
    // An existing directory is used in its stored spelling: with "EFI" present, "efi/a.txt" goes
    // into EFI and no second directory appears.
    Dir /= Found ? *Found : Part;
    std::error_code Error;
    fs::create_directories(Dir, Error);
  }
  std::string Leaf = ToUtf8(Parts.back());
  std::optional<std::string> Found = FindEntry(Dir, Leaf);
  std::ofstream Out(Dir / (Found ? *Found : Leaf), std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  // Errors from creating the directories are not checked above; a missing directory makes the
  // stream fail to open, which shows here.
  if (!Out) throw std::runtime_error("volume: cannot write \"" + VolumePath + "\"");
}

// An empty file gives an empty string, while a missing one gives nothing, so callers can tell them
// apart.
std::optional<std::string> Volume::ReadHostFile(const std::string &VolumePath) const {
  std::optional<std::string> Host = HostPath(VolumePath);
  if (!Host) return std::nullopt;
  std::ifstream In(*Host, std::ios::binary);
  if (!In) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

}  // namespace sim
