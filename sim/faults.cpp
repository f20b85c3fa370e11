// Fault injection: which call of a kind fails, and with what status.
#include "sim/firmware_state.h"

namespace sim {

void FaultTable::FailNth(Call Kind, size_t Nth, EFI_STATUS Status) {
  Slot &s = Slots[Index(Kind)];
  s.Always = false;
  s.FailAt = Nth == 0 ? 0 : s.Calls + Nth;
  s.Status = Status;
}

void FaultTable::FailAlways(Call Kind, EFI_STATUS Status) {
  Slot &s = Slots[Index(Kind)];
  s.Always = true;
  s.FailAt = 0;
  s.Status = Status;
}

void FaultTable::Clear() {
  for (Slot &s : Slots) {
    s.Always = false;
    s.FailAt = 0;
  }
}

bool FaultTable::Hit(Call Kind, EFI_STATUS *Status) {
  Slot &s = Slots[Index(Kind)];
  s.Calls++;
  bool Fail = s.Always || (s.FailAt != 0 && s.Calls == s.FailAt);
  if (s.FailAt != 0 && s.Calls >= s.FailAt) s.FailAt = 0;
  if (Fail && Status) *Status = s.Status;
  if (Observer) Observer(Kind, Fail);
  return Fail;
}

}  // namespace sim
