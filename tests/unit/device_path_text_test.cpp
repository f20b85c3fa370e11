// Tests of device-path walking and text, built-in and through the firmware's
// protocol.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/lib/device_path_lib.h"
#include "platform/lib/driver_lib.h"
#include "platform/lib/pool.h"
#include "sim/firmware.h"

namespace {

// A device path assembled node by node, with room in front to place it at any
// alignment.
class PathBytes {
 public:
  // Adds the 4 header bytes to the payload size, so a node built here carries the length its data
  // needs: a two-byte USB payload gives length 6. Raw is the way to a length that disagrees with
  // the data.
  PathBytes &Node(UINT8 Type, UINT8 SubType, const std::vector<uint8_t> &Data) {
    return Raw(Type, SubType, Data.size() + 4, Data);
  }
  // A node whose length field says Length whatever its data holds.
  PathBytes &Raw(UINT8 Type, UINT8 SubType, size_t Length, const std::vector<uint8_t> &Data = {}) {
    Bytes.push_back(Type);
    Bytes.push_back(SubType);
    // The length goes in low byte first, one byte at a time, so the result does not depend on the
    // host's byte order. Length has to fit in 16 bits; the 4006-byte file node of
    // LongPathsAreNotCut becomes A6 0F.
    Bytes.push_back(static_cast<uint8_t>(Length & 0xFF));
    Bytes.push_back(static_cast<uint8_t>(Length >> 8));
    Bytes.insert(Bytes.end(), Data.begin(), Data.end());
    return *this;
  }
  // The hardware id decides the text: PNP0A03 is rendered as PciRoot, while another id such as
  // PNP0501 comes out as Acpi(PNP0501,...).
  PathBytes &PciRoot(uint32_t Uid) { return Acpi(EISA_PNP_ID(0x0A03), Uid); }
  // The payload is two 32-bit values, hardware id first and unique id second. With the header that
  // makes 12 bytes, the length WalkingHelpers expects of its first node.
  PathBytes &Acpi(uint32_t Hid, uint32_t Uid) {
    std::vector<uint8_t> d;
    Le32(d, Hid);
    Le32(d, Uid);
    return Node(ACPI_DEVICE_PATH, ACPI_DP, d);
  }
  PathBytes &Pci(uint8_t Device, uint8_t Function) {
    // The node stores the function before the device, the reverse of the argument order and of the
    // text: Pci(0x1F, 3) is stored as 03 1F and reads Pci(0x1F,0x3).
    return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {Function, Device});
  }
  PathBytes &Usb(uint8_t Port, uint8_t Interface) {
    return Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {Port, Interface});
  }
  // Writes the name as 16-bit units, low byte first. An embedded zero is copied like other
  // characters, and without the terminator the name ends only where the node's length says so.
  PathBytes &File(const std::u16string &Path, bool Terminated = true) {
    std::vector<uint8_t> d;
    for (char16_t c : Path) {
      d.push_back(static_cast<uint8_t>(c & 0xFF));
      d.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (Terminated) {
      d.push_back(0);
      d.push_back(0);
    }
    return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, d);
  }
  PathBytes &Vendor(UINT8 Type, UINT8 SubType, const EFI_GUID &Guid, const std::vector<uint8_t> &Extra = {}) {
    // The GUID is taken as it lies in memory, which is its layout inside a vendor node; Extra
    // follows directly and becomes the vendor data in the text.
    std::vector<uint8_t> d(sizeof(Guid));
    memcpy(d.data(), &Guid, sizeof(Guid));
    d.insert(d.end(), Extra.begin(), Extra.end());
    return Node(Type, SubType, d);
  }
  PathBytes &EndInstance() { return Raw(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4); }
  PathBytes &End() { return Raw(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4); }

  // The path placed Offset bytes into a fresh buffer (an odd offset misaligns
  // every field).
  const EFI_DEVICE_PATH_PROTOCOL *At(size_t Offset = 0) {
    // The result points into Placed, so it lasts until the next At call on this object or the
    // object's end. A temporary PathBytes lives to the end of the full expression, which is enough
    // for a call that takes the pointer straight away.
    Placed.assign(Offset, 0xEE);
    Placed.insert(Placed.end(), Bytes.begin(), Bytes.end());
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Placed.data() + Offset);
  }
  size_t Size() const { return Bytes.size(); }

 private:
  static void Le32(std::vector<uint8_t> &d, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      d.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
  }
  // At leaves these bytes alone, so a path can be placed again at another offset or extended after
  // it was read, as FirmwareRenderingWhenPresent does with End.
  std::vector<uint8_t> Bytes;
  std::vector<uint8_t> Placed;
};

