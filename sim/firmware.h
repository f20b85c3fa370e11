// The simulated firmware: a C++ model of the boot and runtime services, console, keys,
// variables, clock, handle database and pool that the module uses, for host tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/efi/uefi.h"

namespace sim {

class Module;

// Firmware calls that a scenario can make fail (fault injection).
enum class Call {
  AllocatePool,
  LocateHandleBuffer,
  LocateProtocol,
  HandleProtocol,
  OpenProtocol,
  CloseProtocol,
  InstallMultipleProtocolInterfaces,
  UninstallMultipleProtocolInterfaces,
  GetVariable,
  GetNextVariableName,
  GetTime,
  ReadKeyStroke,  // Simple Text Input and Simple Text Input Ex
  UsbDescriptor,  // any USB I/O descriptor read
  FileOpenVolume,
  FileOpen,
  FileRead,
  FileWrite,
  FileGetInfo,
  FileSetPosition,
  FileDelete,
  FileClose,     // the handle is closed all the same, as a failed flush leaves it
  OutputString,  // ConOut and StdErr
  SetAttribute,  // ConOut and StdErr
  Stall,
  DevicePathToText,  // either conversion of the firmware's Device Path To Text protocol
  FileFlush,
  // Services the reference host calls (the module does not).
  LoadImage,
  StartImage,  // fails before the image runs
  SetVariable,
  GetMemoryMap,
  // The diagnostics host's manager slots, counted by a host model that asks the
  // firmware's fault table (the simulator installs no host of its own).
  HostReportProgress,
  HostOutputText,
  HostDisplayMessage,
  Count
};

struct PoolStats {
  size_t LiveAllocations = 0;  // allocations not yet freed
  size_t LiveBytes = 0;
  size_t TotalAllocations = 0;  // every successful AllocatePool so far
  size_t PeakBytes = 0;         // most LiveBytes since power-on or ResetPoolPeak
};

// An OpenProtocol not (yet) matched by a CloseProtocol.
struct OpenRecord {
  EFI_HANDLE Handle;
  EFI_GUID Protocol;
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
};

// One OutputString call on a text output device, with the attribute then in effect.
struct ConsoleWrite {
  std::u16string Text;
  UINTN Attribute;
};

// One SetAttribute call or OutputString call on a device, in order.
struct ConsoleEvent {
  enum Kind { Output, SetAttribute } What;
  std::u16string Text;  // Output
  UINTN Attribute;      // SetAttribute: the value set; Output: the attribute in effect
};

class Firmware {
 public:
  // A bare machine: ConOut and StdErr (capturing), ConIn with an empty key queue,
  // an empty variable store, the clock at 10/11/2012 10:05:04, no volume, no SMBIOS,
  // no USB, the Unicode Collation and Device Path To Text protocols absent.
  Firmware();
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  // The firmware the tables' functions currently dispatch to (one at a time).
  static Firmware *Current();

  EFI_SYSTEM_TABLE *SystemTable();
  EFI_BOOT_SERVICES *BootServices();
  EFI_RUNTIME_SERVICES *RuntimeServices();

