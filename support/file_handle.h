// An owning file handle: the file protocol handle it holds is closed on every path.
#pragma once

#include "../platform/efi/uefi.h"

class FileHandle {
 public:
  FileHandle() : File(nullptr) {}
  explicit FileHandle(EFI_FILE_PROTOCOL *Handle) : File(Handle) {}
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle &) = delete;
  FileHandle &operator=(const FileHandle &) = delete;

  EFI_FILE_PROTOCOL *Get() const { return File; }
  EFI_FILE_PROTOCOL *operator->() const { return File; }
  explicit operator bool() const { return File != nullptr; }

  // Opens the root directory of Volume; the handle is kept only on success.
  EFI_STATUS OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume) {
    Close();
    EFI_FILE_PROTOCOL *Opened = nullptr;
    EFI_STATUS Status = Volume->OpenVolume(Volume, &Opened);
    if (!EFI_ERROR(Status)) {
      File = Opened;
    }
    return Status;
  }

  // Opens Path relative to Directory; the handle is kept only on success.
  EFI_STATUS Open(EFI_FILE_PROTOCOL *Directory, const CHAR16 *Path, UINT64 Mode, UINT64 Attributes = 0) {
    Close();
    EFI_FILE_PROTOCOL *Opened = nullptr;
    EFI_STATUS Status = Directory->Open(Directory, &Opened, Path, Mode, Attributes);
    if (!EFI_ERROR(Status)) {
      File = Opened;
    }
    return Status;
  }

  // Deletes the file; the firmware closes the handle whatever the outcome.
  EFI_STATUS Delete() {
    if (File == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_FILE_PROTOCOL *Doomed = File;
    File = nullptr;
    return Doomed->Delete(Doomed);
  }

  EFI_STATUS Close() {
    if (File == nullptr) {
      return EFI_SUCCESS;
    }
    EFI_FILE_PROTOCOL *Closing = File;
    File = nullptr;
    return Closing->Close(Closing);
  }

  // Hands the handle to the caller, who closes it from then on.
  EFI_FILE_PROTOCOL *Release() {
    EFI_FILE_PROTOCOL *Handle = File;
    File = nullptr;
    return Handle;
  }

 private:
  EFI_FILE_PROTOCOL *File;
};
