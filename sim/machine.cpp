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

void OnlyKeys(const Json &Object, const std::set<std::string> &Known, const std::string &Where) {
  for (const auto &Item : Object.items())
    if (!Known.count(Item.key()))
      throw std::invalid_argument("unknown key \"" + Item.key() + "\" in " + Where);
}

std::string Text(const Json &Object, const std::string &Key, const std::string &Where) {
  const Json &Value = Object.at(Key);
  if (!Value.is_string()) throw std::invalid_argument("\"" + Key + "\" in " + Where + " must be a string");
  return Value.get<std::string>();
}

SmbiosDescription ParseSmbios(const Json &Section) {
  if (!Section.is_object()) throw std::invalid_argument("\"smbios\" must be an object or null");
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
  for (const auto &Field : Fields)
    if (Section.contains(Field.first)) Smbios.*Field.second = Text(Section, Field.first, "\"smbios\"");
  if (Section.contains("smbios_entry_point")) {
    const std::string Version = Text(Section, "smbios_entry_point", "\"smbios\"");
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
  if (!Value.is_number_integer() || Value.get<int64_t>() < Low || Value.get<int64_t>() > High)
    throw std::invalid_argument(std::string("\"") + Key + "\" of " + Where + " must be a number from " +
                                std::to_string(Low) + " to " + std::to_string(High));
  return static_cast<int>(Value.get<int64_t>());
}

MachineController ParseController(const Json &Entry, size_t Index) {
  const std::string Where = "usb controller " + std::to_string(Index);
  if (!Entry.is_object()) throw std::invalid_argument(Where + " must be an object");
  OnlyKeys(
      Entry,
      {"controller", "id", "pci_slot", "pci_function", "multifunction", "masterbus", "firstport", "devices"},
      Where);
  MachineController C;
  if (!Entry.contains("controller")) throw std::invalid_argument(Where + " needs \"controller\"");
  C.Controller.Type = Text(Entry, "controller", Where);
  if (!IsUsbControllerType(C.Controller.Type))
    throw std::invalid_argument("\"controller\" of " + Where + ": unknown controller model \"" +
                                C.Controller.Type + "\"");
  C.Controller.Id = Entry.contains("id") ? Text(Entry, "id", Where) : "usb-bus" + std::to_string(Index);
  if (C.Controller.Id.empty() || C.Controller.Id.find_first_of(".,") != std::string::npos)
    throw std::invalid_argument("\"id\" of " + Where + " must be a name without dots or commas");
  // The emulator's default slot: 2 + the controller's place in the file.
  C.Controller.PciSlot =
      Entry.contains("pci_slot") ? Number(Entry, "pci_slot", 0, 31, Where) : static_cast<int>(2 + Index);
  if (Entry.contains("pci_function")) C.Controller.PciFunction = Number(Entry, "pci_function", 0, 7, Where);
  if (Entry.contains("multifunction") && !Entry.at("multifunction").is_boolean())
    throw std::invalid_argument("\"multifunction\" of " + Where + " must be true or false");
  if (Entry.contains("masterbus")) {
    C.Controller.MasterBus = Text(Entry, "masterbus", Where);
    const std::string &Bus = C.Controller.MasterBus;
    if (Bus.size() > 2 && Bus.compare(Bus.size() - 2, 2, ".0") == 0)
      C.Controller.MasterBus.resize(Bus.size() - 2);
  }
  if (Entry.contains("firstport")) {
    if (!Entry.contains("masterbus"))
      throw std::invalid_argument("\"firstport\" of " + Where + " needs \"masterbus\"");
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
      if (!Spec.Bus.empty() && Spec.Bus != C.Controller.Id && Spec.Bus != C.Controller.Id + ".0")
        throw std::invalid_argument("\"bus\" of " + Device + " names another controller");
      Spec.Bus = C.Controller.Id;
      C.Devices.push_back(Spec);
    }
  }
  return C;
}