// Upper-case digits without padding, the form the device-path texts use: 26 gives 1A. Sixteen
// bytes hold the eight digits of a 32-bit value and the terminator.
std::string ToHex(int Value) {
  char Text[16];
  snprintf(Text, sizeof(Text), "%X", Value);
  return Text;
}

constexpr EFI_GUID kGuid = {0x8B843E20, 0x8132, 0x4852, {0x90, 0xCC, 0x55, 0x1A, 0x4E, 0x4A, 0x7F, 0x1C}};
constexpr char16_t kGuidText[] = u"8B843E20-8132-4852-90CC-551A4E4A7F1C";

// Initialises the library against a simulated firmware before each test and checks the pool after
// it. Texts go through Take, which frees them, so a test that keeps one, or a failed call that
// leaves a partial buffer, shows up in TearDown.
class DevicePathText : public ::testing::Test {
 protected:
  void SetUp() override { Init(); }
  void TearDown() override { EXPECT_EQ(Fw.Pool().LiveAllocations, 0u) << "a text was not freed"; }
  // Kept apart from SetUp so that a test can run the initialisation again after it has changed
  // what the firmware offers.
  void Init() {
    ASSERT_EQ(EfiInitializeDriverLib(Fw.CreateImageHandle(nullptr, u"\\Quelmar.efi"), Fw.SystemTable()),
              EFI_SUCCESS);
  }
  // Takes a pool text, checks it is pool memory, frees it and returns its
  // contents.
  std::u16string Take(CHAR16 *Text) {
    // A null result becomes an ordinary string, so the comparison fails with a readable message
    // instead of reading through a null pointer.
    if (Text == nullptr) {
      return u"(null)";
    }
    EXPECT_TRUE(Fw.IsPoolBuffer(Text));
    // The contents must be copied before FreePool, since the buffer may not be read afterwards.
    std::u16string s(Text);
    FreePool(Text);
    return s;
  }
  // A non-const reference is needed because At fills Placed. A chain of builder calls on a
  // temporary still fits, as each call returns an lvalue reference.
  std::u16string PathText(PathBytes &Path, size_t Offset = 0) {
    return Take(DevicePathToText(Path.At(Offset)));
  }
  std::u16string NodeText(PathBytes &Path) { return Take(DevicePathNodeToText(Path.At())); }

  sim::Firmware Fw;
};

TEST_F(DevicePathText, UsbDevicePath) {
  EXPECT_EQ(PathText(PathBytes().PciRoot(0).Pci(2, 0).Usb(4, 0).End()),
            u"PciRoot(0x0)/Pci(0x2,0x0)/USB(0x4,0x0)");
  // Two USB nodes in a row stay two elements, and offset 1 puts the 32-bit ACPI values at odd
  // addresses, so the reader must not count on alignment.
  EXPECT_EQ(PathText(PathBytes().PciRoot(0).Pci(2, 0).Usb(6, 0).Usb(1, 0).End(), 1),
            u"PciRoot(0x0)/Pci(0x2,0x0)/USB(0x6,0x0)/USB(0x1,0x0)");
}

