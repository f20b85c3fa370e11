// The inner model of one simulated machine, shared by the simulator's sources: the
// tables handed to the module and the state behind every service.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/efi/uefi.h"
#include "sim/firmware.h"
#include "sim/handle_database.h"
#include "sim/pool.h"

namespace sim {

// Fault injection: per call kind, a counter and the calls planned to fail.
class FaultTable {
 public:
  void FailNth(Call Kind, size_t Nth, EFI_STATUS Status);
  void FailAlways(Call Kind, EFI_STATUS Status);
  void Add(Call Kind, size_t Nth, EFI_STATUS Status, bool Persistent, bool Short);
  void Clear();
  // Counts one call of Kind; true (with *Status set) when this call is to fail. A call
  // planned to come up short sets *Short instead and gives false, when Short is given.
  bool Hit(Call Kind, EFI_STATUS *Status, bool *Short = nullptr);
  size_t Count(Call Kind) const { return Slots[Index(Kind)].Calls; }
  std::function<void(Call, bool)> Observer;  // told of every call counted

 private:
  struct Planned {
    size_t At = 0;            // call number (counted from power-on) that fails first
    bool Persistent = false;  // and every one after it
    bool Short = false;       // succeeds with fewer bytes instead
    EFI_STATUS Status = EFI_DEVICE_ERROR;
  };
  struct Slot {
    size_t Calls = 0;
    bool Always = false;
    EFI_STATUS Status = EFI_DEVICE_ERROR;  // of Always
    std::vector<Planned> Plans;
  };
  static size_t Index(Call Kind) { return static_cast<size_t>(Kind); }
  Slot Slots[static_cast<size_t>(Call::Count)];
};

// Simulated time: microseconds since power-on, the wall clock and scheduled actions.
class SimClock {
 public:
  SimClock();
  uint64_t Now() const { return Micros; }
  // Moves time on and runs the actions that have come due.
  void Advance(uint64_t Microseconds);
  void At(uint64_t When, std::function<void()> Action);
  // Runs every action due by now, in time order (actions may schedule more).
  void RunDue();

  void Set(const EFI_TIME &Time);
  // The set time moved on by the simulated time passed since it was set.
  EFI_TIME Get() const;
  bool Broken = false;

 private:
  uint64_t Micros = 0;
  EFI_TIME Base;
  uint64_t BaseMicros = 0;
  std::multimap<uint64_t, std::function<void()>> Pending;
  bool Running = false;
};

struct VariableRecord {
  std::u16string Name;
  EFI_GUID Vendor;
  UINT32 Attributes;
  std::vector<uint8_t> Data;
};

// Firmware variables in insertion order (the enumeration order).
class VariableStore {
 public:
  VariableRecord *Find(const std::u16string &Name, const EFI_GUID &Vendor);
  void Set(const std::u16string &Name, const EFI_GUID &Vendor, UINT32 Attributes, std::vector<uint8_t> Data);
  bool Remove(const std::u16string &Name, const EFI_GUID &Vendor);

  EFI_STATUS Get(const CHAR16 *Name, const EFI_GUID *Vendor, UINT32 *Attributes, UINTN *DataSize, void *Data);
  EFI_STATUS Next(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Vendor);
  EFI_STATUS SetFromModule(const CHAR16 *Name, const EFI_GUID *Vendor, UINT32 Attributes, UINTN DataSize,
                           const void *Data);

 private:
  std::vector<VariableRecord> Records;
};

// A Simple Text Output device that keeps what was written to it.
struct TextOutputDevice {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  EFI_HANDLE Handle = nullptr;
  std::vector<ConsoleEvent> Events;

  TextOutputDevice();
  std::u16string Text() const;
};

// The console input: one key queue behind ConIn and every Simple Text Input Ex interface.
struct KeyInput {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL ConIn;
  std::vector<std::unique_ptr<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>> Ex;
  std::deque<EFI_INPUT_KEY> Queue;
  std::function<void()> PollHook;
  uint64_t EmptyPolls = 0;  // empty polls since the last key was read
  uint64_t EmptyPollLimit = 2000000;

  KeyInput();
  bool IsEx(const void *This) const;
};

// An image handle and what the firmware keeps for it.
struct ImageRecord {
  EFI_HANDLE Handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL Loaded{};
  std::vector<uint8_t> FilePath;  // the device path Loaded.FilePath points at
  std::u16string Options;         // storage of the load options the firmware set
  std::unique_ptr<Module> Code;   // set for images loaded with LoadImage
  bool Started = false;
  bool Application = false;
};

struct RegisteredImage {
  std::u16string FileName;
  std::string SharedObject;
  std::string EntryPoint;
  bool Application;
};

struct Machine {
  Firmware *Owner = nullptr;
  EFI_SYSTEM_TABLE St{};
  EFI_BOOT_SERVICES Bs{};
  EFI_RUNTIME_SERVICES Rt{};
  std::u16string Vendor = u"Simulated Firmware";

  HandleDatabase Handles;
  PoolAllocator Pool;
  FaultTable Faults;
  SimClock Clock;
  VariableStore Variables;
  std::unique_ptr<TextOutputDevice> ConOut, StdErr;
  KeyInput Keys;
  std::vector<std::unique_ptr<ImageRecord>> Images;
  std::vector<RegisteredImage> Registry;
  std::deque<std::vector<uint8_t>> OwnedBytes;  // device paths the firmware hands out
  std::vector<EFI_CONFIGURATION_TABLE> Config;
  std::unique_ptr<EFI_UNICODE_COLLATION_PROTOCOL> Collation;
  std::unique_ptr<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL> PathToText;
  std::vector<std::string> Errors;
  std::optional<EFI_RESET_TYPE> Reset;
  EFI_TPL Tpl = TPL_APPLICATION;
  uint64_t MonotonicCount = 0;

  void Error(const std::string &Text);
  // Pool memory the firmware hands to the caller (not subject to AllocatePool faults).
  void *FirmwarePool(size_t Size);
  void UpdateConfigurationTable();
  void UpdateCrc(EFI_TABLE_HEADER *Header, size_t Size);
  ImageRecord *Image(EFI_HANDLE Handle);
  // Copies Bytes into memory the firmware owns for its whole life.
  void *Keep(std::vector<uint8_t> Bytes);

  // Service bodies shared by several tables.
  EFI_STATUS ReadKey(EFI_INPUT_KEY *Key);
  EFI_STATUS LoadImage(EFI_HANDLE Parent, const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_HANDLE *ImageHandle);
  EFI_STATUS StartImage(EFI_HANDLE ImageHandle);
  EFI_STATUS UnloadImage(EFI_HANDLE ImageHandle);
};

// The state behind a Firmware, and the firmware and machine it took over from.
struct Firmware::State : Machine {
  Firmware *Previous = nullptr;
  Machine *PreviousMachine = nullptr;
};

// The machine of the live Firmware; aborts with a message when there is none.
Machine &Current();
// Set by Firmware's constructor and destructor.
extern Machine *gMachine;

std::unique_ptr<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL> NewTextInputEx();
void FillBootServices(EFI_BOOT_SERVICES *Bs);
void FillRuntimeServices(EFI_RUNTIME_SERVICES *Rt);
void FillCollation(EFI_UNICODE_COLLATION_PROTOCOL *Collation);
void FillDevicePathToText(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *Protocol);
uint32_t Crc32(const void *Data, size_t Size);

// Latin-1 case mapping used by the collation protocol.
CHAR16 ToUpperLatin1(CHAR16 c);
CHAR16 ToLowerLatin1(CHAR16 c);

}  // namespace sim
