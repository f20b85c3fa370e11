// Tests of the simulated firmware itself: handle database, bookkeeping, pool, variables,
// clock, console, keys, fault injection, images and module copies.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tests/sim/scenario.h"

namespace sim {
namespace {

constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

class FirmwareTest : public SimScenario {};

TEST_F(FirmwareTest, StartsTheModuleCopy) {
  EFI_STATUS Status = StartModule();
  (void)Status;
  EXPECT_TRUE(Mod->IsLoaded());
  int Iface = 0;
  EFI_HANDLE h = nullptr;
  EXPECT_EQ(Fw.BootServices()->InstallMultipleProtocolInterfaces(&h, &kGuidA, &Iface, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Fw.Interface(h, kGuidA), &Iface);
}

}  // namespace
}  // namespace sim
