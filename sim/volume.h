// A simulated FAT-like volume backed by a host directory: the Simple File System and
// File protocols on a device handle of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/firmware.h"

namespace sim {

struct VolumeOptions {
  uint8_t PciSlot = 4;    // device path PciRoot(0x0)/Pci(PciSlot,0x0)
  bool ReadOnly = false;  // opens for writing fail with EFI_WRITE_PROTECTED
  // An existing device handle (with its own Device Path) to put the file system on,
  // instead of a new handle.
  EFI_HANDLE Device = nullptr;
};

// Mounting creates a handle with the volume's Device Path and Simple File System
// protocols (or adds the file system to Options.Device); the destructor uninstalls
// what it installed. The volume must not outlive Fw.
//
// Names behave as on FAT: backslash separators, "." and "..", a leading backslash
// starts at the root, and names are matched without regard to ASCII case while the
// host keeps the case they were created with. Directory reads list the entries in
// name order, without "." and "..".
class Volume {
 public:
  Volume(Firmware &Fw, const std::string &HostDirectory, VolumeOptions Options = {});
  ~Volume();
  Volume(const Volume &) = delete;
  Volume &operator=(const Volume &) = delete;

  EFI_HANDLE Handle() const;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem();
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath() const;
  const std::string &HostDirectory() const;

  // File handles (roots from OpenVolume included) opened and not yet closed or deleted.
  size_t OpenFileCount() const;
  // Their volume paths ("\" for a root), for messages of failed checks.
  std::vector<std::string> OpenFileNames() const;
  // Calls made through a handle after it was closed or deleted; they fail with
  // EFI_INVALID_PARAMETER instead of touching freed memory, and each is recorded as a
  // firmware error (Firmware::Errors).
  size_t StaleHandleCalls() const;

  void SetReadOnly(bool ReadOnly);

  // Host side of the volume, for test set-up and checks. Paths are volume paths with
  // '\' or '/' separators, looked up as the File protocol does.
  std::optional<std::string> HostPath(const std::string &VolumePath) const;
  void WriteHostFile(const std::string &VolumePath, const std::string &Bytes);
  std::optional<std::string> ReadHostFile(const std::string &VolumePath) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> I;
};

}  // namespace sim
