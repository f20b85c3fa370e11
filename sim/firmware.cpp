// The simulated firmware's public face: builds the machine and its tables, and gives
// scenarios their view of the state behind the services.
#include "sim/firmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/firmware_state.h"

namespace sim {

// Builds a simulated machine, makes it the one the service tables dispatch to, and gives scenarios
// access to its state. The Firmware constructor fills the tables, installs the console devices and
// sets the two globals; the destructor hands the globals back to the firmware that was current
// before. Most other methods only forward to a part of State, such as the handle database, pool,
// fault table or clock. The system table carries a checksum, so code that changes one of its
// fields has to recompute it afterwards.
Machine *gMachine = nullptr;

namespace {
Firmware *gFirmware = nullptr;
}

// Ends the process instead of reporting an error, because the result is a reference and there is
// no machine to bind it to.
Machine &Current() {
  if (gMachine == nullptr) {
    std::fprintf(stderr, "simulated firmware: a firmware service was called with no live sim::Firmware\n");
    std::abort();
  }
  return *gMachine;
}

void Machine::Error(const std::string &Text) {
  Errors.push_back(Text);
}

// Asks the pool directly, without Faults.Hit, so this allocation neither uses up a planned
// AllocatePool fault nor adds to that call count. A failure aborts, so callers need no null check.
void *Machine::FirmwarePool(size_t Size) {
  void *p = nullptr;
  if (EFI_ERROR(Pool.Allocate(EfiBootServicesData, Size, &p))) {
    std::fprintf(stderr, "simulated firmware: out of host memory\n");
    std::abort();
  }
  return p;
}

void *Machine::Keep(std::vector<uint8_t> Bytes) {
  // OwnedBytes is a deque because push_back there leaves existing elements where they are, so
  // pointers handed out earlier stay valid.
  OwnedBytes.push_back(std::move(Bytes));
  return OwnedBytes.back().data();
}

// Header must be the start of a table of Size bytes, since the sum runs on past the header into
// the fields behind it.
void Machine::UpdateCrc(EFI_TABLE_HEADER *Header, size_t Size) {
  // The sum covers this field too, so it is zeroed first; otherwise the old checksum would feed
  // into the new one.
  Header->CRC32 = 0;
  Header->CRC32 = Crc32(Header, Size);
}

// Has to run after entries are added to or removed from Config: the vector may have moved its
// array, and the count, pointer and checksum in the system table would be stale. An empty list is
// published as a null pointer with count 0.
void Machine::UpdateConfigurationTable() {
  St.NumberOfTableEntries = Config.size();
  St.ConfigurationTable = Config.empty() ? nullptr : Config.data();
  UpdateCrc(&St.Hdr, sizeof St);
}

ImageRecord *Machine::Image(EFI_HANDLE Handle) {
  // Without this test, a null argument would match a record whose Handle is still null.
  if (Handle == nullptr) return nullptr;
  for (auto &i : Images)
    if (i->Handle == Handle) return i.get();
  return nullptr;
}

Firmware::Firmware() : S(std::make_unique<State>()) {
  S->Owner = this;
  // Both former globals are saved before they are overwritten, so the destructor can restore them.
  S->Previous = gFirmware;
  S->PreviousMachine = gMachine;
  gFirmware = this;
  gMachine = S.get();

  Machine &M = *S;
  FillBootServices(&M.Bs);
  FillRuntimeServices(&M.Rt);
  M.UpdateCrc(&M.Bs.Hdr, sizeof M.Bs);
  M.UpdateCrc(&M.Rt.Hdr, sizeof M.Rt);

  M.ConOut = std::make_unique<TextOutputDevice>();
  M.StdErr = std::make_unique<TextOutputDevice>();
  // A null handle makes Install create a new one and write it back. The output devices start with
  // null handles as well, so each of the three consoles gets its own.
  EFI_HANDLE In = nullptr;
  M.Handles.Install(&In, gEfiSimpleTextInProtocolGuid, &M.Keys.ConIn);
  M.Handles.Install(&M.ConOut->Handle, gEfiSimpleTextOutProtocolGuid, &M.ConOut->Protocol);
  M.Handles.Install(&M.StdErr->Handle, gEfiSimpleTextOutProtocolGuid, &M.StdErr->Protocol);

  M.St.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  M.St.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  M.St.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  M.St.FirmwareVendor = M.Vendor.data();
  M.St.FirmwareRevision = 0x00010000;
  M.St.ConsoleInHandle = In;
  M.St.ConIn = &M.Keys.ConIn;
  M.St.ConsoleOutHandle = M.ConOut->Handle;
  M.St.ConOut = &M.ConOut->Protocol;
  M.St.StandardErrorHandle = M.StdErr->Handle;
  M.St.StdErr = &M.StdErr->Protocol;
  M.St.RuntimeServices = &M.Rt;
  M.St.BootServices = &M.Bs;
  // Comes last because it also checksums the whole system table, so the fields above must be
  // final. Config is still empty here.
  M.UpdateConfigurationTable();
}

Firmware::~Firmware() {
  // Copies loaded with LoadImage go before the tables they were handed.
  S->Images.clear();
  // Undoes the takeover made by the constructor: with A created first and B second, destroying B
  // makes A current again.
  if (gFirmware == this) {
    gFirmware = S->Previous;
    gMachine = S->PreviousMachine;
  }
}

Firmware *Firmware::Current() {
  return gFirmware;
}

EFI_SYSTEM_TABLE *Firmware::SystemTable() {
  return &S->St;
}
EFI_BOOT_SERVICES *Firmware::BootServices() {
  return &S->Bs;
}
EFI_RUNTIME_SERVICES *Firmware::RuntimeServices() {
  return &S->Rt;
}

// ---- Handle database ----
EFI_STATUS Firmware::Install(EFI_HANDLE *Handle, const EFI_GUID &Protocol, void *Interface) {
  return S->Handles.Install(Handle, Protocol, Interface);
}

EFI_STATUS Firmware::Uninstall(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface) {
  return S->Handles.Uninstall(Handle, Protocol, Interface);
}

std::vector<EFI_HANDLE> Firmware::HandlesWith(const EFI_GUID &Protocol) const {
  return S->Handles.With(Protocol);
}

void *Firmware::Interface(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  ProtocolEntry *p = S->Handles.Protocol(Handle, Protocol);
  return p ? p->Interface : nullptr;
}

// Tells a protocol installed with a null interface from one that is absent; Interface returns null
// for both.
bool Firmware::HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  return S->Handles.Protocol(Handle, Protocol) != nullptr;
}

