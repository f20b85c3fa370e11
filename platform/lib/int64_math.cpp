// 64-bit division and multiplication from 32-bit operations: shift-subtract long division
// and a product of 32-bit halves, so nothing here calls back into a 64-bit helper.
#include "int64_math.h"

namespace {

UINT32 Low(UINT64 V) {
  return static_cast<UINT32>(V);
}
UINT32 High(UINT64 V) {
  return static_cast<UINT32>(V >> 32);
}
UINT64 Join(UINT32 Hi, UINT32 Lo) {
  return (static_cast<UINT64>(Hi) << 32) | Lo;
}

// Unsigned long division, one quotient bit per step; a divisor of 0 gives all ones.
UINT64 DivideWithRemainder(UINT64 Dividend, UINT64 Divisor, UINT64 &Remainder) {
  if (Divisor == 0) {
    Remainder = Dividend;
    return ~static_cast<UINT64>(0);
  }
  if (High(Dividend) == 0 && High(Divisor) == 0) {
    // Both fit the processor's own 32-bit division.
    Remainder = Low(Dividend) % Low(Divisor);
    return Low(Dividend) / Low(Divisor);
  }
  UINT64 Quotient = 0;
  UINT64 Rest = 0;
  for (int Bit = 63; Bit >= 0; --Bit) {
    Rest = (Rest << 1) | ((Dividend >> Bit) & 1);
    Quotient <<= 1;
    if (Rest >= Divisor) {
      Rest -= Divisor;
      Quotient |= 1;
    }
  }
  Remainder = Rest;
  return Quotient;
}

UINT64 Magnitude(INT64 V) {
  return V < 0 ? static_cast<UINT64>(0) - static_cast<UINT64>(V) : static_cast<UINT64>(V);
}

UINT64 Negate(UINT64 V) {
  return static_cast<UINT64>(0) - V;
}

}  // namespace

extern "C" {

UINT64 UInt64Divide(UINT64 Dividend, UINT64 Divisor) {
  UINT64 Rest;
  return DivideWithRemainder(Dividend, Divisor, Rest);
}

UINT64 UInt64Remainder(UINT64 Dividend, UINT64 Divisor) {
  UINT64 Rest;
  DivideWithRemainder(Dividend, Divisor, Rest);
  return Rest;
}

INT64 Int64Divide(INT64 Dividend, INT64 Divisor) {
  if (Divisor == 0) {
    return -1;
  }
  UINT64 Rest;
  const UINT64 Q = DivideWithRemainder(Magnitude(Dividend), Magnitude(Divisor), Rest);
  return static_cast<INT64>((Dividend < 0) != (Divisor < 0) ? Negate(Q) : Q);
}

INT64 Int64Remainder(INT64 Dividend, INT64 Divisor) {
  UINT64 Rest;
  DivideWithRemainder(Magnitude(Dividend), Magnitude(Divisor), Rest);
  return static_cast<INT64>(Dividend < 0 ? Negate(Rest) : Rest);
}

UINT64 UInt64Multiply(UINT64 A, UINT64 B) {
  // (aH*2^32 + aL) * (bH*2^32 + bL) mod 2^64 = aL*bL + ((aH*bL + aL*bH) << 32)
  const UINT64 LowProduct = static_cast<UINT64>(Low(A)) * Low(B);
  const UINT32 Cross = High(A) * Low(B) + Low(A) * High(B);
  return Join(High(LowProduct) + Cross, Low(LowProduct));
}
}
