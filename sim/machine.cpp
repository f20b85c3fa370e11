// Machine files: parsing the JSON schema and applying a machine to a firmware.
#include "sim/machine.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace sim {

namespace {

using Json = nlohmann::json;

// Turns a machine file in JSON into a checked MachineDescription and builds that machine on a
// simulated firmware. ParseMachine reads the sections; ParseController and ParseBridges check one
// entry at a time, and CheckControllers then checks the entries against each other and fills in
// each controller's place on the PCI tree. Bad values throw std::invalid_argument with a message
// saying where. TestMachine::Load adds the file's path to such errors, and Apply, allowed once,
// creates the volume, SMBIOS tables and USB bus that the accessors hand out. UnplugRefusal works
// on the description alone.
void OnlyKeys(const Json &Object, const std::set<std::string> &Known, const std::string &Where) {
  for (const auto &Item : Object.items())
    if (!Known.count(Item.key()))
      throw std::invalid_argument("unknown key \"" + Item.key() + "\" in " + Where);
}

std::string Text(const Json &Object, const std::string &Key, const std::string &Where) {
  // Throws when the key is missing, so callers test for it first or pass a key they are iterating
  // over.
  const Json &Value = Object.at(Key);
  if (!Value.is_string()) throw std::invalid_argument("\"" + Key + "\" in " + Where + " must be a string");
  return Value.get<std::string>();
}

SmbiosDescription ParseSmbios(const Json &Section) {
  if (!Section.is_object()) throw std::invalid_argument("\"smbios\" must be an object or null");
  // Each row ties a JSON key to a member, and both the check for unknown keys and the reading loop
  // use it, so a new text field needs just one row here.
  static const std::vector<std::pair<const char *, std::string SmbiosDescription::*>> Fields = {
      {"system_manufacturer", &SmbiosDescription::SystemManufacturer},
      {"system_product", &SmbiosDescription::SystemProduct},
      {"system_family", &SmbiosDescription::SystemFamily},
      {"baseboard_manufacturer", &SmbiosDescription::BaseboardManufacturer},
      {"baseboard_product", &SmbiosDescription::BaseboardProduct},
  };
  std::set<std::string> Known = {"smbios_entry_point"};
  for (const auto &Field : Fields) Known.insert(Field.first);
  OnlyKeys(Section, Known, "\"smbios\"");
  SmbiosDescription Smbios;
  // A key that is absent leaves the member at its default.
  for (const auto &Field : Fields)
    if (Section.contains(Field.first)) Smbios.*Field.second = Text(Section, Field.first, "\"smbios\"");
  if (Section.contains("smbios_entry_point")) {
    const std::string Version = Text(Section, "smbios_entry_point", "\"smbios\"");
    // "2.1" is accepted too and leaves EntryPoints at its default.
    if (Version == "3.0")
      Smbios.EntryPoints = SmbiosEntryPoints::V3;
    else if (Version != "2.1")
      throw std::invalid_argument("\"smbios_entry_point\" in \"smbios\" must be \"2.1\" or \"3.0\"");
  }
  return Smbios;
}

// A number of a controller's entry, from Low to High.
int Number(const Json &Entry, const char *Key, int Low, int High, const std::string &Where) {
  const Json &Value = Entry.at(Key);
  // The range is tested on the 64-bit value before the cast, so 4294967297 is refused and does not
  // become 1. A value written as 3.0 is not an integer here.
  if (!Value.is_number_integer() || Value.get<int64_t>() < Low || Value.get<int64_t>() > High)
    throw std::invalid_argument(std::string("\"") + Key + "\" of " + Where + " must be a number from " +
                                std::to_string(Low) + " to " + std::to_string(High));
  return static_cast<int>(Value.get<int64_t>());
}

// The storage models, which CheckDevicePort lets onto an xHCI port that has no USB 2 part.
bool RunsAtSuperSpeed(const std::string &Type) {
  return Type == "usb-storage" || Type == "usb-bot" || Type == "usb-uas";
}

// What the emulator refuses of a device's port, found before anything boots: a hub port
// beyond the hub's count, an xHCI port without the USB 2 part a device needs. (Ranges,
// missing hubs and hub chains are the runner's and the bus's to refuse.)
void CheckDevicePort(const MachineController &C, const UsbDeviceSpec &Spec, const std::string &Device) {
  if (Spec.Port.empty()) return;
  std::vector<std::string> Parts;
  for (size_t Start = 0;;) {
    size_t Dot = Spec.Port.find('.', Start);
    Parts.push_back(Spec.Port.substr(Start, Dot == std::string::npos ? std::string::npos : Dot - Start));
    // The last part has no dot after it: "1.2.3" gives 1, 2 and 3, and "1." gives 1 and an empty
    // part.
    if (Dot == std::string::npos) break;
    Start = Dot + 1;
  }
  // A malformed port is passed over without an error here. The three-digit limit also keeps
  // std::stoul below from overflowing.
  for (const auto &Part : Parts)
    if (Part.empty() || Part.size() > 3 || Part.find_first_not_of("0123456789") != std::string::npos) return;
  if (Parts.size() > 1) {
    // For "1.2.3" the parent hub is the one at "1.2", and 3 is compared with its port count.
    // C.Devices holds the devices parsed so far, so the hub is seen only if it is listed earlier.
    const std::string Parent = Spec.Port.substr(0, Spec.Port.rfind('.'));
    for (const auto &Hub : C.Devices)
      if (Hub.Port == Parent && Hub.HubPorts && std::stoul(Parts.back()) > Hub.HubPorts)
        throw std::invalid_argument("\"port\" of " + Device + ": port \"" + Spec.Port + "\" is beyond the " +
                                    std::to_string(Hub.HubPorts) + " ports of hub \"" + Hub.Id + "\"");
    return;
  }
  const UsbControllerSpec &X = C.Controller;
  if (UsbControllerFamily(X.Type) != "xhci") return;
  const unsigned Port = static_cast<unsigned>(std::stoul(Parts[0]));
  // 0 means the count was not given and stands for 4.
  const unsigned P2 = X.Usb2Ports ? X.Usb2Ports : 4, P3 = X.Usb3Ports ? X.Usb3Ports : 4;
  // With p2 = 2 and p3 = 6, ports 3 to 6 are super speed only: usb-storage may sit at port 3, a
  // usb-hub may not. Port 7 is beyond both and is not judged here.
  if (Port > P2 && Port <= P3 && !RunsAtSuperSpeed(Spec.Type))
    throw std::invalid_argument("\"port\" of " + Device + ": port " + Parts[0] +
                                " has no USB 2 part (\"p2\" is " + std::to_string(P2) + "), and " +
                                Spec.Type + " cannot run at super speed");
}

// Checks what one entry can tell by itself, including its devices; what depends on other
// controllers or on the bridges waits for CheckControllers. Index is the entry's place in the list
// and feeds the default id and slot.
MachineController ParseController(const Json &Entry, size_t Index) {
  const std::string Where = "usb controller " + std::to_string(Index);
  if (!Entry.is_object()) throw std::invalid_argument(Where + " must be an object");
  OnlyKeys(Entry,
           {"controller", "id", "pci_slot", "pci_function", "multifunction", "masterbus", "firstport",
            "devices", "bridge", "p2", "p3"},
           Where);
  MachineController C;
  if (!Entry.contains("controller")) throw std::invalid_argument(Where + " needs \"controller\"");
  C.Controller.Type = Text(Entry, "controller", Where);
  if (!IsUsbControllerType(C.Controller.Type))
    throw std::invalid_argument("\"controller\" of " + Where + ": unknown controller model \"" +
                                C.Controller.Type + "\"");
  C.Controller.Id = Entry.contains("id") ? Text(Entry, "id", Where) : "usb-bus" + std::to_string(Index);
  // Bus names are compared below as the id plus ".0", so a dot inside an id would blur the two.
  if (C.Controller.Id.empty() || C.Controller.Id.find_first_of(".,") != std::string::npos)
    throw std::invalid_argument("\"id\" of " + Where + " must be a name without dots or commas");
  // The emulator's default slot: 2 + the controller's place in the file on bus 0, slot 0
  // behind a bridge (resolved with the bridges).
  C.Controller.PciSlot = Entry.contains("pci_slot") ? Number(Entry, "pci_slot", 0, 31, Where) : -1;
  if (Entry.contains("bridge")) C.Bridge = Text(Entry, "bridge", Where);
  // -1 marks a missing slot until the bridge is known: the third entry (Index 2) gets slot 4 on
  // bus 0.
  if (C.Controller.PciSlot < 0) C.Controller.PciSlot = C.Bridge.empty() ? static_cast<int>(2 + Index) : 0;
  // The digit in the key picks the member that is set below.
  for (const char *Key : {"p2", "p3"}) {
    if (!Entry.contains(Key)) continue;
    if (UsbControllerFamily(C.Controller.Type) != "xhci")
      throw std::invalid_argument(std::string("\"") + Key + "\" of " + Where +
                                  ": only xHCI controllers take port counts");
    (Key[1] == '2' ? C.Controller.Usb2Ports : C.Controller.Usb3Ports) =
        static_cast<unsigned>(Number(Entry, Key, 1, 15, Where));
  }
  if (Entry.contains("multifunction")) {
    if (!Entry.at("multifunction").is_boolean())
      throw std::invalid_argument("\"multifunction\" of " + Where + " must be true or false");
    // Kept as a number so that a missing key stays apart from an explicit false, which
    // CheckControllers may refuse.
    C.Multifunction = Entry.at("multifunction").get<bool>() ? 1 : 0;
  }
  if (Entry.contains("pci_function")) C.Controller.PciFunction = Number(Entry, "pci_function", 0, 7, Where);
  if (Entry.contains("masterbus")) {
    C.Controller.MasterBus = Text(Entry, "masterbus", Where);
    const std::string &Bus = C.Controller.MasterBus;
    // "ehci.0" and "ehci" name the same bus; the suffix goes so that CheckControllers can compare
    // with ids. The size test keeps a bare ".0" from turning empty, which would read as no
    // masterbus.
    if (Bus.size() > 2 && Bus.compare(Bus.size() - 2, 2, ".0") == 0)
      C.Controller.MasterBus.resize(Bus.size() - 2);
  }
  if (Entry.contains("firstport")) {
    if (!Entry.contains("masterbus"))
      throw std::invalid_argument("\"firstport\" of " + Where + " needs \"masterbus\"");
    // A first, wide bound; CheckControllers narrows it once the master's port count is known.
    C.Controller.FirstPort = static_cast<unsigned>(Number(Entry, "firstport", 0, 5, Where));
  }
  if (Entry.contains("devices")) {
    const Json &Devices = Entry.at("devices");
    if (!Devices.is_array()) throw std::invalid_argument("\"devices\" of " + Where + " must be a list");
    if (!C.Controller.MasterBus.empty() && !Devices.empty())
      throw std::invalid_argument("\"devices\" of " + Where +
                                  ": a companion's devices hang on its EHCI controller's ports (\"" +
                                  C.Controller.MasterBus + "\")");
    for (size_t K = 0; K < Devices.size(); ++K) {
      const std::string Device = "device " + std::to_string(K) + " of " + Where;
      UsbDeviceSpec Spec = UsbDeviceFromJson(Devices[K]);
      if (!IsUsbDeviceType(Spec.Type))
        throw std::invalid_argument("\"type\" of " + Device + ": unknown device model \"" + Spec.Type + "\"");
      // The bus may be left out, as the entry already places the device; after the check it is
      // stored as the plain id.
      if (!Spec.Bus.empty() && Spec.Bus != C.Controller.Id && Spec.Bus != C.Controller.Id + ".0")
        throw std::invalid_argument("\"bus\" of " + Device + " names another controller");
      Spec.Bus = C.Controller.Id;
      CheckDevicePort(C, Spec, Device);
      C.Devices.push_back(Spec);
    }
  }
  return C;
}

// Checks each bridge and compares it with those already read; whether a "bridge" key names an
// existing parent is left to CheckControllers.
std::vector<MachineBridge> ParseBridges(const Json &List) {
  if (!List.is_array()) throw std::invalid_argument("\"pci_bridges\" must be a list of bridges");
  std::vector<MachineBridge> Bridges;
  for (size_t K = 0; K < List.size(); ++K) {
    const Json &Entry = List[K];
    const std::string Where = "pci bridge " + std::to_string(K);
    if (!Entry.is_object()) throw std::invalid_argument(Where + " must be an object");
    OnlyKeys(Entry, {"type", "id", "pci_slot", "pci_function", "bridge", "bus_nr"}, Where);
    MachineBridge B;
    if (!Entry.contains("type")) throw std::invalid_argument(Where + " needs \"type\"");
    B.Type = Text(Entry, "type", Where);
    if (B.Type != "pcie-root-port" && B.Type != "pci-bridge" && B.Type != "pxb-pcie")
      throw std::invalid_argument("\"type\" of " + Where + ": unknown bridge model \"" + B.Type + "\"");
    if (!Entry.contains("id")) throw std::invalid_argument(Where + " needs \"id\"");
    B.Id = Text(Entry, "id", Where);
    if (B.Id.empty() || B.Id.find_first_of(".,") != std::string::npos)
      throw std::invalid_argument("\"id\" of " + Where + " must be a name without dots or commas");
    if (!Entry.contains("pci_slot")) throw std::invalid_argument(Where + " needs \"pci_slot\"");
    B.Slot = Number(Entry, "pci_slot", 0, 31, Where);
    if (Entry.contains("pci_function")) B.Function = Number(Entry, "pci_function", 0, 7, Where);
    if (Entry.contains("bridge")) {
      B.Parent = Text(Entry, "bridge", Where);
      if (B.Type == "pxb-pcie")
        throw std::invalid_argument("\"bridge\" of " + Where + ": a pxb-pcie sits on bus 0");
    }
    // A pxb-pcie starts a PCI root of its own, which CheckControllers identifies by this number;
    // the other models have no use for one.
    if (B.Type == "pxb-pcie") {
      if (!Entry.contains("bus_nr")) throw std::invalid_argument(Where + " needs \"bus_nr\"");
      B.BusNumber = static_cast<unsigned>(Number(Entry, "bus_nr", 16, 254, Where));
    } else if (Entry.contains("bus_nr")) {
      throw std::invalid_argument("\"bus_nr\" of " + Where + ": only a pxb-pcie takes a bus number");
    }
    for (size_t Earlier = 0; Earlier < Bridges.size(); ++Earlier) {
      if (Bridges[Earlier].Id == B.Id)
        throw std::invalid_argument("\"id\" of " + Where + ": \"" + B.Id + "\" is also pci bridge " +
                                    std::to_string(Earlier) + "'s");
      // A pxb-pcie has a number from 16 to 254; a bridge with 0 has none to compare.
      if (B.BusNumber && Bridges[Earlier].BusNumber == B.BusNumber)
        throw std::invalid_argument("\"bus_nr\" of " + Where + ": bus " + std::to_string(B.BusNumber) +
                                    " is also pci bridge " + std::to_string(Earlier) + "'s");
    }
    Bridges.push_back(B);
  }
  return Bridges;
}

// The bridge a "bridge" key names, among the first Count bridges.
const MachineBridge *FindBridge(const std::vector<MachineBridge> &Bridges, const std::string &Id,
                                size_t Count) {
  // Count lets a caller restrict the search to bridges listed before a given one.
  for (size_t K = 0; K < Count && K < Bridges.size(); ++K)
    if (Bridges[K].Id == Id) return &Bridges[K];
  return nullptr;
}

// One thing on a PCI bus, for the checks of places.
struct PciItem {
  // The entry's name for error messages.
  std::string Where;
  std::string Bus;  // the bridge it sits behind; empty: bus 0
  int Slot, Function;
  int Multifunction;  // -1 unless given
};

// What needs the whole machine: unique ids and PCI places, places the q35 machine keeps
// for itself, bridges named, multifunction slots, companions naming an EHCI controller
// that takes them. Resolves each controller's place on the PCI tree and whether the
// firmware's scan finds it.
void CheckControllers(std::vector<MachineController> &Usb, const std::vector<MachineBridge> &Bridges) {
  // Bridges and controllers compete for the same slots and functions, so both go into one list,
  // bridges first.
  std::vector<PciItem> Items;
  for (size_t K = 0; K < Bridges.size(); ++K) {
    const MachineBridge &B = Bridges[K];
    const std::string Where = "pci bridge " + std::to_string(K);
    if (!B.Parent.empty()) {
      // Searching just the K bridges before this one rules out loops of parents and lets the later
      // pass settle each parent before its children.
      const MachineBridge *Parent = FindBridge(Bridges, B.Parent, K);
      if (!Parent)
        throw std::invalid_argument("\"bridge\" of " + Where + ": \"" + B.Parent +
                                    "\" names no bridge before it");
    }
    Items.push_back({Where, B.Parent, B.Slot, B.Function, -1});
  }
  for (size_t K = 0; K < Usb.size(); ++K) {
    MachineController &M = Usb[K];
    const std::string Where = "usb controller " + std::to_string(K);
    // Bridges and controllers share one set of ids.
    for (const auto &B : Bridges)
      if (B.Id == M.Controller.Id)
        throw std::invalid_argument("\"id\" of " + Where + ": \"" + B.Id + "\" is also a pci bridge's");
    if (!M.Bridge.empty()) {
      // The bridges are a complete list of their own by now, so a controller may name one at any
      // position.
      const MachineBridge *B = FindBridge(Bridges, M.Bridge, Bridges.size());
      if (!B)
        throw std::invalid_argument("\"bridge\" of " + Where + ": \"" + M.Bridge + "\" names no bridge");
      if (B->Type == "pxb-pcie")
        throw std::invalid_argument("\"bridge\" of " + Where + ": \"" + B->Id +
                                    "\" is a pxb-pcie, whose bus holds bridges only");
    }
    Items.push_back({Where, M.Bridge, M.Controller.PciSlot, M.Controller.PciFunction, M.Multifunction});
  }
  for (size_t K = 0; K < Items.size(); ++K) {
    const PciItem &I = Items[K];
    // Null means bus 0, since the names were checked above.
    const MachineBridge *Behind = I.Bus.empty() ? nullptr : FindBridge(Bridges, I.Bus, Bridges.size());
    if (!Behind && I.Slot == 0)
      throw std::invalid_argument("\"pci_slot\" of " + I.Where +
                                  ": slot 0 of bus 0 is the machine's host bridge (on q35 and on virt)");
    // Only functions 0, 2 and 3 are taken, so slot 31 function 1 passes.
    if (!Behind && I.Slot == 31 && (I.Function == 0 || I.Function == 2 || I.Function == 3))
      throw std::invalid_argument("\"pci_slot\" of " + I.Where + ": slot 31 function " +
                                  std::to_string(I.Function) + " of bus 0 is the q35 machine's own device");
    if (Behind && Behind->Type == "pcie-root-port" && I.Slot != 0)
      throw std::invalid_argument("\"pci_slot\" of " + I.Where + ": the bus of PCIe root port \"" +
                                  Behind->Id + "\" holds slot 0 only");
    bool Others = false;
    for (size_t E = 0; E < Items.size(); ++E) {
      if (E == K || Items[E].Bus != I.Bus || Items[E].Slot != I.Slot) continue;
      Others = true;
      // Looking at earlier items only reports a clash once, against the later item.
      if (E < K && Items[E].Function == I.Function)
        throw std::invalid_argument("\"pci_slot\" and \"pci_function\" of " + I.Where + ": slot " +
                                    std::to_string(I.Slot) + " function " + std::to_string(I.Function) +
                                    " is taken by " + Items[E].Where);
    }
    // A missing key (-1) passes; only an explicit false is refused.
    if (I.Function == 0 && I.Multifunction == 0 && Others)
      throw std::invalid_argument("\"multifunction\" of " + I.Where +
                                  ": false at function 0 of a slot that holds other functions");
  }
  // The scan looks at functions 1 to 7 of a slot only when function 0 is there, and
  // behind a bridge only when it found the bridge.
  auto Found = [&](const std::string &Bus, int Slot) {
    for (const auto &I : Items)
      if (I.Bus == Bus && I.Slot == Slot && I.Function == 0) return true;
    return false;
  };
  std::vector<bool> BridgeFound(Bridges.size());
  for (size_t K = 0; K < Bridges.size(); ++K) {
    const MachineBridge &B = Bridges[K];
    const MachineBridge *Parent = B.Parent.empty() ? nullptr : FindBridge(Bridges, B.Parent, K);
    // Parents come before their children in the list, so BridgeFound of the parent is already set;
    // the pointer difference is the parent's index.
    const bool ParentFound = !Parent || BridgeFound[static_cast<size_t>(Parent - Bridges.data())];
    // A root port at slot 3 function 1 with nothing at slot 3 function 0 is not found, and neither
    // is what sits behind it.
    BridgeFound[K] = B.Type == "pxb-pcie" || (ParentFound && Found(B.Parent, B.Slot));
  }
  for (auto &M : Usb) {
    UsbControllerSpec &C = M.Controller;
    // Walked from the controller up to bus 0 and inserted at the front, so the outermost bridge
    // comes first.
    std::vector<const MachineBridge *> Chain;
    for (const MachineBridge *B = M.Bridge.empty() ? nullptr : FindBridge(Bridges, M.Bridge, Bridges.size());
         B; B = B->Parent.empty() ? nullptr : FindBridge(Bridges, B->Parent, Bridges.size()))
      Chain.insert(Chain.begin(), B);
    C.PciRoot = 0;
    C.Bridges.clear();
    bool Seen = Found(M.Bridge, C.PciSlot);
    for (const MachineBridge *B : Chain) {
      // One bridge the scan misses hides the controller, even if its own slot would be found.
      Seen = Seen && BridgeFound[static_cast<size_t>(B - Bridges.data())];
      // A pxb-pcie gives the root's number and is no step on the path: behind a pxb-pcie with bus
      // 32 and a root port at slot 1 function 0, PciRoot is 32 and Bridges holds just (1, 0).
      if (B->Type == "pxb-pcie")
        C.PciRoot = B->BusNumber;
      else
        C.Bridges.emplace_back(B->Slot, B->Function);
    }
    C.Hidden = !Seen;
  }
  // Ids have to be unique before the masterbus lookup below, which takes the first match.
  for (size_t K = 0; K < Usb.size(); ++K) {
    const UsbControllerSpec &C = Usb[K].Controller;
    for (size_t Earlier = 0; Earlier < K; ++Earlier)
      if (Usb[Earlier].Controller.Id == C.Id)
        throw std::invalid_argument("\"id\" of usb controller " + std::to_string(K) + ": \"" + C.Id +
                                    "\" is also usb controller " + std::to_string(Earlier) + "'s");
  }
  for (size_t K = 0; K < Usb.size(); ++K) {
    const UsbControllerSpec &C = Usb[K].Controller;
    if (C.MasterBus.empty()) continue;
    const std::string Where = "usb controller " + std::to_string(K);
    const std::string Family = UsbControllerFamily(C.Type);
    if (Family != "uhci" && Family != "ohci")
      throw std::invalid_argument("\"masterbus\" of " + Where +
                                  ": only UHCI and OHCI controllers serve as companions");
    if (!UsbControllerServesAsCompanion(C.Type))
      throw std::invalid_argument("\"masterbus\" of " + Where + ": " + C.Type +
                                  " takes no masterbus (ich9-usb-uhci1 to 6 and pci-ohci do)");
    // The whole list is searched, so a companion may be listed before its master.
    auto Master = std::find_if(Usb.begin(), Usb.end(), [&](const MachineController &M) {
      return M.Controller.Id == C.MasterBus && UsbControllerFamily(M.Controller.Type) == "ehci";
    });
    if (Master == Usb.end())
      throw std::invalid_argument("\"masterbus\" of " + Where + ": \"" + C.MasterBus +
                                  "\" names no EHCI controller");
    if (!UsbControllerTakesCompanions(Master->Controller.Type))
      throw std::invalid_argument("\"masterbus\" of " + Where + ": \"" + C.MasterBus + "\" is a " +
                                  Master->Controller.Type +
                                  ", which takes no companions (ich9-usb-ehci1 and 2 do)");
    // A two-port companion on a six-port master may start at port 4 (4 + 2 = 6) but not at 5.
    if (C.FirstPort + UsbControllerRootPorts(C.Type) > UsbControllerRootPorts(Master->Controller.Type))
      throw std::invalid_argument(
          "\"firstport\" of " + Where + " must be a number from 0 to " +
          std::to_string(UsbControllerRootPorts(Master->Controller.Type) - UsbControllerRootPorts(C.Type)));
  }
}

// Binary mode keeps the bytes as they are for the copy onto the volume.
std::string ReadWholeFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

}  // namespace