std::vector<OpenRecord> Firmware::OpenRecords() const {
  return S->Handles.OpenRecords();
}
std::vector<EFI_HANDLE> Firmware::Handles() const {
  return S->Handles.All();
}

EFI_DEVICE_PATH_PROTOCOL *Firmware::KeepDevicePath(const std::vector<uint8_t> &Path) {
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(S->Keep(Path));
}

// The path is copied by KeepDevicePath, so the caller's vector may go away while the handle still
// carries the protocol.
EFI_HANDLE Firmware::AddDevice(const std::vector<uint8_t> &Path) {
  EFI_HANDLE Handle = nullptr;
  S->Handles.Install(&Handle, gEfiDevicePathProtocolGuid, KeepDevicePath(Path));
  return Handle;
}

// ---- Pool ----
PoolStats Firmware::Pool() const {
  return S->Pool.Stats();
}
bool Firmware::IsPoolBuffer(const void *Buffer) const {
  return S->Pool.IsLive(Buffer);
}
void *Firmware::FirmwarePool(size_t Size) {
  return S->FirmwarePool(Size);
}
void Firmware::UsePlainPool() {
  S->Pool.SetPlain(true);
}
void Firmware::ResetPoolPeak() {
  S->Pool.ResetPeak();
}

std::vector<std::string> Firmware::Errors() const {
  return S->Errors;
}
void Firmware::RecordError(const std::string &Text) {
  S->Error(Text);
}
void Firmware::ClearErrors() {
  S->Errors.clear();
}