  // ---- Handle database (firmware order: handles in creation order) ----
  // As InstallProtocolInterface: *Handle null creates a new handle.
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Protocol, void *Interface);
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface);
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Protocol) const;
  // The interface installed for Protocol on Handle, or null (also when absent).
  void *Interface(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  bool HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  // Opens without a matching close.
  std::vector<OpenRecord> OpenRecords() const;
  // Every live handle, in firmware order.
  std::vector<EFI_HANDLE> Handles() const;
  // A new handle carrying a Device Path protocol with a copy of Path (see
  // sim/device_path_builder.h); the firmware owns the copy for its whole life.
  EFI_HANDLE AddDevice(const std::vector<uint8_t> &Path);
  // A copy of Path in memory the firmware owns for its whole life (not pool memory),
  // for device models that install device paths of their own.
  EFI_DEVICE_PATH_PROTOCOL *KeepDevicePath(const std::vector<uint8_t> &Path);

  // ---- Pool ----
  // Counts every pool buffer, the module's own and those the firmware handed out.
  // GetMemoryMap shows live pool as boot-services data pages (its bytes plus 32 per
  // allocation, rounded up to whole pages) taken out of conventional memory.
  PoolStats Pool() const;
  // Is this address the start of a live pool allocation?
  bool IsPoolBuffer(const void *Buffer) const;
  // Pool memory handed to the caller as firmware results are (LocateHandleBuffer,
  // string descriptors, file information): accounted, filled with 0xAF, and not
  // subject to Call::AllocatePool faults. Freed by the caller with FreePool.
  void *FirmwarePool(size_t Size);
  // Measurements only: a plain pool (malloc and free, no fill, no check of frees, only
  // the counters) instead of the accounted one. Before the first allocation.
  void UsePlainPool();
  void ResetPoolPeak();  // PeakBytes becomes LiveBytes

  // ---- Misuse the firmware saw ----
  // One line per misuse (FreePool of an unknown pointer or a double free, calls with
  // an unknown This, and whatever RecordError adds). A clean scenario has none.
  std::vector<std::string> Errors() const;
  void RecordError(const std::string &Text);
  void ClearErrors();

  // ---- Fault injection ----
  // Faults hit the services the module calls through the tables; the host-side
  // calls of this class (Install, Uninstall, ...) never fail.
  // The Nth call of Kind from now (1-based) fails with Status; 0 clears. Replaces the
  // faults planned for Kind.
  void FailCall(Call Kind, size_t Nth, EFI_STATUS Status = EFI_DEVICE_ERROR);
  // Every call of Kind from now fails with Status until cleared.
  void FailAlways(Call Kind, EFI_STATUS Status = EFI_DEVICE_ERROR);
  // One more fault for Kind beside those planned (two faults in one run): the Nth call
  // from now (1-based), or with Persistent every call from the Nth on. With Short the
  // call succeeds with fewer bytes than asked (FileRead and FileWrite: half, rounded
  // down) instead of failing.
  void AddFault(Call Kind, size_t Nth, EFI_STATUS Status, bool Persistent = false, bool Short = false);
  void ClearFaults();
  // Calls of Kind made so far (counted whether or not they failed).
  size_t CallCount(Call Kind) const;
  // For services and device models: counts one call of Kind and says whether it is to
  // fail; when it is, *Status holds the status to return. A call planned to come up
  // short sets *Short and returns false when the caller passes Short (it then does its
  // work on fewer bytes); without Short it fails with EFI_DEVICE_ERROR.
  bool ShouldFail(Call Kind, EFI_STATUS *Status, bool *Short = nullptr);
  // Called on every counted call, before the service does its work, with Failing true
  // for a call planned to fail: for checks of what the machine held just before a
  // fault and of where calls come from. Null clears.
  void OnCall(std::function<void(Call Kind, bool Failing)> Observer);

  // ---- Variables ----
  void SetVariable(const std::u16string &Name, const EFI_GUID &Vendor, const std::vector<uint8_t> &Data,
                   UINT32 Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  // Stores Value with its terminator as UTF-16.
  void SetVariableText(const std::u16string &Name, const EFI_GUID &Vendor, const std::u16string &Value);
  std::optional<std::vector<uint8_t>> Variable(const std::u16string &Name, const EFI_GUID &Vendor) const;
  void DeleteVariable(const std::u16string &Name, const EFI_GUID &Vendor);

  // ---- Clock (simulated; nothing sleeps for real) ----
  void SetTime(const EFI_TIME &Time);
  EFI_TIME Time() const;
  void SetClockBroken(bool Broken);  // GetTime then fails with EFI_DEVICE_ERROR
  // Microseconds since power-on; Stall and key polling advance it.
  uint64_t NowMicroseconds() const;
  void Advance(uint64_t Microseconds);
  // Runs Action once simulated time reaches AtMicroseconds (checked whenever time
  // advances or a key is read); for plug events and delayed key presses.
  void At(uint64_t AtMicroseconds, std::function<void()> Action);

  // ---- Console ----
  std::u16string ConsoleText() const;  // every OutputString on ConOut, concatenated
  std::u16string StdErrText() const;
  const std::vector<ConsoleEvent> &ConsoleEvents() const;
  const std::vector<ConsoleEvent> &StdErrEvents() const;
  // The OutputString calls alone, each with the attribute then in effect.
  std::vector<ConsoleWrite> ConsoleWrites() const;
  std::vector<ConsoleWrite> StdErrWrites() const;
  void ClearConsole();
  // A machine without a standard-error device: StdErr and its handle become null.
  void RemoveStdErr();

  // ---- Keys ----
  // Queued keys go to ConIn and to every Simple Text Input Ex interface (one shared queue).
  void QueueKey(UINT16 ScanCode, CHAR16 UnicodeChar);
  void QueueEnter() { QueueKey(SCAN_NULL, CHAR_CARRIAGE_RETURN); }
  size_t PendingKeys() const;
  // Publishes Count Simple Text Input Ex handles (the reference machine has four).
  void AddTextInputEx(size_t Count);
  // Called with no pending key when the module polls for one (for scripted operators).
  // Every poll that finds no key advances the clock by 1 ms, after the hook has run.
  void OnKeyPoll(std::function<void()> Hook);
  // A run that polls this many times in a row without getting a key is stopped with a
  // message (abort): nobody is scripted to press one. Default two million (2000 s).
  void SetIdlePollLimit(uint64_t Polls);

  // ---- Images and protocols of the platform ----
  // A handle carrying a Loaded Image protocol for an image at FilePath (a media file
  // path node) on Device, with LoadOptions (null when empty and NoOptions).
  EFI_HANDLE CreateImageHandle(EFI_HANDLE Device, const std::u16string &FilePath,
                               const std::u16string &LoadOptions = u"", bool NoOptions = true);
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage(EFI_HANDLE Image) const;
  // Replaces an image's load options (UCS-2 with terminator, kept by the firmware).
  void SetLoadOptions(EFI_HANDLE Image, const std::u16string &Options);
  // A file on the simulated volumes that LoadImage can load: a device path whose last
  // media file path node ends in FileName (last path component, any case) loads a
  // private copy of SharedObject; StartImage calls its EntryPoint. An application is
  // unloaded as soon as StartImage returns; a driver whose entry fails is unloaded too.
  void RegisterImage(const std::u16string &FileName, const std::string &SharedObject,
                     const std::string &EntryPoint = "KelTestModuleEntryPoint", bool Application = false);
  // The private copy behind an image loaded with LoadImage (null for other handles).
  Module *ImageModule(EFI_HANDLE Image) const;
  void AddUnicodeCollation();  // an English collation: full Latin-1 case mapping
  void AddDevicePathToText();  // the firmware's own device-path text
  void AddConfigurationTable(const EFI_GUID &Guid, void *Table);
  void RemoveConfigurationTable(const EFI_GUID &Guid);

  // ---- Power ----
  bool ShutdownRequested() const;  // ResetSystem(EfiResetShutdown) was called
  // The last ResetSystem request. ResetSystem returns to its caller here, as no real
  // machine's does, so the host process can go on and report.
  std::optional<EFI_RESET_TYPE> ResetRequest() const;

 private:
  struct State;
  std::unique_ptr<State> S;
};

// A freshly loaded private copy of the module shared object, as firmware loads a new
// image: every instance has module-wide state of its own.
class Module {
 public:
  explicit Module(const std::string &SharedObject = QUELMAR_MODULE_PATH);
  // A copy whose entry point has another name (the reference host application's).
  Module(const std::string &SharedObject, const std::string &EntryPoint);
  ~Module();
  Module(const Module &) = delete;
  Module &operator=(const Module &) = delete;

  // Calls the image entry point with Image and the firmware's system table (Fw must be
  // the current firmware, as it is while it is the only one alive).
  EFI_STATUS Start(Firmware &Fw, EFI_HANDLE Image);
  // Calls the Unload hook the module set in its Loaded Image protocol (EFI_UNSUPPORTED
  // when it set none).
  EFI_STATUS Unload(Firmware &Fw, EFI_HANDLE Image);
  // Address of a symbol of this copy (C++ names are mangled), or null.
  void *Symbol(const char *Name) const;
  template <typename F>
  F *Function(const char *Name) const {
    return reinterpret_cast<F *>(Symbol(Name));
  }
  // False when the copy could not be made or loaded; LoadError says why. Start then
  // returns EFI_LOAD_ERROR.
  bool IsLoaded() const { return Handle != nullptr; }
  const std::string &LoadError() const { return Failure; }

 private:
  void Load(const std::string &SharedObject);

  void *Handle = nullptr;
  // The memory file the copy was loaded from, open while it is loaded: the loader knows
  // a copy by its path, and a closed descriptor's number names the next copy.
  int ImageFd = -1;
  std::string EntryPoint = "KelTestModuleEntryPoint";
  std::string Failure;
};

std::string ToUtf8(const std::u16string &Text);
// Byte-wise GUID equality.
bool GuidEqual(const EFI_GUID &A, const EFI_GUID &B);
std::u16string FromUtf8(const std::string &Text);

}  // namespace sim
