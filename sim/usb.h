// A simulated USB topology: host controllers with their USB2 Host Controller handles
// and devices with one USB I/O handle per interface, as the bus driver publishes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/firmware.h"

namespace sim {

struct UsbInterfaceSpec {
  uint8_t Class = 0;
  uint8_t SubClass = 0;
  uint8_t Protocol = 0;
  uint8_t Endpoints = 1;  // interrupt IN endpoints
};

// A device as plugged into a port. Type is one of usb-mouse, usb-tablet, usb-kbd,
// usb-hub, usb-storage, usb-net, usb-serial, usb-audio, usb-ccid, usb-wacom-tablet,
// usb-bot, usb-uas, or custom (with its Interfaces). Port is the port chain in the
// emulator's notation: "2" for root port 2 (counted from 1), "3.2" for port 2 of the
// hub on root port 3; empty takes the first free root port.
struct UsbDeviceSpec {
  std::string Type;
  std::string Id;   // unique on the machine; empty gets one ("usb1", "usb2", ...)
  std::string Bus;  // controller id ("xhci" or "xhci.0"); empty: the first controller
  std::string Port;
  std::vector<UsbInterfaceSpec> Interfaces = {};  // custom devices only
  unsigned HubPorts = 0;                          // a hub's ports; 0: the model's 8
};

// Hubs in a chain the emulator takes: a device hangs behind at most five.
inline constexpr size_t kUsbMaxHubChain = 5;

// True for the device models the emulator offers (and custom).
bool IsUsbDeviceType(const std::string &Type);

// {"type": ..., "id": ..., "bus": ..., "port": ..., "interfaces": [{"class": 3,
// "subclass": 1, "protocol": 2, "endpoints": 1}, ...]}; "interfaces" only for custom.
// Throws std::invalid_argument on unknown keys or bad values.
UsbDeviceSpec UsbDeviceFromJson(const nlohmann::json &Device);

struct UsbControllerSpec {
  std::string Id;                  // empty gets one ("usb-bus0", ...)
  std::string Type = "qemu-xhci";  // a model of UsbControllerTypes()
  int PciSlot = -1;                // -1: 2 + the controller's index
  int PciFunction = 0;
  std::string MasterBus = "";  // a companion (UHCI or OHCI): the id of the EHCI controller it serves
  unsigned FirstPort = 0;      // its first port there, from 0
  // Where it sits on the PCI tree: under a root bridge (0 is the machine's own, another
  // a further root bridge numbered by its first bus), behind the bridges on the way
  // (slot and function of each, from the root down), at PciSlot.PciFunction of the
  // last bus. Controllers with the same PciRoot and Bridges are on one bus.
  unsigned PciRoot = 0;
  std::vector<std::pair<int, int>> Bridges = {};
  unsigned Usb2Ports = 0, Usb3Ports = 0;  // an xHCI controller's ports; 0: the model's 4
  // The firmware's PCI scan never finds it (nothing at function 0 of its slot, or a
  // bridge on the way not found): no handle, and its devices have none.
  bool Hidden = false;
};

// The controller models the emulator offers: qemu-xhci, nec-usb-xhci, usb-ehci,
// ich9-usb-ehci1/2, ich9-usb-uhci1 to 6, piix3-usb-uhci, piix4-usb-uhci, pci-ohci.
bool IsUsbControllerType(const std::string &Type);
// Root ports of a model in the emulator's notation (1 to this number); an xHCI
// controller's with its default port counts.
unsigned UsbControllerRootPorts(const std::string &Type);
// "xhci", "ehci", "uhci" or "ohci"; empty for an unknown model.
std::string UsbControllerFamily(const std::string &Type);
// The models that take a masterbus (ich9-usb-uhci1 to 6, pci-ohci) and those it can name
// (ich9-usb-ehci1 and 2).
bool UsbControllerServesAsCompanion(const std::string &Type);
bool UsbControllerTakesCompanions(const std::string &Type);
// A controller's place in the PCI scan's order, compared as a sequence: its root bridge,
// the slot and function of each bridge on the way, its own slot and function. Index is
// its place in the machine file (for the default slot).
std::vector<int> UsbPciKey(const UsbControllerSpec &Controller, size_t Index);

// The order in which the firmware starts the controllers, which is the order of their
// USB2 Host Controller handles: the PCI scan's order (root bridge by root bridge, each
// bus slot by slot and function by function, a bridge's bus right after the bridge),
// except that when the drivers come to a UHCI or OHCI controller, the EHCI driver first
// starts every EHCI controller of that bus not yet started (its companions must find it
// running). The controllers' positions in Controllers, in that order; hidden ones are
// left out.
std::vector<size_t> UsbFirmwareOrder(const std::vector<UsbControllerSpec> &Controllers);

// Root ports of an xHCI controller (qemu-xhci, nec-usb-xhci) with P3 USB 3 and P2 USB 2
// ports (4 and 4 unless given): the USB 3 ports come first (0 to P3 - 1), then the USB 2
// ports (P3 to P3 + P2 - 1); emulator port N (1 to the larger count) has a USB 3 port
// when N <= P3 and a USB 2 port when N <= P2. USB 3 devices (usb-storage, usb-bot,
// usb-uas) on a USB 3 port use port N - 1, other devices (and USB 3 devices on a port
// without USB 3) port P3 + N - 1. EHCI (six ports) and UHCI (two) number emulator port N
// as N - 1. A device that cannot run at high speed (usb-hub, usb-net, usb-serial,
// usb-audio, usb-ccid, usb-wacom-tablet) on an EHCI port goes to the companion that
// serves the port and shows under it, at the port less the companion's first port, and
// so does everything behind such a hub; behind a usb2-hub (a USB 2.0 hub, which only the
// simulation has) devices stay on the EHCI controller. Hub ports count from 0. Device
// paths are the controller's PciRoot(root)/Pci(bridge)/.../Pci(slot,function) followed
// by one USB(port,interface) node per hop, the hubs on the way with interface 0. An OHCI
// controller has no driver in the firmware: neither it nor its devices have handles, nor
// have a hidden controller and its devices. A usb-serial device gets no handle either
// (the firmware does not enumerate it).
//
// Everything installed is uninstalled by the destructor; the bus must not outlive Fw.
// Interfaces of unplugged devices stay in memory; calls through them fail with
// EFI_DEVICE_ERROR and are recorded as firmware errors (Firmware::Errors). Errors in specs (unknown
// controller or type, port taken or out of range, no hub at a hub port, duplicate id) throw
// std::invalid_argument.
class UsbBus {
 public:
  explicit UsbBus(Firmware &Fw);
  ~UsbBus();
  UsbBus(const UsbBus &) = delete;
  UsbBus &operator=(const UsbBus &) = delete;

