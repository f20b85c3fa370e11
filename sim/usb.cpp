// The simulated USB topology: device models, port numbering, USB I/O and USB2 Host
// Controller protocol instances, hot-plug.
#include "sim/usb.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "sim/device_path_builder.h"

namespace sim {

namespace {

constexpr unsigned kUsb3RootPorts = 4;  // xHCI controller ports 0 to 3; the USB 2 ports follow
// Limits the port numbers behind a hub and gives the size of the hub's status report: one bit per
// port plus one for the hub, 1 + 8 / 8 = 2 bytes.
constexpr unsigned kHubPorts = 8;
// A controller without a PCI slot gets this one plus its position. UsbFirmwareOrder and
// AddController both use it and have to agree.
constexpr UINTN kDefaultControllerSlot = 2;

// The family decides how ports are numbered, which speed a device gets, and whether the controller
// has handles at all (OHCI has none).
enum class Family { Xhci, Ehci, Uhci, Ohci };

struct ControllerKind {
  const char *Type;
  Family Kind;
  unsigned RootPorts;  // emulator ports 1 to RootPorts
};

// RootPorts counts the ports as the emulator numbers them. An xHCI row says 4, while the firmware
// sees 8; FirmwarePorts does that conversion.
constexpr ControllerKind kControllerKinds[] = {
    {"qemu-xhci", Family::Xhci, 4},      {"nec-usb-xhci", Family::Xhci, 4},
    {"usb-ehci", Family::Ehci, 6},       {"ich9-usb-ehci1", Family::Ehci, 6},
    {"ich9-usb-ehci2", Family::Ehci, 6}, {"ich9-usb-uhci1", Family::Uhci, 2},
    {"ich9-usb-uhci2", Family::Uhci, 2}, {"ich9-usb-uhci3", Family::Uhci, 2},
    {"ich9-usb-uhci4", Family::Uhci, 2}, {"ich9-usb-uhci5", Family::Uhci, 2},
    {"ich9-usb-uhci6", Family::Uhci, 2}, {"piix3-usb-uhci", Family::Uhci, 2},
    {"piix4-usb-uhci", Family::Uhci, 2}, {"pci-ohci", Family::Ohci, 3},
};

// The result points into the constant table, so a HostController can keep it for its whole life.
// Null means an unknown type.
const ControllerKind *FindControllerKind(const std::string &Type) {
  for (const auto &Kind : kControllerKinds)
    if (Type == Kind.Type) return &Kind;
  return nullptr;
}

// The speeds a device model can run at.
constexpr unsigned kFull = 1, kHigh = 2, kSuper = 4;

// Speeds is a mask of kFull, kHigh and kSuper. Prepare picks one of them according to the port.
struct DeviceKind {
  const char *Type;
  unsigned Speeds;
};

// Each type here needs a branch in ModelOf, or plugging it throws. A row without kFull, such as
// usb-uas, cannot go behind a hub or on a UHCI or OHCI port.
constexpr DeviceKind kDeviceKinds[] = {
    {"usb-mouse", kFull | kHigh},
    {"usb-tablet", kFull | kHigh},
    {"usb-kbd", kFull | kHigh},
    {"usb-hub", kFull},
    {"usb-storage", kFull | kHigh | kSuper},
    {"usb-net", kFull},
    {"usb-serial", kFull},
    {"usb-audio", kFull},
    {"usb-ccid", kFull},
    {"usb-wacom-tablet", kFull},
    {"usb-bot", kFull | kHigh | kSuper},
    {"usb-uas", kHigh | kSuper},
    {"custom", kFull | kHigh},
};

// Zero means an unknown type, and IsUsbDeviceType relies on that, so each row of the table must
// have at least one speed.
unsigned SpeedsOf(const std::string &Type) {
  for (const auto &Kind : kDeviceKinds)
    if (Type == Kind.Type) return Kind.Speeds;
  return 0;
}

// Port status bits of the host controller's root ports.
constexpr UINT16 kPortConnection = 0x0001, kPortEnable = 0x0002, kPortPower = 0x0100, kPortHighSpeed = 0x0400,
                 kPortSuperSpeed = 0x0800;

// The one speed a plugged device runs at, as opposed to the mask of speeds its type is capable of.
enum class Speed { Full, High, Super };

// Bit 7 of Address is the direction: 0x81 is endpoint 1 in, 0x02 is endpoint 2 out.
struct EndpointModel {
  uint8_t Address;
  uint8_t Attributes;  // 2 bulk, 3 interrupt
  uint16_t MaxPacketSize;
  uint8_t Interval;
};

// An interface has no number of its own: its index in DeviceModel::Interfaces is the number that
// its handle and descriptor show.
struct InterfaceModel {
  uint8_t Class, SubClass, Protocol;
  std::vector<EndpointModel> Endpoints;
};

// What a device answers about itself.
struct DeviceModel {
  // These defaults hold for a USB 2.0 device. ModelOf replaces what differs by type, then AtSpeed
  // sets what depends on the port.
  uint16_t BcdUsb = 0x0200;
  uint8_t DeviceClass = 0;
  uint8_t MaxPacketSize0 = 64;
  uint16_t Vendor = 0, Product = 0, BcdDevice = 0;
  uint8_t ConfigAttributes = 0xA0;  // bus powered, remote wake-up
  uint8_t MaxPower = 50;            // 100 mA
  // Provisional: Prepare overwrites it through AtSpeed before the device is attached.
  Speed DeviceSpeed = Speed::High;
  bool Hub = false;
  std::vector<InterfaceModel> Interfaces;
};

// One interrupt endpoint in, polled with interval 10. ReportSize becomes its packet size, which
// AtSpeed leaves alone because it changes bulk endpoints only.
InterfaceModel HidInterface(uint8_t SubClass, uint8_t Protocol, uint16_t ReportSize) {
  return {USB_CLASS_HID, SubClass, Protocol, {{0x81, 0x03, ReportSize, 10}}};
}

// The descriptors of each emulated device type, as the emulator presents them.
DeviceModel ModelOf(const UsbDeviceSpec &Spec) {
  // The HID types keep these two identifiers; the other branches set at least their own vendor.
  DeviceModel M;
  M.Vendor = 0x0627;
  M.Product = 0x0001;
  if (Spec.Type == "usb-mouse") {
    M.Interfaces = {HidInterface(USB_HID_SUBCLASS_BOOT, USB_HID_PROTOCOL_MOUSE, 4)};
  } else if (Spec.Type == "usb-tablet") {
    M.Interfaces = {HidInterface(0, 0, 8)};
  } else if (Spec.Type == "usb-kbd") {
    M.Interfaces = {HidInterface(USB_HID_SUBCLASS_BOOT, USB_HID_PROTOCOL_KEYBOARD, 8)};
  } else if (Spec.Type == "usb-hub") {
    M.BcdUsb = 0x0110;
    M.DeviceClass = USB_CLASS_HUB;
    M.MaxPacketSize0 = 8;
    M.Vendor = 0x0409;
    M.Product = 0x55AA;
    M.BcdDevice = 0x0101;
    M.ConfigAttributes = 0xE0;
    M.MaxPower = 0;
    M.DeviceSpeed = Speed::Full;
    M.Hub = true;
    M.Interfaces = {{USB_CLASS_HUB, 0, 0, {{0x81, 0x03, 1 + kHubPorts / 8, 0xFF}}}};
  } else if (Spec.Type == "usb-storage" || Spec.Type == "usb-bot") {
    M.Vendor = 0x46F4;
    M.ConfigAttributes = 0xC0;
    // Mass storage with the SCSI command set over bulk-only transport, one endpoint each way. The
    // 512 is a placeholder: AtSpeed makes it 1024, 512 or 64.
    M.Interfaces = {{0x08, 0x06, 0x50, {{0x81, 0x02, 512, 0}, {0x02, 0x02, 512, 0}}}};
  } else if (Spec.Type == "usb-uas") {
    M.Vendor = 0x46F4;
    M.Product = 0x0003;
    M.ConfigAttributes = 0xC0;
    // The firmware's interface descriptor reads protocol 0x62 (UAS) at high and super
    // speed, as a board map of the emulator's device shows; its endpoints stay bulk.
    M.Interfaces = {{0x08, 0x06, 0x62, {{0x81, 0x02, 512, 0}, {0x02, 0x02, 512, 0}}}};
  } else if (Spec.Type == "usb-net") {
    // The first configuration: a communications interface and its data interface.
    M.Vendor = 0x0525;
    M.Product = 0xA4A2;
    M.DeviceClass = 0x02;
    // Endpoint addresses are unique within the whole device, not only within an interface, so the
    // data interface goes on with 0x82 and 0x03.
    M.Interfaces = {{0x02, 0x02, 0xFF, {{0x81, 0x03, 16, 8}}},
                    {0x0A, 0x00, 0x00, {{0x82, 0x02, 64, 0}, {0x03, 0x02, 64, 0}}}};
  } else if (Spec.Type == "usb-serial") {
    M.Vendor = 0x0403;
    M.Product = 0x6001;
    M.Interfaces = {{0xFF, 0xFF, 0xFF, {{0x81, 0x02, 64, 0}, {0x02, 0x02, 64, 0}}}};
  } else if (Spec.Type == "usb-audio") {
    // Audio control (protocol 4, as the firmware reads it off the emulator's device), and
    // audio streaming in its zero-bandwidth alternate setting.
    M.Vendor = 0x46F4;
    M.Product = 0x0002;
    M.Interfaces = {{0x01, 0x01, 0x04, {}}, {0x01, 0x02, 0x00, {}}};
  } else if (Spec.Type == "usb-ccid") {
    M.Vendor = 0x08E6;
    M.Product = 0x4433;
    M.Interfaces = {{0x0B, 0x00, 0x00, {{0x81, 0x03, 2, 0xFF}, {0x02, 0x02, 64, 0}, {0x83, 0x02, 64, 0}}}};
  } else if (Spec.Type == "usb-wacom-tablet") {
    // It presents itself as a boot mouse.
    M.Vendor = 0x056A;
    M.Product = 0x0000;
    M.Interfaces = {HidInterface(USB_HID_SUBCLASS_BOOT, USB_HID_PROTOCOL_MOUSE, 8)};
  } else if (Spec.Type == "custom") {
    // Handles are made per interface, so a device without one would be plugged but have no handle
    // to find it by.
    if (Spec.Interfaces.empty())
      throw std::invalid_argument("usb: custom device " + Spec.Id + " has no interfaces");
    M.Vendor = 0x1209;
    M.Product = 0x0001;
    // The address runs on across the interfaces: two interfaces with 2 and 1 endpoints get 0x81,
    // 0x82 and then 0x83.
    uint8_t Address = 0x81;
    for (const auto &One : Spec.Interfaces) {
      InterfaceModel Interface = {One.Class, One.SubClass, One.Protocol, {}};
      for (uint8_t K = 0; K < One.Endpoints; ++K) {
        // An endpoint number has four bits and 0 is the control endpoint, which leaves 0x81 to
        // 0x8F: 15 endpoints for all interfaces together.
        if (Address > 0x8F)
          throw std::invalid_argument("usb: custom device " + Spec.Id + " has too many endpoints");
        Interface.Endpoints.push_back({Address++, 0x03, 8, 10});
      }
      M.Interfaces.push_back(Interface);
    }
    // The count is reported in one byte of the configuration descriptor, and interface numbers are
    // bytes too.
    if (M.Interfaces.size() > 0xFF)
      throw std::invalid_argument("usb: custom device " + Spec.Id + ": too many interfaces");
  } else {
    throw std::invalid_argument("usb: unknown device type \"" + Spec.Type + "\"");
  }
  // An interface list on a built-in type is refused rather than ignored, since its descriptors
  // come from the branches above.
  if (Spec.Type != "custom" && !Spec.Interfaces.empty())
    throw std::invalid_argument("usb: only custom devices take an interface list (" + Spec.Id + ")");
  return M;
}

// The descriptors of a device at the speed its port gives it: USB 3 descriptors at
// super speed, bulk packets of 512 bytes at high and 64 at full speed.
void AtSpeed(DeviceModel &M, Speed S) {
  // Must run after ModelOf, because it rewrites the endpoints that are already in the model.
  M.DeviceSpeed = S;
  if (S == Speed::Super) {
    // At super speed, the size of endpoint 0 is given as an exponent, so 9 means 512 bytes. At the
    // other speeds the model's plain byte count stays.
    M.BcdUsb = 0x0300;
    M.MaxPacketSize0 = 9;  // 2^9
  }
  // Interrupt endpoints keep the size their type gave them. A usb-storage device behind a hub runs
  // at full speed, so its two bulk endpoints go from 512 to 64.
  for (auto &Interface : M.Interfaces)
    for (auto &Endpoint : Interface.Endpoints)
      if (Endpoint.Attributes == 0x02)
        Endpoint.MaxPacketSize = S == Speed::Super ? 1024 : S == Speed::High ? 512 : 64;
}

// Turns "1.3.2" into {1, 3, 2}: root port 1, port 3 of the hub there, port 2 of the next hub. The
// numbers stay as the emulator counts them, from 1.
std::vector<unsigned> ParsePorts(const std::string &Text, const std::string &Id, unsigned RootPorts) {
  std::vector<unsigned> Ports;
  size_t Start = 0;
  while (true) {
    size_t Dot = Text.find('.', Start);
    std::string Part = Text.substr(Start, Dot == std::string::npos ? std::string::npos : Dot - Start);
    // An empty part comes from "", ".1", "1." or "1..2". At most three digits are let through, so
    // std::stoul can neither fail nor overflow.
    if (Part.empty() || Part.size() > 3 || Part.find_first_not_of("0123456789") != std::string::npos)
      throw std::invalid_argument("usb: bad port \"" + Text + "\" for " + Id);
    Ports.push_back(static_cast<unsigned>(std::stoul(Part)));
    if (Dot == std::string::npos) break;
    Start = Dot + 1;
  }
  // Six numbers are a root port and five hubs in a row, the most that USB allows.
  if (Ports.size() > 6) throw std::invalid_argument("usb: port \"" + Text + "\" is too deep for " + Id);
  for (size_t K = 0; K < Ports.size(); ++K) {
    // The first number is a root port of the controller; the later ones are ports of hubs.
    unsigned Limit = K == 0 ? RootPorts : kHubPorts;
    if (Ports[K] < 1 || Ports[K] > Limit)
      throw std::invalid_argument("usb: port \"" + Text + "\" out of range for " + Id);
  }
  return Ports;
}

// The way back from ParsePorts, used for messages. Leading zeros are lost: "01" reads as port 1
// and prints as "1".
std::string PortText(const std::vector<unsigned> &Ports) {
  std::string Text;
  for (unsigned Port : Ports) Text += (Text.empty() ? "" : ".") + std::to_string(Port);
  return Text;
}

struct HostController;
struct BusDevice;

// One USB I/O handle: one interface of a device.
struct InterfaceInstance {
  EFI_USB_IO_PROTOCOL Protocol;  // first: the This pointer the module passes back
  // Lets a protocol call, which gets nothing but This, reach the firmware and the device lists.
  UsbBus::Impl *Bus;
  // Stays valid after unplugging, because Detach moves the device to Retired instead of destroying
  // it.
  BusDevice *Dev;
  uint8_t Number;
  // Cleared by Detach. The calls that read it then answer through Stale.
  bool Attached;
  EFI_HANDLE Handle;
  // The firmware is given a pointer into this buffer, so it must not be changed or resized while
  // the handle is installed.
  std::vector<uint8_t> Path;
};
static_assert(std::is_standard_layout_v<InterfaceInstance>, "This pointers are cast back to the interface");

struct HostController {
  EFI_USB2_HC_PROTOCOL Protocol;  // first, as above
  UsbBus::Impl *Bus;
  std::string Id;
  // Points into kControllerKinds and is never null once AddController has stored the controller.
  const ControllerKind *Kind;
  int Slot;
  int Function;
  std::string Master;  // a companion's EHCI controller (its id)
  // The first port of the EHCI controller that this companion serves, counted from 0. With
  // FirstPort 2 and two root ports, it serves the emulator's ports 3 and 4.
  unsigned FirstPort;
  size_t Index;    // in handle order
  bool Published;  // false without a firmware driver
  EFI_HANDLE Handle;
  std::vector<uint8_t> Path;
};
static_assert(std::is_standard_layout_v<HostController>, "This pointers are cast back to the controller");

// Ctl and Ports say where the device is plugged in; Host and Hops say where the firmware sees it.
// A full-speed device on port 3 of an EHCI controller, with a companion whose FirstPort is 2, has
// Ports {3} on the EHCI controller and Hops {0} on the companion.
struct BusDevice {
  UsbDeviceSpec Spec;
  HostController *Ctl;          // the controller it is plugged into
  std::vector<unsigned> Ports;  // emulator notation, from 1
  HostController *Host;         // the controller it shows under (a companion for some)
  std::vector<uint8_t> Hops;    // the firmware's port numbers from Host's root port on
  bool Published;               // has handles
  DeviceModel Model;
  // Stays empty for a device that is not published.
  std::vector<std::unique_ptr<InterfaceInstance>> Interfaces;
};

}  // namespace

// Controllers and devices are held by unique_ptr, so their addresses stay the same when a vector
// grows or a device moves from Devices to Retired. The raw pointers between them, and those given
// to the firmware, depend on that.
struct UsbBus::Impl {
  Firmware &Fw;
  std::vector<std::unique_ptr<HostController>> Controllers;
  std::vector<std::unique_ptr<BusDevice>> Devices;  // attached, in plug order
  std::vector<std::unique_ptr<BusDevice>> Retired;  // unplugged; kept for stale callers
  // The next number to try for a generated id. It only goes up, so an unplugged device's generated
  // number is not handed out again.
  size_t NextId = 1;
  size_t StaleCalls = 0;

