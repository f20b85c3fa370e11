// A GoogleTest fixture for scenarios: a fresh simulated machine, an image handle for
// a freshly loaded module, and the end-of-scenario check that nothing leaked.
//
//   class StartupTest : public sim::SimScenario {};
//   TEST_F(StartupTest, Starts) {
//     Fw.AddConfigurationTable(gEfiSmbiosTableGuid, &Smbios);
//     EXPECT_EQ(StartModule(u"-test=USBPortTest"), EFI_SUCCESS);
//   }  // TearDown unloads the module (when it set an Unload hook) and checks for leaks
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "sim/device_path_builder.h"
#include "sim/firmware.h"

namespace sim {

// Text of a GUID for messages.
inline std::string GuidString(const EFI_GUID &g) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return Text;
}

// Adds a non-fatal failure for each kind of leak on Fw: live pool allocations, opens
// without a close, and misuse the firmware recorded.
inline void ExpectNoLeaks(const Firmware &Fw) {
  PoolStats Pool = Fw.Pool();
  EXPECT_EQ(Pool.LiveAllocations, 0u) << "pool allocations not freed (" << Pool.LiveBytes << " bytes live)";
  for (const OpenRecord &r : Fw.OpenRecords())
    ADD_FAILURE() << "protocol " << GuidString(r.Protocol) << " left open on handle " << r.Handle
                  << " by agent " << r.Agent << " (attributes 0x" << std::hex << r.Attributes << ")";
  for (const std::string &e : Fw.Errors()) ADD_FAILURE() << "firmware error: " << e;
}

class SimScenario : public ::testing::Test {
 protected:
  // The boot device: PciRoot(0x0)/Pci(0x1,0x1) with a Device Path only. A scenario
  // with a volume points Device at the volume's handle (sim::Volume::Handle()) before
  // the first CreateImage or StartModule; ImagePath may be changed the same way.
  SimScenario() : Device(Fw.AddDevice(DevicePathBuilder().PciRoot(0).Pci(1, 1).Build())) {}

  // The image handle, created on first use with these load options (see
  // Firmware::CreateImageHandle); later calls return the same handle.
  EFI_HANDLE CreateImage(const std::u16string &Options = u"", bool NoOptions = true) {
    if (Image == nullptr) Image = Fw.CreateImageHandle(Device, ImagePath, Options, NoOptions);
    return Image;
  }

  // Loads a fresh copy of the module and calls its entry point on the image handle.
  EFI_STATUS StartModule(const std::u16string &Options = u"", bool NoOptions = true) {
    CreateImage(Options, NoOptions);
    Mod = std::make_unique<Module>();
    EXPECT_TRUE(Mod->IsLoaded()) << Mod->LoadError();
    Started = true;
    return Mod->Start(Fw, Image);
  }

  // Calls the Unload hook the module set (EFI_UNSUPPORTED when none).
  EFI_STATUS UnloadModule() {
    if (!Mod) return EFI_NOT_STARTED;
    Started = false;
    return Mod->Unload(Fw, Image);
  }

  bool HasUnloadHook() {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = Image ? Fw.LoadedImage(Image) : nullptr;
    return Loaded != nullptr && Loaded->Unload != nullptr;
  }

  void ExpectNoLeaks() { sim::ExpectNoLeaks(Fw); }

  // Unloads a started module that set an Unload hook, then checks for leaks; clear
  // CheckLeaksAtTearDown in a scenario that leaks on purpose.
  void TearDown() override {
    if (Started && HasUnloadHook()) {
      EXPECT_EQ(UnloadModule(), EFI_SUCCESS) << "the module's Unload hook failed";
    }
    if (CheckLeaksAtTearDown) ExpectNoLeaks();
  }

  Firmware Fw;  // first member: lives longer than the module copy
  EFI_HANDLE Device;
  std::u16string ImagePath = u"\\EFI\\Tools\\Quelmar.efi";
  EFI_HANDLE Image = nullptr;
  std::unique_ptr<Module> Mod;
  bool Started = false;
  bool CheckLeaksAtTearDown = true;
};

}  // namespace sim
