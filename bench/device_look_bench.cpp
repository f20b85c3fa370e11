// Benchmark of one device look (the list of present USB devices as positions) on a
// machine of 127 devices on 4 controllers, with a host and standalone, beside the
// enumeration floor: one handle buffer, and each handle's device path and its text.
#include <cstdio>
#include <string>

#include "bench/bench_common.h"
#include "include/kel_manager_protocol.h"
#include "sim/machine.h"
#include "machine/usb_topology.h"

namespace {

constexpr size_t kControllers = 4;
constexpr size_t kDevices = 127;  // hubs included: 4 per controller, on its root ports
constexpr unsigned kRootPorts = 4;
constexpr unsigned kPortsUsedPerHub = 7;

// Every root port of every controller holds a hub, and the hubs' ports hold mice,
// keyboards and storage devices in turn until the machine has kDevices devices.
sim::MachineDescription ManyDevices() {
  static const char *const Kinds[] = {"usb-mouse", "usb-kbd", "usb-storage"};
  sim::MachineDescription D;
  D.Description = "127 USB devices on 4 controllers";
  size_t Devices = kControllers * kRootPorts;
  size_t Leaf = 0;
  for (size_t C = 0; C < kControllers; C++) {
    sim::MachineController MC;
    MC.Controller.Id = "xhci" + std::to_string(C);
    for (unsigned Root = 1; Root <= kRootPorts; Root++) {
      MC.Devices.push_back({"usb-hub", "", MC.Controller.Id, std::to_string(Root), {}});
    }
    for (unsigned Root = 1; Root <= kRootPorts; Root++) {
      for (unsigned Port = 1; Port <= kPortsUsedPerHub && Devices < kDevices; Port++, Devices++) {
        MC.Devices.push_back(
            {Kinds[Leaf++ % 3], "", MC.Controller.Id, std::to_string(Root) + "." + std::to_string(Port), {}});
      }
    }
    D.Usb.push_back(std::move(MC));
  }
  return D;
}

// The host's manager protocol: takes every finished message and drops it.
EFI_STATUS EFIAPI HostProgress(UINT32, UINT32, UINT32 *) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI HostOutput(CHAR16 *) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI HostMessage(UINT32, CHAR16 *) {
  return EFI_SUCCESS;
}
KEL_MANAGER_PROTOCOL DroppingHost = {HostProgress, nullptr, HostOutput, nullptr, HostMessage};

using PositionsFn = EFI_STATUS(UsbPosition **, UINTN *);

// The machine, and two freshly loaded copies of the module started on it: one finds
// the host's manager protocol, the other a protocol without an interface (standalone:
// the module writes its own console and debug log). DIAG_DEBUG is not set: level 0.
struct DeviceMachine {
  explicit DeviceMachine(bench::PoolKind Pool) : Machine(ManyDevices()) {
    if (Pool == bench::PoolKind::Plain) Fw.UsePlainPool();
    Fw.AddUnicodeCollation();
    Fw.AddDevicePathToText();
    Machine.Apply(Fw, Dir.Path);
    Host = Start(&DroppingHost, &HostImage);
    Standalone = Start(nullptr, &StandaloneImage);
    HostLook = Host->Function<PositionsFn>("_Z21GetUsbDevicePositionsPP11UsbPositionPm");
    StandaloneLook = Standalone->Function<PositionsFn>("_Z21GetUsbDevicePositionsPP11UsbPositionPm");
    if (HostLook == nullptr || StandaloneLook == nullptr ||
        EFI_ERROR(Fw.BootServices()->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr,
                                                    reinterpret_cast<VOID **>(&PathToText)))) {
      std::fprintf(stderr, "device look: the module or the firmware lacks a routine\n");
      std::exit(1);
    }
    // The standalone copy writes one record per device to its log; the host's copy none.
    EmptyLog();
    Look(HostLook);
    Look(StandaloneLook);
    const std::string Log = Machine.GetVolume().ReadHostFile("\\EFI\\BOOT\\Debug.log").value_or("");
    size_t Records = 0;
    for (size_t At = Log.find("USB device is found in system"); At != std::string::npos;
         At = Log.find("USB device is found in system", At + 1)) {
      Records++;
    }
    if (Records != kDevices) {
      std::fprintf(stderr, "device look: %zu log records, %zu expected\n", Records, kDevices);
      std::exit(1);
    }
  }
  ~DeviceMachine() {
    Host->Unload(Fw, HostImage);
    Standalone->Unload(Fw, StandaloneImage);
  }

