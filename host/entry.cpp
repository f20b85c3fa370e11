// Entry point of the reference diagnostics host: sets the module's variables, installs
// the manager protocol, loads and starts the module beside it, runs the option strings
// it was given through the module's protocol and reports every answer on a line.
#include "../include/diag_result.h"
#include "../include/kel_test_module_protocol.h"
#include "console.h"
#include "manager.h"
#include "settings.h"
#include "volume.h"

namespace host {

namespace {

// Vendor of the DIAG_DEBUG variable the host sets (the module accepts any vendor).
constexpr EFI_GUID HostVariableGuid = {
    0x045E2F3C, 0x4BFD, 0x4BC7, {0x88, 0xB1, 0x5C, 0xAA, 0x6B, 0x88, 0xDA, 0xBB}};
// Vendor of the DEBUGLOGPATH variable.
constexpr EFI_GUID DebugLogPathGuid = {
    0x59D1C24F, 0x50F1, 0x401A, {0xB1, 0x01, 0xF3, 0x3E, 0x0D, 0xAE, 0xD4, 0x43}};

constexpr const CHAR16 *ConfigurationFile = u"quelmar-host.cfg";
constexpr const CHAR16 *ModuleFile = u"Quelmar.efi";
constexpr UINTN ConfigurationBytes = 64 * 1024;

// Large state lives in static storage, not on the firmware's small stack.
Settings TheSettings;
UINT8 FileBytes[ConfigurationBytes];
CHAR16 FileText[ConfigurationBytes + 1];
CHAR16 Options[HOST_TEXT_CHARS];

UINTN Length(const CHAR16 *Text) {
  UINTN n = 0;
  while (Text[n] != 0) n++;
  return n;
}

// Directory + Name into Out (HOST_PATH_CHARS), cut to fit.
VOID JoinPath(CHAR16 *Out, const CHAR16 *Directory, const CHAR16 *Name) {
  UINTN n = 0;
  for (UINTN i = 0; Directory[i] != 0 && n + 1 < HOST_PATH_CHARS; i++) Out[n++] = Directory[i];
  for (UINTN i = 0; Name[i] != 0 && n + 1 < HOST_PATH_CHARS; i++) Out[n++] = Name[i];
  Out[n] = 0;
}

VOID CopyOptions(const CHAR16 *From) {
  UINTN n = 0;
  for (; From[n] != 0 && n + 1 < HOST_TEXT_CHARS; n++) Options[n] = From[n];
  Options[n] = 0;
}

// Stores Value with its terminator as UTF-16 in a volatile variable the module can read.
VOID SetTextVariable(const CHAR16 *Name, const EFI_GUID &Vendor, const CHAR16 *Value) {
  EFI_STATUS Status =
      Fw.RT->SetVariable(Name, &Vendor, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                         (Length(Value) + 1) * sizeof(CHAR16), Value);
  Line()
      .Ascii("VARIABLE name=")
      .Text(Name)
      .Ascii(" value=\"")
      .Text(Value)
      .Ascii("\" status=")
      .Status(Status)
      .Print();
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
  CHAR16 Path[HOST_PATH_CHARS];
  JoinPath(Path, Directory, ConfigurationFile);
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(Image->DeviceHandle, Path, FileBytes, ConfigurationBytes, &Size);
  if (EFI_ERROR(Status)) {
    Line().Ascii("HOST configuration ").Text(Path).Ascii(" status=").Status(Status).Print();
    if (Status != EFI_BUFFER_TOO_SMALL) return FromShell;
  }
  UINTN Chars = DecodeText(FileBytes, Size, FileText, sizeof(FileText) / sizeof(FileText[0]));
  SettingsParseFile(&TheSettings, FileText, Chars);
  return FromShell;
}

// The module's name and version, then every run: the run-time query and the test run.
VOID QueryAndRun(KEL_TEST_MODULE_PROTOCOL *Module) {
  CHAR16 Name[64];
  Name[0] = 0;
  Module->KelGetTestName(Name, sizeof(Name));
  Name[63] = 0;
  UINT32 Major = 0, Minor = 0;
  CHAR16 *VersionText = nullptr;
  Module->KelGetTestVersion(&Major, &Minor, &VersionText);
  Line()
      .Ascii("MODULE name=")
      .Text(Name)
      .Ascii(" version=")
      .Decimal(Major)
      .Ascii(".")
      .Decimal(Minor)
      .Ascii(" text=\"")
      .Text(VersionText != nullptr ? VersionText : u"")
      .Ascii("\"")
      .Print();
  if (VersionText != nullptr) Fw.BS->FreePool(VersionText);

  for (UINTN i = 0; i < TheSettings.RunCount; i++) {
    // The parameter is the run's number; the module only traces it.
    UINT32 Parameter = static_cast<UINT32>(i + 1);
    Line()
        .Ascii("RUN number=")
        .Decimal(Parameter)
        .Ascii(" options=\"")
        .Text(TheSettings.Runs[i])
        .Ascii("\"")
        .Print();

    // Each call gets a fresh copy: the module may change the text it is handed.
    CopyOptions(TheSettings.Runs[i]);
    UINT32 RunTime = 0;
    EFI_STATUS Status = Module->KelGetTestRunTime(Parameter, Options, &RunTime);
    Line().Ascii("RUNTIME value=").Decimal(RunTime).Ascii(" status=").Status(Status).Print();

    CopyOptions(TheSettings.Runs[i]);
    UINT32 Kind = DIAG_RESULT_IN_PROGRESS, Error = 0;
    Status = Module->KelRunTest(Parameter, Options, &Kind, &Error);
    const UINTN Names = sizeof(DiagResultNames) / sizeof(DiagResultNames[0]);
    Line()
        .Ascii("RESULT kind=")
        .Decimal(Kind)
        .Ascii(" (")
        .Text(Kind < Names ? DiagResultNames[Kind] : u"unknown")
        .Ascii(") error=0x")
        .Hex(Error, 8)
        .Ascii(" status=")
        .Status(Status)
        .Print();
  }
}

// Loads the module from the host's directory, starts it, drives it and unloads it.
VOID RunModule(const EFI_LOADED_IMAGE_PROTOCOL *Image, const CHAR16 *Directory) {
  CHAR16 Path[HOST_PATH_CHARS];
  JoinPath(Path, Directory, ModuleFile);
  EFI_DEVICE_PATH_PROTOCOL *ModulePath = FileDevicePath(Image->DeviceHandle, Path);
  if (ModulePath == nullptr) {
    Line().Ascii("LOAD file=").Text(Path).Ascii(" status=").Status(EFI_OUT_OF_RESOURCES).Print();
    return;
  }
  EFI_HANDLE ModuleImage = nullptr;
  EFI_STATUS Status = Fw.BS->LoadImage(FALSE, Fw.ImageHandle, ModulePath, nullptr, 0, &ModuleImage);
  Fw.BS->FreePool(ModulePath);
  if (EFI_ERROR(Status)) {
    Line().Ascii("LOAD file=").Text(Path).Ascii(" status=").Status(Status).Print();
    return;
  }

  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  Status = Fw.BS->StartImage(ModuleImage, &ExitDataSize, &ExitData);
  if (ExitData != nullptr) Fw.BS->FreePool(ExitData);
  if (EFI_ERROR(Status)) {
    // The firmware unloads an image whose entry point failed.
    Line().Ascii("START status=").Status(Status).Print();
    return;
  }

  KEL_TEST_MODULE_PROTOCOL *Module = nullptr;
  Status =
      Fw.BS->HandleProtocol(ModuleImage, &gKelTestModuleProtocolGuid, reinterpret_cast<VOID **>(&Module));
  if (EFI_ERROR(Status) || Module == nullptr) {
    Line().Ascii("PROTOCOL status=").Status(EFI_ERROR(Status) ? Status : EFI_NOT_FOUND).Print();
  } else {
    QueryAndRun(Module);
  }

  Status = Fw.BS->UnloadImage(ModuleImage);
  Line().Ascii("UNLOAD status=").Status(Status).Print();
}

}  // namespace

}  // namespace host