  explicit Impl(Firmware &F) : Fw(F) {}

  // An empty id means the first controller added, or null when there is none. Both "x" and "x.0"
  // find the controller "x", so a bus can be named either way.
  HostController *FindController(const std::string &Id) const {
    if (Id.empty()) return Controllers.empty() ? nullptr : Controllers.front().get();
    for (const auto &C : Controllers)
      if (C->Id == Id || C->Id + ".0" == Id) return C.get();
    return nullptr;
  }
  // Compares the controller the device is plugged into, not the one it shows under: a device that
  // went to a companion still occupies the EHCI port.
  BusDevice *At(const HostController *C, const std::vector<unsigned> &Ports) const {
    for (const auto &D : Devices)
      if (D->Ctl == C && D->Ports == Ports) return D.get();
    return nullptr;
  }
  // Looks at attached devices only, so the id of an unplugged device can be used again.
  BusDevice *Find(const std::string &Id) const {
    for (const auto &D : Devices)
      if (D->Spec.Id == Id) return D.get();
    return nullptr;
  }

  // Plugging has two steps so that PlugAtStart can sort devices in between. Prepare checks and
  // places a device without adding it to Devices; Attach makes the handles and adds it.
  std::unique_ptr<BusDevice> Prepare(UsbDeviceSpec Spec);
  void Attach(std::unique_ptr<BusDevice> D);
  void Detach(BusDevice *D);

