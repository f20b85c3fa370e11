// Tests of the USB topology routines against the simulated firmware's USB bus: positions
// and their text, controller numbering, the device search, parents, and device-path nodes.
#include "machine/usb_topology.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/lib/driver_lib.h"
#include "platform/lib/pool.h"
#include "sim/device_path_builder.h"
#include "sim/usb.h"
#include "support/output.h"
#include "tests/sim/scenario.h"

namespace {

using sim::DevicePathBuilder;

// What the routines tell the host, in order.
std::vector<std::u16string> HostLines;
// Storing the text as a u16string copies it, so a recorded line stays valid after the caller
// reuses or drops its buffer.
EFI_STATUS EFIAPI RecordOutput(CHAR16 *Text) {
  HostLines.emplace_back(Text);
  return EFI_SUCCESS;
}
// Only the output slot is filled. The other members are null, so this host can record text and do
// nothing else.
KEL_MANAGER_PROTOCOL RecordingHost = {nullptr, nullptr, RecordOutput, nullptr, nullptr};
// DiagInitialize is given the address of this pointer, not the protocol itself, so it has to be a
// named variable that lives as long as the tests.
KEL_MANAGER_PROTOCOL *Host = &RecordingHost;

// Views the vector's bytes in place without copying, so the vector must outlive the pointer. A
// temporary passed straight into a call lasts until that call's full expression ends, which is
// enough for the one-line checks below.
const EFI_DEVICE_PATH_PROTOCOL *AsPath(const std::vector<uint8_t> &Bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}

// A device path written byte by byte, for nodes the builder does not make.
std::vector<uint8_t> Raw(std::initializer_list<std::vector<uint8_t>> Nodes) {
  // Joins the nodes exactly as given: lengths are not checked and no end node is added. The tests
  // rely on this to build malformed paths, and a caller that wants a terminated path must pass
  // kEnd itself.
  std::vector<uint8_t> Bytes;
  for (const auto &Node : Nodes) Bytes.insert(Bytes.end(), Node.begin(), Node.end());
  return Bytes;
}
// Bytes 2 and 3 of a node hold its length, low byte first and header included, so the 4 here
// covers the whole end node.
const std::vector<uint8_t> kEnd = {0x7F, 0xFF, 4, 0};
const std::vector<uint8_t> kPci2 = {1, 1, 6, 0, 0, 2};
const std::vector<uint8_t> kPciRoot = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
// The declared length of 6 is the 4-byte header plus the port and interface bytes.
std::vector<uint8_t> UsbNode(uint8_t Port, uint8_t Interface = 0) {
  return {3, 5, 6, 0, Port, Interface};
}

// Builds a position as the routines would return it. Tests pass -1 as Controller for an unknown
// one, and an empty port list gives Depth 0.
UsbPosition Position(INT32 Controller, std::vector<UINT32> Ports) {
  UsbPosition P = {};
  P.Controller = Controller;
  P.Depth = static_cast<UINT32>(Ports.size());
  // The second bound keeps a long list from writing past the Ports array. Depth still holds the
  // full list size, and unused ports stay zero from the initializer.
  for (size_t i = 0; i < Ports.size() && i < USB_POSITION_PORTS; ++i) P.Ports[i] = Ports[i];
  return P;
}

class UsbTopologyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The image handle must exist before the two initializers below, which both receive it.
    Image = Fw.CreateImageHandle(nullptr, u"\\EFI\\Tools\\Quelmar.efi");
    ASSERT_EQ(EfiInitializeDriverLib(Image, Fw.SystemTable()), EFI_SUCCESS);
    // HostLines outlives each test, so without this a line recorded by an earlier test could
    // satisfy HostSaw.
    HostLines.clear();
    DiagInitialize(Image, Fw.SystemTable(), &Host);
    DebugLevel = 2;
  }
  void TearDown() override {
    DebugLevel = 0;
    // Detaches the diagnostics from this fixture's system table and host before Fw is destroyed,
    // since members go away only after TearDown has run.
    DiagInitialize(nullptr, nullptr, nullptr);
    sim::ExpectNoLeaks(Fw);
  }

  // The machine of the reference firmware: a mouse, a keyboard and a hub with a
  // keyboard on one controller.
  void DefaultMachine() {
    Bus.AddController({"xhci", "qemu-xhci", 2});
    // The tests expect these plug positions to read differently in firmware paths: root ports 1, 2
    // and 3 appear as 4, 5 and 6, and 3.2 appears as Hub(6)/Port(1). The hub has to be listed for
    // 3.2 to have something to hang from.
    Bus.PlugAtStart({{"usb-mouse", "mouse1", "", "1", {}},
                     {"usb-kbd", "kbd1", "", "2", {}},
                     {"usb-hub", "hub1", "", "3", {}},
                     {"usb-kbd", "kbd2", "", "3.2", {}}});
  }

  // A USB I/O handle with a path of its own (the topology routines only read paths).
  EFI_HANDLE AddUsbHandle(const std::vector<uint8_t> &Path) {
    EFI_HANDLE Handle = Fw.AddDevice(Path);
    Fw.Install(&Handle, gEfiUsbIoProtocolGuid, &Dummy);
    return Handle;
  }

  // The listed positions as strings.
  std::vector<std::u16string> Positions(EFI_STATUS Expected = EFI_SUCCESS) {
    // The out values start as junk (address 1, count 99) so that the failure branch proves the
    // routine really wrote null and zero rather than leaving them alone.
    UsbPosition *List = reinterpret_cast<UsbPosition *>(1);
    UINTN Count = 99;
    EXPECT_EQ(GetUsbDevicePositions(&List, &Count), Expected);
    std::vector<std::u16string> Texts;
    for (UINTN i = 0; i < Count; ++i) Texts.emplace_back(FormatUsbPosition(&List[i]));
    if (Expected != EFI_SUCCESS) {
      EXPECT_EQ(List, nullptr);
      EXPECT_EQ(Count, 0u);
    } else {
      // On success the list must be a pool allocation, because the caller owns it and releases it
      // with FreePool.
      EXPECT_TRUE(Fw.IsPoolBuffer(List));
    }
    FreePool(List);
    return Texts;
  }

  // Matches a whole line, including its trailing \r\n, anywhere in the record. It says nothing
  // about order or how often the line came.
  bool HostSaw(const std::u16string &Line) const {
    for (const auto &l : HostLines)
      if (l == Line) return true;
    return false;
  }

  sim::Firmware Fw;
  // Declared after Fw because it is built on it; members are destroyed in reverse, so the bus goes
  // first.
  sim::UsbBus Bus{Fw};
  EFI_HANDLE Image = nullptr;
  // Zero-filled, so its function pointers are null: a routine that called the device instead of
  // just reading its path would crash here.
  EFI_USB_IO_PROTOCOL Dummy = {};
};