extern "C" EFI_STATUS EFIAPI QuelmarHostEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  using namespace host;
  if (SystemTable == nullptr || SystemTable->BootServices == nullptr ||
      SystemTable->RuntimeServices == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Fw.ImageHandle = ImageHandle;
  Fw.ST = SystemTable;
  Fw.BS = SystemTable->BootServices;
  Fw.RT = SystemTable->RuntimeServices;
  // Operator prompts may wait longer than the boot manager's watchdog allows.
  if (Fw.BS->SetWatchdogTimer != nullptr) Fw.BS->SetWatchdogTimer(0, 0, 0, nullptr);

  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  EFI_STATUS Status =
      Fw.BS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image));
  if (EFI_ERROR(Status) || Image == nullptr) {
    Line().Ascii("HOST loaded image status=").Status(Status).Print();
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  CHAR16 Directory[HOST_PATH_CHARS];
  ImageDirectory(Image, Directory, HOST_PATH_CHARS);
  BOOLEAN FromShell = LoadSettings(Image, Directory);
  Line()
      .Ascii("HOST mode=")
      .Ascii(TheSettings.Mode == HostMode::Host ? "host" : "standalone")
      .Ascii(" runs=")
      .Decimal(static_cast<UINT32>(TheSettings.RunCount))
      .Ascii(FromShell ? " started=shell" : " started=boot")
      .Print();

  if (TheSettings.HasDiagDebug) SetTextVariable(u"DIAG_DEBUG", HostVariableGuid, TheSettings.DiagDebug);
  if (TheSettings.HasDebugLogPath)
    SetTextVariable(u"DEBUGLOGPATH", DebugLogPathGuid, TheSettings.DebugLogPath);

  EFI_HANDLE ManagerHandle = ImageHandle;
  Status = InstallManager(&ManagerHandle, TheSettings.Mode);
  if (EFI_ERROR(Status)) {
    Line().Ascii("HOST manager protocol status=").Status(Status).Print();
  } else {
    RunModule(Image, Directory);
    UninstallManager(ManagerHandle, TheSettings.Mode);
  }
  Line().Ascii("HOST done").Print();

  // As the boot file the host ends the machine's run; from a shell it returns.
  if (!FromShell) {
    // A moment for the serial console to pass on the last line before power goes.
    Fw.BS->Stall(100000);
    Fw.RT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  }
  return EFI_SUCCESS;
}
