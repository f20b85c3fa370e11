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
  std::vector<UsbInterfaceSpec> Interfaces;  // custom devices only
};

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
  std::string MasterBus = "";  // a UHCI companion: the id of the EHCI controller it serves
  unsigned FirstPort = 0;      // its first port there, from 0
};

// The controller models the emulator offers: qemu-xhci, nec-usb-xhci, usb-ehci,
// ich9-usb-ehci1/2, ich9-usb-uhci1 to 6, piix3-usb-uhci, piix4-usb-uhci, pci-ohci.
bool IsUsbControllerType(const std::string &Type);
// Root ports of a model in the emulator's notation (1 to this number).
unsigned UsbControllerRootPorts(const std::string &Type);

// The order in which the firmware publishes the controllers' USB2 Host Controller
// handles: PCI order (slot, then function), except that when its drivers come to the
// first UHCI or OHCI controller, every EHCI controller not yet started is started
// before it (its companions must find it running). The controllers' positions in
// Controllers, in that order.
std::vector<size_t> UsbFirmwareOrder(const std::vector<UsbControllerSpec> &Controllers);

// Root ports of an xHCI controller (qemu-xhci, nec-usb-xhci): four USB 3 ports (0 to 3)
// come first, then four USB 2 ports (4 to 7). USB 2 and 1.1 devices on emulator port N
// use port N + 3, USB 3 devices (usb-storage, usb-bot, usb-uas) port N - 1. EHCI (six
// ports) and UHCI (two) number emulator port N as N - 1. A device that cannot run at
// high speed (usb-hub, usb-net, usb-serial, usb-audio, usb-ccid, usb-wacom-tablet) on an
// EHCI port goes to the UHCI companion that serves the port and shows under it, at the
// port less the companion's first port. Hub ports count from 0. Device paths are the
// controller's PciRoot(0x0)/Pci(slot,function) followed by one USB(port,interface) node
// per hop, the hubs on the way with interface 0. An OHCI controller has no driver in the
// firmware: neither it nor its devices have handles. A usb-serial device gets no handle
// either (the firmware does not enumerate it).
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

  // Devices present at power-on, published as the bus driver finds them: tier by tier
  // (the root ports of every controller, then the ports of hubs, then the ports of hubs
  // behind them), within a tier controller by controller in handle order, ports
  // ascending by the firmware's numbers.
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
