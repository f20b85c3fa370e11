// An open protocol that is closed again on every path: opened by handle, with an agent handle.
#pragma once

#include "../platform/efi/uefi.h"
#include "../platform/lib/driver_lib.h"

// Opens Protocol on a handle with the by-handle-protocol attribute and no controller,
// the module image (or a given agent) as agent, and closes it when it goes out of
// scope or is closed or reopened.
template <typename T>
class OpenedProtocol {
 public:
  OpenedProtocol() : Handle(nullptr), Protocol(nullptr), Agent(nullptr), Interface(nullptr) {}
  ~OpenedProtocol() { Close(); }
  OpenedProtocol(const OpenedProtocol &) = delete;
  OpenedProtocol &operator=(const OpenedProtocol &) = delete;

  // The interface is kept only on success; a null interface counts as opened (and
  // closed again), but Get() then gives null.
  EFI_STATUS Open(EFI_HANDLE On, const EFI_GUID *Guid, EFI_HANDLE AgentHandle = gImageHandle) {
    Close();
    VOID *Found = nullptr;
    EFI_STATUS Status =
        gBS->OpenProtocol(On, Guid, &Found, AgentHandle, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
    if (!EFI_ERROR(Status)) {
      Handle = On;
      Protocol = Guid;
      Agent = AgentHandle;
      Interface = static_cast<T *>(Found);
    }
    return Status;
  }

  VOID Close() {
    if (Protocol == nullptr) {
      return;
    }
    gBS->CloseProtocol(Handle, Protocol, Agent, nullptr);
    Handle = nullptr;
    Protocol = nullptr;
    Agent = nullptr;
    Interface = nullptr;
  }

  T *Get() const { return Interface; }
  T *operator->() const { return Interface; }
  BOOLEAN IsOpen() const { return Protocol != nullptr; }

 private:
  EFI_HANDLE Handle;
  const EFI_GUID *Protocol;
  EFI_HANDLE Agent;
  T *Interface;
};
