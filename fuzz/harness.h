// What the fuzz targets share: the simulated machine, input reading and the leak checks.
//
// One simulated machine per process, inputs read as bytes and text, and the check after
// every input that turns a leaked pool buffer, a protocol left open, a file left open or
// a misuse of the firmware into a finding.
#pragma once

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "include/diag_result.h"
#include "include/kel_manager_protocol.h"
#include "messages/key_input.h"
#include "support/kel_manager.h"
#include "platform/lib/driver_lib.h"
#include "sim/firmware.h"
#include "sim/usb.h"
#include "sim/volume.h"
#include "support/output.h"
#include "support/wide_string.h"

namespace fuzz {

// Stops the run with a message; libFuzzer keeps the input that led here.
[[noreturn]] inline void Finding(const char *What, const std::string &Detail = "") {
  std::fprintf(stderr, "\nfuzz finding: %s%s%s\n", What, Detail.empty() ? "" : ": ", Detail.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void Require(bool Condition, const char *What) {
  if (!Condition) {
    Finding(What);
  }
}

// Runs Body on a thread whose stack is as small as firmware gives a driver, so that
// recursion that grows with the input shows up as a stack overflow here too. The thread
// is started once and kept for the process: one input after the other is handed to it.
inline void OnSmallStack(const std::function<void()> &Body) {
  constexpr size_t kStackBytes = 512 * 1024;
  struct Worker {
    std::mutex Lock;
    std::condition_variable Changed;
    const std::function<void()> *Job = nullptr;
    bool Done = false;
  };
  static Worker *W = [] {
    Worker *New = new Worker;
    pthread_attr_t Attributes;
    Require(pthread_attr_init(&Attributes) == 0, "thread attributes");
    Require(pthread_attr_setstacksize(&Attributes, kStackBytes) == 0, "thread stack size");
    auto Loop = [](void *Argument) -> void * {
      Worker *Self = static_cast<Worker *>(Argument);
      for (;;) {
        std::unique_lock<std::mutex> Hold(Self->Lock);
        Self->Changed.wait(Hold, [Self] { return Self->Job != nullptr; });
        (*Self->Job)();
        Self->Job = nullptr;
        Self->Done = true;
        Self->Changed.notify_all();
      }
      return nullptr;
    };
    pthread_t Thread;
    Require(pthread_create(&Thread, &Attributes, Loop, New) == 0, "thread start");
    pthread_detach(Thread);
    pthread_attr_destroy(&Attributes);
    return New;
  }();
  std::unique_lock<std::mutex> Hold(W->Lock);
  W->Done = false;
  W->Job = &Body;
  W->Changed.notify_all();
  W->Changed.wait(Hold, [] { return W->Done; });
}

// A diagnostics host for targets that run with one: its slots check that every text is
// terminated, report no interrupt, hand prompts to an operator and answer with Status.
struct Host {
  static EFI_STATUS Status;                     // what every slot returns
  static std::function<void(UINT32)> Operator;  // called with each prompt's number

  static size_t Length(const CHAR16 *Text) {
    Require(Text != nullptr, "null text handed to the host");
    size_t N = 0;
    while (Text[N] != 0) {
      N++;
    }
    return N;
  }
  static EFI_STATUS EFIAPI ReportProgress(UINT32 Percent, UINT32, UINT32 *Interrupt) {
    Require(Percent <= 100, "progress over 100 percent");
    if (Interrupt != nullptr && !EFI_ERROR(Status)) {
      *Interrupt = DIAG_RESULT_IN_PROGRESS;
    }
    return Status;
  }
  static EFI_STATUS EFIAPI OutputText(CHAR16 *Text) {
    Length(Text);
    return Status;
  }
  static EFI_STATUS EFIAPI DisplayMessage(UINT32 Number, CHAR16 *File) {
    Length(File);
    if (Operator && !EFI_ERROR(Status)) {
      Operator(Number);
    }
    return Status;
  }
  static KEL_MANAGER_PROTOCOL *Protocol() {
    static KEL_MANAGER_PROTOCOL Table = {ReportProgress, nullptr, OutputText, nullptr, DisplayMessage};
    return &Table;
  }
};
inline EFI_STATUS Host::Status = EFI_SUCCESS;
inline std::function<void(UINT32)> Host::Operator;

// The image's path on its volume, as the scenarios of start-up place it.
inline constexpr const CHAR16 *kImagePath = u"\\EFI\\Tools\\Quelmar.efi";

// A machine for the fuzzing process: the driver library initialised on an image handle
// and, with a volume, the image on a volume of its own (a fresh host directory) with the
// debug log prepared, as start-up leaves them. The simulated firmware keeps a record of
// every freed buffer and closed file to catch later misuse, so the machine is built anew
// every few thousand inputs to keep those records, and the time spent on them, small.
class Machine {
 public:
  // What the machine has besides its console and pool, as a combination of bits.
  enum Part : unsigned {
    Volume = 1,            // the image's volume, with the debug log on it
    DevicePathToText = 2,  // the firmware's Device Path To Text protocol
    Collation = 4,         // the Unicode Collation protocol
    Keys = 8,              // the module's key input, and an operator who answers every poll with Enter
    UsbDevices = 16,       // one USB controller with a mouse, and a keyboard behind a hub
  };

  explicit Machine(unsigned With = 0) : With(With) {
    if (With & Volume) {
      std::string Base = std::filesystem::temp_directory_path() / "quelmar-fuzz-XXXXXX";
      std::vector<char> Template(Base.begin(), Base.end());
      Template.push_back(0);
      Require(mkdtemp(Template.data()) != nullptr, "cannot make the volume's host directory");
      Directory = Template.data();
      std::filesystem::create_directories(Directory + "/EFI/Tools");
    }
    Build();
  }

  ~Machine() {
    Bus.reset();
    Vol.reset();
    Firmware.reset();
    if (!Directory.empty()) {
      std::error_code Ignored;
      std::filesystem::remove_all(Directory, Ignored);
    }
  }

  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  sim::Firmware &Fw() { return *Firmware; }
  EFI_HANDLE Image() const { return ImageHandle; }
  sim::Volume &TheVolume() { return *Vol; }
  // The USB topology of this machine (UsbDevices only).
  sim::UsbBus &TheBus() { return *Bus; }
  // Replaces the USB topology: one controller with Devices plugged in at power-on (for
  // targets whose devices come from the input, or that restore the start every input).
  // The simulator's refusal of a topology is passed on.
  void ReplaceDevices(const std::vector<sim::UsbDeviceSpec> &Devices) {
    Bus.reset();
    Bus = std::make_unique<sim::UsbBus>(*Firmware);
    Bus->AddController({"xhci", "qemu-xhci", -1});
    Bus->PlugAtStart(Devices);
  }
  // The start-up topology of UsbDevices.
  static std::vector<sim::UsbDeviceSpec> StartDevices() {
    return {{"usb-mouse", "mouse", "", "1", {}},
            {"usb-hub", "hub", "", "2", {}},
            {"usb-kbd", "keyboard", "", "2.1", {}}};
  }
  // With or without the host's interface, as start-up finds it; the host's slots return
  // Status.
  static void UseHost(bool On, EFI_STATUS Status = EFI_SUCCESS) {
    KelManager = On ? Host::Protocol() : nullptr;
    Host::Status = Status;
  }
  // The collation protocol of this machine (null without one).
  EFI_UNICODE_COLLATION_PROTOCOL *CollationInterface() const { return CollationProtocol; }

  // Writes a file on the image's volume from the host side.
  void PutFile(const std::string &VolumePath, const uint8_t *Data, size_t Size) {
    Vol->WriteHostFile(VolumePath, std::string(reinterpret_cast<const char *>(Data), Size));
  }

  // After one input: aborts, naming what was left behind, when the input leaked pool,
  // left a protocol or a file open, or misused the firmware. Then makes ready for the
  // next input: the console capture and the volume emptied (so neither grows from input
  // to input), the output switches as at load.
  void CheckClean() {
    sim::PoolStats Now = Firmware->Pool();
    if (Now.LiveAllocations != Pool) {
      Finding("pool leaked", std::to_string(Now.LiveAllocations - Pool) + " buffer(s), " +
                                 std::to_string(Now.LiveBytes) + " live bytes");
    }
    if (Firmware->OpenRecords().size() != Opens) {
      Finding("protocol left open", std::to_string(Firmware->OpenRecords().size() - Opens) + " open(s)");
    }
    if (!Firmware->Errors().empty()) {
      Finding("firmware misuse", Firmware->Errors().front());
    }
    if (Vol) {
      if (Vol->OpenFileCount() != 0) {
        Finding("file left open", Vol->OpenFileNames().front());
      }
      if (Vol->StaleHandleCalls() != 0) {
        Finding("file handle used after its close");
      }
      std::error_code Ignored;
      for (const std::filesystem::directory_entry &Entry : std::filesystem::directory_iterator(Directory)) {
        std::filesystem::remove_all(Entry.path(), Ignored);
      }
      std::filesystem::create_directories(Directory + "/EFI/Tools");
    }
    Firmware->ClearConsole();
    DebugLevel = 0;
    ConsoleEnabled = TRUE;
    if (++Inputs % kInputsPerMachine == 0) {
      Bus.reset();
      Vol.reset();
      Firmware.reset();
      Build();
    }
  }

 private:
  static constexpr size_t kInputsPerMachine = 2000;

  void Build() {
    Firmware = std::make_unique<sim::Firmware>();
    if (With & DevicePathToText) {
      Firmware->AddDevicePathToText();
    }
    CollationProtocol = nullptr;
    if (With & Collation) {
      Firmware->AddUnicodeCollation();
      VOID *Interface = nullptr;
      Require(Firmware->BootServices()->LocateProtocol(&gEfiUnicodeCollationProtocolGuid, nullptr,
                                                       &Interface) == EFI_SUCCESS,
              "collation protocol");
      CollationProtocol = static_cast<EFI_UNICODE_COLLATION_PROTOCOL *>(Interface);
    }
    // Case conversion follows the machine, as start-up sets it.
    StringSetCollation(CollationProtocol);
    EFI_HANDLE Device = nullptr;
    if (With & Volume) {
      Vol = std::make_unique<sim::Volume>(*Firmware, Directory);
      Device = Vol->Handle();
    }
    if (With & UsbDevices) {
      ReplaceDevices(StartDevices());
    }
    ImageHandle = Firmware->CreateImageHandle(Device, kImagePath);
    Require(EfiInitializeDriverLib(ImageHandle, Firmware->SystemTable()) == EFI_SUCCESS,
            "driver library start-up");
    if (With & Volume) {
      Require(DebugLogInit(ImageHandle, Firmware->SystemTable()) == EFI_SUCCESS, "debug log start-up");
    }
    // Without the host's interface unless a target asks for it (UseHost): the module
    // writes to the console and the log itself.
    DiagInitialize(ImageHandle, Firmware->SystemTable(), &KelManager);
    if (With & Keys) {
      Require(KeyInputInit(ImageHandle) == EFI_SUCCESS, "key input start-up");
      sim::Firmware *Fw = Firmware.get();
      Fw->OnKeyPoll([Fw] { Fw->QueueEnter(); });
    }
    Pool = Firmware->Pool().LiveAllocations;
    Opens = Firmware->OpenRecords().size();
  }

  unsigned With;
  EFI_UNICODE_COLLATION_PROTOCOL *CollationProtocol = nullptr;
  std::string Directory;
  std::unique_ptr<sim::Firmware> Firmware;
  std::unique_ptr<sim::Volume> Vol;
  std::unique_ptr<sim::UsbBus> Bus;
  EFI_HANDLE ImageHandle = nullptr;
  size_t Pool = 0;
  size_t Opens = 0;
  size_t Inputs = 0;
};

// Reads an input from the front: single bytes for the settings, then text.
class Input {
 public:
  Input(const uint8_t *Data, size_t Size) : Data(Data), Size(Size) {}

  size_t Left() const { return Size - At; }
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  // The next Count bytes (fewer at the end of the input).
  const uint8_t *Take(size_t Count, size_t *Taken) {
    *Taken = Count < Left() ? Count : Left();
    const uint8_t *P = Data + At;
    At += *Taken;
    return P;
  }
  const uint8_t *Rest(size_t *Taken) { return Take(Left(), Taken); }

 private:
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
};

// A terminated wide string in a heap block of exactly its size, so that a read or a write
// past the terminator is caught by the address sanitizer.
class Text {
 public:
  Text() : Text(std::u16string()) {}
  explicit Text(const std::u16string &S) : Length(S.size()), Chars(new CHAR16[S.size() + 1]) {
    std::memcpy(Chars.get(), S.data(), S.size() * sizeof(CHAR16));
    Chars[S.size()] = 0;
  }
  // Bytes as characters: little-endian pairs when Wide, else one character per byte. The
  // string ends at the first zero character, as the module would see it, but at most
  // MaxChars characters are taken.
  static Text From(const uint8_t *Bytes, size_t Count, bool Wide, size_t MaxChars = SIZE_MAX) {
    std::u16string S;
    size_t Step = Wide ? 2 : 1;
    for (size_t K = 0; K + Step <= Count && S.size() < MaxChars; K += Step) {
      char16_t C = Wide ? static_cast<char16_t>(Bytes[K] | Bytes[K + 1] << 8) : Bytes[K];
      if (C == 0) {
        break;
      }
      S.push_back(C);
    }
    return Text(S);
  }

  CHAR16 *Get() { return Chars.get(); }
  const CHAR16 *Get() const { return Chars.get(); }
  size_t Size() const { return Length; }
  const CHAR16 *End() const { return Chars.get() + Length; }

 private:
  size_t Length;
  std::unique_ptr<CHAR16[]> Chars;
};

// Is P inside [Start, End] (End included: the terminator's place)?
inline bool Within(const CHAR16 *P, const CHAR16 *Start, const CHAR16 *End) {
  return P >= Start && P <= End;
}

}  // namespace fuzz