  std::unique_ptr<sim::Module> Start(KEL_MANAGER_PROTOCOL *Manager, EFI_HANDLE *Image) {
    EFI_HANDLE ManagerHandle = nullptr;
    Fw.Install(&ManagerHandle, gKelManagerProtocolGuid, Manager);
    *Image = Fw.CreateImageHandle(Machine.VolumeHandle(), u"\\EFI\\BOOT\\Quelmar.efi");
    auto Copy = std::make_unique<sim::Module>();
    if (!Copy->IsLoaded() || Copy->Start(Fw, *Image) != EFI_SUCCESS) {
      std::fprintf(stderr, "device look: the module did not start: %s\n", Copy->LoadError().c_str());
      std::exit(1);
    }
    Fw.Uninstall(ManagerHandle, gKelManagerProtocolGuid, Manager);
    return Copy;
  }

  // One look by a module copy; every device must be listed.
  void Look(PositionsFn *Positions) {
    UsbPosition *List = nullptr;
    UINTN Count = 0;
    if (Positions(&List, &Count) != EFI_SUCCESS || Count != kDevices) {
      std::fprintf(stderr, "device look: %zu devices listed, %zu expected\n", static_cast<size_t>(Count),
                   kDevices);
      std::exit(1);
    }
    Fw.BootServices()->FreePool(List);
  }

  // The floor: what any look must do, and no more.
  void Floor() {
    EFI_BOOT_SERVICES *Bs = Fw.BootServices();
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (Bs->LocateHandleBuffer(ByProtocol, &gEfiUsbIoProtocolGuid, nullptr, &Count, &Handles) !=
            EFI_SUCCESS ||
        Count != kDevices) {
      std::fprintf(stderr, "device look floor: the handles are not there\n");
      std::exit(1);
    }
    for (UINTN I = 0; I < Count; I++) {
      EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
      if (Bs->HandleProtocol(Handles[I], &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path)) !=
          EFI_SUCCESS) {
        std::fprintf(stderr, "device look floor: a handle has no device path\n");
        std::exit(1);
      }
      Bs->FreePool(PathToText->ConvertDevicePathToText(Path, FALSE, FALSE));
    }
    Bs->FreePool(Handles);
  }

  // Empties the standalone copy's debug log, so that every sample appends to the same file.
  void EmptyLog() { Machine.GetVolume().WriteHostFile("\\EFI\\BOOT\\Debug.log", ""); }

  bench::TempDirectory Dir;  // first member: outlives the volume
  sim::Firmware Fw;
  sim::TestMachine Machine;
  EFI_HANDLE HostImage = nullptr, StandaloneImage = nullptr;
  std::unique_ptr<sim::Module> Host, Standalone;
  PositionsFn *HostLook = nullptr, *StandaloneLook = nullptr;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *PathToText = nullptr;
};

bench::Setup Make(bench::PoolKind Pool) {
  auto Machine = std::make_shared<DeviceMachine>(Pool);
  DeviceMachine *M = Machine.get();
  bench::Setup S;
  S.Keep = Machine;
  S.Contenders = {
      {"host",
       [M](size_t) {
         return bench::Work{[M] { M->Look(M->HostLook); }, {}};
       },
       true, "device_look_host"},
      {"standalone",
       [M](size_t) {
         return bench::Work{[M] { M->Look(M->StandaloneLook); }, [M] { M->EmptyLog(); }};
       },
       true, "device_look_standalone"},
      {"floor",
       [M](size_t) {
         return bench::Work{[M] { M->Floor(); }, {}};
       }},
  };
  return S;
}

}  // namespace

int main() {
  bench::RunTable(
      {"Device look: list every present USB device as a position (127 devices on 4 controllers, "
       "debug level 0), with a host and standalone, beside the enumeration floor",
       {kDevices},
       "dev",
       Make});
  return 0;
}