// ---- Fault injection ----
void Firmware::FailCall(Call Kind, size_t Nth, EFI_STATUS Status) {
  S->Faults.FailNth(Kind, Nth, Status);
}
void Firmware::FailAlways(Call Kind, EFI_STATUS Status) {
  S->Faults.FailAlways(Kind, Status);
}
void Firmware::AddFault(Call Kind, size_t Nth, EFI_STATUS Status, bool Persistent, bool Short) {
  S->Faults.Add(Kind, Nth, Status, Persistent, Short);
}
void Firmware::ClearFaults() {
  S->Faults.Clear();
}
size_t Firmware::CallCount(Call Kind) const {
  return S->Faults.Count(Kind);
}
// Asking counts as a call, so a service should ask once per call; a second question would use up
// another position in the plan.
bool Firmware::ShouldFail(Call Kind, EFI_STATUS *Status, bool *Short) {
  return S->Faults.Hit(Kind, Status, Short);
}
// There is one observer, so a new one replaces the old. Hit tests it before calling, which is why
// an empty function turns it off.
void Firmware::OnCall(std::function<void(Call, bool)> Observer) {
  S->Faults.Observer = std::move(Observer);
}

// ---- Variables ----
void Firmware::SetVariable(const std::u16string &Name, const EFI_GUID &Vendor,
                           const std::vector<uint8_t> &Data, UINT32 Attributes) {
  S->Variables.Set(Name, Vendor, Attributes, Data);
}

void Firmware::SetVariableText(const std::u16string &Name, const EFI_GUID &Vendor,
                               const std::u16string &Value) {
  // One extra character leaves room for the terminator, which c_str supplies: "AB" is stored as (2
  // + 1) * 2 = 6 bytes.
  std::vector<uint8_t> Data((Value.size() + 1) * sizeof(CHAR16));
  std::memcpy(Data.data(), Value.c_str(), Data.size());
  SetVariable(Name, Vendor, Data);
}

// Returns a copy, so later changes to the store don't show in it. A variable that exists without
// data gives an empty vector, not nullopt.
std::optional<std::vector<uint8_t>> Firmware::Variable(const std::u16string &Name,
                                                       const EFI_GUID &Vendor) const {
  VariableRecord *r = S->Variables.Find(Name, Vendor);
  if (r == nullptr) return std::nullopt;
  return r->Data;
}

void Firmware::DeleteVariable(const std::u16string &Name, const EFI_GUID &Vendor) {
  S->Variables.Remove(Name, Vendor);
}

// ---- Clock ----
void Firmware::SetTime(const EFI_TIME &Time) {
  S->Clock.Set(Time);
}
EFI_TIME Firmware::Time() const {
  return S->Clock.Get();
}
void Firmware::SetClockBroken(bool Broken) {
  S->Clock.Broken = Broken;
}
uint64_t Firmware::NowMicroseconds() const {
  return S->Clock.Now();
}
void Firmware::Advance(uint64_t Microseconds) {
  S->Clock.Advance(Microseconds);
}
void Firmware::At(uint64_t AtMicroseconds, std::function<void()> Action) {
  S->Clock.At(AtMicroseconds, std::move(Action));
}

// ---- Console ----
namespace {
// StdErrEvents returns a reference, so it needs an object that outlives the call once RemoveStdErr
// has dropped the device.
const std::vector<ConsoleEvent> kNoEvents;

std::vector<ConsoleWrite> WritesOf(const TextOutputDevice *Device) {
  std::vector<ConsoleWrite> Out;
  if (Device == nullptr) return Out;
  for (const ConsoleEvent &e : Device->Events)
    if (e.What == ConsoleEvent::Output) Out.push_back(ConsoleWrite{e.Text, e.Attribute});
  return Out;
}
}  // namespace

// ConOut is used without a null test because the constructor creates it and no method here removes
// it, unlike StdErr.
std::u16string Firmware::ConsoleText() const {
  return S->ConOut->Text();
}
std::u16string Firmware::StdErrText() const {
  return S->StdErr ? S->StdErr->Text() : std::u16string();
}
const std::vector<ConsoleEvent> &Firmware::ConsoleEvents() const {
  return S->ConOut->Events;
}
const std::vector<ConsoleEvent> &Firmware::StdErrEvents() const {
  return S->StdErr ? S->StdErr->Events : kNoEvents;
}
std::vector<ConsoleWrite> Firmware::ConsoleWrites() const {
  return WritesOf(S->ConOut.get());
}
std::vector<ConsoleWrite> Firmware::StdErrWrites() const {
  return WritesOf(S->StdErr.get());
}

