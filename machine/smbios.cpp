// SMBIOS access: finds the structure table at each use, walks it within its length and reads its strings.
#include "machine/smbios.h"

#include "platform/lib/pool.h"
#include "support/wide_string.h"

namespace {

// The system table, kept by LocateSmbiosTable. The firmware publishes a new table (and
// frees the old one) when a driver adds structures, so the entry point and the table
// are taken from the configuration table again at each use.
EFI_SYSTEM_TABLE *SmbiosSystemTable = nullptr;
EFI_BOOT_SERVICES *SmbiosBootServices = nullptr;
// Of the last look: the structure routines work on the table a look found.
const VOID *SmbiosEntryPoint = nullptr;
const UINT8 *TableStart = nullptr;  // null when the entry point gives no reachable table
UINTN TableLength = 0;

constexpr UINT8 SMBIOS_TYPE_END_OF_TABLE = 127;
constexpr UINT32 WALK_TO_NEXT_STRUCTURE = 0xFFFFFFFF;  // a string number no structure reaches
constexpr UINTN FAMILY_TEXT_SIZE = 80;                 // bytes: 40 characters, 39 kept
constexpr UINTN PLATFORM_CODE_LENGTH = 11;

constexpr const CHAR16 *PlatformFamilies[] = {u"ZX01_10001A", u"ZX01_10002B", u"ZX01_10003C", u"ZX01_10004D",
                                              u"ZX01_10005E"};

const UINT8 *TableEnd() {
  return TableStart + TableLength;
}

// Is a whole structure header inside the table at P?
BOOLEAN HeaderInside(const UINT8 *P) {
  return TableStart != nullptr && P >= TableStart && P <= TableEnd() &&
         static_cast<UINTN>(TableEnd() - P) >= sizeof(SMBIOS_STRUCTURE);
}

// The zero byte that ends the string at P, or null when the table ends first.
const UINT8 *StringEnd(const UINT8 *P) {
  for (const UINT8 *End = TableEnd(); P < End; P++) {
    if (*P == 0) {
      return P;
    }
  }
  return nullptr;
}

// Walks the string set of the structure at Cursor (whose header is inside the table):
// returns string N, or null after moving Cursor to the next structure (or to the
// table's end when the structure does not end inside the table).
const UINT8 *WalkStrings(const UINT8 **Cursor, UINT32 N) {
  const UINT8 *Structure = *Cursor;
  const UINT8 *End = TableEnd();
  UINT8 FormattedLength = Structure[1];
  if (static_cast<UINTN>(End - Structure) <= FormattedLength) {
    *Cursor = End;
    return nullptr;
  }
  const UINT8 *P = Structure + FormattedLength;
  for (UINT32 I = 1;; I++) {
    const UINT8 *Zero = StringEnd(P);
    if (Zero == nullptr) {
      *Cursor = End;
      return nullptr;
    }
    if (I == N) {
      return P;
    }
    P = Zero + 1;
    if (P >= End) {
      *Cursor = End;
      return nullptr;
    }
    if (*P == 0) {
      *Cursor = P + 1;
      return nullptr;
    }
  }
}

const UINT8 *NextStructure(const UINT8 *Structure) {
  WalkStrings(&Structure, WALK_TO_NEXT_STRUCTURE);
  return Structure;
}

// The table a 2.x or 3.x entry point describes. A 3.x entry point gives only the
// table's maximum size, so that table ends after its end-of-table structure.
VOID TakeTable(UINT64 Address, UINT64 Length, BOOLEAN EndsAtEndOfTable) {
  TableStart = nullptr;
  TableLength = 0;
  if (Address == 0 || Address > static_cast<UINT64>(~static_cast<UINTN>(0))) {
    return;  // not reachable from this image
  }
  UINTN Room = ~static_cast<UINTN>(0) - static_cast<UINTN>(Address);
  TableStart = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Address));
  TableLength = Length > Room ? Room : static_cast<UINTN>(Length);
  if (!EndsAtEndOfTable) {
    return;
  }
  for (const UINT8 *P = TableStart; HeaderInside(P); P = NextStructure(P)) {
    if (P[0] == SMBIOS_TYPE_END_OF_TABLE) {
      TableLength = static_cast<UINTN>(NextStructure(P) - TableStart);
      return;
    }
  }
}

