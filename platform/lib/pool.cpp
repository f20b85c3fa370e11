// Boot-services pool allocation for the module: boot-services data, through the recorded table.
#include "pool.h"

#include "driver_lib.h"
#include "memory.h"

VOID *AllocatePool(UINTN Size) {
  if (gBS == nullptr) {
    return nullptr;
  }
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

// The buffer is zeroed only when the allocation succeeded. The firmware's error is lost here, as a
// failure shows only as null; AllocateZeroPoolStatus is the variant that keeps it.
VOID *AllocateZeroPool(UINTN Size) {
  VOID *Buffer = AllocatePool(Size);
  if (Buffer != nullptr) {
    ZeroMem(Buffer, Size);
  }
  return Buffer;
}

EFI_STATUS AllocateZeroPoolStatus(UINTN Size, VOID **Buffer) {
  *Buffer = nullptr;
  if (gBS == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, Size, Buffer);
  if (EFI_ERROR(Status)) {
    *Buffer = nullptr;
    return Status;
  }
  // A success that left the pointer null becomes an error, so EFI_SUCCESS guarantees a usable
  // buffer.
  if (*Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroMem(*Buffer, Size);
  return EFI_SUCCESS;
}

VOID FreePool(VOID *Buffer) {
  if (Buffer != nullptr && gBS != nullptr) {
    gBS->FreePool(Buffer);
  }
}
