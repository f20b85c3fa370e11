// Soak: a thousand test runs in one loaded module, the four tests in turn, with an
// operator who plugs and pulls devices at the prompts; live pool must not grow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "include/diag_result.h"
#include "tests/sim/fault_sweep.h"

namespace {

using fault_sweep::HostMode;
using fault_sweep::MachineSpec;
using fault_sweep::OperatorPrompt;
using fault_sweep::Rig;

// A thousand runs with the host; without it every message is also a log record written
// to the volume, so fewer runs keep that soak as quick.
constexpr size_t kHostRuns = 1000;
constexpr size_t kStandaloneRuns = 200;

sim::UsbDeviceSpec Device(const char *Type, const char *Id, const char *Port) {
  sim::UsbDeviceSpec D;
  D.Type = Type;
  D.Id = Id;
  D.Bus = "xhci";
  D.Port = Port;
  return D;
}

// The port test asks for a keyboard on root port 5 with its own lines and for one
// behind the hub with numbered prompts, and sees both pulled out; the interactive test
// has port 4 emptied and filled. The mouse on port 4 is left alone.
void Operator(Rig &R, const OperatorPrompt &P) {
  const std::map<std::u16string, sim::UsbDeviceSpec> Listed = {
      {u"Controller(0)/Port(5)", Device("usb-kbd", "kbd1", "2")},
      {u"2001", Device("usb-kbd", "kbd2", "3.2")},
      {u"2101", Device("usb-kbd", "kbd2", "3.2")},
  };
  if (P.Number >= 1006 && P.Number <= 1008) {
    const bool Fill = P.Number != 1006;
    if (Fill != R.Usb->Has("stick1")) {
      if (Fill) {
        R.Usb->Plug(Device("usb-storage", "stick1", "4"));
      } else {
        R.Usb->Unplug("stick1");
      }
    }
    return;
  }
  auto It = Listed.find(P.Number != 0 ? sim::FromUtf8(std::to_string(P.Number)) : P.Position);
  if (It == Listed.end()) return;
  const bool Connect = P.Number != 0 ? P.Number == 2001 : P.Connect;
  if (Connect != R.Usb->Has(It->second.Id)) {
    if (Connect) {
      R.Usb->Plug(It->second);
    } else {
      R.Usb->Unplug(It->second.Id);
    }
  }
}

MachineSpec SoakMachine(HostMode Mode) {
  MachineSpec M;
  M.Mode = Mode;
  M.DebugSwitch = Mode == HostMode::Host ? "2" : "off";  // standalone, every trace is a log record
  sim::UsbControllerSpec Controller;
  Controller.Id = "xhci";
  Controller.PciSlot = 2;
  M.Controllers = {Controller};
  M.Devices = {Device("usb-mouse", "mouse1", "1"), Device("usb-kbd", "kbd1", "2"),
               Device("usb-hub", "hub1", "3"), Device("usb-kbd", "kbd2", "3.2")};
  M.Files = {{"\\EFI\\Tools\\ports.ini", "[QuelmarBoard]\r\n0, 0, 0:5\r\n2001, 2101, 0:6:1\r\n"}};
  M.Operator = Operator;
  return M;
}

struct SoakRun {
  const char *Test;
  const char16_t *Options;
  UINT32 Result;
  bool Prompts;  // the operator is asked to do something every run
};

// After a port run the listed keyboards are out; the next one asks for them back
// (hence one retry) before it pulls them out again.
const SoakRun kTests[] = {
    {"MouseDescriptorTest", u"-test=MouseDescriptorTest -USBMouse=1 -Retries=0", DIAG_RESULT_PASSED, false},
    {"USBDeviceTest",
     u"-test=USBDeviceTest -MinNumberOfUSBDevice=2 -USBControllerAndPortNumber=0:4 -Retries=0",
     DIAG_RESULT_PASSED, false},
    {"USBPortTest", u"-test=USBPortTest -IniFile=ports.ini -ExecutionMode=OneByOne -Retries=1 -TimeOut=0",
     DIAG_RESULT_PASSED, true},
    {"InteractivePortTest", u"-test=InteractivePortTest -ExecutionMode=Field -PortCount=1",
     DIAG_RESULT_PASSED, true},
};
constexpr size_t kTestCount = sizeof(kTests) / sizeof(kTests[0]);

class Soak : public ::testing::TestWithParam<HostMode> {};

TEST_P(Soak, RunsInOneModuleKeepPoolFlat) {
  const size_t Runs = GetParam() == HostMode::Host ? kHostRuns : kStandaloneRuns;
  Rig R(SoakMachine(GetParam()));
  ASSERT_EQ(R.Mod->Start(R.Fw, R.Image), EFI_SUCCESS);
  const sim::PoolStats Loaded = R.Fw.Pool();

  // Live pool after each run, by test: every run leaves what the first of its test left.
  std::vector<sim::PoolStats> After(kTestCount);
  size_t Peak = 0;  // live pool bytes at any firmware call, during the runs as well
  R.Fw.OnCall([&](sim::Call, bool) { Peak = std::max(Peak, R.Fw.Pool().LiveBytes); });
  for (size_t K = 0; K < Runs; K++) {
    const SoakRun &T = kTests[K % kTestCount];
    R.Steps.clear();
    R.HostTexts.clear();
    R.Fw.ClearConsole();
    const size_t Prompted = R.PromptsSeen.size();
    R.Run(T.Options);
    ASSERT_EQ(R.Steps.size(), 1u);
    const fault_sweep::Step &S = R.Steps[0];
    ASSERT_EQ(S.Status, EFI_SUCCESS) << "run " << K << ": " << S.What;
    ASSERT_EQ(S.Result, T.Result) << "run " << K << ": " << S.What << ", error code 0x" << std::hex
                                  << S.ErrorCode;
    ASSERT_EQ(R.PromptsSeen.size() > Prompted, T.Prompts) << "run " << K << ": " << S.What;
    const sim::PoolStats Now = R.Fw.Pool();
    if (K < kTestCount) {
      After[K] = Now;
    } else {
      ASSERT_EQ(Now.LiveAllocations, After[K % kTestCount].LiveAllocations) << "run " << K << ": " << S.What;
      ASSERT_EQ(Now.LiveBytes, After[K % kTestCount].LiveBytes) << "run " << K << ": " << S.What;
    }
    ASSERT_TRUE(R.Fw.OpenRecords().empty()) << "run " << K << ": protocols left open";
    ASSERT_EQ(R.Vol->OpenFileCount(), 0u) << "run " << K << ": files left open";
  }
  EXPECT_TRUE(R.Fw.Errors().empty());
  R.Fw.OnCall(nullptr);

  ASSERT_EQ(R.Mod->Unload(R.Fw, R.Image), EFI_SUCCESS);
  EXPECT_EQ(R.Fw.Pool().LiveAllocations, 0u);
  printf("soak %s: %zu runs; live pool after start-up %zu allocations (%zu bytes), after each run of",
         GetParam() == HostMode::Host ? "host" : "standalone", Runs, Loaded.LiveAllocations,
         Loaded.LiveBytes);
  for (size_t T = 0; T < kTestCount; T++)
    printf(" %s %zu (%zu bytes)", kTests[T].Test, After[T].LiveAllocations, After[T].LiveBytes);
  printf("; peak during runs %zu bytes; %zu allocations in all; after unload %zu\n", Peak,
         R.Fw.Pool().TotalAllocations, R.Fw.Pool().LiveAllocations);
}

INSTANTIATE_TEST_SUITE_P(Hosts, Soak, ::testing::Values(HostMode::Host, HostMode::Standalone),
                         [](const ::testing::TestParamInfo<HostMode> &Info) {
                           return std::string(Info.param == HostMode::Host ? "host" : "standalone");
                         });

}  // namespace
