// Unit tests of the SMBIOS walk, string reads and platform code, on tables published by the simulated
// firmware.
#include "machine/smbios.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/lib/driver_lib.h"
#include "platform/lib/pool.h"
#include "sim/firmware.h"
#include "sim/smbios.h"

namespace {

// A System Information structure of FormattedLength bytes whose Family field (when
// inside) names string 1, Family.
std::vector<uint8_t> SystemWithFamily(const std::string &Family, uint8_t FormattedLength = 0x1B) {
  std::vector<uint8_t> Fields(FormattedLength - 4, 0);
  if (FormattedLength > 0x1A) Fields[0x1A - 4] = Family.empty() ? 0 : 1;
  return sim::SmbiosStructure(1, 0x0100, Fields,
                              Family.empty() ? std::vector<std::string>{} : std::vector<std::string>{Family});
}

std::vector<uint8_t> Baseboard(const std::string &Product, uint16_t Handle) {
  std::vector<uint8_t> Fields(11, 0);
  Fields[5 - 4] = 1;
  return sim::SmbiosStructure(2, Handle, Fields, {Product});
}

class Smbios : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EfiInitializeDriverLib(nullptr, Fw.SystemTable()), EFI_SUCCESS); }

  // Publishes exactly Bytes as the table of a 3.x entry point (no end-of-table
  // structure, so the maximum size is the table's end); reads past it are caught.
  void PublishExactly(const std::vector<uint8_t> &Bytes) {
    Exact = std::make_unique<std::vector<uint8_t>>(Bytes);
    Ep3 = {};
    std::copy_n("_SM3_", 5, Ep3.AnchorString);
    Ep3.EntryPointLength = sizeof(Ep3);
    Ep3.MajorVersion = 3;
    Ep3.TableMaximumSize = static_cast<UINT32>(Exact->size());
    Ep3.TableAddress = reinterpret_cast<UINT64>(Exact->data());
    Fw.AddConfigurationTable(gEfiSmbios3TableGuid, &Ep3);
    ASSERT_EQ(LocateSmbiosTable(nullptr, Fw.SystemTable()), EFI_SUCCESS);
  }

  // The strings of every structure of Type (its first string, or "-" for none).
  std::vector<std::string> FirstStrings(UINT8 Type) {
    PoolPtr<const SMBIOS_STRUCTURE *> Array;
    UINT16 Count = 0;
    std::vector<std::string> Out;
    if (EFI_ERROR(GetSmbiosStructures(Type, Array.OutParam(), &Count))) return Out;
    for (UINT16 K = 0; K < Count; K++) {
      const CHAR8 *S = GetSmbiosString(Array[K], 1);
      Out.push_back(S ? S : "-");
    }
    return Out;
  }

  sim::Firmware Fw;
  std::unique_ptr<std::vector<uint8_t>> Exact;
  SMBIOS_TABLE_3_0_ENTRY_POINT Ep3;
};

TEST_F(Smbios, NoTable) {
  EXPECT_EQ(LocateSmbiosTable(nullptr, Fw.SystemTable()), EFI_NOT_FOUND);
  EXPECT_EQ(GetSmbiosEntryPoint(), nullptr);
  const SMBIOS_STRUCTURE **Array = nullptr;
  UINT16 Count = 7;
  EXPECT_EQ(GetSmbiosStructures(2, &Array, &Count), EFI_NOT_FOUND);
  EXPECT_EQ(GetPlatformCode(), 0u);
}

TEST_F(Smbios, EntryPointKinds) {
  struct Case {
    sim::SmbiosEntryPoints Kind;
    bool Uses2x;
  };
  for (const Case &C : {Case{sim::SmbiosEntryPoints::V2, true}, Case{sim::SmbiosEntryPoints::V3, false},
                        Case{sim::SmbiosEntryPoints::Both, true}}) {
    sim::SmbiosDescription D;
    D.EntryPoints = C.Kind;
    D.BaseboardProduct = "BoardX";
    sim::Smbios Table(Fw, D);
    ASSERT_EQ(LocateSmbiosTable(nullptr, Fw.SystemTable()), EFI_SUCCESS);
    const VOID *Expected = C.Uses2x ? static_cast<const VOID *>(Table.EntryPoint()) : Table.EntryPoint3();
    EXPECT_EQ(GetSmbiosEntryPoint(), Expected);
    EXPECT_EQ(FirstStrings(2), std::vector<std::string>({"Quelmar"}));
    PoolPtr<const SMBIOS_STRUCTURE *> Array;
    UINT16 Count = 0;
    ASSERT_EQ(GetSmbiosStructures(2, Array.OutParam(), &Count), EFI_SUCCESS);
    ASSERT_EQ(Count, 1);
    const UINT8 Product = reinterpret_cast<const UINT8 *>(Array[0])[SMBIOS_BASEBOARD_PRODUCT_OFFSET];
    EXPECT_STREQ(GetSmbiosString(Array[0], Product), "BoardX");
    EXPECT_TRUE(Fw.IsPoolBuffer(Array.Get()));
  }
}

