// Tests of the simulated pool's peak count and of the plain pool the benchmarks run on.
#include <gtest/gtest.h>

#include "sim/firmware.h"

namespace sim {
namespace {

// Allocates 100 and 50 bytes, frees the first, allocates 20: live 70, peak 150; after a
// reset the peak follows from the live bytes. The same on both pool kinds.
void CheckCounters(Firmware &Fw) {
  EFI_BOOT_SERVICES *Bs = Fw.BootServices();
  void *A = nullptr, *B = nullptr, *C = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 100, &A), EFI_SUCCESS);
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 50, &B), EFI_SUCCESS);
  ASSERT_EQ(Bs->FreePool(A), EFI_SUCCESS);
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 20, &C), EFI_SUCCESS);
  EXPECT_EQ(Fw.Pool().LiveAllocations, 2u);
  EXPECT_EQ(Fw.Pool().LiveBytes, 70u);
  EXPECT_EQ(Fw.Pool().PeakBytes, 150u);
  Fw.ResetPoolPeak();
  EXPECT_EQ(Fw.Pool().PeakBytes, 70u);
  ASSERT_EQ(Bs->FreePool(B), EFI_SUCCESS);
  ASSERT_EQ(Bs->FreePool(C), EFI_SUCCESS);
  EXPECT_EQ(Fw.Pool().LiveAllocations, 0u);
  EXPECT_EQ(Fw.Pool().LiveBytes, 0u);
  EXPECT_EQ(Fw.Pool().PeakBytes, 70u);
  EXPECT_TRUE(Fw.Errors().empty());
}

TEST(PoolTest, AccountedPoolCountsPeak) {
  Firmware Fw;
  CheckCounters(Fw);
}

TEST(PoolTest, PlainPoolCountsAsTheAccountedOne) {
  Firmware Fw;
  Fw.UsePlainPool();
  CheckCounters(Fw);
  // Blocks are usable to their last byte and aligned as malloc's.
  void *P = nullptr;
  ASSERT_EQ(Fw.BootServices()->AllocatePool(EfiBootServicesData, 33, &P), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(P) % 16, 0u);
  static_cast<char *>(P)[32] = 1;
  EXPECT_EQ(Fw.BootServices()->FreePool(P), EFI_SUCCESS);
  EXPECT_EQ(Fw.BootServices()->FreePool(nullptr), EFI_INVALID_PARAMETER);
}

TEST(PoolDeathTest, PoolKindChangesOnlyWithNoBlockLive) {
  Firmware Fw;
  void *P = nullptr;
  ASSERT_EQ(Fw.BootServices()->AllocatePool(EfiBootServicesData, 8, &P), EFI_SUCCESS);
  EXPECT_DEATH(Fw.UsePlainPool(), "no block is live");
  Fw.BootServices()->FreePool(P);
}

}  // namespace
}  // namespace sim
