// The boot-services table: every slot, each dispatching to the live simulated machine.
#include <cstdarg>
#include <cstring>

#include "sim/firmware_state.h"

namespace sim {

namespace {

#if defined(__x86_64__) && !defined(_WIN32)
// The EFIAPI variadic functions below use the Microsoft calling convention. On x86-64 hosts other
// than Windows the plain va_list follows the System V layout and would fetch the wrong arguments,
// so the ms variants of the builtins are needed there.
#define SIM_VA_LIST __builtin_ms_va_list
#define SIM_VA_START __builtin_ms_va_start
#define SIM_VA_END __builtin_ms_va_end
#else
#define SIM_VA_LIST va_list
#define SIM_VA_START va_start
#define SIM_VA_END va_end
#endif

// ---- Task priority ----
EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl) {
  Machine &M = Current();
  // The caller keeps the old level and hands it to RestoreTPL, so nested raises unwind in reverse
  // order: going 4, 8, 16 and then restoring 8 and 4 ends where it began.
  EFI_TPL Old = M.Tpl;
  M.Tpl = NewTpl;
  return Old;
}

VOID EFIAPI RestoreTPL(EFI_TPL OldTpl) {
  Current().Tpl = OldTpl;
}

// ---- Memory ----
EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS *) {
  // Page allocation is refused outright, so code running on the simulated machine has to get its
  // memory from the pool services.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS, UINTN) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                               UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  EFI_STATUS Status;
  // Hit tells whether this call is to fail and then supplies the status to fail with. Status is
  // uninitialised until then, so it may be read only after a true result. With
  // EFI_BUFFER_TOO_SMALL a passed-in size of 8192 comes back as 12288; other injected statuses
  // leave the size alone.
  if (Current().Faults.Hit(Call::GetMemoryMap, &Status)) {
    // The map grew since the caller sized its buffer: it is asked for more room.
    if (Status == EFI_BUFFER_TOO_SMALL && MemoryMapSize) *MemoryMapSize += 4096;
    return Status;
  }
  return Current().Pool.MemoryMap(MemoryMapSize, MemoryMap, MapKey, DescriptorSize, DescriptorVersion);
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  Machine &M = Current();
  EFI_STATUS Status;
  // An injected failure never reaches the pool, so there is nothing to free. The out-pointer is
  // nulled so that the caller finds no stale address in it.
  if (M.Faults.Hit(Call::AllocatePool, &Status)) {
    if (Buffer) *Buffer = nullptr;
    return Status;
  }
  return M.Pool.Allocate(PoolType, Size, Buffer);
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  Machine &M = Current();
  std::string Error;
  EFI_STATUS Status = M.Pool.Free(Buffer, &Error);
  // A rejected free is reported to the machine as well as returned. The library's own FreePool
  // drops the status, so without this report a bad free made through it would go unnoticed.
  if (EFI_ERROR(Status)) M.Error(Error);
  return Status;
}

// ---- Events and timers (the simulated machine has none) ----
EFI_STATUS EFIAPI CreateEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, VOID *, EFI_EVENT *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI WaitForEvent(UINTN, EFI_EVENT *, UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CreateEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const VOID *, const EFI_GUID *,
                                EFI_EVENT *) {
  return EFI_UNSUPPORTED;
}

// ---- Protocol handlers ----
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                           EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  // Only the native interface type is accepted. Protocol must be tested before the next line,
  // which dereferences it.
  if (Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return Current().Handles.Install(Handle, *Protocol, Interface);
}

EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                             VOID *NewInterface) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  return Current().Handles.Reinstall(Handle, *Protocol, OldInterface, NewInterface);
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  return Current().Handles.Uninstall(Handle, *Protocol, Interface);
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  Machine &M = Current();
  EFI_STATUS Status;
  if (M.Faults.Hit(Call::HandleProtocol, &Status)) {
    if (Interface) *Interface = nullptr;
    return Status;
  }
  // An unknown handle is a caller error and gives EFI_INVALID_PARAMETER, while a known handle that
  // merely lacks the protocol gives EFI_UNSUPPORTED below, with the interface set to null. Callers
  // can tell the two cases apart.
  if (Protocol == nullptr || Interface == nullptr || M.Handles.Find(Handle) == nullptr)
    return EFI_INVALID_PARAMETER;
  ProtocolEntry *p = M.Handles.Protocol(Handle, *Protocol);
  *Interface = p ? p->Interface : nullptr;
  return p ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *, EFI_EVENT, VOID **) {
  return EFI_UNSUPPORTED;
}

// The handles a search names, or an error status.
EFI_STATUS Search(Machine &M, EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                  std::vector<EFI_HANDLE> *Out) {
  switch (SearchType) {
    // Protocol is ignored for this search type, so it may be null here, unlike for ByProtocol.
    case AllHandles:
      *Out = M.Handles.All();
      break;
    case ByProtocol:
      if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
      *Out = M.Handles.With(*Protocol);
      break;
    // Such a search needs a registration key, and RegisterProtocolNotify above hands none out.
    case ByRegisterNotify:
      return EFI_UNSUPPORTED;
    default:
      return EFI_INVALID_PARAMETER;
  }
  // An empty result counts as an error, so after a successful search the callers hold at least one
  // handle and never copy or allocate zero bytes.
  return Out->empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *,
                               UINTN *BufferSize, EFI_HANDLE *Buffer) {
  Machine &M = Current();
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> Found;
  EFI_STATUS Status = Search(M, SearchType, Protocol, &Found);
  if (EFI_ERROR(Status)) return Status;
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  // Sizes are in bytes, not handles. With three handles of 8 bytes each, a size of 16 fails and
  // comes back as 24, and a second call with 24 succeeds.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Buffer is checked only once the size is large enough. A caller may therefore ask for the size
  // first with a null buffer and a size of 0, and gets its answer above instead of
  // EFI_INVALID_PARAMETER.
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Buffer, Found.data(), Needed);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                   EFI_HANDLE *Device) {
  if (Protocol == nullptr || DevicePath == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_DEVICE_PATH_PROTOCOL *Path = *DevicePath;
  EFI_STATUS Status = Current().Handles.LocateDevicePath(*Protocol, &Path, Device);
  // The search works on a local copy, so the caller's pointer moves only on success and still
  // holds the original path after a failure. The cast just removes the const added for the search.
  if (Status == EFI_SUCCESS) *DevicePath = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  return Status;
}

EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  Machine &M = Current();
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  // The outcome depends on whether the GUID is listed and whether Table is null: a listed GUID
  // gets its pointer replaced, or its entry removed for null; an unlisted one is appended, or
  // gives EFI_NOT_FOUND for null.
  for (auto it = M.Config.begin(); it != M.Config.end(); ++it) {
    if (!GuidEqual(it->VendorGuid, *Guid)) continue;
    if (Table == nullptr)
      M.Config.erase(it);
    else
      it->VendorTable = Table;
    // Erasing invalidates the iterator, so the function must return from here and not continue the
    // loop. As with the append below, the update has to follow the change to the list.
    M.UpdateConfigurationTable();
    return EFI_SUCCESS;
  }
  if (Table == nullptr) return EFI_NOT_FOUND;
  // The GUID is copied into the entry but the table is kept by address, so the caller must keep
  // Table alive for as long as it is listed.
  M.Config.push_back(EFI_CONFIGURATION_TABLE{*Guid, Table});
  M.UpdateConfigurationTable();
  return EFI_SUCCESS;
}

// ---- Images ----
EFI_STATUS EFIAPI LoadImage(BOOLEAN, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                            VOID *SourceBuffer, UINTN, EFI_HANDLE *ImageHandle) {
  // Images come from the registry of files on the simulated volumes, never from memory.
  if (SourceBuffer != nullptr) return EFI_UNSUPPORTED;
  EFI_STATUS Status;
  if (Current().Faults.Hit(Call::LoadImage, &Status)) return Status;  // no image handle made
  return Current().LoadImage(ParentImageHandle, DevicePath, ImageHandle);
}