// BaseDirectory is where relative paths in "files" start. Sections may be left out, and then keep
// the defaults of MachineDescription.
MachineDescription ParseMachine(const Json &File, const std::string &BaseDirectory) {
  if (!File.is_object()) throw std::invalid_argument("a machine file holds one JSON object");
  OnlyKeys(File, {"description", "host_mode", "variables", "smbios", "files", "pci_bridges", "usb"},
           "the machine file");
  MachineDescription M;
  if (File.contains("description")) M.Description = Text(File, "description", "the machine file");
  if (File.contains("host_mode")) {
    std::string Mode = Text(File, "host_mode", "the machine file");
    if (Mode == "host")
      M.Mode = HostMode::Host;
    else if (Mode == "standalone")
      M.Mode = HostMode::Standalone;
    else
      throw std::invalid_argument("\"host_mode\" must be \"host\" or \"standalone\"");
  }
  if (File.contains("variables")) {
    const Json &Variables = File.at("variables");
    if (!Variables.is_object()) throw std::invalid_argument("\"variables\" must be an object");
    for (const auto &Item : Variables.items()) {
      if (Item.key().empty()) throw std::invalid_argument("a variable needs a name");
      MachineVariable V;
      V.Name = FromUtf8(Item.key());
      // This one name has a vendor GUID of its own; other variables are global ones.
      V.Vendor = Item.key() == "DEBUGLOGPATH" ? kDebugLogPathVariableGuid : gEfiGlobalVariableGuid;
      V.Value = FromUtf8(Text(Variables, Item.key(), "\"variables\""));
      M.Variables.push_back(V);
    }
  }
  if (File.contains("smbios")) {
    const Json &Section = File.at("smbios");
    // null asks for a machine without SMBIOS, which differs from leaving the key out: that keeps
    // the default.
    if (Section.is_null())
      M.Smbios.reset();
    else
      M.Smbios = ParseSmbios(Section);
  }
  if (File.contains("files")) {
    const Json &Files = File.at("files");
    if (!Files.is_object()) throw std::invalid_argument("\"files\" must be an object");
    for (const auto &Item : Files.items()) {
      fs::path Source = Text(Files, Item.key(), "\"files\"");
      if (Source.is_relative()) Source = fs::path(BaseDirectory) / Source;
      M.Files.emplace_back(Item.key(), Source.string());
    }
  }
  if (File.contains("usb")) {
    const Json &Usb = File.at("usb");
    if (!Usb.is_array()) throw std::invalid_argument("\"usb\" must be a list of controllers");
    for (size_t K = 0; K < Usb.size(); ++K) M.Usb.push_back(ParseController(Usb[K], K));
  }
  if (File.contains("pci_bridges")) M.Bridges = ParseBridges(File.at("pci_bridges"));
  // Needs both lists complete, and changes M.Usb: the PCI root, bridge chain and Hidden flag are
  // filled in here.
  CheckControllers(M.Usb, M.Bridges);
  return M;
}

