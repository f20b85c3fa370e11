// 64-bit division and multiplication built from 32-bit operations only, for targets
// whose compilers call out for them (the IA32 image's arithmetic helpers forward here).
#pragma once

#include "../efi/base_types.h"

// Plain C functions so that assembly can call them by name. Division by zero gives
// a quotient of all ones and the dividend as remainder instead of trapping. Signed
// quotients truncate toward zero and remainders take the dividend's sign; the most
// negative value divided by -1 wraps to itself.
extern "C" {
UINT64 UInt64Divide(UINT64 Dividend, UINT64 Divisor);
UINT64 UInt64Remainder(UINT64 Dividend, UINT64 Divisor);
INT64 Int64Divide(INT64 Dividend, INT64 Divisor);
INT64 Int64Remainder(INT64 Dividend, INT64 Divisor);
// The low 64 bits of the product (the same for signed and unsigned operands).
UINT64 UInt64Multiply(UINT64 A, UINT64 B);
}