TEST_F(Smbios, StructuresAndStrings) {
  sim::SmbiosDescription D;
  D.Extra = {sim::SmbiosStructure(0x80, 0x8000, {1, 2}),  // no strings: two zero bytes
             Baseboard("Second", 0x0201), sim::SmbiosStructure(0x80, 0x8001, {}, {"a", "b", "c"})};
  sim::Smbios Table(Fw, D);
  ASSERT_EQ(LocateSmbiosTable(nullptr, Fw.SystemTable()), EFI_SUCCESS);

  // Two baseboards: table order, the walk goes on past the structure without strings.
  EXPECT_EQ(FirstStrings(2), std::vector<std::string>({"Quelmar", "Second"}));
  EXPECT_EQ(FirstStrings(0x80), std::vector<std::string>({"-", "a"}));
  const SMBIOS_STRUCTURE **Array = nullptr;
  UINT16 Count = 0;
  EXPECT_EQ(GetSmbiosStructures(0x42, &Array, &Count), EFI_NOT_FOUND);
  EXPECT_EQ(GetSmbiosStructures(2, nullptr, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetSmbiosStructures(2, &Array, nullptr), EFI_INVALID_PARAMETER);

  PoolPtr<const SMBIOS_STRUCTURE *> Extra;
  ASSERT_EQ(GetSmbiosStructures(0x80, Extra.OutParam(), &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2);
  struct StringCase {
    int Structure;
    UINT8 N;
    const char *Expected;
  };
  for (const StringCase &C : {StringCase{0, 0, nullptr}, StringCase{0, 1, nullptr}, StringCase{0, 2, nullptr},
                              StringCase{1, 0, nullptr}, StringCase{1, 1, "a"}, StringCase{1, 3, "c"},
                              StringCase{1, 4, nullptr}, StringCase{1, 255, nullptr}}) {
    const CHAR8 *S = GetSmbiosString(Extra[C.Structure], C.N);
    if (C.Expected == nullptr) {
      EXPECT_EQ(S, nullptr) << C.Structure << "/" << int(C.N);
    } else {
      EXPECT_STREQ(S, C.Expected) << C.Structure << "/" << int(C.N);
    }
  }

  // The walk: a string of the structure, or a step to the next one.
  const SMBIOS_STRUCTURE *Cursor = Extra[1];
  EXPECT_STREQ(SmbiosWalkStrings(&Cursor, 2), "b");
  EXPECT_EQ(Cursor, Extra[1]);
  EXPECT_EQ(SmbiosWalkStrings(&Cursor, 0), nullptr);
  EXPECT_EQ(Cursor, Extra[1]);
  EXPECT_EQ(SmbiosWalkStrings(&Cursor, 0xFFFF), nullptr);
  EXPECT_EQ(Cursor->Type, 127);
  Cursor = Extra[0];
  EXPECT_EQ(SmbiosWalkStrings(&Cursor, 2), nullptr);
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(Cursor), reinterpret_cast<const UINT8 *>(Extra[0]) + 6 + 2);
}

TEST_F(Smbios, PlatformCodeTable) {
  struct Case {
    std::vector<uint8_t> System;
    UINT32 Code;
  };
  const Case Cases[] = {
      {SystemWithFamily("ZX01_10001A"), 1},       {SystemWithFamily("ZX01_10002B"), 2},
      {SystemWithFamily("ZX01_10003C"), 3},       {SystemWithFamily("zx01_10004d and more"), 4},
      {SystemWithFamily("ZX01_10005E"), 5},       {SystemWithFamily("ZX01_1000"), 0},
      {SystemWithFamily("ZX01_10006F"), 0},       {SystemWithFamily(""), 0},
      {SystemWithFamily("ZX01_10004D", 0x1A), 0},  // no Family field inside the structure
      {SystemWithFamily("ZX01_10004D", 0x19), 0}, {SystemWithFamily(std::string(60, 'Z')), 0},
  };
  for (const Case &C : Cases) {
    sim::SmbiosDescription D;
    D.System = false;
    D.Extra = {C.System, SystemWithFamily("ZX01_10001A")};  // only the first counts
    sim::Smbios Table(Fw, D);
    ASSERT_EQ(LocateSmbiosTable(nullptr, Fw.SystemTable()), EFI_SUCCESS);
    EXPECT_EQ(GetPlatformCode(), C.Code);
  }
  sim::SmbiosDescription D;
  D.System = false;
  sim::Smbios Table(Fw, D);
  ASSERT_EQ(LocateSmbiosTable(nullptr, Fw.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(GetPlatformCode(), 0u);
  EXPECT_EQ(Fw.Pool().LiveAllocations, 0u);
}

// Whatever the lengths and strings inside say, nothing is read past the table's end
// (the table is a heap block of exactly its size, so an overread is caught).
TEST_F(Smbios, WalksStayInsideTheTable) {
  std::vector<uint8_t> Board = Baseboard("Board", 0x0200);
  struct Case {
    const char *Name;
    std::vector<uint8_t> Bytes;
    std::vector<std::string> Boards;  // first strings of the type 2 structures
  };
  std::vector<uint8_t> LongFormatted = {2, 0xF0, 0, 2, 1, 0, 0, 0};
  std::vector<uint8_t> Unterminated = Board;
  Unterminated.resize(Unterminated.size() - 2);  // "Board" without its zero and the set's end
  std::vector<uint8_t> NoSetEnd = Board;
  NoSetEnd.pop_back();  // "Board\0" but no final zero
  std::vector<uint8_t> HalfHeader = Board;
  HalfHeader.insert(HalfHeader.end(), {2, 4});
  const Case Cases[] = {
      {"formatted length past the end", LongFormatted, {"-"}},
      {"string without its zero", Unterminated, {"-"}},
      {"string set without its end", NoSetEnd, {"Board"}},
      {"half a header at the end", HalfHeader, {"Board"}},
  };
  for (const Case &C : Cases) {
    PublishExactly(C.Bytes);
    EXPECT_EQ(FirstStrings(2), C.Boards) << C.Name;
    const SMBIOS_STRUCTURE *Cursor = reinterpret_cast<const SMBIOS_STRUCTURE *>(Exact->data());
    for (int Step = 0; Step < 4; Step++) SmbiosWalkStrings(&Cursor, 0xFFFF);
    EXPECT_LE(reinterpret_cast<const UINT8 *>(Cursor), Exact->data() + Exact->size()) << C.Name;
    Fw.RemoveConfigurationTable(gEfiSmbios3TableGuid);
  }

  // A Family number whose field lies past the table's end.
  std::vector<uint8_t> System = SystemWithFamily("ZX01_10004D");
  PublishExactly(std::vector<uint8_t>(System.begin(), System.begin() + 0x10));
  EXPECT_EQ(GetPlatformCode(), 0u);
}

// The 2.x table length is the bound, not the structures that follow it in memory.
TEST_F(Smbios, TableLengthIsTheBound) {
  sim::SmbiosDescription D;
  sim::Smbios Table(Fw, D);
  auto *Entry = const_cast<SMBIOS_TABLE_ENTRY_POINT *>(Table.EntryPoint());
  const std::vector<uint8_t> Bytes = sim::BuildSmbiosTable(D);
  // Cut the table just inside the baseboard structure's strings.
  const size_t BoardAt = sim::BuildSmbiosTable([] {
                           sim::SmbiosDescription Only;
                           Only.Baseboard = false;
                           Only.End = false;
                           return Only;
                         }())
                             .size();
  Entry->TableLength = static_cast<UINT16>(BoardAt + Bytes[BoardAt + 1] + 3);
  ASSERT_EQ(LocateSmbiosTable(nullptr, Fw.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(FirstStrings(2), std::vector<std::string>({"-"}));
  EXPECT_EQ(FirstStrings(127), std::vector<std::string>{});
}

}  // namespace
