// Tests of the driver library's initialisation and pool helpers against the simulated firmware.
#include "platform/lib/driver_lib.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/lib/device_path_lib.h"
#include "platform/lib/pool.h"
#include "sim/firmware.h"

namespace {

// Checks that a successful call publishes the image handle and the three tables, and that refused
// calls leave them as they were.
TEST(DriverLib, RecordsTheFirmwareTables) {
  sim::Firmware Fw;
  EFI_HANDLE Image = Fw.CreateImageHandle(nullptr, u"\\Quelmar.efi");
  ASSERT_EQ(EfiInitializeDriverLib(Image, Fw.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(gImageHandle, Image);
  EXPECT_EQ(gST, Fw.SystemTable());
  EXPECT_EQ(gBS, Fw.BootServices());
  EXPECT_EQ(gRT, Fw.RuntimeServices());
  // This firmware was given no device-path text protocol, so the library's pointer to it stays
  // null and initialisation still succeeds.
  EXPECT_EQ(DriverLibDevicePathToText(), nullptr);

  EXPECT_EQ(EfiInitializeDriverLib(Image, nullptr), EFI_INVALID_PARAMETER);
  // Only a copy of the table loses its boot services. The library has to check that field before
  // it stores anything, or gBS would no longer match below.
  EFI_SYSTEM_TABLE NoBootServices = *Fw.SystemTable();
  NoBootServices.BootServices = nullptr;
  EXPECT_EQ(EfiInitializeDriverLib(Image, &NoBootServices), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS, Fw.BootServices());  // a refused call changes nothing
}

TEST(DriverLib, FindsTheDevicePathToTextProtocolOnlyWhenTheFirmwareHasOne) {
  sim::Firmware Fw;
  Fw.AddDevicePathToText();
  EFI_HANDLE Image = Fw.CreateImageHandle(nullptr, u"\\Quelmar.efi");
  ASSERT_EQ(EfiInitializeDriverLib(Image, Fw.SystemTable()), EFI_SUCCESS);
  EXPECT_NE(DriverLibDevicePathToText(), nullptr);

  // A failed lookup leaves the library on its own rendering, and start-up goes on.
  Fw.FailCall(sim::Call::LocateProtocol, 1, EFI_NOT_FOUND);
  // The pointer found by the first call must be replaced by null here; a stale one would keep the
  // library on the firmware's rendering.
  ASSERT_EQ(EfiInitializeDriverLib(Image, Fw.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(DriverLibDevicePathToText(), nullptr);
}

TEST(Pool, AllocatesZeroesAndFrees) {
  sim::Firmware Fw;
  ASSERT_EQ(EfiInitializeDriverLib(Fw.CreateImageHandle(nullptr, u"\\Quelmar.efi"), Fw.SystemTable()),
            EFI_SUCCESS);
  {
    // Both owners live in this inner block and free their buffers at its end, which the count of 0
    // after the block confirms.
    PoolPtr<UINT8> Zeroed(static_cast<UINT8 *>(AllocateZeroPool(64)));
    ASSERT_TRUE(Zeroed);
    EXPECT_TRUE(Fw.IsPoolBuffer(Zeroed.Get()));
    // The length is given explicitly because the bytes are zeros and a plain C string would end at
    // the first one.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(Zeroed.Get()), 64), std::string(64, '\0'));
    PoolPtr<UINT8> Plain(static_cast<UINT8 *>(AllocatePool(16)));
    EXPECT_TRUE(Plain);
    EXPECT_EQ(Fw.Pool().LiveAllocations, 2u);
  }
  EXPECT_EQ(Fw.Pool().LiveAllocations, 0u);

  Fw.FailCall(sim::Call::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(AllocatePool(16), nullptr);
  // The earlier fault was used up by the AllocatePool call, so it is armed afresh.
  // AllocateZeroPool must return null before it tries to clear anything.
  Fw.FailCall(sim::Call::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(AllocateZeroPool(16), nullptr);
  // Freeing null has to be harmless; the check below shows that the firmware recorded no error for
  // it.
  FreePool(nullptr);
  EXPECT_TRUE(Fw.Errors().empty()) << Fw.Errors().front();
}

}  // namespace
