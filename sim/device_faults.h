// Fault injection as the device models see it: asks the firmware whether this call of
// a kind fails, and with which status.
#pragma once

#include <type_traits>
#include <utility>

#include "sim/firmware.h"

namespace sim::detail {

template <typename F, typename = void>
struct HasShouldFail : std::false_type {};
template <typename F>
struct HasShouldFail<F, std::void_t<decltype(std::declval<F &>().ShouldFail(Call::Count,
                                                                             static_cast<EFI_STATUS *>(nullptr)))>>
    : std::true_type {};

// True when the firmware makes this call of Kind fail; *Status is then the status to
// return. Every device call of a kind asks exactly once, so call counts stay exact.
template <typename F = Firmware>
bool InjectedFault(F &Fw, Call Kind, EFI_STATUS *Status) {
  if constexpr (HasShouldFail<F>::value) {
    return Fw.ShouldFail(Kind, Status);
  } else {
    (void)Fw;
    (void)Kind;
    (void)Status;
    return false;
  }
}

}  // namespace sim::detail