  // Installs the controller's handle (USB2 Host Controller and Device Path); handles come
  // in call order. A companion's EHCI controller must be added first.
  EFI_HANDLE AddController(const UsbControllerSpec &Controller);

  // Devices present at power-on, published as the bus driver finds them: group by group
  // in the PCI scan's order, where an EHCI controller and its companions are one group
  // at the EHCI controller's place and any other controller a group of its own; within
  // a group tier by tier (the root ports, then the ports of the hubs found there, then
  // the ports of hubs behind them), within a tier the EHCI controller first, then the
  // others in PCI order, ports ascending by the firmware's numbers.
  void PlugAtStart(const std::vector<UsbDeviceSpec> &Devices);
  // Hot-plug: the device's handles come after every existing handle. Refused onto an
  // OHCI controller.
  void Plug(const UsbDeviceSpec &Device);
  void Plug(const nlohmann::json &Device);
  // Hot-unplug: the device's handles go; for a hub, the devices behind it go first.
  void Unplug(const std::string &Id);

  bool Has(const std::string &Id) const;
  std::vector<std::string> DeviceIds() const;          // in plug order
  EFI_HANDLE Controller(const std::string &Id) const;  // null when unknown
  std::vector<EFI_HANDLE> Controllers() const;
  // The USB I/O handles of a device, by interface number; empty when unknown.
  std::vector<EFI_HANDLE> InterfaceHandles(const std::string &Id) const;
  // Calls through interfaces of unplugged devices.
  size_t StaleInterfaceCalls() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> I;
};

}  // namespace sim
