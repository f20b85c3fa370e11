// Machines with every kind of USB controller: the handles the simulated firmware
// publishes, in the firmware's order, and the machine files it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "tests/sim/device_path_strings.h"

namespace sim {
namespace {

// Device paths read back from the firmware after a machine has been applied: USB host controller
// handles in Controllers, USB interface handles in Devices. Both keep the order in which the
// firmware lists the handles, so comparing them checks order as well as content. A device with two
// interfaces takes two entries in Devices.
struct Published {
  std::vector<std::string> Controllers, Devices;
};

// Parses the machine, applies it to a fresh firmware and copies the paths out as text, so the
// result outlives both. Fw is declared before M because locals are destroyed in reverse order and
// the machine works on that firmware. An std::invalid_argument from parsing or attaching passes
// through to the caller, which the refusal test relies on.
Published Apply(const nlohmann::json &File) {
  Firmware Fw;
  TestMachine M(ParseMachine(File, "."));
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  auto Folder = std::filesystem::temp_directory_path() / ("quelmar-kinds-" + std::to_string(getpid()));
  std::filesystem::create_directories(Folder);
  M.Apply(Fw, Folder.string());
  Published P = {PathsOf(Fw, gEfiUsb2HcProtocolGuid), PathsOf(Fw, gEfiUsbIoProtocolGuid)};
  std::filesystem::remove_all(Folder);
  return P;
}

// Three companions of one EHCI controller: functions 0 to 2 of its slot, with firstport 0, 2 and 4
// giving each of them two ports. A device on EHCI port 3 is port 2 counted from 0, so it belongs
// to u2, on that controller's port 0. The masterbus is written both as a plain id and as ehci.0,
// and both forms must resolve.
const nlohmann::json kIch9Set = nlohmann::json::parse(R"([
  {"controller": "ich9-usb-uhci1", "id": "u1", "pci_slot": 29, "pci_function": 0, "masterbus": "ehci", "firstport": 0},
  {"controller": "ich9-usb-uhci2", "id": "u2", "pci_slot": 29, "pci_function": 1, "masterbus": "ehci", "firstport": 2},
  {"controller": "ich9-usb-uhci3", "id": "u3", "pci_slot": 29, "pci_function": 2, "masterbus": "ehci.0", "firstport": 4}
])");

// Usb comes by value so that the EHCI controller can be appended to the caller's list, followed by
// the companions that name its id as their masterbus.
nlohmann::json WithIch9(nlohmann::json Usb, const nlohmann::json &EhciDevices) {
  Usb.push_back({{"controller", "ich9-usb-ehci1"},
                 {"id", "ehci"},
                 {"pci_slot", 29},
                 {"pci_function", 7},
                 {"devices", EhciDevices}});
  for (const auto &C : kIch9Set) Usb.push_back(C);
  return {{"usb", Usb}};
}

// In the first case an xHCI controller numbers its four USB 3 ports 0 to 3 and its USB 2 ports
// from 4. The mouse on port 1 of slot 5 therefore shows as USB(0x4,0x0) and the usb-uas device on
// port 4 as USB(0x3,0x0), which comes first. The OHCI controller in slot 3 and its keyboard are in
// neither list.
TEST(ControllerKinds, PublishedInTheFirmwaresOrder) {
  // In the second case usb-audio on port 3 and usb-ccid on port 5 appear under functions 1 and 2,
  // while usb-storage and usb-mouse stay on function 7 at ports 0 and 5. Port 4 would be port 1 of
  // function 1; the expected list has no such path, so usb-serial has no handle here.
  struct Case {
    const char *What;
    nlohmann::json File;
    // With bridges the order follows the walk over the buses: the UHCI controller behind slot 3
    // comes before the EHCI controller in slot 6. A bus_nr of 32 becomes PciRoot(0x20).
    std::vector<std::string> Controllers, Devices;
  } Cases[] = {
      {"USB 3 ports before USB 2 ports, an OHCI controller without handles",
       {{"usb",
         {{{"controller", "qemu-xhci"},
           {"pci_slot", 5},
           {"devices", {{{"type", "usb-mouse"}, {"port", "1"}}, {{"type", "usb-uas"}, {"port", "4"}}}}},
          {{"controller", "pci-ohci"}, {"pci_slot", 3}, {"devices", {{{"type", "usb-kbd"}}}}},
          {{"controller", "nec-usb-xhci"}, {"pci_slot", 4}, {"devices", {{{"type", "usb-net"}}}}}}}},
       {"PciRoot(0x0)/Pci(0x4,0x0)", "PciRoot(0x0)/Pci(0x5,0x0)"},
       {"PciRoot(0x0)/Pci(0x4,0x0)/USB(0x4,0x0)", "PciRoot(0x0)/Pci(0x4,0x0)/USB(0x4,0x1)",
        "PciRoot(0x0)/Pci(0x5,0x0)/USB(0x3,0x0)", "PciRoot(0x0)/Pci(0x5,0x0)/USB(0x4,0x0)"}},
      {"EHCI before the first UHCI controller; full-speed devices on its companions; devices group by group "
       "in "
       "PCI order, hub ports after their group's root ports",
       WithIch9(
           {{{"controller", "piix3-usb-uhci"},
             {"pci_slot", 6},
             {"devices", {{{"type", "usb-hub"}, {"port", "2"}}, {{"type", "usb-kbd"}, {"port", "2.3"}}}}}},
           {{{"type", "usb-audio"}, {"port", "3"}},
            {{"type", "usb-storage"}, {"port", "1"}},
            {{"type", "usb-serial"}, {"port", "4"}},
            {{"type", "usb-mouse"}, {"port", "6"}},
            {{"type", "usb-ccid"}, {"port", "5"}}}),
       {"PciRoot(0x0)/Pci(0x1D,0x7)", "PciRoot(0x0)/Pci(0x6,0x0)", "PciRoot(0x0)/Pci(0x1D,0x0)",
        "PciRoot(0x0)/Pci(0x1D,0x1)", "PciRoot(0x0)/Pci(0x1D,0x2)"},
       {"PciRoot(0x0)/Pci(0x6,0x0)/USB(0x1,0x0)", "PciRoot(0x0)/Pci(0x6,0x0)/USB(0x1,0x0)/USB(0x2,0x0)",
        "PciRoot(0x0)/Pci(0x1D,0x7)/USB(0x0,0x0)", "PciRoot(0x0)/Pci(0x1D,0x7)/USB(0x5,0x0)",
        "PciRoot(0x0)/Pci(0x1D,0x1)/USB(0x0,0x0)", "PciRoot(0x0)/Pci(0x1D,0x1)/USB(0x0,0x1)",
        "PciRoot(0x0)/Pci(0x1D,0x2)/USB(0x0,0x0)"}},
      {"behind bridges: a bridge's bus right after the bridge, EHCI first only on its own bus, a second root "
       "bridge after the first; nothing at function 0: never found",
       {{"pci_bridges",
         {{{"type", "pci-bridge"}, {"id", "br"}, {"pci_slot", 3}},
          {{"type", "pxb-pcie"}, {"id", "pxb"}, {"pci_slot", 2}, {"bus_nr", 32}},
          {{"type", "pcie-root-port"}, {"id", "rp"}, {"pci_slot", 0}, {"bridge", "pxb"}}}},
        {"usb",
         {{{"controller", "qemu-xhci"},
           {"bridge", "rp"},
           {"devices", {{{"type", "usb-kbd"}, {"port", "1"}}}}},
          {{"controller", "piix3-usb-uhci"},
           {"bridge", "br"},
           {"pci_slot", 1},
           {"devices", {{{"type", "usb-mouse"}, {"port", "1"}}}}},
          {{"controller", "usb-ehci"},
           {"pci_slot", 6},
           {"devices", {{{"type", "usb-tablet"}, {"port", "1"}}}}},
          {{"controller", "qemu-xhci"},
           {"pci_slot", 7},
           {"pci_function", 1},
           {"devices", {{{"type", "usb-tablet"}, {"port", "1"}}}}}}}},
       {"PciRoot(0x0)/Pci(0x3,0x0)/Pci(0x1,0x0)", "PciRoot(0x0)/Pci(0x6,0x0)",
        "PciRoot(0x20)/Pci(0x0,0x0)/Pci(0x0,0x0)"},
       {"PciRoot(0x0)/Pci(0x3,0x0)/Pci(0x1,0x0)/USB(0x0,0x0)", "PciRoot(0x0)/Pci(0x6,0x0)/USB(0x0,0x0)",
        "PciRoot(0x20)/Pci(0x0,0x0)/Pci(0x0,0x0)/USB(0x4,0x0)"}},
      {"xHCI port counts, hub port counts, a USB 2.0 hub keeps its devices on the EHCI controller",
       WithIch9({{{"controller", "qemu-xhci"},
                  {"pci_slot", 2},
                  {"p2", 8},
                  {"p3", 2},
                  {"devices",
                   {{{"type", "usb-kbd"}, {"port", "1"}},
                    {{"type", "usb-storage"}, {"port", "8"}},
                    {{"type", "usb-uas"}, {"port", "2"}},
                    {{"type", "usb-hub"}, {"port", "3"}, {"ports", 2}},
                    {{"type", "usb-mouse"}, {"port", "3.2"}}}}}},
                {{{"type", "usb2-hub"}, {"port", "2"}}, {{"type", "usb-ccid"}, {"port", "2.1"}}}),
       {"PciRoot(0x0)/Pci(0x2,0x0)", "PciRoot(0x0)/Pci(0x1D,0x7)", "PciRoot(0x0)/Pci(0x1D,0x0)",
        "PciRoot(0x0)/Pci(0x1D,0x1)", "PciRoot(0x0)/Pci(0x1D,0x2)"},
       {"PciRoot(0x0)/Pci(0x2,0x0)/USB(0x1,0x0)", "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x2,0x0)",
        "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x4,0x0)", "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x9,0x0)",
        "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x4,0x0)/USB(0x1,0x0)", "PciRoot(0x0)/Pci(0x1D,0x7)/USB(0x1,0x0)",
        "PciRoot(0x0)/Pci(0x1D,0x7)/USB(0x1,0x0)/USB(0x0,0x0)"}},
  };
  // The last case sets p3 to 2 and p2 to 8, so USB 3 ports are 0 and 1 and USB 2 ports start at 2.
  // The keyboard on port 1 is then 0x2, the hub on port 3 is 0x4, and usb-storage on port 8, which
  // has no USB 3 side, is 0x9.
  for (const Case &C : Cases) {
    Published P = Apply(C.File);
    // The lists are compared whole, so a missing, extra or misplaced handle fails the case.
    EXPECT_EQ(P.Controllers, C.Controllers) << C.What;
    EXPECT_EQ(P.Devices, C.Devices) << C.What;
  }
}

// The index in a message counts from 0 in the order of the file. Where two controllers clash, the
// table fixes which one is blamed: two at slot 4 function 0 blame the second, while a function 1
// beside a controller with multifunction false blames the first, which carries the flag.
TEST(ControllerKinds, RefusedMachinesNameTheKey) {
  // Has the id x, so that one case can name a masterbus that does not exist and the next an
  // existing controller of the wrong kind; both must blame the masterbus key.
  const nlohmann::json Xhci = {{"controller", "qemu-xhci"}, {"id", "x"}};
  struct Case {
    nlohmann::json File;
    const char *Named;
  } Cases[] = {
      {{{"usb", {{{"controller", "usb-xyz"}}}}}, "\"controller\" of usb controller 0"},
      {{{"usb", {{{"controller", "qemu-xhci"}, {"devices", {{{"type", "usb-printer"}}}}}}}},
       "\"type\" of device 0 of usb controller 0"},
      {{{"usb", {Xhci, {{"controller", "ich9-usb-uhci1"}, {"masterbus", "nothere"}}}}},
       "\"masterbus\" of usb controller 1"},
      {{{"usb", {Xhci, {{"controller", "ich9-usb-uhci1"}, {"masterbus", "x"}}}}},
       "\"masterbus\" of usb controller 1"},
      {{{"usb",
         {{{"controller", "usb-ehci"}, {"id", "e"}},
          {{"controller", "ich9-usb-uhci1"}, {"masterbus", "e"}, {"firstport", 5}}}}},
       "\"masterbus\" of usb controller 1"},  // a usb-ehci takes no companions
      {{{"usb",
         {{{"controller", "ich9-usb-ehci1"}, {"id", "e"}},
          {{"controller", "ich9-usb-uhci1"}, {"masterbus", "e"}, {"firstport", 5}}}}},
       "\"firstport\" of usb controller 1"},
      {{{"usb",
         {{{"controller", "ich9-usb-ehci1"}, {"id", "e"}},
          {{"controller", "piix4-usb-uhci"}, {"masterbus", "e"}}}}},
       "\"masterbus\" of usb controller 1"},
      {{{"usb", {{{"controller", "qemu-xhci"}, {"pci_slot", 31}, {"pci_function", 3}}}}},
       "\"pci_slot\" of usb controller 0"},
      {{{"usb",
         {{{"controller", "qemu-xhci"}, {"pci_slot", 4}, {"multifunction", false}},
          {{"controller", "qemu-xhci"}, {"pci_slot", 4}, {"pci_function", 1}}}}},
       "\"multifunction\" of usb controller 0"},
      {{{"usb", {{{"controller", "usb-ehci"}, {"p2", 2}}}}}, "\"p2\" of usb controller 0"},
      {{{"pci_bridges", {{{"type", "pci-bridge"}, {"id", "b"}, {"pci_slot", 3}, {"bridge", "later"}}}}},
       "\"bridge\" of pci bridge 0"},
      {{{"usb",
         {{{"controller", "qemu-xhci"}, {"pci_slot", 4}},
          {{"controller", "usb-ehci"}, {"pci_slot", 4}, {"pci_function", 0}}}}},
       "\"pci_slot\" and \"pci_function\" of usb controller 1"},
      {{{"usb", {{{"controller", "qemu-xhci"}, {"pci_function", 8}}}}},
       "\"pci_function\" of usb controller 0"},
      {{{"usb",
         {{{"controller", "usb-ehci"}, {"id", "e"}},
          {{"controller", "piix3-usb-uhci"}, {"masterbus", "e"}, {"devices", {{{"type", "usb-kbd"}}}}}}}},
       "\"devices\" of usb controller 1"},
      {{{"smbios", {{"smbios_entry_point", "2.0"}}}}, "\"smbios_entry_point\""},
  };
  for (const Case &C : Cases) {
    // ADD_FAILURE records the failure without throwing, so it does not enter the handler. An
    // exception of another type is not caught here and fails the test.
    try {
      ParseMachine(C.File, ".");
      ADD_FAILURE() << "accepted " << C.File.dump();
    } catch (const std::invalid_argument &Error) {
      EXPECT_NE(std::string(Error.what()).find(C.Named), std::string::npos) << Error.what();
    }
  }
  // What the emulator refuses when the device attaches.
  const nlohmann::json Unplaceable[] = {
      {{"usb", {{{"controller", "usb-ehci"}, {"devices", {{{"type", "usb-hub"}}}}}}}},  // no companion
      {{"usb",
        {{{"controller", "piix4-usb-uhci"}, {"devices", {{{"type", "usb-uas"}}}}}}}},  // full speed only
      {{"usb", {{{"controller", "qemu-xhci"}, {"devices", {{{"type", "usb-kbd"}, {"port", "5"}}}}}}}},
  };
  // Apply parses before it attaches, so this checks the type of the exception and not which step
  // threw it. The last machine asks for port 5 of an xHCI controller that has four by default.
  for (const auto &File : Unplaceable) EXPECT_THROW(Apply(File), std::invalid_argument) << File.dump();
}

TEST(ControllerKinds, SmbiosEntryPointOfTheMachineFile) {
  Firmware Fw;
  // Asking for 3.0 replaces the 2.x entry point instead of adding to it, which is why EntryPoint()
  // must be null below.
  TestMachine M(
      ParseMachine({{"smbios", {{"smbios_entry_point", "3.0"}, {"baseboard_product", "Board30"}}}}, "."));
  auto Folder = std::filesystem::temp_directory_path() / ("quelmar-smbios3-" + std::to_string(getpid()));
  std::filesystem::create_directories(Folder);
  M.Apply(Fw, Folder.string());
  // Ends the test when there is no table, because the next lines go through this pointer.
  ASSERT_NE(M.GetSmbios(), nullptr);
  EXPECT_EQ(M.GetSmbios()->EntryPoint(), nullptr);
  EXPECT_NE(M.GetSmbios()->EntryPoint3(), nullptr);
  std::filesystem::remove_all(Folder);
}

}  // namespace
}  // namespace sim