TEST_F(UsbTopologyTest, DefaultMachinePositions) {
  DefaultMachine();
  EXPECT_EQ(Positions(),
            (std::vector<std::u16string>{u"Controller(0)/Port(4)", u"Controller(0)/Port(5)",
                                         u"Controller(0)/Port(6)", u"Controller(0)/Hub(6)/Port(1)"}));
  EXPECT_TRUE(HostSaw(u"USB device is found in system: Controller(0)/Hub(6)/Port(1)\r\n"));
  EXPECT_TRUE(
      HostSaw(u"USB device is found in path: PciRoot(0x0)/Pci(0x2,0x0)/USB(0x6,0x0)/USB(0x1,0x0)\r\n"));
  EXPECT_TRUE(HostSaw(u"USBControllerNo:0.\r\n"));
  EXPECT_TRUE(HostSaw(u"The defined USB Host Controller Path   :PciRoot(0x0)/Pci(0x2,0x0).\r\n"));
}

TEST_F(UsbTopologyTest, ControllersAreNumberedInHandleOrder) {
  // Controller a is added first but sits at the higher PCI device number, 5 against 3. It still
  // becomes number 0, which shows that numbering does not follow the PCI address.
  Bus.AddController({"a", "qemu-xhci", 5});
  Bus.AddController({"b", "qemu-xhci", 3});
  Bus.PlugAtStart(
      {{"usb-hub", "hub", "b", "2", {}}, {"usb-mouse", "m", "b", "2.4", {}}, {"usb-kbd", "k", "a", "1", {}}});
  // The keyboard on a comes first although it is last in the plug list, so the result is grouped
  // by controller and not by plug order.
  EXPECT_EQ(Positions(), (std::vector<std::u16string>{u"Controller(0)/Port(4)", u"Controller(1)/Port(5)",
                                                      u"Controller(1)/Hub(5)/Port(3)"}));
  EXPECT_EQ(GetUsbControllerNumber(AsPath(DevicePathBuilder().PciRoot(0).Pci(3, 0).Usb(1, 0).Build())), 1);
  // A controller's own path counts as led by itself, so it gets the same number as a device below
  // it.
  EXPECT_EQ(GetUsbControllerNumber(AsPath(DevicePathBuilder().PciRoot(0).Pci(3, 0).Build())), 1);
  // Led by no controller's path, or no path at all.
  EXPECT_EQ(GetUsbControllerNumber(AsPath(DevicePathBuilder().PciRoot(0).Pci(4, 0).Usb(1, 0).Build())), -1);
  // The root alone is shorter than any controller path and therefore cannot begin with one.
  EXPECT_EQ(GetUsbControllerNumber(AsPath(DevicePathBuilder().PciRoot(0).Build())), -1);
  EXPECT_EQ(GetUsbControllerNumber(nullptr), -1);
}

