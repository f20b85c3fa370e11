// The simulated handle database: install, uninstall, search and open bookkeeping.
#include "sim/handle_database.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// Models UEFI handles in memory: a handle is the address of a HandleRecord, and Find turns it back
// into the record through ByAddress and the Alive flag. Protocol builds on Find to reach one
// entry, and installing, opening and closing work on such entries. The opens stored in an entry
// decide whether Uninstall and Reinstall may touch it, so Open and Close steer them. The
// multi-pair forms check their whole list before the first change, then reuse Install and
// Uninstall. Searches walk Records, so results come in creation order.
constexpr UINT32 kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr UINT32 kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr UINT32 kChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr UINT32 kDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;

bool HoldsDevice(UINT32 Attributes) {
  return (Attributes & (kDriver | kExclusive)) != 0;
}

}  // namespace

bool GuidEqual(const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0;
}

// Walks the nodes by their length fields: a 12-byte node followed by a 4-byte end node gives 16.
// Null, a node too short for its header, or no end node within the limit gives 0.
size_t DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  constexpr size_t kLimit = 64 * 1024;
  if (Path == nullptr) return 0;
  const UINT8 *p = reinterpret_cast<const UINT8 *>(Path);
  size_t Offset = 0;
  while (Offset + 4 <= kLimit) {
    size_t Length = p[Offset + 2] | (p[Offset + 3] << 8);
    // A length of 0 would leave Offset where it is and loop for ever.
    if (Length < 4) return 0;
    // Only the end of the entire path stops the walk; an end-of-instance node is stepped over, so
    // a multi-instance path is measured whole.
    if (p[Offset] == END_DEVICE_PATH_TYPE && p[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return Offset + Length;
    Offset += Length;
  }
  return 0;
}

const EFI_GUID *HandleDatabase::Intern(const EFI_GUID &Guid) {
  for (const EFI_GUID &g : Guids)
    if (GuidEqual(g, Guid)) return &g;
  // A deque keeps its elements in place when it grows at the end, so pointers handed out earlier
  // stay valid.
  Guids.push_back(Guid);
  return &Guids.back();
}

HandleRecord *HandleDatabase::Find(EFI_HANDLE Handle) const {
  if (Handle == nullptr) return nullptr;
  auto it = ByAddress.find(Handle);
  // Removed records stay in ByAddress, so the Alive flag has to be tested too. Handle serves only
  // as a key here and is not dereferenced, so any pointer value can be looked up.
  if (it == ByAddress.end() || !it->second->Alive) return nullptr;
  return it->second;
}

// The result points into the handle's Protocols vector: an install or uninstall on the same handle
// can invalidate it.
ProtocolEntry *HandleDatabase::Protocol(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  HandleRecord *r = Find(Handle);
  if (r == nullptr) return nullptr;
  for (ProtocolEntry &p : r->Protocols)
    if (GuidEqual(*p.Guid, Guid)) return &p;
  return nullptr;
}

EFI_HANDLE HandleDatabase::NewHandle() {
  auto r = std::make_unique<HandleRecord>();
  r->Serial = NextSerial++;
  r->Alive = true;
  // The unique_ptr keeps the record at one address while Records grows, so the address can serve
  // as the handle.
  HandleRecord *raw = r.get();
  Records.push_back(std::move(r));
  ByAddress[raw] = raw;
  return raw;
}

// Compares paths by content, not by pointer. A null or malformed path counts as not installed.
bool HandleDatabase::DevicePathInstalled(const void *Path) const {
  size_t Size = DevicePathBytes(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path));
  if (Size == 0) return false;
  for (const auto &r : Records) {
    if (!r->Alive) continue;
    for (const ProtocolEntry &p : r->Protocols) {
      if (!GuidEqual(*p.Guid, gEfiDevicePathProtocolGuid) || p.Interface == nullptr) continue;
      const auto *Other = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(p.Interface);
      if (DevicePathBytes(Other) == Size && std::memcmp(Other, Path, Size) == 0) return true;
    }
  }
  return false;
}

