// The debug log: the image's volume and directory, the log path, time stamps and appended records.
#include "platform/lib/device_path_lib.h"
#include "platform/lib/memory.h"
#include "platform/lib/pool.h"
#include "support/file_handle.h"
#include "support/file_io.h"
#include "support/output.h"
#include "support/wide_string.h"

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *ImageVolume = nullptr;
CHAR16 ImageDirectory[512] = {};
CHAR16 DebugLogPath[512] = {};
CHAR16 ImageFilePath[512] = {};

namespace {

// Kept by DebugLogInit for the log and the file routines.
EFI_BOOT_SERVICES *LogBootServices = nullptr;
EFI_RUNTIME_SERVICES *LogRuntimeServices = nullptr;

constexpr UINTN LOG_TEXT_SIZE = 512;         // bytes of a DebugLogPrint message, a record, a stamp
constexpr UINTN IMAGE_PATH_TEXT_SIZE = 512;  // bytes kept of the image's file path text
constexpr UINTN LOG_PATH_SIZE = sizeof(DebugLogPath);
static_assert(sizeof(ImageDirectory) == 1024 && sizeof(DebugLogPath) == 1024, "path buffers hold 1024 bytes");

// Does the text name the image file itself? The loader keeps the file name's own
// spelling, so the extension is recognised in any letter case.
BOOLEAN NamesImageFile(const CHAR16 *Text) {
  return StriStr(Text, u".efi") != nullptr || StriStr(Text, u".kel") != nullptr;
}

// The image's directory from the text of its file path node, always ending with a backslash.
VOID DeriveImageDirectory(CHAR16 *Text) {
  UINTN Length = StrLen(Text);
  if (NamesImageFile(Text)) {
    if (Length > 0 && Text[Length - 1] == u'\\') {
      Text[--Length] = 0;
    }
    CHAR16 *LastSeparator = StrRChr(Text, u'\\');
    if (LastSeparator != nullptr) {
      LastSeparator[1] = 0;
      SPrint(ImageDirectory, sizeof(ImageDirectory), u"%s", Text);
    } else {
      // A bare file name: the image lies in the volume's root.
      SPrint(ImageDirectory, sizeof(ImageDirectory), u"\\");
    }
    return;
  }
  if (Length > 0 && Text[Length - 1] == u'\\') {
    SPrint(ImageDirectory, sizeof(ImageDirectory), u"%s", Text);
  } else {
    SPrint(ImageDirectory, sizeof(ImageDirectory), u"%s\\", Text);
  }
}

}  // namespace

EFI_STATUS DebugLogInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LogBootServices = SystemTable->BootServices;
  LogRuntimeServices = SystemTable->RuntimeServices;

  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status = LogBootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                                      reinterpret_cast<VOID **>(&LoadedImage));
  if (EFI_ERROR(Status)) {
    return Status;
  }

  {
    PoolPtr<EFI_HANDLE> Volumes;
    UINTN VolumeCount = 0;
    Status = LogBootServices->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr,
                                                 &VolumeCount, Volumes.OutParam());
    if (EFI_ERROR(Status) && SystemTable->ConOut != nullptr) {
      SystemTable->ConOut->OutputString(SystemTable->ConOut,
                                        u"Failed Locating Simple File System Protocol\r\n");
    }
  }

  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  Status = LogBootServices->HandleProtocol(LoadedImage->DeviceHandle, &gEfiDevicePathProtocolGuid,
                                           reinterpret_cast<VOID **>(&DevicePath));
  if (EFI_ERROR(Status)) {
    return Status;
  }

  ImageVolume = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  if (!EFI_ERROR(LogBootServices->HandleProtocol(LoadedImage->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid,
                                                 reinterpret_cast<VOID **>(&Volume)))) {
    ImageVolume = Volume;
  }

  TextBuffer<IMAGE_PATH_TEXT_SIZE> PathText;
  {
    PoolPtr<CHAR16> NodeText(DevicePathNodeToText(LoadedImage->FilePath));
    if (!NodeText && LoadedImage->FilePath != nullptr) {
      // Out of pool: without the text the image's directory is unknown, and the log,
      // the message file and every relative path would silently move to the root.
      return EFI_OUT_OF_RESOURCES;
    }
    PathText.Format(u"%s", NodeText ? NodeText.Get() : u"");
  }
  SPrint(ImageFilePath, sizeof(ImageFilePath), u"%s", static_cast<const CHAR16 *>(PathText));
  DeriveImageDirectory(PathText);

  // The variable holds the whole path of the log file. A value that fills the
  // buffer without a terminator of its own ends at the buffer's last character.
  SetMem(DebugLogPath, LOG_PATH_SIZE, 0);
  UINTN Size = LOG_PATH_SIZE;
  Status = LogRuntimeServices->GetVariable(u"DEBUGLOGPATH", &DebugLogPathGuid, nullptr, &Size, DebugLogPath);
  if (Status == EFI_SUCCESS) {
    DebugLogPath[LOG_PATH_SIZE / 2 - 1] = 0;
  }
  // Records appended to an image or to the message file would destroy it: such a path
  // is as unusable as a missing one.
  if (Status != EFI_SUCCESS || FileIoOpensReservedFile(DebugLogPath, u"\\", FALSE)) {
    SPrint(DebugLogPath, LOG_PATH_SIZE, u"%sDebug.log", ImageDirectory);
  }
  return EFI_SUCCESS;
}