  // A call through an interface of an unplugged device: counted, reported to the
  // firmware as misuse, and failed as a gone device fails.
  EFI_STATUS Stale(const InterfaceInstance &Gone);
};

namespace {

// Valid only because Protocol is the first member of a standard-layout struct, so both have the
// same address.
InterfaceInstance *AsInterface(EFI_USB_IO_PROTOCOL *This) {
  return reinterpret_cast<InterfaceInstance *>(This);
}
HostController *AsController(EFI_USB2_HC_PROTOCOL *This) {
  return reinterpret_cast<HostController *>(This);
}

// Common entry of the descriptor reads: a live interface and no injected fault.
EFI_STATUS DescriptorCall(EFI_USB_IO_PROTOCOL *This, const void *Desc, InterfaceInstance **Out) {
  if (!This) return EFI_INVALID_PARAMETER;
  InterfaceInstance *Self = AsInterface(This);
  // An unplugged device is dealt with before the fault check, so a stale call is recorded even
  // when a fault is set for descriptor reads.
  if (!Self->Attached) return Self->Bus->Stale(*Self);
  EFI_STATUS Status;
  if (Self->Bus->Fw.ShouldFail(Call::UsbDescriptor, &Status)) return Status;
  // The buffer is checked after the fault, so an injected status wins over a null Desc.
  if (!Desc) return EFI_INVALID_PARAMETER;
  *Out = Self;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbGetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Desc) {
  InterfaceInstance *Self = nullptr;
  EFI_STATUS Status = DescriptorCall(This, Desc, &Self);
  if (EFI_ERROR(Status)) return Status;
  const DeviceModel &M = Self->Dev->Model;
  // The descriptor is built in a zeroed local and copied whole, so fields not named here, such as
  // the subclass, read 0.
  EFI_USB_DEVICE_DESCRIPTOR D = {};
  D.Length = sizeof(D);
  D.DescriptorType = 1;
  D.BcdUSB = M.BcdUsb;
  D.DeviceClass = M.DeviceClass;
  D.MaxPacketSize0 = M.MaxPacketSize0;
  D.IdVendor = M.Vendor;
  D.IdProduct = M.Product;
  D.BcdDevice = M.BcdDevice;
  // These are string numbers, not texts. StrProduct must equal kProductStringIndex, the one number
  // for which UsbGetStringDescriptor has an answer.
  D.StrManufacturer = 1;
  D.StrProduct = 2;
  D.StrSerialNumber = 3;
  D.NumConfigurations = 1;
  std::memcpy(Desc, &D, sizeof(D));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbGetConfigDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *Desc) {
  InterfaceInstance *Self = nullptr;
  EFI_STATUS Status = DescriptorCall(This, Desc, &Self);
  if (EFI_ERROR(Status)) return Status;
  const DeviceModel &M = Self->Dev->Model;
  // The total counts everything that would follow this descriptor on the wire. The extra 9 is the
  // HID descriptor of a HID interface. For usb-kbd: 9 for the configuration, 9 for the interface,
  // 9 for HID and 7 for one endpoint, 34 in all.
  size_t Total = sizeof(EFI_USB_CONFIG_DESCRIPTOR);
  for (const auto &I : M.Interfaces)
    Total += sizeof(EFI_USB_INTERFACE_DESCRIPTOR) + (I.Class == USB_CLASS_HID ? 9 : 0) +
             I.Endpoints.size() * sizeof(EFI_USB_ENDPOINT_DESCRIPTOR);
  EFI_USB_CONFIG_DESCRIPTOR D = {};
  D.Length = sizeof(D);
  D.DescriptorType = 2;
  D.TotalLength = static_cast<UINT16>(Total);
  D.NumInterfaces = static_cast<UINT8>(M.Interfaces.size());
  D.ConfigurationValue = 1;
  D.Attributes = M.ConfigAttributes;
  D.MaxPower = M.MaxPower;
  std::memcpy(Desc, &D, sizeof(D));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbGetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Desc) {
  InterfaceInstance *Self = nullptr;
  EFI_STATUS Status = DescriptorCall(This, Desc, &Self);
  if (EFI_ERROR(Status)) return Status;
  // Number was this interface's index when Attach made the handle, and the model's list does not
  // change after that, so the lookup stays in range.
  const InterfaceModel &I = Self->Dev->Model.Interfaces[Self->Number];
  EFI_USB_INTERFACE_DESCRIPTOR D = {};
  D.Length = sizeof(D);
  D.DescriptorType = 4;
  D.InterfaceNumber = Self->Number;
  D.NumEndpoints = static_cast<UINT8>(I.Endpoints.size());
  D.InterfaceClass = I.Class;
  D.InterfaceSubClass = I.SubClass;
  D.InterfaceProtocol = I.Protocol;
  std::memcpy(Desc, &D, sizeof(D));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbGetEndpointDescriptor(EFI_USB_IO_PROTOCOL *This, UINT8 EndpointIndex,
                                           EFI_USB_ENDPOINT_DESCRIPTOR *Desc) {
  InterfaceInstance *Self = nullptr;
  EFI_STATUS Status = DescriptorCall(This, Desc, &Self);
  if (EFI_ERROR(Status)) return Status;
  // An index above 15 is a bad argument, while a smaller one the interface lacks is merely not
  // found. A mouse with one endpoint answers 0, gives EFI_NOT_FOUND for 1 to 15 and
  // EFI_INVALID_PARAMETER from 16.
  if (EndpointIndex > 15) return EFI_INVALID_PARAMETER;
  const InterfaceModel &I = Self->Dev->Model.Interfaces[Self->Number];
  if (EndpointIndex >= I.Endpoints.size()) return EFI_NOT_FOUND;
  const EndpointModel &E = I.Endpoints[EndpointIndex];
  EFI_USB_ENDPOINT_DESCRIPTOR D = {};
  D.Length = sizeof(D);
  D.DescriptorType = 5;
  D.EndpointAddress = E.Address;
  D.Attributes = E.Attributes;
  D.MaxPacketSize = E.MaxPacketSize;
  D.Interval = E.Interval;
  std::memcpy(Desc, &D, sizeof(D));
  return EFI_SUCCESS;
}

// Transfers reach no device in the simulation.
EFI_STATUS EFIAPI UsbControlTransfer(EFI_USB_IO_PROTOCOL *, EFI_USB_DEVICE_REQUEST *, EFI_USB_DATA_DIRECTION,
                                     UINT32, VOID *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
// The length and transfer status are left as the caller set them, so only the returned status
// tells the outcome.
EFI_STATUS EFIAPI UsbBulkTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbAsyncInterruptTransfer(EFI_USB_IO_PROTOCOL *, UINT8, BOOLEAN, UINTN, UINTN,
                                            EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbSyncInterruptTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbIsochronousTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbAsyncIsochronousTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN,
                                              EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *) {
  return EFI_UNSUPPORTED;
}
// String descriptors, as the emulator's devices give them (read off the firmware with a
// board map of every device type): the product string, index 2 of the device
// descriptor, in US English. A custom device has none.
struct ProductString {
  const char *Type;
  const char16_t *Text;
};
// A type without a row here gets EFI_NOT_FOUND for each string request.
constexpr ProductString kProductStrings[] = {
    {"usb-mouse", u"QEMU USB Mouse"},          {"usb-tablet", u"QEMU USB Tablet"},
    {"usb-kbd", u"QEMU USB Keyboard"},         {"usb-hub", u"QEMU USB Hub"},
    {"usb-storage", u"QEMU USB HARDDRIVE"},    {"usb-bot", u"QEMU USB HARDDRIVE"},
    {"usb-uas", u"USB Attached SCSI HBA"},     {"usb-net", u"RNDIS/QEMU USB Network Device"},
    {"usb-audio", u"QEMU USB Audio"},          {"usb-ccid", u"QEMU USB CCID"},
    {"usb-wacom-tablet", u"Wacom PenPartner"},
};
constexpr UINT16 kLanguageEnglishUs = 0x0409;
constexpr UINT8 kProductStringIndex = 2;  // the device descriptor's StrProduct

EFI_STATUS EFIAPI UsbGetStringDescriptor(EFI_USB_IO_PROTOCOL *This, UINT16 LangID, UINT8 StringID,
                                         CHAR16 **String) {
  InterfaceInstance *Self = nullptr;
  // The pointer to the result takes the place of Desc, so a null String is refused by the common
  // check.
  EFI_STATUS Status = DescriptorCall(This, String, &Self);
  if (EFI_ERROR(Status)) return Status;
  *String = nullptr;
  const char16_t *Text = nullptr;
  for (const auto &One : kProductStrings)
    if (Self->Dev->Spec.Type == One.Type) Text = One.Text;
  // Only the product string in US English exists. Other languages and string numbers, the
  // manufacturer and serial number included, are not found, and the caller's pointer is null by
  // then.
  if (Text == nullptr || LangID != kLanguageEnglishUs || StringID != kProductStringIndex)
    return EFI_NOT_FOUND;
  size_t Length = 0;
  while (Text[Length] != 0) Length++;
  VOID *Copy = nullptr;
  // The copy includes the closing zero: "QEMU USB Mouse" has 14 characters and takes 30 bytes. It
  // comes from the boot services pool because the caller owns the string and releases it with
  // FreePool.
  Status =
      Self->Bus->Fw.BootServices()->AllocatePool(EfiBootServicesData, (Length + 1) * sizeof(CHAR16), &Copy);
  if (EFI_ERROR(Status)) return Status;
  std::memcpy(Copy, Text, (Length + 1) * sizeof(CHAR16));
  *String = static_cast<CHAR16 *>(Copy);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UsbGetSupportedLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIDTable,
                                           UINT16 *TableSize) {
  InterfaceInstance *Self = nullptr;
  EFI_STATUS Status = DescriptorCall(This, LangIDTable, &Self);
  if (EFI_ERROR(Status)) return Status;
  // The common check covers LangIDTable only. The size reported below is in bytes, not entries: 2
  // for the single language.
  if (TableSize == nullptr) return EFI_INVALID_PARAMETER;
  // The table stays the firmware's; the caller only reads it.
  static UINT16 Languages[] = {kLanguageEnglishUs};
  *LangIDTable = Languages;
  *TableSize = sizeof(Languages);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UsbPortReset(EFI_USB_IO_PROTOCOL *This) {
  // These checks repeat those of DescriptorCall without its fault, which is meant for descriptor
  // reads alone.
  if (!This) return EFI_INVALID_PARAMETER;
  InterfaceInstance *Self = AsInterface(This);
  if (!Self->Attached) return Self->Bus->Stale(*Self);
  // A hub is reset through its own parent only.
  return Self->Dev->Model.Hub ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// The firmware's root ports of a controller: an xHCI controller has a USB 3 and a USB 2
// port for each of the emulator's.
uint8_t FirmwarePorts(const HostController &C) {
  // An xHCI controller with 4 emulator ports reports 8: ports 0 to 3 are USB 3 and 4 to 7 are USB
  // 2. An EHCI controller reports its 6 as they are.
  return static_cast<uint8_t>(C.Kind->Kind == Family::Xhci ? C.Kind->RootPorts + kUsb3RootPorts
                                                           : C.Kind->RootPorts);
}

EFI_STATUS EFIAPI HcGetCapability(EFI_USB2_HC_PROTOCOL *This, UINT8 *MaxSpeed, UINT8 *PortNumber,
                                  UINT8 *Is64BitCapable) {
  // All pointers are checked before the first write, so a refused call changes nothing.
  if (!This || !MaxSpeed || !PortNumber || !Is64BitCapable) return EFI_INVALID_PARAMETER;
  const HostController *Self = reinterpret_cast<const HostController *>(This);
  // EFI_USB_SPEED_SUPER 3, _HIGH 2, _FULL 0.
  *MaxSpeed = Self->Kind->Kind == Family::Xhci ? 3 : Self->Kind->Kind == Family::Ehci ? 2 : 0;
  *PortNumber = FirmwarePorts(*Self);
  *Is64BitCapable = Self->Kind->Kind == Family::Xhci ? 1 : 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI HcReset(EFI_USB2_HC_PROTOCOL *This, UINT16) {
  // Keeps no state: the ports and their devices are the same after a reset.
  return This ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI HcGetState(EFI_USB2_HC_PROTOCOL *This, EFI_USB_HC_STATE *State) {
  if (!This || !State) return EFI_INVALID_PARAMETER;
  *State = EfiUsbHcStateOperational;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI HcSetState(EFI_USB2_HC_PROTOCOL *This, EFI_USB_HC_STATE State) {
  // The requested state is checked but not stored, so HcGetState goes on answering operational.
  return (This && State < EfiUsbHcStateMaximum) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI HcControlTransfer(EFI_USB2_HC_PROTOCOL *, UINT8, UINT8, UINTN, EFI_USB_DEVICE_REQUEST *,
                                    EFI_USB_DATA_DIRECTION, VOID *, UINTN *, UINTN,
                                    EFI_USB2_HC_TRANSACTION_TRANSLATOR *, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI HcBulkTransfer(EFI_USB2_HC_PROTOCOL *, UINT8, UINT8, UINT8, UINTN, UINT8,
                                 VOID *[EFI_USB_MAX_BULK_BUFFER_NUM], UINTN *, UINT8 *, UINTN,
                                 EFI_USB2_HC_TRANSACTION_TRANSLATOR *, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI HcAsyncInterruptTransfer(EFI_USB2_HC_PROTOCOL *, UINT8, UINT8, UINT8, UINTN, BOOLEAN,
                                           UINT8 *, UINTN, UINTN, EFI_USB2_HC_TRANSACTION_TRANSLATOR *,
                                           EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI HcSyncInterruptTransfer(EFI_USB2_HC_PROTOCOL *, UINT8, UINT8, UINT8, UINTN, VOID *, UINTN *,
                                          UINT8 *, UINTN, EFI_USB2_HC_TRANSACTION_TRANSLATOR *, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI HcIsochronousTransfer(EFI_USB2_HC_PROTOCOL *, UINT8, UINT8, UINT8, UINTN, UINT8,
                                        VOID *[EFI_USB_MAX_ISO_BUFFER_NUM], UINTN,
                                        EFI_USB2_HC_TRANSACTION_TRANSLATOR *, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI HcAsyncIsochronousTransfer(EFI_USB2_HC_PROTOCOL *, UINT8, UINT8, UINT8, UINTN, UINT8,
                                             VOID *[EFI_USB_MAX_ISO_BUFFER_NUM], UINTN,
                                             EFI_USB2_HC_TRANSACTION_TRANSLATOR *,
                                             EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HcGetRootHubPortStatus(EFI_USB2_HC_PROTOCOL *This, UINT8 PortNumber,
                                         EFI_USB_PORT_STATUS *Status) {
  // Ports count from 0 here: an EHCI controller takes 0 to 5 and refuses 6. The same limit holds
  // for setting and clearing features.
  if (!This || !Status || PortNumber >= FirmwarePorts(*AsController(This))) return EFI_INVALID_PARAMETER;
  HostController *Self = AsController(This);
  // An empty port is powered and nothing more, 0x0100.
  Status->PortStatus = kPortPower;
  Status->PortChangeStatus = 0;
  for (const auto &D : Self->Bus->Devices) {
    // Only a device directly on a root port counts; those behind hubs have more than one hop. Host
    // is compared, so a full-speed device on an EHCI port shows on the companion's port, and the
    // EHCI port looks empty.
    if (D->Host != Self || D->Hops.size() != 1 || D->Hops[0] != PortNumber) continue;
    // Devices without handles are in the list too, so their ports read as connected.
    Status->PortStatus |= kPortConnection | kPortEnable;
    // Neither speed bit is set for a full-speed device. The results are 0x0103 at full, 0x0503 at
    // high and 0x0903 at super speed.
    if (D->Model.DeviceSpeed == Speed::High) Status->PortStatus |= kPortHighSpeed;
    if (D->Model.DeviceSpeed == Speed::Super) Status->PortStatus |= kPortSuperSpeed;
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI HcSetRootHubPortFeature(EFI_USB2_HC_PROTOCOL *This, UINT8 PortNumber,
                                          EFI_USB_PORT_FEATURE) {
  // The feature is accepted and has no effect: the port status comes from the list of devices each
  // time it is read.
  return (This && PortNumber < FirmwarePorts(*AsController(This))) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI HcClearRootHubPortFeature(EFI_USB2_HC_PROTOCOL *This, UINT8 PortNumber,
                                            EFI_USB_PORT_FEATURE) {
  return (This && PortNumber < FirmwarePorts(*AsController(This))) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// A key that is absent gives the same empty text as "". A value of another type throws instead of
// being converted.
std::string TextOf(const nlohmann::json &Object, const char *Key) {
  if (!Object.contains(Key)) return {};
  const nlohmann::json &Value = Object.at(Key);
  if (!Value.is_string()) throw std::invalid_argument(std::string("usb: \"") + Key + "\" must be a string");
  return Value.get<std::string>();
}

uint8_t ByteOf(const nlohmann::json &Object, const char *Key, uint8_t Default) {
  if (!Object.contains(Key)) return Default;
  const nlohmann::json &Value = Object.at(Key);
  // Negative numbers and fractions fail the first test. The limit is checked on 64 bits, so 256 is
  // refused and does not turn into 0.
  if (!Value.is_number_unsigned() || Value.get<uint64_t>() > 0xFF)
    throw std::invalid_argument(std::string("usb: \"") + Key + "\" must be a number from 0 to 255");
  return static_cast<uint8_t>(Value.get<uint64_t>());
}

}  // namespace

bool IsUsbDeviceType(const std::string &Type) {
  return SpeedsOf(Type) != 0;
}

bool IsUsbControllerType(const std::string &Type) {
  return FindControllerKind(Type) != nullptr;
}

// Returns the emulator's port count, 0 for an unknown type. For xHCI this is half of what the
// firmware sees.
unsigned UsbControllerRootPorts(const std::string &Type) {
  const ControllerKind *Kind = FindControllerKind(Type);
  return Kind ? Kind->RootPorts : 0;
}

// Returns indexes into Controllers, each one once, in the order in which the firmware starts them.
// With UHCI in slot 3, xHCI in slot 4 and EHCI in slot 5, the result is EHCI, UHCI, xHCI.
std::vector<size_t> UsbFirmwareOrder(const std::vector<UsbControllerSpec> &Controllers) {
  // AddController counts from the controllers already added. The default slots therefore agree
  // only if the controllers are added in the order of this list; a caller that adds them in
  // another order has to fill in PciSlot first.
  auto SlotOf = [&](size_t K) {
    return Controllers[K].PciSlot >= 0 ? Controllers[K].PciSlot
                                       : static_cast<int>(kDefaultControllerSlot + K);
  };
  auto FamilyOf = [&](size_t K) {
    const ControllerKind *Kind = FindControllerKind(Controllers[K].Type);
    // An unknown type is ordered by its PCI place alone, as an xHCI controller is.
    return Kind ? Kind->Kind : Family::Xhci;
  };
  std::vector<size_t> Pci(Controllers.size());
  for (size_t K = 0; K < Pci.size(); ++K) Pci[K] = K;
  // The sort is stable, so entries with the same slot and function keep the order they came in.
  std::stable_sort(Pci.begin(), Pci.end(), [&](size_t A, size_t B) {
    if (SlotOf(A) != SlotOf(B)) return SlotOf(A) < SlotOf(B);
    return Controllers[A].PciFunction < Controllers[B].PciFunction;
  });
  // When the drivers come to the first UHCI or OHCI controller, the EHCI driver starts
  // every EHCI controller of the bus first.
  std::vector<size_t> Order;
  bool EhciStarted = false;
  for (size_t K : Pci) {
    const Family F = FamilyOf(K);
    // This controller was already added when the first UHCI or OHCI controller was reached.
    if (F == Family::Ehci && EhciStarted) continue;
    if ((F == Family::Uhci || F == Family::Ohci) && !EhciStarted) {
      // EHCI controllers in lower slots are in Order already, so the search keeps them from being
      // added twice.
      for (size_t E : Pci)
        if (FamilyOf(E) == Family::Ehci && std::find(Order.begin(), Order.end(), E) == Order.end())
          Order.push_back(E);
      EhciStarted = true;
    }
    Order.push_back(K);
  }
  return Order;
}

UsbDeviceSpec UsbDeviceFromJson(const nlohmann::json &Device) {
  if (!Device.is_object()) throw std::invalid_argument("usb: a device must be a JSON object");
  // Unknown keys are refused, so a misspelt one is reported and does not quietly leave a default
  // in place.
  for (const auto &Item : Device.items()) {
    const std::string &Key = Item.key();
    if (Key != "type" && Key != "id" && Key != "bus" && Key != "port" && Key != "interfaces")
      throw std::invalid_argument("usb: unknown device key \"" + Key + "\"");
  }
  UsbDeviceSpec Spec;
  Spec.Type = TextOf(Device, "type");
  Spec.Id = TextOf(Device, "id");
  Spec.Bus = TextOf(Device, "bus");
  if (Device.contains("port")) {
    // The emulator takes "2" as well as 2.
    const nlohmann::json &Port = Device.at("port");
    // Only a whole number is turned into text. A port behind a hub must be given as a string,
    // since 1.2 as a number is a fraction and TextOf refuses it.
    if (Port.is_number_unsigned())
      Spec.Port = std::to_string(Port.get<uint64_t>());
    else
      Spec.Port = TextOf(Device, "port");
  }
  // Only the presence of a type is checked here; whether it is known is found out by ModelOf when
  // the device is plugged.
  if (Spec.Type.empty()) throw std::invalid_argument("usb: a device needs a \"type\"");
  if (Device.contains("interfaces")) {
    const nlohmann::json &List = Device.at("interfaces");
    if (!List.is_array()) throw std::invalid_argument("usb: \"interfaces\" must be a list");
    for (const auto &One : List) {
      if (!One.is_object()) throw std::invalid_argument("usb: an interface must be a JSON object");
      for (const auto &Item : One.items()) {
        const std::string &Key = Item.key();
        if (Key != "class" && Key != "subclass" && Key != "protocol" && Key != "endpoints")
          throw std::invalid_argument("usb: unknown interface key \"" + Key + "\"");
      }
      // An interface without an "endpoints" key gets one endpoint; the other values default to 0.
      Spec.Interfaces.push_back({ByteOf(One, "class", 0), ByteOf(One, "subclass", 0),
                                 ByteOf(One, "protocol", 0), ByteOf(One, "endpoints", 1)});
    }
  }
  return Spec;
}

EFI_STATUS UsbBus::Impl::Stale(const InterfaceInstance &Gone) {
  // The counter and the recorded error are updated together, and the message can still name the
  // device because retired devices keep their Spec.
  ++StaleCalls;
  Fw.RecordError("USB I/O call on interface " + std::to_string(Gone.Number) + " of unplugged device \"" +
                 Gone.Dev->Spec.Id + "\"");
  return EFI_DEVICE_ERROR;
}

// Checks the device, settles its id and port, and works out Host, Hops and speed. Each refusal
// throws, and Devices is unchanged either way; only NextId may have moved on.
std::unique_ptr<BusDevice> UsbBus::Impl::Prepare(UsbDeviceSpec Spec) {
  // Skips numbers that an explicit id has taken: if "usb1" is plugged already, the first generated
  // id is "usb2".
  if (Spec.Id.empty()) {
    while (Find("usb" + std::to_string(NextId))) ++NextId;
    Spec.Id = "usb" + std::to_string(NextId++);
  }
  if (Find(Spec.Id)) throw std::invalid_argument("usb: a device \"" + Spec.Id + "\" is already plugged");
  auto D = std::make_unique<BusDevice>();
  D->Ctl = FindController(Spec.Bus);
  if (!D->Ctl) throw std::invalid_argument("usb: no controller \"" + Spec.Bus + "\" for " + Spec.Id);
  // A companion's ports are the EHCI controller's connectors, so a device must be plugged into the
  // EHCI controller, which passes it on.
  if (!D->Ctl->Master.empty())
    throw std::invalid_argument("usb: " + Spec.Id + ": the devices of companion " + D->Ctl->Id +
                                " hang on the ports of " + D->Ctl->Master);
  D->Model = ModelOf(Spec);
  const unsigned RootPorts = D->Ctl->Kind->RootPorts;
  // Takes the lowest free root port and never one behind a hub. Only attached devices are seen
  // here, which is why PlugAtStart hands out ports before it calls this.
  if (Spec.Port.empty()) {
    for (unsigned Port = 1; Port <= RootPorts && Spec.Port.empty(); ++Port)
      if (!At(D->Ctl, {Port})) Spec.Port = std::to_string(Port);
    if (Spec.Port.empty()) throw std::invalid_argument("usb: no free root port for " + Spec.Id);
  }
  D->Ports = ParsePorts(Spec.Port, Spec.Id, RootPorts);
  // The parsed numbers are compared, so "01" collides with "1".
  if (At(D->Ctl, D->Ports))
    throw std::invalid_argument("usb: port " + Spec.Port + " is taken (" + Spec.Id + ")");
  const unsigned Speeds = SpeedsOf(Spec.Type);
  // Always throws, so the code after a call to it can rely on the condition that was tested.
  auto Refuse = [&](const std::string &Why) {
    throw std::invalid_argument("usb: " + Spec.Type + " " + Spec.Id + " on port " + Spec.Port + " of " +
                                D->Ctl->Id + ": " + Why);
  };
  Speed Given = Speed::Full;
  if (D->Ports.size() > 1) {
    // The parent of "1.3.2" is the device at {1, 3}. It must be attached already and be a hub, so
    // hubs have to be plugged before what hangs on them.
    std::vector<unsigned> Parent(D->Ports.begin(), D->Ports.end() - 1);
    const BusDevice *Hub = At(D->Ctl, Parent);
    if (!Hub || !Hub->Model.Hub)
      throw std::invalid_argument("usb: no hub at port " + PortText(Parent) + " for " + Spec.Id);
    // Given stays Full on this path: a usb-storage device behind a hub drops to full speed, while
    // usb-uas, which lacks that speed, is refused.
    if (!(Speeds & kFull)) Refuse("a hub's ports run at full speed, which the device cannot");
    // The device shows wherever its hub does, also under a companion. With a hub on xHCI port 1,
    // whose hop is 4, the device at "1.3" gets Hops {4, 2}.
    D->Host = Hub->Host;
    D->Hops = Hub->Hops;
    D->Hops.push_back(static_cast<uint8_t>(D->Ports.back() - 1));
  } else {
    // The emulator counts ports from 1, the firmware from 0.
    const unsigned Port = D->Ports[0] - 1;
    D->Host = D->Ctl;
    switch (D->Ctl->Kind->Kind) {
      case Family::Xhci:
        // An xHCI port gives the fastest speed the device has, and the speed picks the firmware
        // port. On port 1, usb-storage runs at super speed on hop 0, and usb-kbd at high speed on
        // hop 4.
        Given = (Speeds & kSuper) ? Speed::Super : (Speeds & kHigh) ? Speed::High : Speed::Full;
        D->Hops = {static_cast<uint8_t>(Given == Speed::Super ? Port : Port + kUsb3RootPorts)};
        break;
      case Family::Ehci:
        // A device capable of high speed stays on the EHCI controller, even if it could also run
        // at full speed.
        if (Speeds & kHigh) {
          Given = Speed::High;
          D->Hops = {static_cast<uint8_t>(Port)};
          break;
        }
        // A full-speed device goes to the companion that serves the port.
        D->Host = nullptr;
        // On port "3", Port is 2, so a companion with FirstPort 2 takes the device as its own port
        // 0. AddController refuses overlapping companions, so at most one matches.
        for (const auto &C : Controllers)
          if (C->Master == D->Ctl->Id && Port >= C->FirstPort && Port < C->FirstPort + C->Kind->RootPorts) {
            D->Host = C.get();
            D->Hops = {static_cast<uint8_t>(Port - C->FirstPort)};
          }
        if (!D->Host) Refuse("the device cannot run at high speed and no companion serves the port");
        break;
      case Family::Uhci:
      case Family::Ohci:
        // Given is still Full, the speed used for these controllers here.
        if (!(Speeds & kFull)) Refuse("the device cannot run at full speed");
        D->Hops = {static_cast<uint8_t>(Port)};
        break;
    }
  }
  // The speed is known only now, and the descriptors have to match it before a handle can show
  // them.
  AtSpeed(D->Model, Given);
  // Without a firmware driver, for the controller or for usb-serial, the device gets no handles.
  // It still takes up its port and id.
  D->Published = D->Host->Published && Spec.Type != "usb-serial";
  // Moved last, because the checks above and the messages of Refuse read Spec.
  D->Spec = std::move(Spec);
  return D;
}

// Installs one handle per interface, each with its device path and USB I/O protocol.
void UsbBus::Impl::Attach(std::unique_ptr<BusDevice> D) {
  // The device is recorded all the same, so its port counts as taken and Unplug can find it.
  if (!D->Published) {
    Devices.push_back(std::move(D));
    return;
  }
  // The hubs on the way appear with their interface 0.
  DevicePathBuilder Prefix(D->Host->Path);
  const std::vector<uint8_t> &Hops = D->Hops;
  // Adds a node for each hop but the last, which belongs to the device itself. Hops {4, 2} give
  // USB(4,0) here and USB(2,Number) for each interface.
  for (size_t K = 0; K + 1 < Hops.size(); ++K) Prefix.Usb(Hops[K], 0);
  for (size_t Number = 0; Number < D->Model.Interfaces.size(); ++Number) {
    auto I = std::make_unique<InterfaceInstance>();
    I->Protocol = {UsbControlTransfer,
                   UsbBulkTransfer,
                   UsbAsyncInterruptTransfer,
                   UsbSyncInterruptTransfer,
                   UsbIsochronousTransfer,
                   UsbAsyncIsochronousTransfer,
                   UsbGetDeviceDescriptor,
                   UsbGetConfigDescriptor,
                   UsbGetInterfaceDescriptor,
                   UsbGetEndpointDescriptor,
                   UsbGetStringDescriptor,
                   UsbGetSupportedLanguages,
                   UsbPortReset};
    I->Bus = this;
    I->Dev = D.get();
    I->Number = static_cast<uint8_t>(Number);
    I->Attached = true;
    I->Handle = nullptr;
    // Works on a copy of Prefix, so that the node of one interface does not end up in the path of
    // the next.
    I->Path = DevicePathBuilder(Prefix).Usb(Hops.back(), static_cast<uint8_t>(Number)).Build();
    InterfaceInstance &One = *I;
    D->Interfaces.push_back(std::move(I));
    // The handle is null here, so this call creates it, and the next one adds USB I/O to the same
    // handle.
    EFI_STATUS Status = Fw.Install(&One.Handle, gEfiDevicePathProtocolGuid, One.Path.data());
    if (!EFI_ERROR(Status)) Status = Fw.Install(&One.Handle, gEfiUsbIoProtocolGuid, &One.Protocol);
    if (EFI_ERROR(Status)) {
      // Take back what is installed; the memory stays with the retired device.
      std::string Id = D->Spec.Id;
      // Detach looks for the device in Devices, so it has to go there first, although it was never
      // completely attached. D is empty afterwards, which is why the id was copied.
      Devices.push_back(std::move(D));
      Detach(Devices.back().get());
      throw std::runtime_error("usb: installing the handles of " + Id + " failed");
    }
  }
  Devices.push_back(std::move(D));
}

// Removes the handles and retires the device, but does not look at devices behind it; Unplug takes
// care of those. D stays valid after the call.
void UsbBus::Impl::Detach(BusDevice *D) {
  for (auto &I : D->Interfaces) {
    // Null when installation failed before the handle was made, or for an interface that it never
    // reached.
    if (I->Handle) {
      Fw.Uninstall(I->Handle, gEfiUsbIoProtocolGuid, &I->Protocol);
      Fw.Uninstall(I->Handle, gEfiDevicePathProtocolGuid, I->Path.data());
    }
    // From here on, descriptor calls and port resets through an old pointer end in Stale.
    I->Attached = false;
  }
  auto Where = std::find_if(Devices.begin(), Devices.end(), [D](const auto &P) { return P.get() == D; });
  // Only the ownership moves: the object keeps its address, so the interfaces can still reach
  // their device. It is freed together with the bus.
  Retired.push_back(std::move(*Where));
  Devices.erase(Where);
}

UsbBus::UsbBus(Firmware &Fw) : I(std::make_unique<Impl>(Fw)) {}

// Devices go first, the newest one first, and then the controllers. All handles are withdrawn
// before Impl frees the memory they point to.
UsbBus::~UsbBus() {
  while (!I->Devices.empty()) I->Detach(I->Devices.back().get());
  for (auto &C : I->Controllers) {
    // Nothing was installed for a controller without a driver.
    if (!C->Published) continue;
    I->Fw.Uninstall(C->Handle, gEfiUsb2HcProtocolGuid, &C->Protocol);
    I->Fw.Uninstall(C->Handle, gEfiDevicePathProtocolGuid, C->Path.data());
  }
}

// All checks come before the installation, so a refused controller leaves no trace. An OHCI
// controller is registered and can take devices at start, but the result is null because it has no
// handle.
EFI_HANDLE UsbBus::AddController(const UsbControllerSpec &Spec) {
  const ControllerKind *Kind = FindControllerKind(Spec.Type);
  if (!Kind) throw std::invalid_argument("usb: unknown controller type \"" + Spec.Type + "\"");
  auto C = std::make_unique<HostController>();
  C->Id = Spec.Id.empty() ? "usb-bus" + std::to_string(I->Controllers.size()) : Spec.Id;
  // This lookup also accepts the ".0" form, so "x.0" is refused when "x" exists.
  if (I->FindController(C->Id))
    throw std::invalid_argument("usb: a controller \"" + C->Id + "\" exists already");
  C->Kind = Kind;
  int Slot =
      Spec.PciSlot >= 0 ? Spec.PciSlot : static_cast<int>(kDefaultControllerSlot + I->Controllers.size());
  // PCI has 32 device numbers per bus and 8 functions per device.
  if (Slot > 0x1F) throw std::invalid_argument("usb: PCI slot of " + C->Id + " out of range");
  if (Spec.PciFunction < 0 || Spec.PciFunction > 7)
    throw std::invalid_argument("usb: PCI function of " + C->Id + " out of range");
  for (const auto &Other : I->Controllers)
    if (Other->Slot == Slot && Other->Function == Spec.PciFunction)
      throw std::invalid_argument("usb: PCI slot of " + C->Id + " is taken by " + Other->Id);
  C->Slot = Slot;
  C->Function = Spec.PciFunction;
  C->FirstPort = Spec.FirstPort;
  // A companion may come before its EHCI controller in handle order: the link is by id,
  // checked here when the EHCI controller is already there.
  if (!Spec.MasterBus.empty()) {
    if (Kind->Kind != Family::Uhci) throw std::invalid_argument("usb: " + C->Id + " cannot be a companion");
    // Null when the EHCI controller has not been added yet. The checks that need it are then
    // skipped.
    const HostController *Master = I->FindController(Spec.MasterBus);
    if (Master && Master->Kind->Kind != Family::Ehci)
      throw std::invalid_argument("usb: companion " + C->Id + " names no EHCI controller \"" +
                                  Spec.MasterBus + "\"");
    // An EHCI controller has 6 ports, so a companion with two may start at 4 (4 + 2 = 6) but not
    // at 5.
    if (Master && Spec.FirstPort + Kind->RootPorts > Master->Kind->RootPorts)
      throw std::invalid_argument("usb: companion " + C->Id + " reaches beyond the ports of " + Master->Id);
    // Prepare compares this with the controller's exact id. A known controller's own id is
    // therefore stored, even if it was named as "x.0"; otherwise the text is kept as given.
    C->Master = Master ? Master->Id : Spec.MasterBus;
    // Two ranges overlap when each begins before the other ends. Ports 0 to 1 and 2 to 3 of the
    // same controller pass; 0 to 1 and 1 to 2 are refused.
    for (const auto &Other : I->Controllers)
      if (Other->Master == C->Master && Spec.FirstPort < Other->FirstPort + Other->Kind->RootPorts &&
          Other->FirstPort < Spec.FirstPort + Kind->RootPorts)
        throw std::invalid_argument("usb: companions " + Other->Id + " and " + C->Id +
                                    " serve the same ports");
  }
  C->Published = Kind->Kind != Family::Ohci;
  // Counts the published controllers added before this one. PlugAtStart sorts devices by it, so
  // the order of the AddController calls shapes the order of the device handles.
  C->Index = 0;
  for (const auto &Other : I->Controllers)
    if (Other->Published) ++C->Index;
  C->Protocol = {HcGetCapability,
                 HcReset,
                 HcGetState,
                 HcSetState,
                 HcControlTransfer,
                 HcBulkTransfer,
                 HcAsyncInterruptTransfer,
                 HcSyncInterruptTransfer,
                 HcIsochronousTransfer,
                 HcAsyncIsochronousTransfer,
                 HcGetRootHubPortStatus,
                 HcSetRootHubPortFeature,
                 HcClearRootHubPortFeature,
                 static_cast<UINT16>(Kind->Kind == Family::Xhci   ? 3
                                     : Kind->Kind == Family::Ehci ? 2
                                                                  : 1),
                 static_cast<UINT16>(Kind->Kind == Family::Uhci || Kind->Kind == Family::Ohci ? 1 : 0)};
  C->Bus = I.get();
  // A null handle makes the first Install create a new one.
  C->Handle = nullptr;
  C->Path = DevicePathBuilder()
                .PciRoot(0)
                .Pci(static_cast<uint8_t>(Slot), static_cast<uint8_t>(C->Function))
                .Build();
  if (!C->Published) {
    I->Controllers.push_back(std::move(C));
    return nullptr;
  }
  // The pointers handed over lie inside the HostController on the heap, so they stay good when its
  // unique_ptr moves into the list below.
  EFI_STATUS Status = I->Fw.Install(&C->Handle, gEfiDevicePathProtocolGuid, C->Path.data());
  if (!EFI_ERROR(Status)) Status = I->Fw.Install(&C->Handle, gEfiUsb2HcProtocolGuid, &C->Protocol);
  if (EFI_ERROR(Status)) {
    // The handle is set only if the path was installed and the protocol failed. The path must be
    // taken back then, since C is destroyed by the throw.
    if (C->Handle) I->Fw.Uninstall(C->Handle, gEfiDevicePathProtocolGuid, C->Path.data());
    throw std::runtime_error("usb: installing controller " + C->Id + " failed");
  }
  I->Controllers.push_back(std::move(C));
  return I->Controllers.back()->Handle;
}

// Plugs a whole list in the order in which the firmware would find the devices, not the order of
// the list. An exception in a later tier leaves the earlier tiers plugged.
void UsbBus::PlugAtStart(const std::vector<UsbDeviceSpec> &Devices) {
  // Give devices without a port the first root ports nobody named.
  std::vector<UsbDeviceSpec> Specs = Devices;
  for (auto &Spec : Specs) {
    if (!Spec.Port.empty()) continue;
    // An unknown bus gives 0 ports, so the port stays empty and Prepare reports the missing
    // controller.
    HostController *C = I->FindController(Spec.Bus);
    const unsigned RootPorts = C ? C->Kind->RootPorts : 0;
    for (unsigned Port = 1; Port <= RootPorts && Spec.Port.empty(); ++Port) {
      // Ports named anywhere in the list are reserved, also by later entries: with the first
      // device open and the second on "1", the first one gets "2".
      bool Taken = std::any_of(Specs.begin(), Specs.end(), [&](const UsbDeviceSpec &Other) {
        return I->FindController(Other.Bus) == C && Other.Port == std::to_string(Port);
      });
      if (!Taken && !I->At(C, {Port})) Spec.Port = std::to_string(Port);
    }
  }
  // Tier by tier: a tier's hubs are in place before the devices behind them are made.
  size_t Deepest = 1;
  // The depth is the number of dots plus one: "1.3.2" is in tier 3.
  for (const auto &Spec : Specs)
    Deepest = std::max<size_t>(Deepest, std::count(Spec.Port.begin(), Spec.Port.end(), '.') + 1);
  for (size_t Tier = 1; Tier <= Deepest; ++Tier) {
    std::vector<std::unique_ptr<BusDevice>> Ready;
    for (const auto &Spec : Specs)
      if (static_cast<size_t>(std::count(Spec.Port.begin(), Spec.Port.end(), '.') + 1) == Tier) {
        // Prepare compares with attached devices only, and those in Ready are not attached yet, so
        // the loop below checks them against each other.
        Ready.push_back(I->Prepare(Spec));
        // Later devices of the tier see the port taken and the id used.
        const BusDevice &New = *Ready.back();
        for (size_t K = 0; K + 1 < Ready.size(); ++K) {
          if (Ready[K]->Ctl == New.Ctl && Ready[K]->Ports == New.Ports)
            throw std::invalid_argument("usb: port " + New.Spec.Port + " is taken (" + New.Spec.Id + ")");
          if (Ready[K]->Spec.Id == New.Spec.Id)
            throw std::invalid_argument("usb: a device \"" + New.Spec.Id + "\" is already plugged");
        }
      }
    // By controller first, then by the firmware's port numbers. On xHCI, a usb-storage device on
    // port 2 (hop 1) comes before a keyboard on port 1 (hop 4), because USB 3 ports are numbered
    // first.
    std::stable_sort(Ready.begin(), Ready.end(), [](const auto &A, const auto &B) {
      if (A->Host->Index != B->Host->Index) return A->Host->Index < B->Host->Index;
      return A->Hops < B->Hops;
    });
    // The tier must be attached before the next round, where Prepare looks up its hubs.
    for (auto &D : Ready) I->Attach(std::move(D));
  }
}

void UsbBus::Plug(const UsbDeviceSpec &Device) {
  // The firmware has no OHCI driver: a device coming there stops it, so no simulated
  // machine takes one.
  const HostController *C = I->FindController(Device.Bus);
  // With an unknown bus, C is null and the refusal comes from Prepare.
  if (C && C->Kind->Kind == Family::Ohci)
    throw std::invalid_argument("usb: no hot-plug onto " + std::string(C->Kind->Type) + " " + C->Id +
                                ": the firmware has no driver for it");
  // A single device needs no sorting. A port behind a hub works only if that hub is plugged
  // already.
  I->Attach(I->Prepare(Device));
}

void UsbBus::Plug(const nlohmann::json &Device) {
  Plug(UsbDeviceFromJson(Device));
}

void UsbBus::Unplug(const std::string &Id) {
  BusDevice *Target = I->Find(Id);
  if (!Target) throw std::invalid_argument("usb: no device \"" + Id + "\" to unplug");
  // Everything behind it, deepest first, goes before the device itself.
  std::vector<BusDevice *> Going;
  // A device is behind the target, or is the target, when its ports begin with the target's: for
  // {1, 3}, {1, 3, 2} goes and {1, 2} stays. The length test keeps std::equal within the shorter
  // list.
  for (const auto &D : I->Devices)
    if (D->Ctl == Target->Ctl && D->Ports.size() >= Target->Ports.size() &&
        std::equal(Target->Ports.begin(), Target->Ports.end(), D->Ports.begin()))
      Going.push_back(D.get());
  std::stable_sort(Going.begin(), Going.end(),
                   [](const BusDevice *A, const BusDevice *B) { return A->Ports.size() > B->Ports.size(); });
  // The pointers were collected beforehand because Detach erases from Devices, which would break a
  // loop over it.
  for (BusDevice *D : Going) I->Detach(D);
}

bool UsbBus::Has(const std::string &Id) const {
  return I->Find(Id) != nullptr;
}

// The order of attachment, which for PlugAtStart is the sorted order and not that of its argument.
// Devices without handles are included.
std::vector<std::string> UsbBus::DeviceIds() const {
  std::vector<std::string> Ids;
  for (const auto &D : I->Devices) Ids.push_back(D->Spec.Id);
  return Ids;
}

// Takes the exact id only, without the short forms of FindController. Null stands for an unknown
// controller as well as for one without a driver.
EFI_HANDLE UsbBus::Controller(const std::string &Id) const {
  for (const auto &C : I->Controllers)
    if (C->Id == Id) return C->Handle;
  return nullptr;
}

// In the order of the AddController calls, leaving out controllers that have no handle.
std::vector<EFI_HANDLE> UsbBus::Controllers() const {
  std::vector<EFI_HANDLE> Handles;
  for (const auto &C : I->Controllers)
    if (C->Published) Handles.push_back(C->Handle);
  return Handles;
}

// Position K holds the handle of interface K. The list is empty for an unknown id and for a device
// without handles.
std::vector<EFI_HANDLE> UsbBus::InterfaceHandles(const std::string &Id) const {
  std::vector<EFI_HANDLE> Handles;
  if (const BusDevice *D = I->Find(Id))
    for (const auto &One : D->Interfaces) Handles.push_back(One->Handle);
  return Handles;
}

// Counts over the life of the bus and is not reset by plugging or unplugging.
size_t UsbBus::StaleInterfaceCalls() const {
  return I->StaleCalls;
}

}  // namespace sim