EFI_STATUS HandleDatabase::Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  if (*Handle != nullptr) {
    if (Find(*Handle) == nullptr) return EFI_INVALID_PARAMETER;
    if (Protocol(*Handle, Guid) != nullptr) return EFI_INVALID_PARAMETER;
  } else {
    *Handle = NewHandle();
  }
  Find(*Handle)->Protocols.push_back(ProtocolEntry{Intern(Guid), Interface, {}});
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface) {
  HandleRecord *r = Find(Handle);
  if (r == nullptr) return EFI_INVALID_PARAMETER;
  auto it = std::find_if(r->Protocols.begin(), r->Protocols.end(),
                         [&](const ProtocolEntry &p) { return GuidEqual(*p.Guid, Guid); });
  // The caller must name the interface that is installed; a matching GUID alone is not enough.
  if (it == r->Protocols.end() || it->Interface != Interface) return EFI_NOT_FOUND;
  for (const OpenEntry &o : it->Opens)
    if (HoldsDevice(o.Attributes)) return EFI_ACCESS_DENIED;
  r->Protocols.erase(it);
  if (r->Protocols.empty()) r->Alive = false;
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::Reinstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *OldInterface,
                                     void *NewInterface) {
  if (Find(Handle) == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry *p = Protocol(Handle, Guid);
  if (p == nullptr || p->Interface != OldInterface) return EFI_NOT_FOUND;
  for (const OpenEntry &o : p->Opens)
    if (HoldsDevice(o.Attributes)) return EFI_ACCESS_DENIED;
  // Swapping the pointer in place keeps the entry's install order and its remaining opens.
  p->Interface = NewInterface;
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::InstallMultiple(EFI_HANDLE *Handle, const std::vector<ProtocolPair> &Pairs) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  if (*Handle != nullptr && Find(*Handle) == nullptr) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < Pairs.size(); i++) {
    const EFI_GUID &g = *Pairs[i].first;
    // Install would refuse the second of two equal GUIDs after the first was already in, breaking
    // the all-or-nothing rule.
    for (size_t j = 0; j < i; j++)
      if (GuidEqual(*Pairs[j].first, g)) return EFI_INVALID_PARAMETER;
    if (*Handle != nullptr && Protocol(*Handle, g) != nullptr) return EFI_INVALID_PARAMETER;
    // A device path already on some handle means the device is already there.
    if (GuidEqual(g, gEfiDevicePathProtocolGuid) && DevicePathInstalled(Pairs[i].second))
      return EFI_ALREADY_STARTED;
  }
  if (Pairs.empty()) return EFI_SUCCESS;
  // The first Install fills a null *Handle and the rest add to it; the checks above cover each
  // reason Install has to refuse.
  for (const ProtocolPair &p : Pairs) Install(Handle, *p.first, p.second);
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::UninstallMultiple(EFI_HANDLE Handle, const std::vector<ProtocolPair> &Pairs) {
  if (Find(Handle) == nullptr) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < Pairs.size(); i++) {
    // A repeated pair would pass the checks below, as nothing is removed yet, and then fail
    // halfway through the removals.
    for (size_t j = 0; j < i; j++)
      if (GuidEqual(*Pairs[j].first, *Pairs[i].first)) return EFI_INVALID_PARAMETER;
    ProtocolEntry *p = Protocol(Handle, *Pairs[i].first);
    if (p == nullptr || p->Interface != Pairs[i].second) return EFI_INVALID_PARAMETER;
    for (const OpenEntry &o : p->Opens)
      if (HoldsDevice(o.Attributes)) return EFI_INVALID_PARAMETER;
  }
  for (const ProtocolPair &p : Pairs) Uninstall(Handle, *p.first, p.second);
  return EFI_SUCCESS;
}

std::vector<EFI_HANDLE> HandleDatabase::All() const {
  std::vector<EFI_HANDLE> Out;
  for (const auto &r : Records)
    if (r->Alive) Out.push_back(r.get());
  return Out;
}

std::vector<EFI_HANDLE> HandleDatabase::With(const EFI_GUID &Guid) const {
  std::vector<EFI_HANDLE> Out;
  for (const auto &r : Records)
    if (r->Alive && Protocol(r.get(), Guid) != nullptr) Out.push_back(r.get());
  return Out;
}