namespace {

// Text into a buffer of a given size in bytes, cut to what fits with its terminator, as the
// formatter cuts it; the stamp and the record are put together this way for every record.
class BoundedText {
 public:
  BoundedText(CHAR16 *Buffer, UINTN SizeInBytes)
      : Out(Buffer), Limit(SizeInBytes / sizeof(CHAR16) - 1), Length(0) {}
  VOID Put(CHAR16 C) {
    if (Length < Limit) {
      Out[Length++] = C;
    }
  }
  VOID Put(const CHAR16 *Text) {
    for (; *Text != 0 && Length < Limit; Text++) {
      Out[Length++] = *Text;
    }
  }
  // "%02d" of a value that is never negative.
  VOID PutTwoDigits(UINT32 Value) {
    CHAR16 Digits[10];
    UINTN Count = 0;
    do {
      Digits[Count++] = static_cast<CHAR16>(u'0' + Value % 10);
      Value /= 10;
    } while (Value != 0);
    if (Count < 2) {
      Put(u'0');
    }
    while (Count > 0) {
      Put(Digits[--Count]);
    }
  }
  VOID End() { Out[Length] = 0; }

 private:
  CHAR16 *Out;
  UINTN Limit;
  UINTN Length;
};

}  // namespace

// "%02d/%02d/%02d %02d:%02d:%02d" of the clock, written without the formatter.
VOID GetTimeStamp(CHAR16 *Buffer, UINTN BufferSize) {
  if (BufferSize < sizeof(CHAR16)) {
    return;
  }
  EFI_TIME Time = {};
  EFI_STATUS Status = EFI_NOT_READY;
  if (LogRuntimeServices != nullptr) {
    Status = LogRuntimeServices->GetTime(&Time, nullptr);
  }
  BoundedText Stamp(Buffer, BufferSize);
  if (EFI_ERROR(Status)) {
    Stamp.Put(u"Clock not functional");
  } else {
    const UINT32 Fields[6] = {Time.Month, Time.Day, Time.Year, Time.Hour, Time.Minute, Time.Second};
    const CHAR16 After[6] = {u'/', u'/', u' ', u':', u':', 0};
    for (UINTN Index = 0; Index < 6; Index++) {
      Stamp.PutTwoDigits(Fields[Index]);
      if (After[Index] != 0) {
        Stamp.Put(After[Index]);
      }
    }
  }
  Stamp.End();
}

