// Tests of the debug log's write path: records one by one and in a batch on one open handle,
// each on the volume when its write returns, and the device look's lines written that way.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "machine/usb_topology.h"
#include "platform/lib/driver_lib.h"
#include "platform/lib/pool.h"
#include "sim/firmware.h"
#include "sim/usb.h"
#include "sim/volume.h"
#include "support/output.h"

namespace {

const char *const kLog = "\\EFI\\Tools\\Debug.log";

EFI_STATUS EFIAPI IgnoreOutput(CHAR16 *) {
  return EFI_SUCCESS;
}
KEL_MANAGER_PROTOCOL QuietHost = {nullptr, nullptr, IgnoreOutput, nullptr, nullptr};

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/debug_log_test.XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Root = Template;
    std::filesystem::create_directories(Root + "/EFI/Tools");
    Disk = std::make_unique<sim::Volume>(Fw, Root);
    Image = Fw.CreateImageHandle(Disk->Handle(), u"\\EFI\\Tools\\Quelmar.efi");
    ASSERT_EQ(EfiInitializeDriverLib(Image, Fw.SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(DebugLogInit(Image, Fw.SystemTable()), EFI_SUCCESS);
    EFI_TIME Time = {};
    Time.Year = 2012;
    Time.Month = 10;
    Time.Day = 1;
    Time.Hour = 9;
    Time.Minute = 5;
    Time.Second = 4;
    Fw.SetTime(Time);
  }
  void TearDown() override {
    DiagInitialize(nullptr, nullptr, nullptr);
    EXPECT_EQ(Disk->OpenFileCount(), 0u) << "file handles left open";
    Disk.reset();
    std::filesystem::remove_all(Root);
  }
  std::string Log() const { return Disk->ReadHostFile(kLog).value_or("<none>"); }

  sim::Firmware Fw;
  std::string Root;
  std::unique_ptr<sim::Volume> Disk;
  EFI_HANDLE Image = nullptr;
  KEL_MANAGER_PROTOCOL *Host = nullptr;
};

// Records are the same bytes, one by one or in a batch, and each one is on the volume as
// soon as its write returns; the batch's handle goes with the last batch.
TEST_F(DebugLogTest, BatchedRecordsAreTheSameAndOnTheVolumeAtOnce) {
  EXPECT_EQ(DebugLogWrite(u"one\r\n"), EFI_SUCCESS);
  std::string Want = "10/01/2012 09:05:04  one\r\n";
  EXPECT_EQ(Log(), Want);
  {
    DebugLogBatch Outer;
    EXPECT_EQ(Log(), Want) << "a batch alone opens nothing";
    {
      DebugLogBatch Inner;
      EXPECT_EQ(DebugLogWrite(u"two"), EFI_SUCCESS);
      Want += "10/01/2012 09:05:04  two";
      EXPECT_EQ(Log(), Want);
    }
    EXPECT_EQ(Disk->OpenFileCount(), 2u) << "the outer batch keeps the root and the log open";
    Fw.SetClockBroken(true);
    EXPECT_EQ(DebugLogWrite(u"three\r\n"), EFI_SUCCESS);
    Want += "Clock not functional  three\r\n";
    EXPECT_EQ(Log(), Want);
  }
  EXPECT_EQ(Disk->OpenFileCount(), 0u);
  EXPECT_EQ(DebugLogWrite(u"four"), EFI_SUCCESS);
  EXPECT_EQ(Log(), Want + "Clock not functional  four");
}

// A record that cannot be written is lost, as it is alone; the next one opens the file anew.
TEST_F(DebugLogTest, BatchGoesOnAfterAFailedRecord) {
  DebugLogBatch Batch;
  EXPECT_EQ(DebugLogWrite(u"a "), EFI_SUCCESS);
  Fw.FailCall(sim::Call::FileWrite, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(DebugLogWrite(u"lost "), EFI_DEVICE_ERROR);
  Fw.ClearFaults();
  EXPECT_EQ(Disk->OpenFileCount(), 0u) << "the failed handle is closed";
  Fw.FailCall(sim::Call::FileOpen, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(DebugLogWrite(u"lost too "), EFI_DEVICE_ERROR);
  Fw.ClearFaults();
  EXPECT_EQ(DebugLogWrite(u"b"), EFI_SUCCESS);
  EXPECT_EQ(Log(), "10/01/2012 09:05:04  a 10/01/2012 09:05:04  b");
}

// A device look fetches the controllers once and writes one log line per device through one
// handle; with a host the lines go to the host and no file is touched.
TEST_F(DebugLogTest, DeviceLookLinesStandaloneAndWithAHost) {
  sim::UsbBus Bus(Fw);
  Bus.AddController({"xhci", "qemu-xhci", 2});
  Bus.AddController({"ehci", "qemu-xhci", 3});
  Bus.PlugAtStart({{"usb-mouse", "m", "xhci", "1", {}},
                   {"usb-hub", "h", "ehci", "2", {}},
                   {"usb-kbd", "k", "ehci", "2.3", {}}});
  for (bool WithHost : {true, false}) {
    SCOPED_TRACE(WithHost ? "host" : "standalone");
    Host = WithHost ? &QuietHost : nullptr;
    DiagInitialize(Image, Fw.SystemTable(), &Host);
    DebugLevel = 0;
    UsbPosition *List = nullptr;
    UINTN Count = 0;
    const size_t Lists = Fw.CallCount(sim::Call::LocateHandleBuffer);
    ASSERT_EQ(GetUsbDevicePositions(&List, &Count), EFI_SUCCESS);
    FreePool(List);
    EXPECT_EQ(Count, 3u);
    EXPECT_EQ(Fw.CallCount(sim::Call::LocateHandleBuffer) - Lists, 2u) << "the devices, the controllers once";
    EXPECT_EQ(Disk->OpenFileCount(), 0u);
    if (WithHost) {
      EXPECT_EQ(Log(), "<none>");
    } else {
      EXPECT_EQ(Log(),
                "10/01/2012 09:05:04  USB device is found in system: Controller(0)/Port(4)\r\n"
                "10/01/2012 09:05:04  USB device is found in system: Controller(1)/Port(5)\r\n"
                "10/01/2012 09:05:04  USB device is found in system: Controller(1)/Hub(5)/Port(2)\r\n");
    }
  }
}

}  // namespace
