// Entry point of the reference diagnostics host: sets the module's variables, installs
// the manager protocol, loads and starts the module beside it, runs the option strings
// it was given through the module's protocol (as many times over as it is told, with
// the firmware's memory use measured around them when asked), reports every answer on
// a line and in the result file when asked, and returns the status of the worst result.
#include "../include/diag_result.h"
#include "../include/kel_test_module_protocol.h"
#include "../platform/lib/driver_lib.h"
#include "../platform/lib/pool.h"
#include "../support/wide_string.h"
#include "board_steps.h"
#include "boot_device.h"
#include "console.h"
#include "console_tap.h"
#include "manager.h"
#include "memory.h"
#include "module_file.h"
#include "reason.h"
#include "results.h"
#include "results_guard.h"
#include "settings.h"
#include "verdict.h"
#include "volume.h"
#include "where.h"

namespace host {

namespace {

// Vendor of the DIAG_DEBUG variable the host sets (the module accepts any vendor).
constexpr EFI_GUID HostVariableGuid = {
    0x045E2F3C, 0x4BFD, 0x4BC7, {0x88, 0xB1, 0x5C, 0xAA, 0x6B, 0x88, 0xDA, 0xBB}};
// Vendor of the DEBUGLOGPATH variable.
constexpr EFI_GUID DebugLogPathGuid = {
    0x59D1C24F, 0x50F1, 0x401A, {0xB1, 0x01, 0xF3, 0x3E, 0x0D, 0xAE, 0xD4, 0x43}};

constexpr const CHAR16 *ConfigurationFile = u"quelmar-host.cfg";
constexpr UINTN ConfigurationBytes = 64 * 1024;

// Large state lives in static storage, not on the firmware's small stack.
Settings TheSettings;
UINT8 FileBytes[ConfigurationBytes];
CHAR16 FileText[ConfigurationBytes + 1];
TextBuffer<HOST_TEXT_CHARS * sizeof(CHAR16)> Options;
CHAR8 ResultLine[HOST_RESULT_LINE_BYTES];

typedef TextBuffer<HOST_PATH_CHARS * sizeof(CHAR16)> PathBuffer;

// Where the runs' port lists are read from.
const EFI_LOADED_IMAGE_PROTOCOL *HostImage = nullptr;
const CHAR16 *HostDirectory = u"\\";

// The worst result so far; a module that does not run is a software error.
Verdict Worst = Verdict::Passed;

// The result file, when the settings name one and it could be emptied at the start.
EFI_HANDLE ResultsDevice = nullptr;
PathBuffer ResultsPath;
BOOLEAN ResultsOn = FALSE;

// Empties the result file named by the settings: relative to the host's directory, or
// from the root with a leading backslash ('/' counts as '\').
VOID OpenResults(const EFI_LOADED_IMAGE_PROTOCOL *Image, const CHAR16 *Directory) {
  if (!TheSettings.HasResults) return;
  const CHAR16 *Name = TheSettings.Results;
  BOOLEAN Absolute = Name[0] == u'\\' || Name[0] == u'/' ? TRUE : FALSE;
  ResultsPath.Format(u"%s%s", Absolute ? u"" : Directory, Name);
  for (CHAR16 *C = ResultsPath.Text; *C != 0; C++)
    if (*C == u'/') *C = u'\\';
  ResultsDevice = Image->DeviceHandle;
  // A result file in place of an image, a script or a file the runs read would leave
  // the volume unbootable or the next run without its files: refused, nothing written.
  if (ResultsNameKeptFile(ResultsDevice, Directory, TheSettings, ResultsPath)) {
    PrintLine(
        u"HOST results %s status=%r: a file the host, the module or the shell needs is never "
        u"replaced; the runs go on without a result file\n",
        static_cast<const CHAR16 *>(ResultsPath), EFI_ACCESS_DENIED);
    return;
  }
  EFI_STATUS Status = EmptyVolumeFile(ResultsDevice, ResultsPath);
  PrintLine(u"HOST results %s status=%r\n", static_cast<const CHAR16 *>(ResultsPath), Status);
  ResultsOn = EFI_ERROR(Status) ? FALSE : TRUE;
}

// Adds one run's line to the result file; a failed write is reported and ends the file.
VOID WriteResult(const RunRecord &Record) {
  if (!ResultsOn) return;
  UINTN Length = FormatResultLine(Record, ResultLine, sizeof(ResultLine));
  EFI_STATUS Status = AppendVolumeFile(ResultsDevice, ResultsPath, ResultLine, Length);
  if (EFI_ERROR(Status)) {
    PrintLine(u"HOST results %s status=%r\n", static_cast<const CHAR16 *>(ResultsPath), Status);
    ResultsOn = FALSE;
  }
}

// Stores Value with its terminator as UTF-16 in a volatile variable the module can read.
VOID SetTextVariable(const CHAR16 *Name, const EFI_GUID &Vendor, const CHAR16 *Value) {
  EFI_STATUS Status = gRT->SetVariable(
      Name, &Vendor, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, StrSize(Value), Value);
  PrintLine(u"VARIABLE name=%s value=\"%s\" status=%r\n", Name, Value, Status);
}

// Settings from the shell command line, or else from the configuration file beside
// the image. Returns TRUE when started from a shell.
BOOLEAN LoadSettings(const EFI_LOADED_IMAGE_PROTOCOL *Image, const CHAR16 *Directory) {
  SettingsInit(&TheSettings);
  BOOLEAN FromShell = IsCommandLine(Image->LoadOptions, Image->LoadOptionsSize);
  if (FromShell && SettingsParseCommandLine(&TheSettings, static_cast<const CHAR16 *>(Image->LoadOptions),
                                            Image->LoadOptionsSize / sizeof(CHAR16)) > 0) {
    return TRUE;
  }
  PathBuffer Path;
  Path.Format(u"%s%s", Directory, ConfigurationFile);
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(Image->DeviceHandle, Path, FileBytes, ConfigurationBytes, &Size);
  if (EFI_ERROR(Status)) {
    PrintLine(u"HOST configuration %s status=%r\n", static_cast<const CHAR16 *>(Path), Status);
    // Only part of a longer file would lose the settings after it, run lines among them;
    // a file that is there but cannot be read would pass for one without runs.
    if (Status == EFI_BUFFER_TOO_SMALL) {
      TheSettings.Refusal = u"the configuration file is larger than 64 KiB";
    } else if (Status != EFI_NOT_FOUND) {
      TheSettings.Refusal = u"the configuration file cannot be read";
    }
    return FromShell;
  }
  UINTN Chars = DecodeText(FileBytes, Size, FileText, sizeof(FileText) / sizeof(FileText[0]));
  SettingsParseFile(&TheSettings, FileText, Chars);
  return FromShell;
}

// "on" when the firmware enforces Secure Boot: SecureBoot is 1 and SetupMode is 0, each
// one byte of the global vendor; "off" for anything else, missing variables included.
const CHAR16 *SecureBootText() {
  UINT8 Values[2] = {0, 1};
  const CHAR16 *Names[2] = {u"SecureBoot", u"SetupMode"};
  for (UINTN i = 0; i < 2; i++) {
    UINTN Size = sizeof(Values[i]);
    if (EFI_ERROR(gRT->GetVariable(Names[i], &gEfiGlobalVariableGuid, nullptr, &Size, &Values[i])) ||
        Size != sizeof(Values[i])) {
      return u"off";
    }
  }
  return Values[0] == 1 && Values[1] == 0 ? u"on" : u"off";
}

// The module's name and version, then every run: the run-time query and the test run.
VOID QueryAndRun(KEL_TEST_MODULE_PROTOCOL *Module) {
  TextBuffer<128> Name;
  Name.Clear();
  Module->KelGetTestName(Name, Name.Size());
  Name.Text[Name.Size() / sizeof(CHAR16) - 1] = 0;
  UINT32 Major = 0, Minor = 0;
  CHAR16 *VersionText = nullptr;
  Module->KelGetTestVersion(&Major, &Minor, &VersionText);
  PrintLine(u"MODULE name=%s version=%d.%d text=\"%s\"\n", static_cast<const CHAR16 *>(Name), Major, Minor,
            VersionText != nullptr ? static_cast<const CHAR16 *>(VersionText) : u"");
  FreePool(VersionText);

  // Measured around the module's runs only: between the two measurements the host
  // itself allocates nothing (its buffers are static) and prints the same lines each run.
  const BOOLEAN Measure = TheSettings.Memory != MemoryReport::Off && TheSettings.RunCount > 0 ? TRUE : FALSE;
  if (Measure) PrintMemory(u"before", MeasureMemory());
  const UINTN Total = TheSettings.RunCount * TheSettings.Repeat;
  for (UINTN n = 0; n < Total; n++) {
    // The parameter is the run's number, counted on over the passes; the module only
    // traces it.
    UINT32 Parameter = static_cast<UINT32>(n + 1);
    const CHAR16 *Run = TheSettings.Runs[n % TheSettings.RunCount];
    PrintLine(u"RUN number=%d options=\"%s\"\n", Parameter, Run);

    // Each call gets a fresh copy: the module may change the text it is handed.
    Options.Format(u"%s", Run);
    UINT32 RunTime = 0;
    EFI_STATUS Status = Module->KelGetTestRunTime(Parameter, Options, &RunTime);
    PrintLine(u"RUNTIME value=%d status=%r\n", RunTime, Status);

    RunRecord Record = {};
    Record.Number = Parameter;
    Record.Options = Run;
    Record.RunTime = RunTime;
    Record.HasStart = EFI_ERROR(gRT->GetTime(&Record.Start, nullptr)) ? FALSE : TRUE;
    WhereBegin(Run, HostImage->DeviceHandle, HostDirectory);
    Options.Format(u"%s", Run);
    UINT32 Kind = DIAG_RESULT_IN_PROGRESS, Error = 0;
    ReasonStart();
    // Without the manager's interface the module writes on the console itself.
    if (TheSettings.Mode == HostMode::Standalone) TapConsole();
    Status = Module->KelRunTest(Parameter, Options, &Kind, &Error);
    UntapConsole();
    Record.HasEnd = EFI_ERROR(gRT->GetTime(&Record.End, nullptr)) ? FALSE : TRUE;
    const UINTN Names = sizeof(DiagResultNames) / sizeof(DiagResultNames[0]);
    PrintLine(u"RESULT kind=%d (%s) error=0x%08x status=%r\n", Kind,
              Kind < Names ? DiagResultNames[Kind] : u"unknown", Error, Status);
    Worst = Worse(Worst, VerdictOfKind(Kind));
    Record.Kind = Kind;
    Record.ErrorCode = Error;
    Record.Status = Status;
    ReportReason(Kind, &Record);
    Record.Where = WhereEnd(Kind);
    WriteResult(Record);
    if (TheSettings.Memory == MemoryReport::Runs) {
      MemoryUse Use = MeasureMemory();
      TextBuffer<32> When;
      When.Format(u"run %d", Parameter);
      PrintMemory(When, Use);
    }
  }
  if (Measure) PrintMemory(u"after", MeasureMemory());
}

// Loads the module from the host's directory, starts it, drives it and unloads it.
VOID RunModule(const EFI_LOADED_IMAGE_PROTOCOL *Image, const CHAR16 *Directory) {
  HostImage = Image;
  HostDirectory = Directory;
  PathBuffer Path;
  Path.Format(u"%s%s", Directory, ModuleFileName(Image->DeviceHandle, Directory));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> ModulePath(FileDevicePath(Image->DeviceHandle, Path));
  if (!ModulePath) {
    PrintLine(u"LOAD file=%s status=%r\n", static_cast<const CHAR16 *>(Path), EFI_OUT_OF_RESOURCES);
    Worst = Verdict::SoftwareError;
    return;
  }
  EFI_HANDLE ModuleImage = nullptr;
  EFI_STATUS Status = gBS->LoadImage(FALSE, gImageHandle, ModulePath.Get(), nullptr, 0, &ModuleImage);
  ModulePath.Reset();
  if (EFI_ERROR(Status)) {
    PrintLine(u"LOAD file=%s status=%r\n", static_cast<const CHAR16 *>(Path), Status);
    // An image refused with Security Violation was still loaded and has a handle.
    if (Status == EFI_SECURITY_VIOLATION && ModuleImage != nullptr) gBS->UnloadImage(ModuleImage);
    Worst = Verdict::SoftwareError;
    return;
  }

  UINTN ExitDataSize = 0;
  PoolPtr<CHAR16> ExitData;
  Status = gBS->StartImage(ModuleImage, &ExitDataSize, ExitData.OutParam());
  if (EFI_ERROR(Status)) {
    // The firmware unloads an image whose entry point failed.
    PrintLine(u"START status=%r\n", Status);
    Worst = Verdict::SoftwareError;
    return;
  }

  KEL_TEST_MODULE_PROTOCOL *Module = nullptr;
  Status = gBS->HandleProtocol(ModuleImage, &gKelTestModuleProtocolGuid, reinterpret_cast<VOID **>(&Module));
  if (EFI_ERROR(Status) || Module == nullptr) {
    PrintLine(u"PROTOCOL status=%r\n", EFI_ERROR(Status) ? Status : EFI_NOT_FOUND);
    Worst = Verdict::SoftwareError;
  } else {
    QueryAndRun(Module);
  }

  Status = gBS->UnloadImage(ModuleImage);
  PrintLine(u"UNLOAD status=%r\n", Status);
}

// Ends the host's work: its last line, then, as the boot file, power-off; returns the
// status of the worst result, for a shell script's %lasterror% (EFI_SUCCESS when every
// run passed or was skipped).
EFI_STATUS Finish(BOOLEAN FromShell) {
  PrintLine(u"HOST done\n");
  const EFI_STATUS Outcome = VerdictStatus(Worst);
  // As the boot file the host ends the machine's run; from a shell it returns.
  if (!FromShell) {
    // A moment for a board's UART to pass on the last line before power goes; its FIFO
    // drains in a few milliseconds. (Under the emulator a wait is all processor time.)
    gBS->Stall(100000);
    gRT->ResetSystem(EfiResetShutdown, Outcome, 0, nullptr);
  }
  return Outcome;
}

}  // namespace

}  // namespace host

