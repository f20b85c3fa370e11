// The handles carrying a protocol, as the firmware lists them, freed on every path.
#pragma once

#include "../platform/efi/uefi.h"
#include "../platform/lib/driver_lib.h"
#include "../platform/lib/pool.h"

class HandleBuffer {
 public:
  HandleBuffer() : Count(0) {}
  HandleBuffer(const HandleBuffer &) = delete;
  HandleBuffer &operator=(const HandleBuffer &) = delete;

  // LocateHandleBuffer by protocol; on failure the buffer is empty and Count 0.
  EFI_STATUS Locate(const EFI_GUID *Protocol) {
    Count = 0;
    EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, Protocol, nullptr, &Count, Handles.OutParam());
    if (EFI_ERROR(Status) || !Handles) {
      Handles.Reset();
      Count = 0;
    }
    return Status;
  }

  UINTN Size() const { return Count; }
  EFI_HANDLE operator[](UINTN Index) const { return Handles[Index]; }
  // Frees the buffer before the end of the scope.
  VOID Release() {
    Handles.Reset();
    Count = 0;
  }

 private:
  UINTN Count;
  PoolPtr<EFI_HANDLE> Handles;
};
