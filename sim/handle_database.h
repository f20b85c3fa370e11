// The simulated handle database: handles in creation order, their protocols and who opened them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/efi/uefi.h"
#include "sim/firmware.h"

namespace sim {

// One open of a protocol by an agent for a controller (OpenCount folds repeats).
struct OpenEntry {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 OpenCount;
};

struct ProtocolEntry {
  const EFI_GUID *Guid;  // interned: stays valid as long as the database lives
  void *Interface;
  std::vector<OpenEntry> Opens;
};

struct HandleRecord {
  uint64_t Serial;
  bool Alive;
  std::vector<ProtocolEntry> Protocols;  // in install order
};

using ProtocolPair = std::pair<const EFI_GUID *, void *>;

class HandleDatabase {
 public:
  // The live record behind Handle, or null for a null, unknown or removed handle.
  // Removed handles are kept (never reused), so a stale handle is always refused.
  HandleRecord *Find(EFI_HANDLE Handle) const;
  ProtocolEntry *Protocol(EFI_HANDLE Handle, const EFI_GUID &Guid) const;

  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface);
  // Removes the protocol (and the handle with its last protocol). Refused with
  // EFI_ACCESS_DENIED while a driver holds it open; other opens go with it.
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface);
  EFI_STATUS Reinstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *OldInterface, void *NewInterface);
  // All-or-nothing: checks every pair first and changes nothing unless all can go.
  EFI_STATUS InstallMultiple(EFI_HANDLE *Handle, const std::vector<ProtocolPair> &Pairs);
  EFI_STATUS UninstallMultiple(EFI_HANDLE Handle, const std::vector<ProtocolPair> &Pairs);

  std::vector<EFI_HANDLE> All() const;
  std::vector<EFI_HANDLE> With(const EFI_GUID &Guid) const;

  EFI_STATUS Open(EFI_HANDLE Handle, const EFI_GUID &Guid, void **Interface, EFI_HANDLE Agent,
                  EFI_HANDLE Controller, UINT32 Attributes);
  EFI_STATUS Close(EFI_HANDLE Handle, const EFI_GUID &Guid, EFI_HANDLE Agent, EFI_HANDLE Controller);
  // Closes everything Agent opened anywhere (when an image goes away).
  void CloseAllBy(EFI_HANDLE Agent);
  std::vector<OpenRecord> OpenRecords() const;

  // The handle whose Device Path protocol is the longest whole-node prefix of Path and
  // carries Guid; *Path is advanced to the first node after that prefix.
  EFI_STATUS LocateDevicePath(const EFI_GUID &Guid, const EFI_DEVICE_PATH_PROTOCOL **Path,
                              EFI_HANDLE *Device) const;

  const EFI_GUID *Intern(const EFI_GUID &Guid);

 private:
  EFI_HANDLE NewHandle();
  bool DevicePathInstalled(const void *Path) const;

  std::vector<std::unique_ptr<HandleRecord>> Records;  // creation order, removed ones too
  std::unordered_map<const void *, HandleRecord *> ByAddress;
  std::deque<EFI_GUID> Guids;
  uint64_t NextSerial = 1;
};

// Bytes of a device path up to and including its end node (0 for a malformed one).
size_t DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path);

}  // namespace sim
