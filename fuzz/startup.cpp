// Fuzz target of start-up on any firmware variables and load options, then the unload.
//
// Start-up reads the debug switch DIAG_DEBUG and the log path DEBUGLOGPATH, found by name
// among all the firmware's variables, and writes the image's load options into its banner;
// all three are whatever the input says, of any size, terminated or not.
//
// Input: a settings byte (bit 0: DIAG_DEBUG is set, bit 1: DEBUGLOGPATH is set, bit 2:
// the image has load options, bit 3: one more variable with a name from the input, bit 4:
// lengths take two bytes), then three parts each preceded by its length in bytes (the
// DIAG_DEBUG data, the DEBUGLOGPATH data, the other variable's name as little-endian byte
// pairs), then the load options.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "include/kel_manager_protocol.h"
#include "include/kel_test_module_protocol.h"
#include "module/test_module_protocol.h"
#include "sim/smbios.h"

// The image entry point, as firmware calls it.
extern "C" EFI_STATUS EFIAPI KelTestModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

// Any vendor: the module finds its variables by name alone.
constexpr EFI_GUID kVendor = {0x6A1EE763, 0xD47A, 0x4D3A, {0x9B, 0x2E, 0x21, 0x4C, 0x51, 0x70, 0x0F, 0x3D}};

// A part preceded by its length: one byte, or two (little-endian) for long parts.
std::vector<uint8_t> Part(fuzz::Input &In, bool Long) {
  size_t Length = In.Byte();
  if (Long) {
    Length |= static_cast<size_t>(In.Byte()) << 8;
  }
  size_t Taken = 0;
  const uint8_t *Bytes = In.Take(Length, &Taken);
  return std::vector<uint8_t>(Bytes, Bytes + Taken);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Machine M(fuzz::Machine::Volume);
  sim::Firmware &Fw = M.Fw();
  fuzz::Input In(Data, Size);
  uint8_t Settings = In.Byte();
  const bool Long = (Settings & 16) != 0;
  std::vector<uint8_t> Debug = Part(In, Long), LogPath = Part(In, Long), NameBytes = Part(In, Long);
  size_t Taken = 0;
  const uint8_t *Rest = In.Rest(&Taken);

  std::u16string Name;
  for (size_t K = 0; K + 1 < NameBytes.size(); K += 2) {
    Name.push_back(static_cast<char16_t>(NameBytes[K] | NameBytes[K + 1] << 8));
  }
  Name = Name.substr(0, Name.find(u'\0'));
  bool Other = (Settings & 8) != 0 && !Name.empty() && Name != u"DIAG_DEBUG" && Name != u"DEBUGLOGPATH";
  if (Other) {
    Fw.SetVariable(Name, kVendor, Debug);
  }
  if (Settings & 1) {
    Fw.SetVariable(u"DIAG_DEBUG", kVendor, Debug);
  }
  if (Settings & 2) {
    Fw.SetVariable(u"DEBUGLOGPATH", DebugLogPathGuid, LogPath);
  }
  // The load options in a block of exactly their size, as the loader passes them.
  std::unique_ptr<uint8_t[]> Options(new uint8_t[Taken]);
  std::memcpy(Options.get(), Rest, Taken);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = Fw.LoadedImage(M.Image());
  Loaded->LoadOptions = (Settings & 4) ? Options.get() : nullptr;
  Loaded->LoadOptionsSize = (Settings & 4) ? static_cast<UINT32>(Taken) : 0;

  {
    // A standalone host (its protocol without an interface) and a board.
    sim::Smbios Board(Fw, sim::SmbiosDescription{});
    EFI_HANDLE Host = nullptr;
    fuzz::Require(Fw.Install(&Host, gKelManagerProtocolGuid, nullptr) == EFI_SUCCESS, "host protocol");
    fuzz::OnSmallStack([&] {
      fuzz::Require(KelTestModuleEntryPoint(M.Image(), Fw.SystemTable()) == EFI_SUCCESS, "start-up failed");
      fuzz::Require(DebugLevel <= 2, "debug level out of range");
      fuzz::Require(Fw.Interface(M.Image(), gKelTestModuleProtocolGuid) != nullptr,
                    "no test module protocol");
      fuzz::Require(KelUnloadTestModule(M.Image()) == EFI_SUCCESS, "unload failed");
      fuzz::Require(!Fw.HasProtocol(M.Image(), gKelTestModuleProtocolGuid), "protocol left after unload");
    });
    Fw.Uninstall(Host, gKelManagerProtocolGuid, nullptr);
  }

  // Back to the machine as it was: no variables, no load options, the default log path.
  if (Other) {
    Fw.DeleteVariable(Name, kVendor);
  }
  Fw.DeleteVariable(u"DIAG_DEBUG", kVendor);
  Fw.DeleteVariable(u"DEBUGLOGPATH", DebugLogPathGuid);
  Loaded->LoadOptions = nullptr;
  Loaded->LoadOptionsSize = 0;
  Loaded->Unload = nullptr;
  fuzz::Require(DebugLogInit(M.Image(), Fw.SystemTable()) == EFI_SUCCESS, "debug log start-up");
  M.CheckClean();
  return 0;
}
