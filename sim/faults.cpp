// Fault injection: which calls of a kind fail or come up short, and with what status.
#include <algorithm>

#include "sim/firmware_state.h"

namespace sim {

// Plans are kept per call kind as absolute call numbers, and Hit counts each call before comparing
// it with them. FailNth and FailAlways replace what was planned for the kind, while Add puts one
// more plan beside it. None of these resets the call counters.
void FaultTable::FailNth(Call Kind, size_t Nth, EFI_STATUS Status) {
  Slot &s = Slots[Index(Kind)];
  s.Always = false;
  s.Plans.clear();
  if (Nth != 0) Add(Kind, Nth, Status, false, false);
}

void FaultTable::FailAlways(Call Kind, EFI_STATUS Status) {
  Slot &s = Slots[Index(Kind)];
  s.Always = true;
  s.Plans.clear();
  s.Status = Status;
}

void FaultTable::Add(Call Kind, size_t Nth, EFI_STATUS Status, bool Persistent, bool Short) {
  if (Nth == 0) return;
  Slot &s = Slots[Index(Kind)];
  Planned P;
  // Nth counts from now: after 5 calls, an Nth of 2 gives At 7, which is the second call from
  // here.
  P.At = s.Calls + Nth;
  P.Persistent = Persistent;
  P.Short = Short;
  P.Status = Status;
  s.Plans.push_back(P);
}

void FaultTable::Clear() {
  for (Slot &s : Slots) {
    s.Always = false;
    s.Plans.clear();
  }
}

bool FaultTable::Hit(Call Kind, EFI_STATUS *Status, bool *Short) {
  Slot &s = Slots[Index(Kind)];
  s.Calls++;
  bool Fail = s.Always;
  bool Shorten = false;
  EFI_STATUS Given = s.Status;
  // The earliest added plan that matches decides. When Always is set the loop ends at once, yet
  // passed plans are still dropped below.
  for (const Planned &P : s.Plans) {
    if (Fail || Shorten) break;
    if (s.Calls == P.At || (P.Persistent && s.Calls > P.At)) {
      if (P.Short && Short != nullptr) {
        Shorten = true;
      } else {
        Fail = true;
        Given = P.Short ? EFI_DEVICE_ERROR : P.Status;
      }
    }
  }
  // Plans whose calls have passed are done.
  s.Plans.erase(std::remove_if(s.Plans.begin(), s.Plans.end(),
                               [&](const Planned &P) { return !P.Persistent && s.Calls >= P.At; }),
                s.Plans.end());
  if (Fail && Status) *Status = Given;
  if (Short) *Short = Shorten;
  if (Observer) Observer(Kind, Fail || Shorten);
  return Fail;
}

}  // namespace sim