// A look keeps the paths of its first 16 controllers open for all its devices and opens any
// further one for each look-up; every device is numbered alike, the traces are those of a
// look-up per device, and nothing stays open.
TEST_F(UsbTopologyTest, ManyControllersInOneLook) {
  std::vector<sim::UsbDeviceSpec> Devices;
  std::vector<std::u16string> Want;
  for (int C = 0; C < 18; C++) {
    const std::string Id = "c" + std::to_string(C);
    // Controller C sits at PCI device 2 + C, so the last one, 17, is at 19, which is the 0x13 in
    // the trace checked below.
    Bus.AddController({Id, "qemu-xhci", 2 + C});
    Devices.push_back({"usb-kbd", Id + "k", Id, "1", {}});
    const std::string Number = std::to_string(C);
    // The digits are ASCII, so widening them character by character gives the right UTF-16 text.
    Want.push_back(u"Controller(" + std::u16string(Number.begin(), Number.end()) + u")/Port(4)");
  }
  Bus.PlugAtStart(Devices);
  EXPECT_EQ(Positions(), Want);
  EXPECT_TRUE(Fw.OpenRecords().empty());
  EXPECT_TRUE(HostSaw(u"USBControllerNo:17.\r\n"));
  EXPECT_TRUE(HostSaw(u"The defined USB Host Controller Path   :PciRoot(0x0)/Pci(0x13,0x0).\r\n"));
  // A controller whose path cannot be opened fails the look, past the kept ones too.
  for (size_t Nth : {2u, 40u}) {
    SCOPED_TRACE(Nth);
    Fw.FailCall(sim::Call::OpenProtocol, Nth, EFI_DEVICE_ERROR);
    Positions(EFI_DEVICE_ERROR);
    Fw.ClearFaults();
    // The failed look must also have closed the controller paths it opened before the fault.
    EXPECT_TRUE(Fw.OpenRecords().empty());
  }
}