// What needs the whole list: unique ids and PCI places, companions naming an EHCI
// controller of the file.
void CheckControllers(const std::vector<MachineController> &Usb) {
  for (size_t K = 0; K < Usb.size(); ++K) {
    const UsbControllerSpec &C = Usb[K].Controller;
    const std::string Where = "usb controller " + std::to_string(K);
    for (size_t Earlier = 0; Earlier < K; ++Earlier) {
      const UsbControllerSpec &E = Usb[Earlier].Controller;
      if (E.Id == C.Id)
        throw std::invalid_argument("\"id\" of " + Where + ": \"" + C.Id + "\" is also usb controller " +
                                    std::to_string(Earlier) + "'s");
      if (E.PciSlot == C.PciSlot && E.PciFunction == C.PciFunction)
        throw std::invalid_argument("\"pci_slot\" and \"pci_function\" of " + Where + ": slot " +
                                    std::to_string(C.PciSlot) + " function " + std::to_string(C.PciFunction) +
                                    " is taken by usb controller " + std::to_string(Earlier));
    }
  }
  for (size_t K = 0; K < Usb.size(); ++K) {
    const UsbControllerSpec &C = Usb[K].Controller;
    if (C.MasterBus.empty()) continue;
    const std::string Where = "usb controller " + std::to_string(K);
    if (C.Type.find("uhci") == std::string::npos)
      throw std::invalid_argument("\"masterbus\" of " + Where +
                                  ": only UHCI controllers serve as companions");
    auto Master = std::find_if(Usb.begin(), Usb.end(), [&](const MachineController &M) {
      return M.Controller.Id == C.MasterBus && M.Controller.Type.find("ehci") != std::string::npos;
    });
    if (Master == Usb.end())
      throw std::invalid_argument("\"masterbus\" of " + Where + ": \"" + C.MasterBus +
                                  "\" names no EHCI controller");
    if (C.FirstPort + UsbControllerRootPorts(C.Type) > UsbControllerRootPorts(Master->Controller.Type))
      throw std::invalid_argument(
          "\"firstport\" of " + Where + " must be a number from 0 to " +
          std::to_string(UsbControllerRootPorts(Master->Controller.Type) - UsbControllerRootPorts(C.Type)));
  }
}

std::string ReadWholeFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

}  // namespace

MachineDescription ParseMachine(const Json &File, const std::string &BaseDirectory) {
  if (!File.is_object()) throw std::invalid_argument("a machine file holds one JSON object");
  OnlyKeys(File, {"description", "host_mode", "variables", "smbios", "files", "usb"}, "the machine file");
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
      V.Vendor = Item.key() == "DEBUGLOGPATH" ? kDebugLogPathVariableGuid : gEfiGlobalVariableGuid;
      V.Value = FromUtf8(Text(Variables, Item.key(), "\"variables\""));
      M.Variables.push_back(V);
    }
  }
  if (File.contains("smbios")) {
    const Json &Section = File.at("smbios");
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
    CheckControllers(M.Usb);
  }
  return M;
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
    throw std::runtime_error("machine file " + Path + ": " + Error.what());
  }
}

void TestMachine::Apply(Firmware &Fw, const std::string &VolumeDirectory, VolumeOptions Options) {
  if (TheVolume) throw std::logic_error("machine: applied twice");
  for (const auto &V : Desc.Variables) Fw.SetVariableText(V.Name, V.Vendor, V.Value);

  // The volume's PCI slot must differ from every controller's, or the device paths of
  // two handles would be the same.
  std::set<int> Taken;
  for (size_t K = 0; K < Desc.Usb.size(); ++K) {
    int Slot = Desc.Usb[K].Controller.PciSlot;
    Taken.insert(Slot >= 0 ? Slot : static_cast<int>(2 + K));
  }
  if (Options.PciSlot > 0x1F) throw std::runtime_error("machine: no PCI slot left for the volume");
  while (Taken.count(Options.PciSlot)) ++Options.PciSlot;
  auto Mounted = std::make_unique<Volume>(Fw, VolumeDirectory, Options);
  for (const auto &File : Desc.Files) {
    try {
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
  for (size_t K : UsbFirmwareOrder(Controllers)) TheUsb->AddController(Controllers[K]);
  for (const auto &C : Desc.Usb) Devices.insert(Devices.end(), C.Devices.begin(), C.Devices.end());
  TheUsb->PlugAtStart(Devices);

  // The reference firmware publishes four Simple Text Input Ex handles (the console
  // splitter, the terminal and the keyboards); key input on the listed platforms
  // reads from them.
  Fw.AddTextInputEx(4);
}

Volume &TestMachine::GetVolume() {
  if (!TheVolume) throw std::logic_error("machine: not applied");
  return *TheVolume;
}

UsbBus &TestMachine::Usb() {
  if (!TheUsb) throw std::logic_error("machine: not applied");
  return *TheUsb;
}

const Smbios *TestMachine::GetSmbios() const {
  return TheSmbios.get();
}

EFI_HANDLE TestMachine::VolumeHandle() const {
  return TheVolume ? TheVolume->Handle() : nullptr;
}

void TestMachine::Plug(const nlohmann::json &Device) {
  Usb().Plug(Device);
}
void TestMachine::Unplug(const std::string &Id) {
  Usb().Unplug(Id);
}

}  // namespace sim
