// Fuzz target of the SMBIOS access on any bytes published as the structure table.
//
// The table is walked for structures of a type, their strings by number, and the
// platform code.
//
// Input: a settings byte (bit 0 the table comes with a 3.x entry point, else a 2.x one;
// bit 1 both entry points; bit 2 case conversion through the collation protocol), a
// structure type to list besides 1 and 2, then the table.
#include "machine/smbios.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/harness.h"
#include "platform/lib/pool.h"

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kMaxTable = 0xFFFF;  // the 2.x entry point's 16-bit length
// Structures of one type whose strings are checked (the walk itself covers them all).
constexpr UINT16 kCheckedStructures = 64;

// Memory below 4 GiB for the 2.x entry point's 32-bit table address, with an inaccessible
// page right after it so that a read past the table's end faults.
class LowMemory {
 public:
  LowMemory() {
    Size = (kMaxTable + kPage - 1) / kPage * kPage;
    void *P =
        mmap(nullptr, Size + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    fuzz::Require(P != MAP_FAILED, "no memory below 4 GiB");
    Base = static_cast<uint8_t *>(P);
    fuzz::Require(mprotect(Base + Size, kPage, PROT_NONE) == 0, "guard page");
  }
  // Count bytes that end where the guard page begins.
  uint8_t *Place(const uint8_t *Bytes, size_t Count) {
    uint8_t *Start = Base + Size - Count;
    std::memcpy(Start, Bytes, Count);
    return Start;
  }

 private:
  uint8_t *Base = nullptr;
  size_t Size = 0;
};

// A string handed back must start inside the table and end there.
void CheckString(const CHAR8 *S, const uint8_t *Start, size_t Size) {
  if (S == nullptr) {
    return;
  }
  const uint8_t *P = reinterpret_cast<const uint8_t *>(S);
  fuzz::Require(P >= Start && P < Start + Size, "SMBIOS string outside the table");
  fuzz::Require(std::memchr(P, 0, static_cast<size_t>(Start + Size - P)) != nullptr,
                "SMBIOS string does not end inside the table");
}

void CheckType(UINT8 Type, const uint8_t *Start, size_t Size) {
  PoolPtr<const SMBIOS_STRUCTURE *> Structures;
  UINT16 Count = 0;
  EFI_STATUS Status = GetSmbiosStructures(Type, Structures.OutParam(), &Count);
  fuzz::Require(Status == EFI_SUCCESS || Status == EFI_NOT_FOUND, "GetSmbiosStructures status");
  if (Status != EFI_SUCCESS) {
    return;
  }
  fuzz::Require(Count > 0, "GetSmbiosStructures found none");
  for (UINT16 K = 0; K < Count && K < kCheckedStructures; K++) {
    const SMBIOS_STRUCTURE *S = Structures[K];
    const uint8_t *P = reinterpret_cast<const uint8_t *>(S);
    fuzz::Require(P >= Start && P + sizeof(SMBIOS_STRUCTURE) <= Start + Size, "structure outside the table");
    fuzz::Require(S->Type == Type, "structure of another type");
    fuzz::Require(K == 0 || Structures[K - 1] < S, "structures out of table order");

    // String numbers from 1 up to the first that gives nothing; none after it.
    fuzz::Require(GetSmbiosString(S, 0) == nullptr, "string number 0");
    UINT32 N = 1;
    for (; N <= 0xFF; N++) {
      const CHAR8 *String = GetSmbiosString(S, static_cast<UINT8>(N));
      if (String == nullptr) {
        break;
      }
      CheckString(String, Start, Size);
    }
    if (N < 0xFF) {
      fuzz::Require(GetSmbiosString(S, static_cast<UINT8>(N + 1)) == nullptr, "a string after the last one");
    }

    // The walk gives the same strings, then steps to the next structure.
    const SMBIOS_STRUCTURE *Cursor = S;
    for (UINT16 W = 1; W < N && W <= 0xFF; W++) {
      fuzz::Require(SmbiosWalkStrings(&Cursor, W) == GetSmbiosString(S, static_cast<UINT8>(W)),
                    "SmbiosWalkStrings and GetSmbiosString disagree");
      fuzz::Require(Cursor == S, "SmbiosWalkStrings moved on at a string it found");
    }
    fuzz::Require(SmbiosWalkStrings(&Cursor, 0) == nullptr && Cursor == S, "SmbiosWalkStrings of number 0");
    SmbiosWalkStrings(&Cursor, 0xFFFF);
    const uint8_t *Next = reinterpret_cast<const uint8_t *>(Cursor);
    fuzz::Require(Next > P && Next <= Start + Size, "SmbiosWalkStrings stepped outside the table");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Machine M(fuzz::Machine::Collation);
  static LowMemory Low;
  fuzz::Input In(Data, Size);
  uint8_t Settings = In.Byte();
  bool Version3 = (Settings & 1) != 0;
  bool Both = (Settings & 2) != 0;
  bool Collation = (Settings & 4) != 0;
  UINT8 Type = In.Byte();
  size_t Length = 0;
  const uint8_t *Bytes = In.Take(kMaxTable, &Length);

  // A 2.x table lies below 4 GiB before a guard page; a 3.x one in a heap block of exactly
  // its size.
  const uint8_t *Table = nullptr;
  std::unique_ptr<uint8_t[]> Heap;
  SMBIOS_TABLE_ENTRY_POINT Ep2 = {};
  SMBIOS_TABLE_3_0_ENTRY_POINT Ep3 = {};
  if (Version3 && !Both) {
    Heap.reset(new uint8_t[Length]);
    std::memcpy(Heap.get(), Bytes, Length);
    Table = Heap.get();
  } else {
    Table = Low.Place(Bytes, Length);
  }
  std::memcpy(Ep2.AnchorString, "_SM_", 4);
  Ep2.EntryPointLength = sizeof(Ep2);
  Ep2.MajorVersion = 2;
  Ep2.TableLength = static_cast<UINT16>(Length);
  Ep2.TableAddress = static_cast<UINT32>(reinterpret_cast<uintptr_t>(Table));
  std::memcpy(Ep3.AnchorString, "_SM3_", 5);
  Ep3.EntryPointLength = sizeof(Ep3);
  Ep3.MajorVersion = 3;
  Ep3.TableMaximumSize = static_cast<UINT32>(Length);
  Ep3.TableAddress = reinterpret_cast<uintptr_t>(Table);
  if (!Version3 || Both) {
    M.Fw().AddConfigurationTable(gEfiSmbiosTableGuid, &Ep2);
  }
  if (Version3 || Both) {
    M.Fw().AddConfigurationTable(gEfiSmbios3TableGuid, &Ep3);
  }

  StringSetCollation(Collation ? M.CollationInterface() : nullptr);
  fuzz::Require(LocateSmbiosTable(nullptr, M.Fw().SystemTable()) == EFI_SUCCESS, "LocateSmbiosTable");
  fuzz::Require(GetSmbiosEntryPoint() == ((!Version3 || Both) ? static_cast<const VOID *>(&Ep2) : &Ep3),
                "GetSmbiosEntryPoint gave another entry point");
  CheckType(SMBIOS_TYPE_SYSTEM_INFORMATION, Table, Length);
  CheckType(SMBIOS_TYPE_BASEBOARD_INFORMATION, Table, Length);
  CheckType(Type, Table, Length);
  UINT32 Code = GetPlatformCode();
  fuzz::Require(Code <= 5, "platform code out of range");

  M.Fw().RemoveConfigurationTable(gEfiSmbiosTableGuid);
  M.Fw().RemoveConfigurationTable(gEfiSmbios3TableGuid);
  M.CheckClean();
  return 0;
}
