// Machine files: a JSON description of a machine (host mode, variables, SMBIOS, volume
// files, USB topology) and its application to a simulated firmware.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/firmware.h"
#include "sim/smbios.h"
#include "sim/usb.h"
#include "sim/volume.h"

namespace sim {

// How the reference diagnostics host installs its manager protocol.
enum class HostMode { Host, Standalone };

// The vendor GUID of the DEBUGLOGPATH variable; other machine variables go under the
// global variable GUID.
inline constexpr EFI_GUID kDebugLogPathVariableGuid = {
    0x59D1C24F, 0x50F1, 0x401A, {0xB1, 0x01, 0xF3, 0x3E, 0x0D, 0xAE, 0xD4, 0x43}};

struct MachineVariable {
  std::u16string Name;
  EFI_GUID Vendor;
  std::u16string Value;  // stored as UTF-16 text with its terminator
};

struct MachineController {
  UsbControllerSpec Controller;        // its PCI place resolved through Bridge
  std::vector<UsbDeviceSpec> Devices;  // Bus set to the controller's id
  std::string Bridge;                  // the bridge it sits behind; empty: bus 0
  int Multifunction = -1;              // -1: not given, else 0 or 1
};

// A PCI bridge of the machine: a PCIe root port ("pcie-root-port"), a PCI bridge
// ("pci-bridge"), or a further root bridge ("pxb-pcie", whose bus holds bridges only and
// is PciRoot(BusNumber)). Parent is the bridge it sits behind; empty: the machine's bus 0.
struct MachineBridge {
  std::string Id;
  std::string Type;
  int Slot = 0;
  int Function = 0;
  std::string Parent;
  unsigned BusNumber = 0;  // pxb-pcie only
};

struct MachineDescription {
  std::string Description;
  HostMode Mode = HostMode::Host;
  std::vector<MachineVariable> Variables;
  // The table to publish; nothing for "smbios": null. Without a section the defaults
  // of SmbiosDescription (baseboard product "QuelmarBoard", family "QuelmarFamily").
  std::optional<SmbiosDescription> Smbios = SmbiosDescription{};
  std::vector<std::pair<std::string, std::string>> Files;  // volume path, host source file
  std::vector<MachineBridge> Bridges;                      // in the file's order
  std::vector<MachineController> Usb;
};

// Parses a machine file's JSON; relative source files are taken from BaseDirectory.
// Throws std::invalid_argument naming the offending key.
MachineDescription ParseMachine(const nlohmann::json &File, const std::string &BaseDirectory);

// One operator action of a script, for the checks made before anything boots: a plug
// (Device with its type, id, bus and port) or an unplug (Device.Id only).
struct MachineAction {
  bool Plug = false;
  UsbDeviceSpec Device;
};

// Why the emulator could not follow an unplug among Actions, or empty: a usb-hub on an
// EHCI controller's port (so on a companion) with devices behind it aborts the emulator.
// Follows the devices of the file and the actions before it, in order; Index gets the
// place of the refused action.
std::string UnplugRefusal(const MachineDescription &Machine, const std::vector<MachineAction> &Actions,
                          size_t *Index);

// A machine to apply to one firmware. The devices it installs live as long as the
// TestMachine, which must not outlive the firmware it was applied to.
class TestMachine {
 public:
  explicit TestMachine(MachineDescription Description);
  // Reads a machine file; errors (unreadable file, bad JSON, bad schema) throw
  // std::runtime_error with the file's path.
  static TestMachine Load(const std::string &Path);
  ~TestMachine();
  TestMachine(TestMachine &&) noexcept;
  TestMachine &operator=(TestMachine &&) noexcept;

  const MachineDescription &Description() const { return Desc; }
  HostMode Mode() const { return Desc.Mode; }

  // Sets the variables, mounts VolumeDirectory as the volume (its PCI slot moved past
  // any USB controller's) after copying the listed files into it, publishes SMBIOS
  // and plugs the USB topology. Once per Machine. Relative volume paths of the file
  // list are placed in ImageDirectory, where the runners put the module's image.
  void Apply(Firmware &Fw, const std::string &VolumeDirectory, VolumeOptions Options = {});

  // After Apply.
  Volume &GetVolume();
  UsbBus &Usb();
  const Smbios *GetSmbios() const;  // null for a machine without SMBIOS
  EFI_HANDLE VolumeHandle() const;

  // Operator actions: {"type": "usb-kbd", "id": "k1", "bus": "xhci", "port": "2"}.
  void Plug(const nlohmann::json &Device);
  void Unplug(const std::string &Id);

  // The folder (from the volume root, without leading backslash) that relative volume
  // paths of the file list go to; the runners start the module from \EFI\BOOT\.
  std::string ImageDirectory = "EFI\\BOOT";

 private:
  MachineDescription Desc;
  std::unique_ptr<Volume> TheVolume;
  std::unique_ptr<Smbios> TheSmbios;
  std::unique_ptr<UsbBus> TheUsb;
};

}  // namespace sim