void Firmware::ClearConsole() {
  S->ConOut->Events.clear();
  if (S->StdErr) S->StdErr->Events.clear();
}

void Firmware::RemoveStdErr() {
  if (!S->StdErr) return;
  // The device goes last because its handle and protocol address are needed to uninstall it. The
  // checksum follows the two cleared fields, and a repeated call returns early.
  S->Handles.Uninstall(S->StdErr->Handle, gEfiSimpleTextOutProtocolGuid, &S->StdErr->Protocol);
  S->St.StandardErrorHandle = nullptr;
  S->St.StdErr = nullptr;
  S->UpdateCrc(&S->St.Hdr, sizeof S->St);
  S->StdErr.reset();
}

// ---- Keys ----
void Firmware::QueueKey(UINT16 ScanCode, CHAR16 UnicodeChar) {
  S->Keys.Queue.push_back(EFI_INPUT_KEY{ScanCode, UnicodeChar});
}
size_t Firmware::PendingKeys() const {
  return S->Keys.Queue.size();
}
void Firmware::OnKeyPoll(std::function<void()> Hook) {
  S->Keys.PollHook = std::move(Hook);
}
void Firmware::SetIdlePollLimit(uint64_t Polls) {
  S->Keys.EmptyPollLimit = Polls;
}

void Firmware::AddTextInputEx(size_t Count) {
  for (size_t i = 0; i < Count; i++) {
    // Ex holds pointers, so when the vector grows the interfaces themselves stay put and the
    // addresses already installed remain valid. Repeated calls add to the earlier interfaces.
    S->Keys.Ex.push_back(NewTextInputEx());
    EFI_HANDLE Handle = nullptr;
    S->Handles.Install(&Handle, gEfiSimpleTextInputExProtocolGuid, S->Keys.Ex.back().get());
  }
}

// ---- Platform protocols ----
void Firmware::AddUnicodeCollation() {
  // A second call does nothing, so the installed object isn't replaced while its address is in the
  // handle database.
  if (S->Collation) return;
  S->Collation = std::make_unique<EFI_UNICODE_COLLATION_PROTOCOL>();
  FillCollation(S->Collation.get());
  EFI_HANDLE Handle = nullptr;
  S->Handles.Install(&Handle, gEfiUnicodeCollationProtocolGuid, S->Collation.get());
}

void Firmware::AddDevicePathToText() {
  if (S->PathToText) return;
  S->PathToText = std::make_unique<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL>();
  FillDevicePathToText(S->PathToText.get());
  EFI_HANDLE Handle = nullptr;
  S->Handles.Install(&Handle, gEfiDevicePathToTextProtocolGuid, S->PathToText.get());
}

// A known GUID keeps its place in the list and only its pointer changes. Table is stored as given,
// without a copy, and null doesn't remove the entry.
void Firmware::AddConfigurationTable(const EFI_GUID &Guid, void *Table) {
  for (EFI_CONFIGURATION_TABLE &t : S->Config) {
    if (GuidEqual(t.VendorGuid, Guid)) {
      t.VendorTable = Table;
      S->UpdateConfigurationTable();
      return;
    }
  }
  S->Config.push_back(EFI_CONFIGURATION_TABLE{Guid, Table});
  S->UpdateConfigurationTable();
}

void Firmware::RemoveConfigurationTable(const EFI_GUID &Guid) {
  for (auto it = S->Config.begin(); it != S->Config.end(); ++it) {
    if (GuidEqual(it->VendorGuid, Guid)) {
      S->Config.erase(it);
      // erase invalidates the iterator, so the loop must stop here. One match is enough for
      // entries made by AddConfigurationTable, which adds no second entry for a GUID.
      break;
    }
  }
  S->UpdateConfigurationTable();
}

// ---- Power ----
bool Firmware::ShutdownRequested() const {
  // An empty optional compares unequal to a value, so this is false until a reset has been
  // requested.
  return S->Reset == EfiResetShutdown;
}
std::optional<EFI_RESET_TYPE> Firmware::ResetRequest() const {
  return S->Reset;
}

}  // namespace sim