// Most nodes here have no end node behind them, so the rendering has to stay within the node's own
// length. The generic form gives type and subtype in decimal and the data in hex: subtype 0x0F
// with data 01 02 reads Path(3,15,0102). The embedded-terminator case passes the length 7
// explicitly, since the string constructor would otherwise stop at the zero and drop "junk".
TEST_F(DevicePathText, NodeTexts) {
  struct {
    const char *Name;
    PathBytes Node;
    std::u16string Want;
  } Cases[] = {
      {"pci root", PathBytes().PciRoot(0x1A), u"PciRoot(0x1A)"},
      {"other acpi", PathBytes().Acpi(EISA_PNP_ID(0x0501), 2), u"Acpi(PNP0501,0x2)"},
      {"pci", PathBytes().Pci(0x1F, 3), u"Pci(0x1F,0x3)"},
      {"usb", PathBytes().Usb(0x10, 1), u"USB(0x10,0x1)"},
      {"file path", PathBytes().File(u"\\EFI\\Tools\\Quelmar.efi"), u"\\EFI\\Tools\\Quelmar.efi"},
      {"file path without terminator", PathBytes().File(u"\\A.efi", false), u"\\A.efi"},
      {"file path ends at its terminator", PathBytes().File(std::u16string(u"\\A\0junk", 7)), u"\\A"},
      {"hardware vendor", PathBytes().Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kGuid),
       u"VenHw(" + std::u16string(kGuidText) + u")"},
      {"messaging vendor", PathBytes().Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, kGuid),
       u"VenMsg(" + std::u16string(kGuidText) + u")"},
      {"media vendor", PathBytes().Vendor(MEDIA_DEVICE_PATH, 3, kGuid),
       u"VenMedia(" + std::u16string(kGuidText) + u")"},
      {"vendor data", PathBytes().Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kGuid, {0x01, 0xAB}),
       u"VenHw(" + std::u16string(kGuidText) + u",01AB)"},
      {"generic", PathBytes().Node(BBS_DEVICE_PATH, 1, {0xAB, 0x01, 0x00}), u"Path(5,1,AB0100)"},
      {"usb class is generic", PathBytes().Node(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, {1, 2}),
       u"Path(3,15,0102)"},
      // Too short for their own form: rendered from the bytes they do have.
      {"short usb", PathBytes().Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {0x04}), u"Path(3,5,04)"},
      {"short pci", PathBytes().Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {}), u"Path(1,1)"},
      {"short acpi", PathBytes().Node(ACPI_DEVICE_PATH, ACPI_DP, {1, 2, 3, 4}), u"Path(2,1,01020304)"},
      {"short vendor", PathBytes().Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {1, 2}), u"Path(1,4,0102)"},
      {"instance end", PathBytes().EndInstance(), u","},
      {"end", PathBytes().End(), u""},
      {"shorter than a header", PathBytes().Raw(HARDWARE_DEVICE_PATH, HW_PCI_DP, 3), u""},
  };
  // The reference is not const because rendering a node places its bytes first.
  for (auto &c : Cases) {
    EXPECT_EQ(NodeText(c.Node), c.Want) << c.Name;
  }
}

TEST_F(DevicePathText, NoSlashAfterATextEndingInAComma) {
  // The instance end contributes the comma itself. A slash is put between elements only where the
  // text so far does not end in one, otherwise the second PciRoot would read ",/PciRoot".
  EXPECT_EQ(PathText(PathBytes().PciRoot(0).Pci(1, 0).EndInstance().PciRoot(1).Pci(3, 0).End()),
            u"PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x1)/Pci(0x3,0x0)");
}

TEST_F(DevicePathText, ANodeShorterThanItsHeaderEndsTheWalk) {
  // Length 0 would otherwise never advance, length 2 would step into the middle
  // of a node.
  for (size_t Length : {0, 1, 2, 3}) {
    // The faulty node adds no text of its own and the PCI node behind it is not reached, so only
    // the root remains.
    EXPECT_EQ(PathText(PathBytes().PciRoot(0).Raw(HARDWARE_DEVICE_PATH, HW_PCI_DP, Length).Pci(2, 0).End()),
              u"PciRoot(0x0)")
        << Length;
  }
  // With nothing readable in front, the result is an empty text in pool memory, not null.
  EXPECT_EQ(PathText(PathBytes().Raw(MESSAGING_DEVICE_PATH, MSG_USB_DP, 0).End()), u"");
  EXPECT_EQ(PathText(PathBytes().End()), u"");
}

TEST_F(DevicePathText, LongPathsAreNotCut) {
  PathBytes Path;
  std::u16string Want;
  for (int i = 0; i < 300; ++i) {
    // The port is one byte, so node 256 has port 0 again; the wanted text follows with i % 256.
    Path.Usb(static_cast<uint8_t>(i), 0);
    Want += (i ? u"/" : u"") + sim::FromUtf8("USB(0x" + ToHex(i % 256) + ",0x0)");
  }
  // A single element of 2000 characters makes the text grow by far more than one of the short USB
  // elements does.
  Path.File(std::u16string(2000, u'x'));
  Want += u"/" + std::u16string(2000, u'x');
  EXPECT_EQ(PathText(Path.End()), Want);
}

