// The console input: one key queue read through ConIn and every Simple Text Input Ex interface.
#include <cstdio>
#include <cstdlib>

#include "sim/firmware_state.h"

namespace sim {

namespace {

// Serves key presses from one queue. ConIn and the Ex interfaces are function tables whose read
// functions check the This pointer and then call Machine::ReadKey, so a key taken through one
// interface is gone for the others. ReadKey also drives the simulation: an empty poll moves the
// clock forward and counts towards a limit that ends the run.
constexpr uint64_t kEmptyPollMicroseconds = 1000;

EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN) {
  return This == &Current().Keys.ConIn ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI InReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  Machine &M = Current();
  if (This != &M.Keys.ConIn) {
    M.Error("ReadKeyStroke with an unknown This pointer");
    return EFI_INVALID_PARAMETER;
  }
  return M.ReadKey(Key);
}

EFI_STATUS EFIAPI ExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN) {
  return Current().Keys.IsEx(This) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI ExReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData) {
  Machine &M = Current();
  if (!M.Keys.IsEx(This)) {
    M.Error("ReadKeyStrokeEx with an unknown This pointer");
    return EFI_INVALID_PARAMETER;
  }
  if (KeyData == nullptr) return EFI_INVALID_PARAMETER;
  EFI_INPUT_KEY Key{};
  EFI_STATUS Status = M.ReadKey(&Key);
  if (Status == EFI_SUCCESS) {
    KeyData->Key = Key;
    KeyData->KeyState.KeyShiftState = 0;
    KeyData->KeyState.KeyToggleState = 0;
  }
  return Status;
}

EFI_STATUS EFIAPI ExSetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, EFI_KEY_TOGGLE_STATE *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ExRegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, EFI_KEY_DATA *,
                                      EFI_KEY_NOTIFY_FUNCTION, VOID **) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ExUnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, VOID *) {
  return EFI_UNSUPPORTED;
}

}  // namespace

KeyInput::KeyInput() {
  ConIn.Reset = InReset;
  ConIn.ReadKeyStroke = InReadKeyStroke;
  // No wait event is offered, so callers have to poll.
  ConIn.WaitForKey = nullptr;
}

bool KeyInput::IsEx(const void *This) const {
  for (const auto &e : Ex)
    if (e.get() == This) return true;
  return false;
}

// The caller owns the new table, and IsEx accepts it only once it is stored in Keys.Ex.
std::unique_ptr<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL> NewTextInputEx() {
  auto p = std::make_unique<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>();
  p->Reset = ExReset;
  p->ReadKeyStrokeEx = ExReadKeyStrokeEx;
  p->WaitForKeyEx = nullptr;
  p->SetState = ExSetState;
  p->RegisterKeyNotify = ExRegisterKeyNotify;
  p->UnregisterKeyNotify = ExUnregisterKeyNotify;
  return p;
}

EFI_STATUS Machine::ReadKey(EFI_INPUT_KEY *Key) {
  if (Key == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  // An injected fault returns before the clock and the queue are touched, so a waiting key is
  // kept.
  if (Faults.Hit(Call::ReadKeyStroke, &Status)) return Status;
  // Due work and the hook run before the queue is tested, so a key they add is returned by this
  // same call.
  Clock.RunDue();
  if (Keys.Queue.empty() && Keys.PollHook) Keys.PollHook();
  if (Keys.Queue.empty()) {
    // A poll loop with nobody to press a key would spin for ever: stop the run loudly.
    if (++Keys.EmptyPolls > Keys.EmptyPollLimit) {
      // With a limit of 100, the 101st empty poll in a row ends here.
      std::fprintf(stderr, "simulated firmware: %llu key polls without a key; no operator is scripted\n",
                   static_cast<unsigned long long>(Keys.EmptyPolls));
      std::abort();
    }
    // A loop that waits with a timeout makes progress this way: 1000 empty polls are one simulated
    // second.
    Clock.Advance(kEmptyPollMicroseconds);
    return EFI_NOT_READY;
  }
  // Only empty polls in a row count towards the limit.
  Keys.EmptyPolls = 0;
  *Key = Keys.Queue.front();
  Keys.Queue.pop_front();
  return EFI_SUCCESS;
}

}  // namespace sim
