// The runtime-services table: variables, the clock and reset, dispatching to the live machine.
#include "sim/firmware_state.h"

namespace sim {

namespace {

// An injected fault is looked at first, so it decides the result even when Time is null or the
// clock is broken. Nothing is written to the caller's buffers unless the call succeeds.
EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  Machine &M = Current();
  EFI_STATUS Status;
  if (M.Faults.Hit(Call::GetTime, &Status)) return Status;
  if (Time == nullptr) return EFI_INVALID_PARAMETER;
  if (M.Clock.Broken) return EFI_DEVICE_ERROR;
  *Time = M.Clock.Get();
  // Capabilities may be null. The values are a resolution of one count per second, an accuracy of
  // 50 parts per million (the field counts in units of 1E-6 ppm) and no clearing of the fraction
  // on SetTime.
  if (Capabilities) *Capabilities = EFI_TIME_CAPABILITIES{1, 50000000, FALSE};
  return EFI_SUCCESS;
}

// There is no fault hook here, unlike GetTime: only a null argument or a broken clock makes it
// fail, and the clock then keeps its old time.
EFI_STATUS EFIAPI SetTime(EFI_TIME *Time) {
  Machine &M = Current();
  if (Time == nullptr) return EFI_INVALID_PARAMETER;
  if (M.Clock.Broken) return EFI_DEVICE_ERROR;
  M.Clock.Set(*Time);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID **) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                              UINTN *DataSize, VOID *Data) {
  Machine &M = Current();
  EFI_STATUS Status;
  // An injected fault returns before the store is asked, so Attributes, DataSize and Data stay as
  // the caller left them.
  if (M.Faults.Hit(Call::GetVariable, &Status)) return Status;
  return M.Variables.Get(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  Machine &M = Current();
  EFI_STATUS Status;
  // For an injected EFI_BUFFER_TOO_SMALL, an offer of 20 bytes comes back as 42. The added 2 makes
  // the answer grow even from an offer of 0.
  if (M.Faults.Hit(Call::GetNextVariableName, &Status)) {
    // A name that does not fit asks for more room than the caller offered.
    if (Status == EFI_BUFFER_TOO_SMALL && VariableNameSize) *VariableNameSize = *VariableNameSize * 2 + 2;
    return Status;
  }
  return M.Variables.Next(VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI SetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                              UINTN DataSize, const VOID *Data) {
  EFI_STATUS Status;
  // The fault comes before the store is touched, so a failed write leaves the variables unchanged.
  if (Current().Faults.Hit(Call::SetVariable, &Status)) return Status;
  return Current().Variables.SetFromModule(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *HighCount) {
  Machine &M = Current();
  if (HighCount == nullptr) return EFI_INVALID_PARAMETER;
  // Raises the upper half by one and keeps the lower 32 bits: 0x100000005 becomes 0x200000005, and
  // the caller gets 2.
  M.MonotonicCount += 1ull << 32;
  *HighCount = static_cast<UINT32>(M.MonotonicCount >> 32);
  return EFI_SUCCESS;
}

// Records the request. Unlike a real machine, the call returns to its caller: the
// host process has to go on to report what happened.
VOID EFIAPI ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS, UINTN, VOID *) {
  // Only the type is kept; the status and data arguments are dropped, and a second request
  // overwrites the first.
  Current().Reset = ResetType;
}

EFI_STATUS EFIAPI UpdateCapsule(VOID **, UINTN, EFI_PHYSICAL_ADDRESS) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryCapsuleCapabilities(VOID **, UINTN, UINT64 *, EFI_RESET_TYPE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryVariableInfo(UINT32, UINT64 *, UINT64 *, UINT64 *) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// The unsupported services get real functions too, so a module that calls one receives a status
// instead of jumping through a null pointer. The header's CRC32 is not set here; it can only be
// computed once these slots are filled.
void FillRuntimeServices(EFI_RUNTIME_SERVICES *Rt) {
  Rt->Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Rt->Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  Rt->Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  Rt->GetTime = GetTime;
  Rt->SetTime = SetTime;
  Rt->GetWakeupTime = GetWakeupTime;
  Rt->SetWakeupTime = SetWakeupTime;
  Rt->SetVirtualAddressMap = SetVirtualAddressMap;
  Rt->ConvertPointer = ConvertPointer;
  Rt->GetVariable = GetVariable;
  Rt->GetNextVariableName = GetNextVariableName;
  Rt->SetVariable = SetVariable;
  Rt->GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  Rt->ResetSystem = ResetSystem;
  Rt->UpdateCapsule = UpdateCapsule;
  Rt->QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  Rt->QueryVariableInfo = QueryVariableInfo;
}

}  // namespace sim