const VOID *FindConfigurationTable(EFI_SYSTEM_TABLE *SystemTable, const EFI_GUID &Guid) {
  for (UINTN I = 0; I < SystemTable->NumberOfTableEntries; I++) {
    if (CompareGuid(&SystemTable->ConfigurationTable[I].VendorGuid, &Guid)) {
      return SystemTable->ConfigurationTable[I].VendorTable;
    }
  }
  return nullptr;
}

// Looks up the entry point (2.x first, else 3.x) and its table in the configuration
// table as it stands now.
EFI_STATUS LookUpTable() {
  SmbiosEntryPoint = nullptr;
  TableStart = nullptr;
  TableLength = 0;
  EFI_SYSTEM_TABLE *SystemTable = SmbiosSystemTable;
  if (SystemTable == nullptr) {
    return EFI_NOT_FOUND;
  }

  const VOID *Entry = FindConfigurationTable(SystemTable, gEfiSmbiosTableGuid);
  if (Entry != nullptr) {
    const SMBIOS_TABLE_ENTRY_POINT *EntryPoint = static_cast<const SMBIOS_TABLE_ENTRY_POINT *>(Entry);
    SmbiosEntryPoint = Entry;
    TakeTable(EntryPoint->TableAddress, EntryPoint->TableLength, FALSE);
    return EFI_SUCCESS;
  }
  // Machines that publish only the 64-bit entry point still have a table to read.
  Entry = FindConfigurationTable(SystemTable, gEfiSmbios3TableGuid);
  if (Entry != nullptr) {
    const SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint = static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT *>(Entry);
    SmbiosEntryPoint = Entry;
    TakeTable(EntryPoint->TableAddress, EntryPoint->TableMaximumSize, TRUE);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS LocateSmbiosTable(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  SmbiosSystemTable = SystemTable;
  SmbiosBootServices = SystemTable->BootServices;
  return LookUpTable();
}

const VOID *GetSmbiosEntryPoint() {
  LookUpTable();
  return SmbiosEntryPoint;
}

EFI_STATUS GetSmbiosStructures(UINT8 Type, const SMBIOS_STRUCTURE ***Array, UINT16 *Count) {
  LookUpTable();
  if (SmbiosEntryPoint == nullptr || TableStart == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Array == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  if (TableLength == 0) {
    return EFI_NOT_FOUND;
  }

  UINT16 Found = 0;
  for (const UINT8 *P = TableStart; HeaderInside(P) && Found < 0xFFFF; P = NextStructure(P)) {
    if (P[0] == Type) {
      Found++;
    }
  }
  if (Found == 0) {
    return EFI_NOT_FOUND;
  }

  VOID *Buffer = nullptr;
  EFI_STATUS Status = SmbiosBootServices->AllocatePool(EfiBootServicesData,
                                                       Found * sizeof(const SMBIOS_STRUCTURE *), &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const SMBIOS_STRUCTURE **Structures = static_cast<const SMBIOS_STRUCTURE **>(Buffer);
  UINT16 Stored = 0;
  for (const UINT8 *P = TableStart; HeaderInside(P) && Stored < Found; P = NextStructure(P)) {
    if (P[0] == Type) {
      Structures[Stored++] = reinterpret_cast<const SMBIOS_STRUCTURE *>(P);
    }
  }
  *Array = Structures;
  *Count = Stored;
  return EFI_SUCCESS;
}

const CHAR8 *SmbiosWalkStrings(const SMBIOS_STRUCTURE **Cursor, UINT16 N) {
  if (Cursor == nullptr || N == 0) {
    return nullptr;
  }
  const UINT8 *P = reinterpret_cast<const UINT8 *>(*Cursor);
  if (!HeaderInside(P)) {
    return nullptr;
  }
  const UINT8 *String = WalkStrings(&P, N);
  *Cursor = reinterpret_cast<const SMBIOS_STRUCTURE *>(P);
  return reinterpret_cast<const CHAR8 *>(String);
}

const CHAR8 *GetSmbiosString(const SMBIOS_STRUCTURE *Structure, UINT8 N) {
  const UINT8 *S = reinterpret_cast<const UINT8 *>(Structure);
  if (S == nullptr || N == 0 || !HeaderInside(S)) {
    return nullptr;
  }
  const UINT8 *End = TableEnd();
  if (static_cast<UINTN>(End - S) <= S[1]) {
    return nullptr;
  }
  const UINT8 *P = S + S[1];
  for (UINT8 I = 1; I < N; I++) {
    if (*P == 0) {
      return nullptr;  // the string set ended
    }
    const UINT8 *Zero = StringEnd(P);
    if (Zero == nullptr || Zero + 1 >= End) {
      return nullptr;
    }
    P = Zero + 1;
  }
  if (*P == 0 || StringEnd(P) == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<const CHAR8 *>(P);
}

UINT32 GetPlatformCode() {
  PoolPtr<const SMBIOS_STRUCTURE *> Structures;
  UINT16 Count = 0;
  if (EFI_ERROR(GetSmbiosStructures(SMBIOS_TYPE_SYSTEM_INFORMATION, Structures.OutParam(), &Count))) {
    return PLATFORM_CODE_NONE;
  }
  const SMBIOS_STRUCTURE *System = Structures[0];
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(System);
  if (System->Length <= SMBIOS_SYSTEM_FAMILY_OFFSET ||
      static_cast<UINTN>(TableEnd() - Bytes) <= SMBIOS_SYSTEM_FAMILY_OFFSET) {
    return PLATFORM_CODE_NONE;
  }
  const SMBIOS_STRUCTURE *Cursor = System;
  const CHAR8 *Family = SmbiosWalkStrings(&Cursor, Bytes[SMBIOS_SYSTEM_FAMILY_OFFSET]);
  if (Family == nullptr) {
    return PLATFORM_CODE_NONE;
  }
  CHAR16 Text[FAMILY_TEXT_SIZE / 2];
  AsciiStrToStr(Family, Text, sizeof(Text));
  StrUpr(Text);
  for (UINT32 I = 0; I < sizeof(PlatformFamilies) / sizeof(PlatformFamilies[0]); I++) {
    if (StrnCmp(Text, PlatformFamilies[I], PLATFORM_CODE_LENGTH) == 0) {
      return I + 1;
    }
  }
  return PLATFORM_CODE_NONE;
}

EFI_STATUS GetSystemId(const CHAR8 **Product) {
  *Product = nullptr;
  const SMBIOS_STRUCTURE **Structures = nullptr;
  UINT16 Count = 0;
  EFI_STATUS Status = GetSmbiosStructures(SMBIOS_TYPE_BASEBOARD_INFORMATION, &Structures, &Count);
  PoolPtr<const SMBIOS_STRUCTURE *> Owned(Structures);
  if (EFI_ERROR(Status) || Count == 0) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  const SMBIOS_STRUCTURE *Baseboard = Structures[0];
  // A structure too short for the Product field names no string.
  const UINT8 Number = Baseboard->Length > SMBIOS_BASEBOARD_PRODUCT_OFFSET
                           ? reinterpret_cast<const UINT8 *>(Baseboard)[SMBIOS_BASEBOARD_PRODUCT_OFFSET]
                           : 0;
  *Product = GetSmbiosString(Baseboard, Number);
  return EFI_SUCCESS;
}