TEST_F(DevicePathText, NullAndOutOfPool) {
  EXPECT_EQ(DevicePathToText(nullptr), nullptr);
  EXPECT_EQ(DevicePathNodeToText(nullptr), nullptr);
  // The first allocation, and a later one while the text grows: null, nothing
  // left allocated.
  for (size_t Nth : {1, 2}) {
    PathBytes Path;
    // Each node gives the 12 characters Pci(0x1,0x2), so with 39 slashes the text has 519. It has
    // to be long enough to need a second allocation, or the round with Nth 2 would return a text
    // instead of null.
    for (int i = 0; i < 40; ++i) {
      Path.Pci(1, 2);
    }
    Fw.FailCall(sim::Call::AllocatePool, Nth, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(DevicePathToText(Path.End().At()), nullptr) << Nth;
    // Removes the fault before the next round arms its own.
    Fw.ClearFaults();
  }
}

TEST_F(DevicePathText, WalkingHelpers) {
  PathBytes Path;
  Path.PciRoot(0).Pci(2, 0).Usb(4, 0).End();
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path.At(1);
  // The size counts the end node too: 12 + 6 + 6 + 4 = 28 bytes.
  EXPECT_EQ(GetDevicePathSize(Node), Path.Size());
  EXPECT_EQ(DevicePathType(Node), ACPI_DEVICE_PATH);
  EXPECT_EQ(DevicePathSubType(Node), ACPI_DP);
  EXPECT_EQ(DevicePathNodeLength(Node), 12u);
  // Two steps lead from the ACPI node over the PCI node to the USB node; each step adds the length
  // stored in the node it leaves.
  Node = NextDevicePathNode(NextDevicePathNode(Node));
  EXPECT_EQ(DevicePathSubType(Node), MSG_USB_DP);
  EXPECT_FALSE(IsDevicePathEnd(Node));
  EXPECT_TRUE(IsDevicePathEnd(NextDevicePathNode(Node)));
  EXPECT_EQ(GetDevicePathSize(nullptr), 0u);
  // An instance end does not end the path; a node too short to walk past does,
  // counted as an end.
  EXPECT_EQ(GetDevicePathSize(PathBytes().Pci(1, 0).EndInstance().Pci(2, 0).End().At()), 6u + 4 + 6 + 4);
  // The short node counts as 4 bytes, a bare header, although its length field says 0; the PCI
  // node after it is not counted.
  EXPECT_EQ(GetDevicePathSize(PathBytes().Pci(1, 0).Raw(1, 1, 0).Pci(2, 0).End().At()), 6u + 4);
}

TEST_F(DevicePathText, FirmwareRenderingWhenPresent) {
  Fw.AddDevicePathToText();
  // The protocol is looked up during initialisation, so the library has to be initialised again
  // after it was added.
  Init();
  EXPECT_EQ(PathText(PathBytes().PciRoot(0).Pci(2, 0).Usb(4, 0).End()),
            u"PciRoot(0x0)/Pci(0x2,0x0)/USB(0x4,0x0)");
  EXPECT_EQ(NodeText(PathBytes().File(u"\\EFI\\Quelmar.efi")), u"\\EFI\\Quelmar.efi");
  EXPECT_EQ(NodeText(PathBytes().Usb(5, 1)), u"USB(0x5,0x1)");
  // A node the firmware has a form for and we do not: the firmware's text is the one returned.
  PathBytes UsbClass;
  // The first two values are 16 bits wide with the low byte first: 6D 04 reads 0x46D and 2B C5
  // reads 0xC52B. The last three are single bytes.
  UsbClass.Node(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, {0x6D, 0x04, 0x2B, 0xC5, 0x03, 0x01, 0x02});
  EXPECT_EQ(NodeText(UsbClass), u"UsbClass(0x46D,0xC52B,0x3,0x1,0x2)");
  EXPECT_EQ(PathText(UsbClass.End()), u"UsbClass(0x46D,0xC52B,0x3,0x1,0x2)");
  // The firmware is only handed what our own walk would read.
  EXPECT_EQ(PathText(PathBytes().PciRoot(0).Raw(1, 1, 0).Pci(2, 0).End()), u"PciRoot(0x0)");
  // A length of 2 is less than a header, so the node gives an empty text with the firmware's
  // protocol present as well.
  EXPECT_EQ(NodeText(PathBytes().Raw(1, 1, 2)), u"");
}

}  // namespace
