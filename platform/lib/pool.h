// Boot-services pool helpers and an owning pointer that frees its pool buffer on every path.
#pragma once

#include "../efi/uefi.h"

// Boot-services data pool; null on failure or before the library is initialised.
VOID *AllocatePool(UINTN Size);
VOID *AllocateZeroPool(UINTN Size);
// Zeroed boot-services data pool that keeps the firmware's own status on failure
// (EFI_NOT_READY before the library is initialised); *Buffer is null on failure.
EFI_STATUS AllocateZeroPoolStatus(UINTN Size, VOID **Buffer);
// Frees Buffer (null is ignored).
VOID FreePool(VOID *Buffer);

// Owns one pool buffer and frees it when it goes out of scope, unless released.
template <typename T>
class PoolPtr {
 public:
  PoolPtr() : Ptr(nullptr) {}
  explicit PoolPtr(T *p) : Ptr(p) {}
  ~PoolPtr() { FreePool(Ptr); }
  PoolPtr(const PoolPtr &) = delete;
  PoolPtr &operator=(const PoolPtr &) = delete;
  PoolPtr(PoolPtr &&o) : Ptr(o.Ptr) { o.Ptr = nullptr; }
  PoolPtr &operator=(PoolPtr &&o) {
    if (this != &o) {
      FreePool(Ptr);
      Ptr = o.Ptr;
      o.Ptr = nullptr;
    }
    return *this;
  }

  T *Get() const { return Ptr; }
  T *operator->() const { return Ptr; }
  T &operator[](UINTN i) const { return Ptr[i]; }
  explicit operator bool() const { return Ptr != nullptr; }
  // Hands the buffer to the caller, who frees it from then on.
  T *Release() {
    T *p = Ptr;
    Ptr = nullptr;
    return p;
  }
  void Reset(T *p = nullptr) {
    FreePool(Ptr);
    Ptr = p;
  }
  // For out-parameters of firmware calls that return pool memory.
  T **OutParam() {
    Reset();
    return &Ptr;
  }

 private:
  T *Ptr;
};