extern "C" EFI_STATUS EFIAPI QuelmarHostEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  using namespace host;
  EFI_STATUS Status = EfiInitializeDriverLib(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  if (gRT == nullptr) return EFI_INVALID_PARAMETER;
  // Operator prompts may wait longer than the boot manager's watchdog allows.
  if (gBS->SetWatchdogTimer != nullptr) gBS->SetWatchdogTimer(0, 0, 0, nullptr);

  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image));
  if (EFI_ERROR(Status) || Image == nullptr) {
    PrintLine(u"HOST loaded image status=%r\n", Status);
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  CHAR16 Directory[HOST_PATH_CHARS];
  ImageDirectory(Image, Directory, HOST_PATH_CHARS);
  BOOLEAN FromShell = LoadSettings(Image, Directory);
  PrintLine(u"HOST mode=%s runs=%d started=%s secure_boot=%s\n",
            TheSettings.Mode == HostMode::Host ? u"host" : u"standalone", TheSettings.RunCount,
            FromShell ? u"shell" : u"boot", SecureBootText());
  ReportBootDevice(Image->DeviceHandle);

  // Settings that cannot be run as given run nothing: fewer runs would pass for all.
  if (TheSettings.Refusal != nullptr) {
    PrintLine(u"HOST refused: %s; no run is made\n", TheSettings.Refusal);
    Worst = Verdict::SoftwareError;
    return Finish(FromShell);
  }

  if (TheSettings.HasDiagDebug) SetTextVariable(u"DIAG_DEBUG", HostVariableGuid, TheSettings.DiagDebug);
  if (TheSettings.HasDebugLogPath)
    SetTextVariable(u"DEBUGLOGPATH", DebugLogPathGuid, TheSettings.DebugLogPath);

  OpenResults(Image, Directory);
  RunBoardSteps(Image, Directory, TheSettings);

  EFI_HANDLE ManagerHandle = ImageHandle;
  Status = InstallManager(&ManagerHandle, TheSettings.Mode);
  if (EFI_ERROR(Status)) {
    PrintLine(u"HOST manager protocol status=%r\n", Status);
    Worst = Verdict::SoftwareError;
  } else {
    RunModule(Image, Directory);
    UninstallManager(ManagerHandle, TheSettings.Mode);
  }
  return Finish(FromShell);
}
