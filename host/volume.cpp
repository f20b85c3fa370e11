// File access and device paths on the reference host's own volume.
#include "volume.h"

#include "../platform/lib/driver_lib.h"
#include "../platform/lib/memory.h"
#include "../platform/lib/pool.h"
#include "../support/wide_string.h"

namespace host {

namespace {

// Reads, empties, appends to and deletes files through the firmware's simple file system protocol,
// and takes apart and builds device paths. Each file call stands alone: it finds the volume on the
// Device handle, opens the root, opens Path from there and lets FileGuard close what it holds on
// every return, so no handle lives on between calls. Handles meant for Delete stay outside the
// guard. Device paths are walked node by node with NodeLength and IsEnd; the length is stored low
// byte first, so 0x2C and 0x01 make 300.
UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<UINTN>(Node->Length[0]) | (static_cast<UINTN>(Node->Length[1]) << 8);
}

BOOLEAN IsEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// Closes a file handle when it goes out of scope.
class FileGuard {
 public:
  FileGuard() : File(nullptr) {}
  ~FileGuard() {
    // Null means nothing was opened, as after a failed lookup of the volume.
    if (File != nullptr) File->Close(File);
  }
  // A copy would close the same handle a second time.
  FileGuard(const FileGuard &) = delete;
  FileGuard &operator=(const FileGuard &) = delete;
  // Gives Open the place to store its handle. A handle already held would be overwritten without
  // being closed, so a guard takes one open.
  EFI_FILE_PROTOCOL **Out() { return &File; }
  EFI_FILE_PROTOCOL *operator->() const { return File; }
  EFI_FILE_PROTOCOL *Get() const { return File; }

 private:
  EFI_FILE_PROTOCOL *File;
};

}  // namespace

// For the nodes "\EFI" and "host.efi" the joined path is "\EFI\host.efi" and the result "\EFI\".
// Capacity must be at least 2, for the lone backslash and its terminator.
VOID ImageDirectory(const EFI_LOADED_IMAGE_PROTOCOL *Image, CHAR16 *Directory, UINTN Capacity) {
  // The whole file path first, its nodes joined by one backslash.
  UINTN Length = 0;
  const EFI_DEVICE_PATH_PROTOCOL *Node = Image != nullptr ? Image->FilePath : nullptr;
  // A node shorter than its own header ends the walk; a length of 0 would otherwise keep it on the
  // same node forever.
  while (Node != nullptr && !IsEnd(Node) && NodeLength(Node) >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP) {
      const CHAR16 *Name = reinterpret_cast<const FILEPATH_DEVICE_PATH *>(Node)->PathName;
      // The node's length bounds the name, so a name without a terminator is not read past its
      // node.
      UINTN Chars = (NodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
      // A backslash is added just where neither side brings one.
      if (Length > 0 && Directory[Length - 1] != u'\\' && Chars > 0 && Name[0] != u'\\' &&
          Length + 1 < Capacity) {
        Directory[Length++] = u'\\';
      }
      for (UINTN i = 0; i < Chars && Name[i] != 0 && Length + 1 < Capacity; i++)
        Directory[Length++] = Name[i];
    }
    Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) +
                                                              NodeLength(Node));
  }
  // Then everything up to its last backslash.
  while (Length > 0 && Directory[Length - 1] != u'\\') Length--;
  // A path with no backslash, or one that does not start at the root, falls back to the root.
  if (Length == 0 || Directory[0] != u'\\') {
    Directory[0] = u'\\';
    Length = 1;
  }
  Directory[Length] = 0;
}

EFI_STATUS ReadVolumeFile(EFI_HANDLE Device, const CHAR16 *Path, UINT8 *Buffer, UINTN Capacity, UINTN *Size) {
  *Size = 0;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(Device, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&Volume));
  if (EFI_ERROR(Status)) return Status;
  FileGuard Root;
  Status = Volume->OpenVolume(Volume, Root.Out());
  if (EFI_ERROR(Status)) return Status;
  // Declared after Root, so it is destroyed, and its handle closed, before the root's.
  FileGuard File;
  Status = Root->Open(Root.Get(), File.Out(), Path, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) return Status;
  // Read may return less than asked, so the loop goes on until a read gives 0 bytes, the end of
  // the file. After an error *Size still tells how much had arrived.
  while (*Size < Capacity) {
    UINTN Chunk = Capacity - *Size;
    Status = File->Read(File.Get(), &Chunk, Buffer + *Size);
    if (EFI_ERROR(Status)) return Status;
    if (Chunk == 0) return EFI_SUCCESS;
    *Size += Chunk;
  }
  // Full buffer: is there more?
  UINT8 Probe = 0;
  UINTN One = 1;
  Status = File->Read(File.Get(), &One, &Probe);
  if (EFI_ERROR(Status)) return Status;
  // A file of exactly Capacity bytes has nothing left for the probe and counts as read whole.
  return One == 0 ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

namespace {

// Opens the volume's root directory of Device into Root.
EFI_STATUS OpenRoot(EFI_HANDLE Device, FileGuard *Root) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(Device, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&Volume));
  if (EFI_ERROR(Status)) return Status;
  return Volume->OpenVolume(Volume, Root->Out());
}

// UEFI accepts the create flag just together with read and write. An existing file is opened as it
// is, a missing one is created.
constexpr UINT64 WriteMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

}  // namespace

