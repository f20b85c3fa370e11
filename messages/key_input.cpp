// Operator key input from the console input or from every extended text-input interface.
#include "messages/key_input.h"

#include "machine/smbios.h"
#include "platform/lib/driver_lib.h"
#include "platform/lib/pool.h"

namespace {

// Set once by KeyInputInit.
BOOLEAN UseTextInputEx = FALSE;
// The agent named when the extended protocol is closed; KeyInputInit sets it before any key is
// read.
EFI_HANDLE KeyAgentHandle = nullptr;

constexpr UINTN TEXT_INPUT_EX_LIMIT = 5;  // interfaces read per key poll

// The platforms whose keyboards are read through the extended interfaces.
BOOLEAN ReadsExtendedInput(UINT32 PlatformCode) {
  return PlatformCode >= 3 && PlatformCode <= 5;
}

// The handles with the extended text-input protocol, located for one read; the
// protocol is closed on each of them and the buffer freed when the read is over.
class TextInputExHandles {
 public:
  TextInputExHandles() : Count(0) {}
  // The loop runs before the Handles member frees its buffer, so the handles can still be read. A
  // null buffer skips it.
  ~TextInputExHandles() {
    for (UINTN I = 0; Handles && I < Count; I++) {
      gBS->CloseProtocol(Handles[I], &gEfiSimpleTextInputExProtocolGuid, KeyAgentHandle, nullptr);
    }
  }
  TextInputExHandles(const TextInputExHandles &) = delete;
  TextInputExHandles &operator=(const TextInputExHandles &) = delete;

  EFI_STATUS Locate() {
    return gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleTextInputExProtocolGuid, nullptr, &Count,
                                   Handles.OutParam());
  }

  UINTN Count;
  PoolPtr<EFI_HANDLE> Handles;
};

// Locates the interfaces again on each call, so a keyboard added or removed since the last poll is
// noticed. The first interface with a key ends the search; otherwise the last one's status is
// returned.
EFI_STATUS ReadExtendedStroke(EFI_KEY_DATA *KeyData) {
  TextInputExHandles Located;
  EFI_STATUS Status = Located.Locate();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Inputs[TEXT_INPUT_EX_LIMIT] = {};
  UINTN Kept = 0;
  // Counts usable interfaces, so handles that yield none do not use up the limit.
  for (UINTN I = 0; I < Located.Count && Kept < TEXT_INPUT_EX_LIMIT; I++) {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Located.Handles[I], &gEfiSimpleTextInputExProtocolGuid,
                                       reinterpret_cast<VOID **>(&Input))) &&
        Input != nullptr) {
      Inputs[Kept++] = Input;
    }
  }
  if (Kept == 0) {
    // Differs from EFI_NOT_READY, so KeyWaitStroke stops instead of polling on.
    return EFI_UNSUPPORTED;
  }
  for (UINTN I = 0; I < Kept; I++) {
    Status = Inputs[I]->ReadKeyStrokeEx(Inputs[I], KeyData);
    if (Status == EFI_SUCCESS) {
      break;
    }
  }
  return Status;
}

}  // namespace

EFI_STATUS KeyInputInit(EFI_HANDLE ImageHandle) {
  KeyAgentHandle = ImageHandle;
  if (GetSmbiosEntryPoint() == nullptr || !ReadsExtendedInput(GetPlatformCode())) {
    return EFI_SUCCESS;
  }
  // Only tells whether such interfaces exist; the buffer goes at return.
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleTextInputExProtocolGuid, nullptr, &Count,
                                              Handles.OutParam());
  if (Status == EFI_SUCCESS && Count > 0) {
    UseTextInputEx = TRUE;
  }
  // On a failure UseTextInputEx stays FALSE, so keys are still read from the console input.
  return Status;
}

EFI_STATUS KeyReadStroke(EFI_KEY_DATA *KeyData) {
  if (UseTextInputEx) {
    return ReadExtendedStroke(KeyData);
  }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = gST->ConIn;
  // Fills only the Key part; the key state in KeyData keeps what the caller put there.
  return ConIn->ReadKeyStroke(ConIn, &KeyData->Key);
}

// Polls once without waiting. A key other than F8 or ESC is consumed and lost, and ScanCode is
// written only when TRUE is returned.
BOOLEAN KeyCheckInterrupt(UINT16 *ScanCode) {
  EFI_KEY_DATA Key = {};
  if (EFI_ERROR(KeyReadStroke(&Key))) {
    return FALSE;
  }
  if (Key.Key.ScanCode != SCAN_F8 && Key.Key.ScanCode != SCAN_ESC) {
    return FALSE;
  }
  if (ScanCode != nullptr) {
    *ScanCode = Key.Key.ScanCode;
  }
  return TRUE;
}

// Polls for as long as the answer is EFI_NOT_READY; any other failure ends the wait with FALSE.
BOOLEAN KeyWaitStroke(EFI_KEY_DATA *KeyData) {
  if (KeyData == nullptr) {
    return FALSE;
  }
  EFI_STATUS Status;
  do {
    Status = KeyReadStroke(KeyData);
  } while (Status == EFI_NOT_READY);
  return Status == EFI_SUCCESS;
}

// Swallows other keys until Enter. A failed read returns FALSE, so a broken input does not hold
// the caller here.
BOOLEAN WaitForEnter() {
  for (;;) {
    EFI_KEY_DATA Key = {};
    if (!KeyWaitStroke(&Key)) {
      return FALSE;
    }
    if (Key.Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      return TRUE;
    }
  }
}