// Plays the actions in order on a list of the devices present, without a firmware or bus. Returns
// an empty text if no step is refused; otherwise the reason, with the step's position in *Index
// when Index is not null.
std::string UnplugRefusal(const MachineDescription &Machine, const std::vector<MachineAction> &Actions,
                          size_t *Index) {
  struct Present {
    std::string Id, Type, Bus, Port;
  };
  std::vector<Present> Devices;
  for (const auto &C : Machine.Usb)
    for (const auto &D : C.Devices) Devices.push_back({D.Id, D.Type, C.Controller.Id, D.Port});
  // An empty name stands for the first controller, and ".0" after an id is accepted.
  auto BusOf = [&](const std::string &Name) -> const MachineController * {
    for (const auto &C : Machine.Usb)
      if (Name == C.Controller.Id || Name == C.Controller.Id + ".0" ||
          (Name.empty() && &C == &Machine.Usb[0]))
        return &C;
    return nullptr;
  };
  for (size_t K = 0; K < Actions.size(); ++K) {
    const UsbDeviceSpec &A = Actions[K].Device;
    const MachineController *C = BusOf(A.Bus);
    if (Actions[K].Plug) {
      // A plug that names an unknown bus is passed over.
      if (C) Devices.push_back({A.Id, A.Type, C->Controller.Id, A.Port});
      continue;
    }
    auto Hub = std::find_if(Devices.begin(), Devices.end(), [&](const Present &P) { return P.Id == A.Id; });
    // An unplug of an unknown id is passed over as well.
    if (Hub == Devices.end()) continue;
    const MachineController *On = BusOf(Hub->Bus);
    const bool Behind = std::any_of(Devices.begin(), Devices.end(), [&](const Present &P) {
      // The added dot keeps ports apart: behind hub "1" are "1.2" and "1.2.3", but not "12".
      return P.Bus == Hub->Bus && P.Port.rfind(Hub->Port + ".", 0) == 0;
    });
    if (Hub->Type == "usb-hub" && On && UsbControllerFamily(On->Controller.Type) == "ehci" && Behind) {
      if (Index) *Index = K;
      return "no unplug of hub \"" + Hub->Id + "\" with devices behind it on a companion's port (of \"" +
             Hub->Bus + "\"): the emulator aborts; unplug the devices behind it first";
    }
    // Copied because remove_if moves the elements that Hub points into.
    const std::string Gone = Hub->Port, From = Hub->Bus;
    Devices.erase(std::remove_if(Devices.begin(), Devices.end(),
                                 [&](const Present &P) {
                                   // A hub takes the devices behind it along.
                                   return P.Bus == From &&
                                          (P.Port == Gone || P.Port.rfind(Gone + ".", 0) == 0);
                                 }),
                  Devices.end());
  }
  return {};
}