EFI_STATUS HandleDatabase::Open(EFI_HANDLE Handle, const EFI_GUID &Guid, void **Interface, EFI_HANDLE Agent,
                                EFI_HANDLE Controller, UINT32 Attributes) {
  if (Attributes != kTest && Interface == nullptr) return EFI_INVALID_PARAMETER;
  if (Find(Handle) == nullptr) return EFI_INVALID_PARAMETER;
  // Exact values are matched, so driver with exclusive is the one combination accepted.
  switch (Attributes) {
    case kByHandle:
    case kGet:
    case kTest:
      break;
    case kChild:
      if (Find(Agent) == nullptr || Find(Controller) == nullptr || Controller == Handle)
        return EFI_INVALID_PARAMETER;
      break;
    case kDriver:
    case kDriver | kExclusive:
      if (Find(Agent) == nullptr || Find(Controller) == nullptr) return EFI_INVALID_PARAMETER;
      break;
    case kExclusive:
      if (Find(Agent) == nullptr) return EFI_INVALID_PARAMETER;
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *p = Protocol(Handle, Guid);
  if (p == nullptr) {
    if (Attributes != kTest) *Interface = nullptr;
    return EFI_UNSUPPORTED;
  }
  // A test leaves no open entry behind and does not touch Interface.
  if (Attributes == kTest) return EFI_SUCCESS;
  if (HoldsDevice(Attributes)) {
    // At most one holder can be in the list, since a second is turned away here: the same agent
    // with EFI_ALREADY_STARTED and the interface, another with EFI_ACCESS_DENIED.
    for (const OpenEntry &o : p->Opens) {
      if (!HoldsDevice(o.Attributes)) continue;
      if (o.Agent == Agent) {
        *Interface = p->Interface;
        return EFI_ALREADY_STARTED;
      }
      return EFI_ACCESS_DENIED;
    }
  }
  *Interface = p->Interface;
  // Two equal opens give one entry with OpenCount 2.
  for (OpenEntry &o : p->Opens) {
    if (o.Agent == Agent && o.Controller == Controller && o.Attributes == Attributes) {
      o.OpenCount++;
      return EFI_SUCCESS;
    }
  }
  p->Opens.push_back(OpenEntry{Agent, Controller, Attributes, 1});
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::Close(EFI_HANDLE Handle, const EFI_GUID &Guid, EFI_HANDLE Agent,
                                 EFI_HANDLE Controller) {
  if (Find(Handle) == nullptr || Find(Agent) == nullptr) return EFI_INVALID_PARAMETER;
  if (Controller != nullptr && Find(Controller) == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry *p = Protocol(Handle, Guid);
  if (p == nullptr) return EFI_NOT_FOUND;
  size_t Before = p->Opens.size();
  // OpenCount and Attributes are ignored: one Close ends all opens of this agent and controller
  // pair, even one counted twice.
  p->Opens.erase(
      std::remove_if(p->Opens.begin(), p->Opens.end(),
                     [&](const OpenEntry &o) { return o.Agent == Agent && o.Controller == Controller; }),
      p->Opens.end());
  return p->Opens.size() == Before ? EFI_NOT_FOUND : EFI_SUCCESS;
}

void HandleDatabase::CloseAllBy(EFI_HANDLE Agent) {
  // Removed handles are visited too, but their protocol lists are empty.
  for (const auto &r : Records)
    for (ProtocolEntry &p : r->Protocols)
      p.Opens.erase(std::remove_if(p.Opens.begin(), p.Opens.end(),
                                   [&](const OpenEntry &o) { return o.Agent == Agent; }),
                    p.Opens.end());
}

std::vector<OpenRecord> HandleDatabase::OpenRecords() const {
  std::vector<OpenRecord> Out;
  for (const auto &r : Records) {
    if (!r->Alive) continue;
    for (const ProtocolEntry &p : r->Protocols)
      for (const OpenEntry &o : p.Opens)
        Out.push_back(OpenRecord{r.get(), *p.Guid, o.Agent, o.Controller, o.Attributes});
  }
  return Out;
}

// Example: Path has nodes of 12, 6 and 40 bytes plus the end node; a handle whose path holds the
// first two gives Prefix 18, and *Path moves to offset 18. On failure *Path and *Device stay as
// they were.
EFI_STATUS HandleDatabase::LocateDevicePath(const EFI_GUID &Guid, const EFI_DEVICE_PATH_PROTOCOL **Path,
                                            EFI_HANDLE *Device) const {
  if (Path == nullptr || *Path == nullptr || Device == nullptr) return EFI_INVALID_PARAMETER;
  size_t Size = DevicePathBytes(*Path);
  if (Size == 0) return EFI_INVALID_PARAMETER;
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(*Path);
  EFI_HANDLE Best = nullptr;
  size_t BestLength = 0;
  for (EFI_HANDLE h : With(Guid)) {
    ProtocolEntry *dp = Protocol(h, gEfiDevicePathProtocolGuid);
    if (dp == nullptr || dp->Interface == nullptr) continue;
    size_t Own = DevicePathBytes(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(dp->Interface));
    if (Own < 4) continue;
    size_t Prefix = Own - 4;  // without its end node
    // The length test comes first so that memcmp stays within the nodes of Path; Size is at least
    // 4, so the subtraction cannot wrap.
    if (Prefix > Size - 4 || std::memcmp(Bytes, dp->Interface, Prefix) != 0) continue;
    // The prefix must end on a node boundary of Path.
    size_t Offset = 0;
    while (Offset < Prefix) Offset += Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    if (Offset != Prefix) continue;
    // On equal lengths the handle created first wins. The null test lets an empty prefix match
    // when nothing longer does.
    if (Best == nullptr || Prefix > BestLength) {
      Best = h;
      BestLength = Prefix;
    }
  }
  if (Best == nullptr) return EFI_NOT_FOUND;
  *Device = Best;
  *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + BestLength);
  return EFI_SUCCESS;
}

}  // namespace sim