// Deletes the file and creates it anew, so that no old bytes stay behind a shorter new text.
EFI_STATUS EmptyVolumeFile(EFI_HANDLE Device, const CHAR16 *Path) {
  FileGuard Root;
  EFI_STATUS Status = OpenRoot(Device, &Root);
  if (EFI_ERROR(Status)) return Status;
  {
    // Delete closes the handle, whatever it answers.
    EFI_FILE_PROTOCOL *Old = nullptr;
    // The create flag makes a missing file exist for a moment, so the same steps serve both cases.
    Status = Root->Open(Root.Get(), &Old, Path, WriteMode, 0);
    if (EFI_ERROR(Status)) return Status;
    Status = Old->Delete(Old);
    // A failed Delete answers with a warning, which EFI_ERROR does not count as an error. It is
    // turned into one here, or the old contents would pass for emptied.
    if (Status != EFI_SUCCESS) return EFI_ERROR(Status) ? Status : EFI_ACCESS_DENIED;
  }
  FileGuard File;
  return Root->Open(Root.Get(), File.Out(), Path, WriteMode, 0);
}

EFI_STATUS AppendVolumeFile(EFI_HANDLE Device, const CHAR16 *Path, const VOID *Bytes, UINTN Size) {
  FileGuard Root;
  EFI_STATUS Status = OpenRoot(Device, &Root);
  if (EFI_ERROR(Status)) return Status;
  FileGuard File;
  Status = Root->Open(Root.Get(), File.Out(), Path, WriteMode, 0);
  if (EFI_ERROR(Status)) return Status;
  // A newly opened file stands at its beginning, where a write would replace the old bytes.
  Status = File->SetPosition(File.Get(), EFI_FILE_POSITION_END);
  if (EFI_ERROR(Status)) return Status;
  // A write may take fewer bytes than it was given: the rest follows, so that a line
  // is not left cut; a write that takes none has found the volume full.
  const UINT8 *Next = static_cast<const UINT8 *>(Bytes);
  UINTN Left = Size;
  while (Left > 0) {
    UINTN Written = Left;
    Status = File->Write(File.Get(), &Written, Next);
    if (EFI_ERROR(Status)) return Status;
    // A count above Left would make the subtraction below wrap round and send the loop past the
    // buffer. In the normal case, 60 of 100 bytes taken leave 40 for the next turn.
    if (Written == 0 || Written > Left) return EFI_VOLUME_FULL;
    Next += Written;
    Left -= Written;
  }
  return File->Flush(File.Get());
}

EFI_STATUS DeleteVolumeFile(EFI_HANDLE Device, const CHAR16 *Path) {
  FileGuard Root;
  EFI_STATUS Status = OpenRoot(Device, &Root);
  if (EFI_ERROR(Status)) return Status;
  EFI_FILE_PROTOCOL *Old = nullptr;
  // Without the create flag, so that a missing file is answered with EFI_NOT_FOUND and not created
  // first.
  Status = Root->Open(Root.Get(), &Old, Path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (EFI_ERROR(Status)) return Status;
  // Delete closes the handle, whatever it answers.
  Status = Old->Delete(Old);
  return Status == EFI_SUCCESS ? EFI_SUCCESS : (EFI_ERROR(Status) ? Status : EFI_ACCESS_DENIED);
}

// Builds one block of three parts: the device's nodes, the file node and the end node. Without a
// device path the block starts with the file node.
EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Device, const CHAR16 *Path) {
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  if (Device != nullptr) {
    EFI_STATUS Status =
        gBS->HandleProtocol(Device, &gEfiDevicePathProtocolGuid,
                            reinterpret_cast<VOID **>(const_cast<EFI_DEVICE_PATH_PROTOCOL **>(&DevicePath)));
    if (EFI_ERROR(Status)) DevicePath = nullptr;
  }
  // The device's nodes without their end node.
  UINTN DeviceBytes = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
       Node != nullptr && !IsEnd(Node) && NodeLength(Node) >= sizeof(EFI_DEVICE_PATH_PROTOCOL);) {
    DeviceBytes += NodeLength(Node);
    Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) +
                                                              NodeLength(Node));
  }
  UINTN PathChars = StrLen(Path);
  // The terminator belongs to the node: "\a.efi" has 6 characters and takes 4 + 7 * 2 = 18 bytes.
  UINTN FileBytes = sizeof(EFI_DEVICE_PATH_PROTOCOL) + (PathChars + 1) * sizeof(CHAR16);
  UINTN Total = DeviceBytes + FileBytes + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  // A node's length field has 16 bits, so a path above 32764 characters also gives null.
  if (FileBytes > 0xFFFF) return nullptr;

  UINT8 *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Total, reinterpret_cast<VOID **>(&Buffer))))
    return nullptr;
  const UINT8 *From = reinterpret_cast<const UINT8 *>(DevicePath);
  for (UINTN i = 0; i < DeviceBytes; i++) Buffer[i] = From[i];

  EFI_DEVICE_PATH_PROTOCOL *File = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Buffer + DeviceBytes);
  File->Type = MEDIA_DEVICE_PATH;
  File->SubType = MEDIA_FILEPATH_DP;
  File->Length[0] = static_cast<UINT8>(FileBytes & 0xFF);
  File->Length[1] = static_cast<UINT8>(FileBytes >> 8);
  CopyMem(Buffer + DeviceBytes + sizeof(EFI_DEVICE_PATH_PROTOCOL), Path, (PathChars + 1) * sizeof(CHAR16));

  // The end node closes the whole path; without it a walk such as the one above would run off the
  // block.
  EFI_DEVICE_PATH_PROTOCOL *End =
      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Buffer + DeviceBytes + FileBytes);
  End->Type = END_DEVICE_PATH_TYPE;
  End->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End->Length[0] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  End->Length[1] = 0;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Buffer);
}

}  // namespace host