TestMachine::TestMachine(MachineDescription Description) : Desc(std::move(Description)) {}
TestMachine::~TestMachine() = default;
TestMachine::TestMachine(TestMachine &&) noexcept = default;
TestMachine &TestMachine::operator=(TestMachine &&) noexcept = default;

TestMachine TestMachine::Load(const std::string &Path) {
  try {
    std::ifstream In(Path);
    if (!In) throw std::runtime_error("cannot be read");
    Json File = Json::parse(In);
    return TestMachine(ParseMachine(File, fs::path(Path).parent_path().string()));
  } catch (const std::exception &Error) {
    // Whatever kind of standard exception was thrown, the caller gets a std::runtime_error that
    // names the machine file.
    throw std::runtime_error("machine file " + Path + ": " + Error.what());
  }
}

// Builds the machine in steps: variables, the volume and its files, SMBIOS, controllers, then
// devices. The handle database lists handles in creation order, so moving a step can change which
// handle a search returns first.
void TestMachine::Apply(Firmware &Fw, const std::string &VolumeDirectory, VolumeOptions Options) {
  // TheVolume doubles as the mark that Apply has run; it is set once the files are written.
  if (TheVolume) throw std::logic_error("machine: applied twice");
  for (const auto &V : Desc.Variables) Fw.SetVariableText(V.Name, V.Vendor, V.Value);

  // The volume's PCI slot must differ from every controller's, or the device paths of
  // two handles would be the same.
  std::set<int> Taken;
  // Only places on bus 0 can clash with the volume; behind a bridge the device path has further
  // nodes.
  for (const auto &C : Desc.Usb)
    if (C.Bridge.empty()) Taken.insert(C.Controller.PciSlot);
  for (const auto &B : Desc.Bridges)
    if (B.Parent.empty()) Taken.insert(B.Slot);
  if (Options.PciSlot > 0x1F) throw std::runtime_error("machine: no PCI slot left for the volume");
  while (Taken.count(Options.PciSlot)) ++Options.PciSlot;
  // Held in a local until its files are in, so a failed copy does not leave a half-filled volume
  // in TheVolume.
  auto Mounted = std::make_unique<Volume>(Fw, VolumeDirectory, Options);
  for (const auto &File : Desc.Files) {
    try {
      // "\EFI\a.cfg" is taken from the root as it stands, while "a.cfg" lands in ImageDirectory.
      const bool FromRoot = !File.first.empty() && (File.first[0] == '\\' || File.first[0] == '/');
      const std::string Target = FromRoot ? File.first : ImageDirectory + "\\" + File.first;
      Mounted->WriteHostFile(Target, ReadWholeFile(File.second));
    } catch (const std::exception &Error) {
      throw std::runtime_error("machine: file \"" + File.first + "\": " + Error.what());
    }
  }
  TheVolume = std::move(Mounted);

  if (Desc.Smbios) TheSmbios = std::make_unique<Smbios>(Fw, *Desc.Smbios);

  TheUsb = std::make_unique<UsbBus>(Fw);
  std::vector<UsbDeviceSpec> Devices;
  std::vector<UsbControllerSpec> Controllers;
  for (const auto &C : Desc.Usb) Controllers.push_back(C.Controller);
  // Added in the order UsbFirmwareOrder gives, which need not be that of the file.
  for (size_t K : UsbFirmwareOrder(Controllers)) TheUsb->AddController(Controllers[K]);
  // Those the firmware never finds are there for the emulator, without handles.
  for (const auto &C : Controllers)
    if (C.Hidden) TheUsb->AddController(C);
  // Devices are plugged after the last controller was added, since each names its controller
  // through Bus.
  for (const auto &C : Desc.Usb) Devices.insert(Devices.end(), C.Devices.begin(), C.Devices.end());
  TheUsb->PlugAtStart(Devices);

  // The reference firmware publishes four Simple Text Input Ex handles (the console
  // splitter, the terminal and the keyboards); key input on the listed platforms
  // reads from them.
  Fw.AddTextInputEx(4);
}

// The volume exists only after Apply, so an earlier call is an error in the test's order of steps.
Volume &TestMachine::GetVolume() {
  if (!TheVolume) throw std::logic_error("machine: not applied");
  return *TheVolume;
}

UsbBus &TestMachine::Usb() {
  if (!TheUsb) throw std::logic_error("machine: not applied");
  return *TheUsb;
}

// Null both before Apply and for a machine without SMBIOS, so a caller has to test it.
const Smbios *TestMachine::GetSmbios() const {
  return TheSmbios.get();
}

// Unlike GetVolume, gives null rather than throwing before Apply.
EFI_HANDLE TestMachine::VolumeHandle() const {
  return TheVolume ? TheVolume->Handle() : nullptr;
}

// Going through Usb() makes this throw std::logic_error before Apply, as Unplug does.
void TestMachine::Plug(const nlohmann::json &Device) {
  Usb().Plug(Device);
}
void TestMachine::Unplug(const std::string &Id) {
  Usb().Unplug(Id);
}

}  // namespace sim