EFI_STATUS EFIAPI StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  // The exit data is cleared before anything can fail and nothing here fills it later, so the
  // caller sees a size of 0 and a null pointer on every path and has no exit data to free.
  if (ExitDataSize) *ExitDataSize = 0;
  if (ExitData) *ExitData = nullptr;
  EFI_STATUS Status;
  if (Current().Faults.Hit(Call::StartImage, &Status)) return Status;  // the image never runs
  return Current().StartImage(ImageHandle);
}

// Exit would have to unwind the image's own frames; the simulated machine cannot.
EFI_STATUS EFIAPI Exit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE ImageHandle) {
  return Current().UnloadImage(ImageHandle);
}

EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE, UINTN) {
  return EFI_UNSUPPORTED;
}

// ---- Miscellaneous ----
EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *Count) {
  // The check comes first so that a rejected call uses up no count. The counter is raised before
  // it is read: starting from 0, the first caller gets 1 and the next gets 2.
  if (Count == nullptr) return EFI_INVALID_PARAMETER;
  *Count = ++Current().MonotonicCount;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
  EFI_STATUS Status;
  // No real waiting takes place: Stall(1000) moves the simulated clock on by 1000 microseconds and
  // returns. Under an injected fault the clock is not advanced, so no simulated time passes for
  // the caller.
  if (Current().Faults.Hit(Call::Stall, &Status)) return Status;  // returns at once
  Current().Clock.Advance(Microseconds);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16 *) {
  // The arguments are ignored and no timer is armed. Success is returned, so callers that set or
  // disable the watchdog carry on as usual.
  return EFI_SUCCESS;
}

// ---- Driver support ----
EFI_STATUS EFIAPI ConnectController(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}

// ---- Open and close protocol ----
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                               EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  Machine &M = Current();
  EFI_STATUS Status;
  if (M.Faults.Hit(Call::OpenProtocol, &Status)) {
    // A test open only asks whether the protocol is present and does not deliver an interface, so
    // the caller's variable is left untouched for it even when the call fails.
    if (Interface && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *Interface = nullptr;
    return Status;
  }
  // The fault check above runs before this one, so an injected status wins over
  // EFI_INVALID_PARAMETER. Interface is not tested here, because whether null is acceptable
  // depends on Attributes, which Open receives along with it.
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  return M.Handles.Open(Handle, *Protocol, Interface, AgentHandle, ControllerHandle, Attributes);
}

EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                EFI_HANDLE ControllerHandle) {
  Machine &M = Current();
  EFI_STATUS Status;
  if (M.Faults.Hit(Call::CloseProtocol, &Status)) return Status;
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  return M.Handles.Close(Handle, *Protocol, AgentHandle, ControllerHandle);
}

EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                          UINTN *EntryCount) {
  Machine &M = Current();
  if (Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry *p = M.Handles.Protocol(Handle, *Protocol);
  if (p == nullptr) return EFI_NOT_FOUND;
  size_t Count = p->Opens.size();
  // Room for at least one entry is requested, so a protocol that nobody has open still yields a
  // buffer, with a count of 0, that the caller can free like any other.
  auto *Out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(
      M.FirmwarePool((Count ? Count : 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY)));
  for (size_t i = 0; i < Count; i++) {
    // The entries are copied, so the caller holds a snapshot that later opens and closes do not
    // change.
    const OpenEntry &o = p->Opens[i];
    Out[i] = EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{o.Agent, o.Controller, o.Attributes, o.OpenCount};
  }
  *EntryBuffer = Out;
  *EntryCount = Count;
  return EFI_SUCCESS;
}

// ---- Library ----
EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                     UINTN *ProtocolBufferCount) {
  Machine &M = Current();
  if (ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord *r = M.Handles.Find(Handle);
  if (r == nullptr) return EFI_INVALID_PARAMETER;
  size_t Count = r->Protocols.size();
  // Only the array of pointers is allocated for the caller, who frees it. The GUIDs themselves are
  // not copied: the pointers lead to those the handle's records use, so the caller must neither
  // free nor modify them.
  auto **Out = static_cast<EFI_GUID **>(M.FirmwarePool(Count * sizeof(EFI_GUID *)));
  for (size_t i = 0; i < Count; i++) Out[i] = const_cast<EFI_GUID *>(r->Protocols[i].Guid);
  *ProtocolBuffer = Out;
  *ProtocolBufferCount = Count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *,
                                     UINTN *NoHandles, EFI_HANDLE **Buffer) {
  Machine &M = Current();
  EFI_STATUS Status;
  // Both outputs are cleared before anything can fail, each behind its own null test, so every
  // error path leaves a count of 0 and a null buffer in whichever outputs were given.
  if (NoHandles) *NoHandles = 0;
  if (Buffer) *Buffer = nullptr;
  if (M.Faults.Hit(Call::LocateHandleBuffer, &Status)) return Status;
  if (NoHandles == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> Found;
  Status = Search(M, SearchType, Protocol, &Found);
  if (EFI_ERROR(Status)) return Status;
  // Unlike LocateHandle, this call allocates the array itself, so the caller needs no size query
  // first but has to free the buffer. Search has already turned an empty list into an error.
  auto *Out = static_cast<EFI_HANDLE *>(M.FirmwarePool(Found.size() * sizeof(EFI_HANDLE)));
  std::memcpy(Out, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *Buffer = Out;
  *NoHandles = Found.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *, VOID **Interface) {
  Machine &M = Current();
  EFI_STATUS Status;
  if (M.Faults.Hit(Call::LocateProtocol, &Status)) {
    if (Interface) *Interface = nullptr;
    return Status;
  }
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> Found = M.Handles.With(*Protocol);
  // When several handles carry the protocol, the first one listed is used. The lookup below is
  // dereferenced untested because that handle was selected for having the protocol. A null
  // interface still gives EFI_SUCCESS, the case EfiInitializeDriverLib treats as absent.
  if (Found.empty()) {
    *Interface = nullptr;
    return EFI_NOT_FOUND;
  }
  *Interface = M.Handles.Protocol(Found.front(), *Protocol)->Interface;
  return EFI_SUCCESS;
}

// The (GUID, interface) pairs of a variadic install or uninstall, up to the null GUID.
std::vector<ProtocolPair> ReadProtocolPairs(SIM_VA_LIST &Args) {
  std::vector<ProtocolPair> List;
  for (;;) {
    // The GUID is tested before its interface is fetched, because the list ends in a single null
    // with no partner. The arguments A, a, B, b, null give two pairs; fetching a fifth argument's
    // partner would read past the end. A null interface does not end the list.
    const EFI_GUID *Guid = __builtin_va_arg(Args, const EFI_GUID *);
    if (Guid == nullptr) break;
    void *Interface = __builtin_va_arg(Args, void *);
    List.emplace_back(Guid, Interface);
  }
  return List;
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  SIM_VA_LIST Args;
  SIM_VA_START(Args, Handle);
  // The arguments are read in full before the fault check, so the list is closed on every path,
  // including an injected failure.
  std::vector<ProtocolPair> List = ReadProtocolPairs(Args);
  SIM_VA_END(Args);
  Machine &M = Current();
  EFI_STATUS Status;
  // An injected failure returns before the handle database is called, so none of the pairs is
  // installed.
  if (M.Faults.Hit(Call::InstallMultipleProtocolInterfaces, &Status)) return Status;
  return M.Handles.InstallMultiple(Handle, List);
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  SIM_VA_LIST Args;
  SIM_VA_START(Args, Handle);
  std::vector<ProtocolPair> List = ReadProtocolPairs(Args);
  SIM_VA_END(Args);
  Machine &M = Current();
  EFI_STATUS Status;
  // An injected failure leaves all the pairs installed, as the handle database is not called.
  if (M.Faults.Hit(Call::UninstallMultipleProtocolInterfaces, &Status)) return Status;
  return M.Handles.UninstallMultiple(Handle, List);
}

// ---- CRC and memory utilities ----
EFI_STATUS EFIAPI CalculateCrc32(VOID *Data, UINTN DataSize, UINT32 *Crc32Out) {
  // An empty range is refused, not given a checksum.
  if (Data == nullptr || Crc32Out == nullptr || DataSize == 0) return EFI_INVALID_PARAMETER;
  *Crc32Out = Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  // The ranges may overlap, hence memmove and not memcpy. A length of 0 skips the call because the
  // C library requires valid pointers even then.
  if (Length) std::memmove(Destination, Source, Length);
}

VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  // Size comes before Value here, the reverse of memset's order.
  if (Size) std::memset(Buffer, Value, Size);
}

}  // namespace

// Services the machine does not support get a function too, so calling one returns EFI_UNSUPPORTED
// instead of jumping through a null pointer. The functions hold no machine pointer: those that
// need state ask Current() on each call, so a filled table follows whichever machine is current
// then.
void FillBootServices(EFI_BOOT_SERVICES *Bs) {
  Bs->Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  Bs->Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  Bs->Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  Bs->RaiseTPL = RaiseTPL;
  Bs->RestoreTPL = RestoreTPL;
  Bs->AllocatePages = AllocatePages;
  Bs->FreePages = FreePages;
  Bs->GetMemoryMap = GetMemoryMap;
  // Inside this namespace the name means the service defined above, not the library's global
  // AllocatePool, which has another signature. The same goes for FreePool, CopyMem and SetMem.
  Bs->AllocatePool = AllocatePool;
  Bs->FreePool = FreePool;
  Bs->CreateEvent = CreateEvent;
  Bs->SetTimer = SetTimer;
  Bs->WaitForEvent = WaitForEvent;
  Bs->SignalEvent = SignalEvent;
  Bs->CloseEvent = CloseEvent;
  Bs->CheckEvent = CheckEvent;
  Bs->InstallProtocolInterface = InstallProtocolInterface;
  Bs->ReinstallProtocolInterface = ReinstallProtocolInterface;
  Bs->UninstallProtocolInterface = UninstallProtocolInterface;
  Bs->HandleProtocol = HandleProtocol;
  // This slot belongs to no service, so it is the one pointer set here that must not be called.
  Bs->Reserved = nullptr;
  Bs->RegisterProtocolNotify = RegisterProtocolNotify;
  Bs->LocateHandle = LocateHandle;
  Bs->LocateDevicePath = LocateDevicePath;
  Bs->InstallConfigurationTable = InstallConfigurationTable;
  Bs->LoadImage = LoadImage;
  Bs->StartImage = StartImage;
  Bs->Exit = Exit;
  Bs->UnloadImage = UnloadImage;
  Bs->ExitBootServices = ExitBootServices;
  Bs->GetNextMonotonicCount = GetNextMonotonicCount;
  Bs->Stall = Stall;
  Bs->SetWatchdogTimer = SetWatchdogTimer;
  Bs->ConnectController = ConnectController;
  Bs->DisconnectController = DisconnectController;
  Bs->OpenProtocol = OpenProtocol;
  Bs->CloseProtocol = CloseProtocol;
  Bs->OpenProtocolInformation = OpenProtocolInformation;
  Bs->ProtocolsPerHandle = ProtocolsPerHandle;
  Bs->LocateHandleBuffer = LocateHandleBuffer;
  Bs->LocateProtocol = LocateProtocol;
  Bs->InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  Bs->UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  Bs->CalculateCrc32 = CalculateCrc32;
  Bs->CopyMem = CopyMem;
  Bs->SetMem = SetMem;
  Bs->CreateEventEx = CreateEventEx;
}

}  // namespace sim