TEST_F(UsbTopologyTest, NoDeviceIsNotFound) {
  // Checked first with no controller at all, then with a controller that has nothing plugged in;
  // both give the same status.
  EXPECT_TRUE(Positions(EFI_NOT_FOUND).empty());
  Bus.AddController({"xhci", "qemu-xhci", 2});
  EXPECT_TRUE(Positions(EFI_NOT_FOUND).empty());
  EXPECT_TRUE(HostSaw(u"Failed locating UsbIoProtocol handle buffer, Not Found.\r\n"));
  UINTN Count = 0;
  UsbPosition *List = nullptr;
  EXPECT_EQ(GetUsbDevicePositions(nullptr, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetUsbDevicePositions(&List, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(UsbTopologyTest, OddPaths) {
  Bus.AddController({"xhci", "qemu-xhci", 2});
  // Under no controller: no controller number, and the string starts with the ports.
  AddUsbHandle(DevicePathBuilder().PciRoot(0).Pci(9, 0).Usb(2, 0).Usb(3, 1).Build());
  // Eleven USB nodes: the first eight ports are kept.
  DevicePathBuilder Deep;
  Deep.PciRoot(0).Pci(2, 0);
  // Ports count up from 1 to 11, so the expected text shows which were kept: 1 to 7 as hubs and 8
  // as the final port, with 9 to 11 dropped.
  for (uint8_t Port = 1; Port <= 11; ++Port) Deep.Usb(Port, 0);
  AddUsbHandle(Deep.Build());
  // A node shorter than its header ends the path: the USB node after it is not read.
  AddUsbHandle(Raw({kPciRoot, kPci2, UsbNode(1), {3, 5, 2, 0}, UsbNode(7), kEnd}));
  // A USB class node is no USB node: a device on the controller without a port.
  AddUsbHandle(Raw({kPciRoot, kPci2, {3, 15, 11, 0, 0x27, 0x06, 0x01, 0x00, 3, 1, 2}, kEnd}));
  std::vector<std::u16string> Texts = Positions();
  // Stops the test here on a wrong size, since the lines below index four entries. They follow the
  // order in which the handles were added.
  ASSERT_EQ(Texts.size(), 4u);
  EXPECT_EQ(Texts[0], u"/Hub(2)/Port(3)");
  EXPECT_EQ(Texts[1], u"Controller(0)/Hub(1)/Hub(2)/Hub(3)/Hub(4)/Hub(5)/Hub(6)/Hub(7)/Port(8)");
  EXPECT_EQ(Texts[2], u"Controller(0)/Port(1)");
  EXPECT_EQ(Texts[3], u"Controller(0)");
}

TEST_F(UsbTopologyTest, DeviceSearchFailuresLeaveNothingBehind) {
  DefaultMachine();
  // Nth counts calls of one kind within a single look, so allocation 1 is the position array and 2
  // the first path text. Adding or reordering such calls in the routine shifts which step a case
  // hits.
  struct {
    const char *Name;
    sim::Call Kind;
    size_t Nth;
    EFI_STATUS Want;
  } Cases[] = {
      {"handle search", sim::Call::LocateHandleBuffer, 1, EFI_DEVICE_ERROR},
      {"position array", sim::Call::AllocatePool, 1, EFI_OUT_OF_RESOURCES},
      {"device path of the first device", sim::Call::OpenProtocol, 1, EFI_DEVICE_ERROR},
      {"path text of the first device", sim::Call::AllocatePool, 2, EFI_OUT_OF_RESOURCES},
  };
  for (const auto &c : Cases) {
    Fw.FailCall(c.Kind, c.Nth);
    EXPECT_TRUE(Positions(c.Want).empty()) << c.Name;
    Fw.ClearFaults();
    EXPECT_TRUE(Fw.OpenRecords().empty()) << c.Name;
    EXPECT_EQ(Fw.Pool().LiveAllocations, 0u) << c.Name;
  }
  // A controller that cannot be looked at leaves the controller unknown.
  for (sim::Call Kind : {sim::Call::LocateHandleBuffer, sim::Call::OpenProtocol}) {
    Fw.FailCall(Kind, 1);
    // This path is led by the controller at PCI device 2, which would be number 0, so the -1 comes
    // from the fault alone. A direct look-up reports unknown here, while a failed open inside a
    // device look fails the whole look.
    EXPECT_EQ(GetUsbControllerNumber(AsPath(DevicePathBuilder().PciRoot(0).Pci(2, 0).Usb(4, 0).Build())), -1);
    Fw.ClearFaults();
  }
  EXPECT_TRUE(HostSaw(u"Failed locating Usb2HcProtocol handle buffer.\r\n"));
}

TEST_F(UsbTopologyTest, FormatUsbPosition) {
  // The last port is written as Port and those before it as Hub. Only controller -1 is left out of
  // the text; other negative numbers are printed, and ports print as signed, so 0xFFFFFFFF reads
  // as -1.
  struct {
    UsbPosition P;
    std::u16string Want;
  } Cases[] = {
      {Position(0, {1}), u"Controller(0)/Port(1)"},
      {Position(1, {2, 4}), u"Controller(1)/Hub(2)/Port(4)"},
      {Position(-1, {3}), u"/Port(3)"},
      {Position(0, {}), u"Controller(0)"},
      {Position(-1, {}), u""},
      {Position(-7, {0xFFFFFFFF}), u"Controller(-7)/Port(-1)"},
  };
  for (const auto &c : Cases) EXPECT_EQ(std::u16string(FormatUsbPosition(&c.P)), c.Want);
  // A depth beyond the ports shows the ports there are; the text is cut at 127 characters.
  UsbPosition Wide = Position(-2147483647 - 1, {0x80000000, 0x80000000, 0x80000000, 0x80000000, 0x80000000,
                                                0x80000000, 0x80000000, 0x80000000});
  Wide.Depth = 1000;
  std::u16string Text = FormatUsbPosition(&Wide);
  // The controller takes 23 characters and each hub 17, so the controller and seven hubs already
  // need 23 + 7 * 17 = 142, well past the limit.
  EXPECT_EQ(Text.size(), 127u);
  EXPECT_EQ(Text.substr(0, 40), u"Controller(-2147483648)/Hub(-2147483648)");
}

TEST_F(UsbTopologyTest, MatchUsbPosition) {
  // With a known controller the ports must match in full, or be left out to accept any device on
  // it. With controller -1 the wanted ports are compared with the end of each listed position: {3}
  // and {2, 3} both match the second entry, but {2} does not, because 2 is its hub port.
  const UsbPosition Listed[] = {Position(0, {4}), Position(1, {2, 3}), Position(-1, {5, 6})};
  struct {
    const char *Name;
    UsbPosition Wanted;
    EFI_STATUS Want;
  } Cases[] = {
      {"exact root port", Position(0, {4}), EFI_SUCCESS},
      {"exact behind a hub", Position(1, {2, 3}), EFI_SUCCESS},
      {"any controller, last port", Position(-1, {3}), EFI_SUCCESS},
      {"any controller, last two ports", Position(-1, {2, 3}), EFI_SUCCESS},
      {"any controller, deeper than any", Position(-1, {9, 2, 3}), EFI_NOT_FOUND},
      {"depths differ", Position(1, {3}), EFI_NOT_FOUND},
      {"controller without port", Position(1, {}), EFI_SUCCESS},
      {"unknown controller without port", Position(-1, {}), EFI_SUCCESS},
      {"controller without device", Position(2, {}), EFI_NOT_FOUND},
      {"wrong controller", Position(0, {2, 3}), EFI_NOT_FOUND},
      {"hub port is not the device port", Position(-1, {2}), EFI_NOT_FOUND},
  };
  for (const auto &c : Cases) EXPECT_EQ(MatchUsbPosition(Listed, &c.Wanted, 3), c.Want) << c.Name;
  UsbPosition Any = Position(-1, {});
  // This wanted position matches any listed device, so only the count of zero can make the search
  // fail.
  EXPECT_EQ(MatchUsbPosition(Listed, &Any, 0), EFI_NOT_FOUND);
  EXPECT_EQ(MatchUsbPosition(nullptr, &Any, 0), EFI_NOT_FOUND);
  UsbPosition TooDeep = Position(-1, {});
  // One more than the eight ports a position holds. With Depth 0 the same position would match, so
  // the result depends on the depth check alone.
  TooDeep.Depth = 9;
  EXPECT_EQ(MatchUsbPosition(Listed, &TooDeep, 3), EFI_NOT_FOUND);
}

TEST_F(UsbTopologyTest, DevicePathNodes) {
  // Nodes leaves out the end node, and Port is expected only when the last node is a complete USB
  // node. With a short node after USB port 3, the count is still 1 but no port is reported, unlike
  // the position text in OddPaths, which keeps the ports read before such a node.
  struct {
    const char *Name;
    std::vector<uint8_t> Path;
    UINTN Nodes;
    UINT8 Port;
  } Cases[] = {
      {"root port device", Raw({kPciRoot, kPci2, UsbNode(4), kEnd}), 3, 4},
      {"behind a hub", Raw({kPciRoot, kPci2, UsbNode(6), UsbNode(1, 2), kEnd}), 4, 1},
      {"controller", Raw({kPciRoot, kPci2, kEnd}), 2, USB_PORT_NONE},
      {"end only", Raw({kEnd}), 0, USB_PORT_NONE},
      {"end type with its top bit set", Raw({UsbNode(3), {0xFF, 0xFF, 4, 0}, UsbNode(9), kEnd}), 1, 3},
      {"end of instance is a node", Raw({UsbNode(3), {0x7F, 0x01, 4, 0}, kEnd}), 2, USB_PORT_NONE},
      {"short node ends the walk", Raw({UsbNode(3), {1, 1, 3, 0}, UsbNode(9), kEnd}), 1, USB_PORT_NONE},
      {"zero-length node ends the walk", Raw({{1, 1, 0, 0}, kEnd}), 0, USB_PORT_NONE},
      {"USB node too short for its port", Raw({kPci2, {3, 5, 5, 0, 7}, kEnd}), 2, USB_PORT_NONE},
  };
  for (const auto &c : Cases) {
    EXPECT_EQ(DevicePathNodeCount(AsPath(c.Path)), c.Nodes) << c.Name;
    EXPECT_EQ(GetUsbPortNumber(AsPath(c.Path)), c.Port) << c.Name;
  }
  EXPECT_EQ(DevicePathNodeCount(nullptr), 0u);
  EXPECT_EQ(GetUsbPortNumber(nullptr), USB_PORT_NONE);
}

TEST_F(UsbTopologyTest, DevicePathNodesEqual) {
  const std::vector<uint8_t> A = Raw({kPci2, UsbNode(4), kEnd});
  // The end node does not count: A has two nodes, so comparing three fails even against itself.
  // Lengths are rounded up to a multiple of 4 before comparing, so 6 and 7 both become 8 and can
  // match if the extra bytes are zero, while 9 becomes 12 and cannot.
  struct {
    const char *Name;
    std::vector<uint8_t> B;
    UINTN Count;
    bool Want;
  } Cases[] = {
      {"whole path", A, 2, true},
      {"leading node", Raw({kPci2, UsbNode(5), kEnd}), 1, true},
      {"second node differs", Raw({kPci2, UsbNode(5), kEnd}), 2, false},
      {"no nodes compared", A, 0, false},
      {"more nodes than the paths have", A, 3, false},
      {"other path shorter", Raw({kPci2, kEnd}), 2, false},
      // Nodes compare as padded to 4 bytes: a 7-byte node ending in zero equals the 6-byte one.
      {"padded lengths equal", Raw({kPci2, {3, 5, 7, 0, 4, 0, 0}, kEnd}), 2, true},
      {"padding byte set", Raw({kPci2, {3, 5, 7, 0, 4, 0, 1}, kEnd}), 2, false},
      {"padded lengths differ", Raw({kPci2, {3, 5, 9, 0, 4, 0, 0, 0, 0}, kEnd}), 2, false},
      {"subtype differs", Raw({kPci2, {3, 15, 6, 0, 4, 0}, kEnd}), 2, false},
  };
  for (const auto &c : Cases) {
    EXPECT_EQ(DevicePathNodesEqual(AsPath(A), AsPath(c.B), c.Count) != FALSE, c.Want) << c.Name;
    // The result must not depend on argument order, which matters most where one path is shorter
    // or its node is longer.
    EXPECT_EQ(DevicePathNodesEqual(AsPath(c.B), AsPath(A), c.Count) != FALSE, c.Want)
        << c.Name << " (swapped)";
  }
  EXPECT_FALSE(DevicePathNodesEqual(nullptr, AsPath(A), 1));
}

TEST_F(UsbTopologyTest, FindParentDevicePath) {
  DefaultMachine();
  // The indexes used below rely on handle order following DefaultMachine's plug list: 0 is the
  // mouse, 2 the hub and 3 the keyboard behind it.
  std::vector<EFI_HANDLE> Devices = Fw.HandlesWith(gEfiUsbIoProtocolGuid);
  auto PathOf = [&](EFI_HANDLE h) {
    return static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Fw.Interface(h, gEfiDevicePathProtocolGuid));
  };
  const EFI_DEVICE_PATH_PROTOCOL *Parent = nullptr;
  // A root-port device's parent is the controller; a device behind a hub has the hub.
  ASSERT_EQ(FindParentDevicePath(Image, PathOf(Devices[0]), &Parent), EFI_SUCCESS);
  // Compares pointers, not contents: the parent returned is the path installed on the parent's
  // handle, not a copy, so the caller must not free it.
  EXPECT_EQ(Parent, PathOf(Bus.Controller("xhci")));
  ASSERT_EQ(FindParentDevicePath(Image, PathOf(Devices[3]), &Parent), EFI_SUCCESS);
  EXPECT_EQ(Parent, PathOf(Devices[2]));
  // No handle holds the shorter path: success, and no parent.
  std::vector<uint8_t> Orphan = DevicePathBuilder().PciRoot(0).Pci(7, 0).Usb(1, 0).Build();
  // A non-null start value shows that finding no parent actively clears the output.
  Parent = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(1);
  EXPECT_EQ(FindParentDevicePath(Image, AsPath(Orphan), &Parent), EFI_SUCCESS);
  EXPECT_EQ(Parent, nullptr);
  // A path with no nodes has nothing shorter to look for, and that is also success without a
  // parent.
  EXPECT_EQ(FindParentDevicePath(Image, AsPath(kEnd), &Parent), EFI_SUCCESS);
  EXPECT_EQ(Parent, nullptr);
  EXPECT_EQ(FindParentDevicePath(Image, nullptr, &Parent), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(HostSaw(u"Input parameter error.\r\n"));

  // The status differs from the one expected of the handle search below, which shows that the
  // failed open's own status is passed on unchanged.
  Fw.FailCall(sim::Call::OpenProtocol, 2, EFI_ACCESS_DENIED);
  EXPECT_EQ(FindParentDevicePath(Image, PathOf(Devices[3]), &Parent), EFI_ACCESS_DENIED);
  EXPECT_EQ(Parent, nullptr);
  Fw.FailCall(sim::Call::LocateHandleBuffer, 1);
  EXPECT_EQ(FindParentDevicePath(Image, PathOf(Devices[3]), &Parent), EFI_DEVICE_ERROR);
  Fw.ClearFaults();
  EXPECT_TRUE(HostSaw(u"Failed Open Device Path Protocol.\r\n"));
  EXPECT_TRUE(HostSaw(u"Failed Locating Device Path Protocol.\r\n"));
}

}  // namespace