namespace {

// The open batch of log records (DebugLogBatch): how many batches live, and the handles of
// the volume's root and of the log file while one is open.
UINTN BatchDepth = 0;
EFI_FILE_PROTOCOL *BatchRoot = nullptr;
EFI_FILE_PROTOCOL *BatchFile = nullptr;

VOID CloseBatchFile() {
  if (BatchFile != nullptr) {
    BatchFile->Close(BatchFile);
    BatchFile = nullptr;
  }
  if (BatchRoot != nullptr) {
    BatchRoot->Close(BatchRoot);
    BatchRoot = nullptr;
  }
}

// Appends Size bytes through the batch's handle, opening the file at the first record. The
// record is flushed before returning, so that it is on the volume as when its handle is
// closed; after any failure the handle is closed and the next record opens the file anew.
EFI_STATUS AppendBatched(const VOID *Data, UINTN Size) {
  EFI_STATUS Status;
  if (BatchFile == nullptr) {
    if (ImageVolume == nullptr) {
      return EFI_NO_MEDIA;
    }
    FileHandle Root;
    Status = Root.OpenVolume(ImageVolume);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    FileHandle File;
    Status = File.Open(Root.Get(), DebugLogPath,
                       EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Records go at the end; each write leaves the handle there for the next one.
    Status = File->SetPosition(File.Get(), EFI_FILE_POSITION_END);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    BatchFile = File.Release();
    BatchRoot = Root.Release();
  }
  UINTN Written = Size;
  Status = BatchFile->Write(BatchFile, &Written, Data);
  if (!EFI_ERROR(Status) && Written != Size) {
    Status = EFI_VOLUME_FULL;  // a write that came up short left part of the record
  }
  if (!EFI_ERROR(Status)) {
    Status = BatchFile->Flush(BatchFile);
  }
  if (EFI_ERROR(Status)) {
    CloseBatchFile();
  }
  return Status;
}

}  // namespace

DebugLogBatch::DebugLogBatch() {
  BatchDepth++;
}

DebugLogBatch::~DebugLogBatch() {
  if (--BatchDepth == 0) {
    CloseBatchFile();
  }
}

EFI_STATUS DebugLogWrite(const CHAR16 *Text) {
  TextBuffer<LOG_TEXT_SIZE> Stamp;
  GetTimeStamp(Stamp, Stamp.Size());
  // "%s  %s" of the stamp and the text.
  TextBuffer<LOG_TEXT_SIZE> Record;
  BoundedText Joined(Record.Text, Record.Size());
  Joined.Put(Stamp.Text);
  Joined.Put(u"  ");
  Joined.Put(Text != nullptr ? Text : u"<null string>");
  Joined.End();

  // The log is 8-bit text: each character is written as its low byte.
  CHAR8 Bytes[LOG_TEXT_SIZE / 2];
  UINTN Count = 0;
  for (; Count < LOG_TEXT_SIZE / 2 && Record.Text[Count] != 0; Count++) {
    Bytes[Count] = static_cast<CHAR8>(Record.Text[Count] & 0xFF);
  }
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  if (BatchDepth != 0) {
    return AppendBatched(Bytes, Count);
  }
  return FileIoWriteFile(DebugLogPath, Bytes, Count, EFI_FILE_POSITION_END);
}

EFI_STATUS DebugLogPrintV(const CHAR16 *Format, FormatArgs Args) {
  TextBuffer<LOG_TEXT_SIZE> Message;
  Message.FormatV(Format, Args);
  return DebugLogWrite(Message);
}

EFI_STATUS FileIoWriteFile(const CHAR16 *Path, const VOID *Data, UINTN Size, UINT64 Position) {
  if (Path == nullptr || Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ImageVolume == nullptr) {
    return EFI_NO_MEDIA;
  }
  FileHandle Root;
  EFI_STATUS Status = Root.OpenVolume(ImageVolume);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileHandle File;
  Status = File.Open(Root.Get(), Path, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = File->SetPosition(File.Get(), Position);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Written = Size;
  Status = File->Write(File.Get(), &Written, Data);
  File.Close();
  Root.Close();
  return !EFI_ERROR(Status) && Written != Size ? EFI_VOLUME_FULL : Status;
}
