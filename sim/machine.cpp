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
  std::set<std::string> Known;
  for (const auto &Field : Fields) Known.insert(Field.first);
  OnlyKeys(Section, Known, "\"smbios\"");
  SmbiosDescription Smbios;
  for (const auto &Field : Fields)
    if (Section.contains(Field.first)) Smbios.*Field.second = Text(Section, Field.first, "\"smbios\"");
  return Smbios;
}

MachineController ParseController(const Json &Entry, size_t Index) {
  const std::string Where = "usb controller " + std::to_string(Index);
  if (!Entry.is_object()) throw std::invalid_argument(Where + " must be an object");
  OnlyKeys(Entry, {"controller", "id", "pci_slot", "devices"}, Where);
  MachineController C;
  if (!Entry.contains("controller")) throw std::invalid_argument(Where + " needs \"controller\"");
  C.Controller.Type = Text(Entry, "controller", Where);
  C.Controller.Id = Entry.contains("id") ? Text(Entry, "id", Where) : "usb-bus" + std::to_string(Index);
  if (Entry.contains("pci_slot")) {
    const Json &Slot = Entry.at("pci_slot");
    if (!Slot.is_number_unsigned() || Slot.get<uint64_t>() > 0x1F)
      throw std::invalid_argument("\"pci_slot\" in " + Where + " must be a number from 0 to 31");
    C.Controller.PciSlot = static_cast<int>(Slot.get<uint64_t>());
  }
  if (Entry.contains("devices")) {
    const Json &Devices = Entry.at("devices");
    if (!Devices.is_array()) throw std::invalid_argument("\"devices\" in " + Where + " must be a list");
    for (const auto &Device : Devices) {
      UsbDeviceSpec Spec = UsbDeviceFromJson(Device);
      if (!Spec.Bus.empty() && Spec.Bus != C.Controller.Id && Spec.Bus != C.Controller.Id + ".0")
        throw std::invalid_argument("device " + Spec.Id + " in " + Where + " names another bus");
      Spec.Bus = C.Controller.Id;
      C.Devices.push_back(Spec);
    }
  }
  return C;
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
  for (const auto &C : Desc.Usb) {
    TheUsb->AddController(C.Controller);
    Devices.insert(Devices.end(), C.Devices.begin(), C.Devices.end());
  }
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
