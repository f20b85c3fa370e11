// The fault sweep over the reference host: the host boots from the volume, reads its
// configuration file, sets the debug switch, empties and appends its results file,
// measures memory and loads, starts, runs and unloads the module; each firmware call it
// and the module make is failed in turn (sampled per call kind, with the statuses of the
// kind, short, from then on and in pairs), and every run must end with nothing left
// open, no misuse, no file but its own touched, and no run that did not happen taken
// for a pass. About 300 runs of a few milliseconds each.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/device_path_builder.h"
#include "sim/firmware.h"
#include "sim/smbios.h"
#include "sim/usb.h"
#include "sim/volume.h"
#include "tests/sim/fault_sweep.h"

namespace {

namespace fs = std::filesystem;
using fault_sweep::FaultPlan;
using fault_sweep::kCallKinds;

constexpr const char *kConfiguration =
    "mode=host\r\nDIAG_DEBUG=2\r\nresults=results.json\r\nmemory=runs\r\n"
    "run=-test=USBDeviceTest -MinNumberOfUSBDevice=1 -Retries=0\r\n"
    "run=-test=MouseDescriptorTest -USBMouse=1 -Retries=0\r\n";

// What one boot of the host left behind.
struct HostRun {
  EFI_STATUS Returned = EFI_NOT_STARTED;
  std::string Console;
  size_t Results = 0;  // RESULT lines on the console
  size_t Calls[kCallKinds] = {};
  std::vector<bool> Fired;     // for each planned fault, whether its call was made
  bool ConsoleFailed = false;  // an OutputString fault hit: the host's lines may be missing
  size_t LivePool = 0;
  std::vector<std::string> Errors;
  size_t OpenRecords = 0, OpenFiles = 0;
  std::map<std::string, std::string> Files;
};

std::map<std::string, std::string> FilesUnder(const std::string &Directory) {
  std::map<std::string, std::string> Files;
  for (const auto &Entry : fs::recursive_directory_iterator(Directory)) {
    if (!Entry.is_regular_file()) continue;
    std::ifstream In(Entry.path(), std::ios::binary);
    std::ostringstream Bytes;
    Bytes << In.rdbuf();
    Files[fs::relative(Entry.path(), Directory).string()] = Bytes.str();
  }
  return Files;
}

// Boots the host on a fresh machine, with Plans armed once the boot file is loaded.
HostRun Boot(const std::vector<FaultPlan> &Plans) {
  HostRun T;
  char Template[] = "/tmp/quelmar-host-sweep-XXXXXX";
  const std::string Folder = mkdtemp(Template);
  {
    sim::Firmware Fw;
    sim::Volume Disk(Fw, Folder);
    sim::Smbios Table(Fw, sim::SmbiosDescription{});
    sim::UsbBus Usb(Fw);
    sim::UsbControllerSpec Controller;
    Controller.Id = "xhci";
    Controller.PciSlot = 2;
    Usb.AddController(Controller);
    sim::UsbDeviceSpec Mouse;
    Mouse.Type = "usb-mouse";
    Mouse.Id = "mouse1";
    Mouse.Bus = "xhci";
    Mouse.Port = "1";
    Usb.PlugAtStart({Mouse});
    Fw.RegisterImage(u"Quelmar.efi", QUELMAR_MODULE_PATH);
    Fw.RegisterImage(u"BOOTX64.EFI", QUELMAR_HOST_PATH, "QuelmarHostEntryPoint", true);
    Disk.WriteHostFile("\\EFI\\BOOT\\quelmar-host.cfg", kConfiguration);
    Disk.WriteHostFile("\\EFI\\BOOT\\quelmar.msg.xml", "<Messages><eng></eng></Messages>");
    Fw.SetIdlePollLimit(100000);
    Fw.OnKeyPoll([&] { Fw.QueueEnter(); });

    const UINT8 *Device = reinterpret_cast<const UINT8 *>(Disk.DevicePath());
    size_t Size = 0;
    while (Device[Size] != END_DEVICE_PATH_TYPE) Size += Device[Size + 2] | (Device[Size + 3] << 8);
    std::vector<uint8_t> Path = sim::DevicePathBuilder(std::vector<uint8_t>(Device, Device + Size + 4))
                                    .File(u"\\EFI\\BOOT\\BOOTX64.EFI")
                                    .Build();
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(
        Fw.BootServices()->LoadImage(TRUE, nullptr, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                     nullptr, 0, &Image),
        EFI_SUCCESS);
    size_t Before[kCallKinds];
    for (size_t K = 0; K < kCallKinds; K++) Before[K] = Fw.CallCount(static_cast<sim::Call>(K));
    T.Fired.assign(Plans.size(), false);
    Fw.OnCall([&](sim::Call Kind, bool Failing) {
      if (!Failing) return;
      for (size_t P = 0; P < Plans.size(); P++)
        if (Plans[P].Kind == Kind) T.Fired[P] = true;
      if (Kind == sim::Call::OutputString) T.ConsoleFailed = true;
    });
    // The boot's own StartImage is the first call of its kind.
    for (const FaultPlan &P : Plans) Fw.AddFault(P.Kind, P.Nth, P.Status, P.Persistent, P.Short);
    T.Returned = Fw.BootServices()->StartImage(Image, nullptr, nullptr);
    Fw.OnCall(nullptr);
    Fw.ClearFaults();
    for (size_t K = 0; K < kCallKinds; K++) T.Calls[K] = Fw.CallCount(static_cast<sim::Call>(K)) - Before[K];
    for (char C : sim::ToUtf8(Fw.ConsoleText()))
      if (C != '\r') T.Console.push_back(C);
    for (size_t At = T.Console.find("\nRESULT "); At != std::string::npos;
         At = T.Console.find("\nRESULT ", At + 1))
      T.Results++;
    T.LivePool = Fw.Pool().LiveAllocations;
    T.Errors = Fw.Errors();
    T.OpenRecords = Fw.OpenRecords().size();
    T.OpenFiles = Disk.OpenFileCount();
  }
  T.Files = FilesUnder(Folder);
  fs::remove_all(Folder);
  return T;
}

std::string Describe(const std::vector<FaultPlan> &Plans) {
  std::string Text;
  for (const FaultPlan &P : Plans)
    Text += std::string(Text.empty() ? "" : " and ") + fault_sweep::CallName(P.Kind) + " #" +
            std::to_string(P.Nth) + " " + (P.Short ? "short" : fault_sweep::StatusName(P.Status)) +
            (P.Persistent ? " from then on" : "");
  return Text;
}

void Check(const HostRun &Clean, const HostRun &F, const std::vector<FaultPlan> &Plans) {
  // A single fault must hit; of a pair the second may find its call no longer made.
  EXPECT_TRUE(std::find(F.Fired.begin(), F.Fired.end(), true) != F.Fired.end())
      << "the planned call was never made";
  bool Uninstall = false, Absent = false;
  for (size_t P = 0; P < Plans.size(); P++) {
    if (!F.Fired[P]) continue;
    Uninstall = Uninstall || Plans[P].Kind == sim::Call::UninstallMultipleProtocolInterfaces;
    Absent = Absent || fault_sweep::SaysAbsent(Plans[P].Kind, Plans[P].Status);
  }
  for (const std::string &E : F.Errors) ADD_FAILURE() << "firmware error: " << E;
  EXPECT_EQ(F.OpenRecords, 0u) << "protocols left open";
  EXPECT_EQ(F.OpenFiles, 0u) << "file handles left open";
  // A protocol whose uninstall failed stays installed, with the firmware's records of it.
  if (!Uninstall) {
    EXPECT_EQ(F.LivePool, Clean.LivePool) << "pool left behind";
  }
  // Only the host's results file and the module's log may differ from the clean run's.
  for (const auto &[Name, Bytes] : F.Files) {
    auto Same = Clean.Files.find(Name);
    if (Same == Clean.Files.end()) {
      ADD_FAILURE() << "the faulted run wrote a file the clean run does not: " << Name;
    } else if (Name == "EFI/BOOT/results.json") {
      // One whole line for each run made; a results file the host could not finish it
      // says it could not.
      size_t Lines = 0;
      bool Whole = Bytes.empty() || Bytes.back() == '\n';
      for (size_t At = 0; At < Bytes.size();) {
        const size_t End = Bytes.find('\n', At);
        const std::string Line = Bytes.substr(At, End == std::string::npos ? std::string::npos : End - At);
        Whole = Whole && Line.rfind("{\"", 0) == 0 && Line.find("\"number\":") != std::string::npos &&
                Line.back() == '}';
        Lines++;
        if (End == std::string::npos) break;
        At = End + 1;
      }
      EXPECT_TRUE(Whole) << "the results file holds a line cut short:\n" << Bytes;
      const bool Said =
          F.Console.find("HOST results") != F.Console.rfind("HOST results") ||
          F.Console.find("HOST results \\EFI\\BOOT\\results.json status=Success") == std::string::npos;
      if (Lines != F.Results && !F.ConsoleFailed) {
        EXPECT_TRUE(Said) << Lines << " results lines for " << F.Results
                          << " runs and the host did not say the file is incomplete\n"
                          << F.Console;
      }
    } else if (Name != "EFI/Tools/Debug.log" && Name.find("Debug.log") == std::string::npos) {
      EXPECT_TRUE(Bytes == Same->second) << Name << " differs from the clean run's";
    }
  }
  // A run that did not happen is no pass, unless the firmware said its file is not there.
  if (F.Results < Clean.Results && !F.ConsoleFailed && !Absent) {
    EXPECT_NE(F.Returned, EFI_SUCCESS) << "runs were lost and the host reports success\n" << F.Console;
  }
}

TEST(HostFaultSweep, EveryFaultEndsCleanly) {
  const HostRun Clean = Boot({});
  ASSERT_TRUE(Clean.Errors.empty());
  ASSERT_EQ(Clean.Results, 2u) << Clean.Console;
  ASSERT_EQ(Clean.LivePool, 0u);
  ASSERT_EQ(Clean.Returned, EFI_SUCCESS) << Clean.Console;

  // Every kind the host and the module call, at a few calls spread over the boot.
  std::vector<std::vector<FaultPlan>> Runs, Singles;
  for (size_t K = 0; K < kCallKinds; K++) {
    const sim::Call Kind = static_cast<sim::Call>(K);
    const size_t First = Kind == sim::Call::StartImage ? 2 : 1;  // the boot's own StartImage is first
    if (Clean.Calls[K] < First) continue;
    std::vector<EFI_STATUS> Statuses;  // those that fail the call
    for (EFI_STATUS Status : fault_sweep::FaultStatuses(Kind))
      if (!fault_sweep::SaysAbsent(Kind, Status) && !fault_sweep::AsksForMore(Kind, Status))
        Statuses.push_back(Status);
    if (Statuses.empty()) Statuses = fault_sweep::FaultStatuses(Kind);
    size_t Turn = 0;
    for (size_t I : fault_sweep::SampleEvenly(Clean.Calls[K] - First + 1, 8)) {
      const size_t N = I + First - 1;
      Runs.push_back({{Kind, N, Statuses[Turn++ % Statuses.size()]}});
      Singles.push_back(Runs.back());
      if (fault_sweep::CanBeShort(Kind)) {
        FaultPlan Short{Kind, N, EFI_SUCCESS};
        Short.Short = true;
        Runs.push_back({Short});
      }
    }
    if (Kind != sim::Call::CloseProtocol && Kind != sim::Call::FileClose &&
        Kind != sim::Call::UninstallMultipleProtocolInterfaces) {
      for (size_t I : fault_sweep::SampleEvenly(Clean.Calls[K] - First + 1, 2)) {
        FaultPlan Keeps{Kind, I + First - 1, Statuses.front()};
        Keeps.Persistent = true;
        Runs.push_back({Keeps});
      }
    }
  }
  std::mt19937 Random(22);
  for (size_t Made = 0, Tries = 0; Made < 16 && Tries < 400; Tries++) {
    const FaultPlan &A = Singles[Random() % Singles.size()].front();
    const FaultPlan &B = Singles[Random() % Singles.size()].front();
    if (A.Kind == B.Kind) continue;
    Runs.push_back({A, B});
    Made++;
  }
  for (const std::vector<FaultPlan> &Plans : Runs) {
    SCOPED_TRACE(Describe(Plans) + " failing");
    Check(Clean, Boot(Plans), Plans);
  }
  printf("host fault sweep: %zu runs\n", Runs.size() + 1);
}

}  // namespace
