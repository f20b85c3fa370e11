// Simulated time: the microsecond counter, the wall clock that follows it and scheduled actions.
#include "sim/firmware_state.h"

namespace sim {

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the previous year, which puts the leap day
  // last. For 2012-10-11, era is 5, yoe 12, doy 224 and doe 4607, giving 730485 + 4607 - 719468 =
  // 15624 days.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term keeps day 146096, the end of the
  // era, in year 399 rather than 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

}  // namespace

SimClock::SimClock() {
  Base = EFI_TIME{};
  Base.Year = 2012;
  Base.Month = 10;
  Base.Day = 11;
  Base.Hour = 10;
  Base.Minute = 5;
  Base.Second = 4;
  Base.TimeZone = 0x07FF;  // EFI_UNSPECIFIED_TIMEZONE
}

void SimClock::Advance(uint64_t Microseconds) {
  Micros += Microseconds;
  RunDue();
}

void SimClock::At(uint64_t When, std::function<void()> Action) {
  Pending.emplace(When, std::move(Action));
}

void SimClock::RunDue() {
  if (Running) return;  // an action that moves time on is picked up by the loop below
  Running = true;
  while (!Pending.empty() && Pending.begin()->first <= Micros) {
    // The action is moved out and its entry erased before the call, because it may itself call At
    // or Advance and change Pending.
    auto Action = std::move(Pending.begin()->second);
    Pending.erase(Pending.begin());
    Action();
  }
  Running = false;
}

void SimClock::Set(const EFI_TIME &Time) {
  Base = Time;
  // Only the wall clock is rebased. Micros runs on, so scheduled actions keep their due times.
  BaseMicros = Micros;
}

EFI_TIME SimClock::Get() const {
  uint64_t Elapsed = Micros - BaseMicros;
  // The sum stays below two seconds, so at most one carries over: 600000000 ns plus 500000 elapsed
  // microseconds gives one second and 100000000 ns.
  uint64_t Nanos = Base.Nanosecond + (Elapsed % 1000000) * 1000;
  int64_t Seconds = static_cast<int64_t>(Elapsed / 1000000 + Nanos / 1000000000);
  int64_t Total = DaysFromCivil(Base.Year, Base.Month, Base.Day) * 86400 + Base.Hour * 3600 +
                  Base.Minute * 60 + Base.Second + Seconds;
  int64_t Days = Total / 86400, Rest = Total % 86400;
  EFI_TIME t = Base;
  int64_t y;
  unsigned m, d;
  CivilFromDays(Days, &y, &m, &d);
  t.Year = static_cast<UINT16>(y);
  t.Month = static_cast<UINT8>(m);
  t.Day = static_cast<UINT8>(d);
  t.Hour = static_cast<UINT8>(Rest / 3600);
  t.Minute = static_cast<UINT8>(Rest / 60 % 60);
  t.Second = static_cast<UINT8>(Rest % 60);
  t.Nanosecond = static_cast<UINT32>(Nanos % 1000000000);
  return t;
}

}  // namespace sim
