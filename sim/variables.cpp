// Firmware variables: reads, enumeration in insertion order and writes.
#include <cstring>

#include "sim/firmware_state.h"

namespace sim {

namespace {

// The name at Text, or nothing when no terminator lies within Limit characters.
std::optional<std::u16string> Terminated(const CHAR16 *Text, size_t Limit) {
  // Limit counts characters, not bytes; with a limit of 0 nothing is read and nothing is returned.
  for (size_t i = 0; i < Limit; i++)
    if (Text[i] == 0) return std::u16string(Text, i);
  return std::nullopt;
}

}  // namespace

// Name and vendor must both match, the name by exact case. The pointer leads into Records, so do
// not keep it across an insertion or a removal.
VariableRecord *VariableStore::Find(const std::u16string &Name, const EFI_GUID &Vendor) {
  for (VariableRecord &r : Records)
    if (r.Name == Name && GuidEqual(r.Vendor, Vendor)) return &r;
  return nullptr;
}

// A known variable is changed in place and keeps its place in the enumeration; a new one goes to
// the end. Nothing is validated here, SetFromModule does that for its callers.
void VariableStore::Set(const std::u16string &Name, const EFI_GUID &Vendor, UINT32 Attributes,
                        std::vector<uint8_t> Data) {
  if (VariableRecord *r = Find(Name, Vendor)) {
    r->Attributes = Attributes;
    r->Data = std::move(Data);
    return;
  }
  Records.push_back(VariableRecord{Name, Vendor, Attributes, std::move(Data)});
}

bool VariableStore::Remove(const std::u16string &Name, const EFI_GUID &Vendor) {
  for (auto it = Records.begin(); it != Records.end(); ++it) {
    if (it->Name == Name && GuidEqual(it->Vendor, Vendor)) {
      Records.erase(it);
      return true;
    }
  }
  return false;
}

EFI_STATUS VariableStore::Get(const CHAR16 *Name, const EFI_GUID *Vendor, UINT32 *Attributes, UINTN *DataSize,
                              void *Data) {
  if (Name == nullptr || Vendor == nullptr || DataSize == nullptr || Name[0] == 0)
    return EFI_INVALID_PARAMETER;
  VariableRecord *r = Find(std::u16string(Name), *Vendor);
  if (r == nullptr) return EFI_NOT_FOUND;
  // Attributes are handed out before the size check, so a caller whose buffer is too small gets
  // them as well.
  if (Attributes) *Attributes = r->Attributes;
  if (*DataSize < r->Data.size()) {
    *DataSize = r->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // The null check follows the size check, so a query with a null buffer and size 0 learns the
  // size needed for a variable with data.
  if (Data == nullptr && !r->Data.empty()) return EFI_INVALID_PARAMETER;
  if (!r->Data.empty()) std::memcpy(Data, r->Data.data(), r->Data.size());
  *DataSize = r->Data.size();
  return EFI_SUCCESS;
}

// No cursor is kept between calls: the name and vendor passed in are looked up and the record
// after them is returned. An empty name starts at the first record, whatever the vendor.
EFI_STATUS VariableStore::Next(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Vendor) {
  if (NameSize == nullptr || Name == nullptr || Vendor == nullptr) return EFI_INVALID_PARAMETER;
  // The name handed in must be terminated within the buffer it came in.
  auto Current = Terminated(Name, *NameSize / sizeof(CHAR16));
  if (!Current) return EFI_INVALID_PARAMETER;
  size_t Index = 0;
  if (!Current->empty()) {
    size_t i = 0;
    for (; i < Records.size(); i++)
      if (Records[i].Name == *Current && GuidEqual(Records[i].Vendor, *Vendor)) break;
    // A name that is not in the store is an error, so enumeration cannot go on from a variable
    // deleted in the meantime.
    if (i == Records.size()) return EFI_INVALID_PARAMETER;
    Index = i + 1;
  }
  if (Index >= Records.size()) return EFI_NOT_FOUND;
  const VariableRecord &r = Records[Index];
  // The size is in bytes and includes the terminator: "Boot" needs (4 + 1) * 2 = 10.
  UINTN Needed = (r.Name.size() + 1) * sizeof(CHAR16);
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, r.Name.c_str(), Needed);
  *Vendor = r.Vendor;
  *NameSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::SetFromModule(const CHAR16 *Name, const EFI_GUID *Vendor, UINT32 Attributes,
                                        UINTN DataSize, const void *Data) {
  if (Name == nullptr || Vendor == nullptr || Name[0] == 0) return EFI_INVALID_PARAMETER;
  std::u16string Key(Name);
  // No data or no access attributes deletes the variable.
  if (DataSize == 0 || (Attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0)
    return Remove(Key, *Vendor) ? EFI_SUCCESS : EFI_NOT_FOUND;
  // This check comes after the deletion branch, so deleting needs no data pointer.
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return EFI_INVALID_PARAMETER;
  const uint8_t *p = static_cast<const uint8_t *>(Data);
  Set(Key, *Vendor, Attributes, std::vector<uint8_t>(p, p + DataSize));
  return EFI_SUCCESS;
}

}  // namespace sim
