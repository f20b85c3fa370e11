// The loaded module over the simulated firmware for the checkers: a machine with a volume
// of host files, a host that records every message the module hands it, and calls into
// the module's own reader entry points by their link names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/firmware.h"
#include "sim/machine.h"

namespace quelmar {

class ModuleSession {
 public:
  // Starts a fresh module with debug traces on (handed to the recording host), beside
  // an empty volume in a temporary folder, on the machine of MachineFile (a machine
  // file's USB topology, SMBIOS and files) or, without one, a machine with nothing.
  explicit ModuleSession(const std::string &MachineFile = "");
  ~ModuleSession();
  ModuleSession(const ModuleSession &) = delete;
  ModuleSession &operator=(const ModuleSession &) = delete;

  // Did start-up succeed? Problem() says why not.
  bool Ready() const { return Started; }
  const std::string &Problem() const { return Why; }

  // Places Bytes at the absolute VolumePath ("\\dir\\name").
  void WriteFile(const std::string &VolumePath, const std::string &Bytes);

  // A function of the loaded module by its link name; null when it has none.
  template <typename F>
  F *Function(const char *Name) const {
    return Mod ? Mod->Function<F>(Name) : nullptr;
  }
  template <typename T>
  T *Data(const char *Name) const {
    return Mod ? static_cast<T *>(Mod->Symbol(Name)) : nullptr;
  }

  // The messages the module handed the host since the last call, each as UTF-8.
  std::vector<std::string> TakeMessages();

  // Frees pool memory the module handed out.
  void Free(void *Buffer);

 private:
  sim::Firmware Fw;  // first: outlives the module and the machine
  std::unique_ptr<sim::TestMachine> Machine;
  std::unique_ptr<sim::Module> Mod;
  EFI_HANDLE Image = nullptr;
  std::string Folder;
  bool Started = false;
  std::string Why;
};

// A wide string of the module as UTF-8 (null gives "").
std::string Narrow(const CHAR16 *Text);

}  // namespace quelmar
