// Tests of the 64-bit division and multiplication core behind the IA32 image's arithmetic helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "platform/lib/int64_math.h"

namespace {

// Values around every boundary the long division has to cross: 32-bit halves, the
// sign bit, all ones.
constexpr uint64_t kEdges[] = {0,
                               1,
                               2,
                               3,
                               7,
                               10,
                               0x7FFFFFFF,
                               0x80000000,
                               0xFFFFFFFF,
                               0x100000000ull,
                               0x100000001ull,
                               0x123456789ABCDEF0ull,
                               0x7FFFFFFFFFFFFFFFull,
                               0x8000000000000000ull,
                               0xFFFFFFFF00000000ull,
                               0xFFFFFFFFFFFFFFFEull,
                               0xFFFFFFFFFFFFFFFFull};

// Returns the 17 edge values followed by 200 generated ones. The tests pair each value with each,
// 217 times 217 combinations, so a boundary meets operands of many sizes on both sides.
std::vector<uint64_t> Operands() {
  std::vector<uint64_t> v(std::begin(kEdges), std::end(kEdges));
  // The start must not be zero, because shifts and exclusive-ors would keep it at zero. Being
  // fixed, it makes a failing pair come up again in the next run.
  uint64_t x = 0x9E3779B97F4A7C15ull;  // a fixed pseudo-random walk over all magnitudes
  for (int i = 0; i < 200; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Only the stored copy is shifted. The count runs from 0 to 63 and starts over, so the values
    // shrink from full 64-bit numbers down to a single bit.
    v.push_back(x >> (i % 64));
  }
  return v;
}

TEST(Int64Math, UnsignedDivisionMatchesTheProcessor) {
  const std::vector<uint64_t> v = Operands();
  for (uint64_t a : v) {
    for (uint64_t b : v) {
      // The built-in division used as the reference is undefined for a zero divisor; that input
      // has its own test below.
      if (b == 0) {
        continue;
      }
      ASSERT_EQ(UInt64Divide(a, b), a / b) << a << " / " << b;
      ASSERT_EQ(UInt64Remainder(a, b), a % b) << a << " % " << b;
    }
  }
}

TEST(Int64Math, SignedDivisionTruncatesTowardZero) {
  const std::vector<uint64_t> v = Operands();
  for (uint64_t ua : v) {
    for (uint64_t ub : v) {
      // The same bits are read as signed, so the upper edge values turn negative: all ones becomes
      // -1 and 0x8000000000000000 becomes INT64_MIN.
      const int64_t a = static_cast<int64_t>(ua);
      const int64_t b = static_cast<int64_t>(ub);
      // For INT64_MIN and -1 the built-in operators overflow and may trap, so this pair cannot be
      // compared with them; fixed results follow the loop.
      if (b == 0 || (a == INT64_MIN && b == -1)) {
        continue;
      }
      ASSERT_EQ(Int64Divide(a, b), a / b) << a << " / " << b;
      ASSERT_EQ(Int64Remainder(a, b), a % b) << a << " % " << b;
    }
  }
  // Truncation makes the quotient -3, not -4, and the remainder takes the dividend's sign: -7 = 2
  // * -3 - 1.
  EXPECT_EQ(Int64Divide(-7, 2), -3);
  EXPECT_EQ(Int64Remainder(-7, 2), -1);
  EXPECT_EQ(Int64Remainder(7, -2), 1);
  EXPECT_EQ(Int64Divide(INT64_MIN, -1), INT64_MIN);  // wraps instead of trapping
  EXPECT_EQ(Int64Remainder(INT64_MIN, -1), 0);
}

// A zero divisor gives a quotient of all ones, which reads as -1 when signed, and hands the
// dividend back as the remainder.
TEST(Int64Math, DivisionByZeroIsDefined) {
  EXPECT_EQ(UInt64Divide(1234, 0), ~0ull);
  EXPECT_EQ(UInt64Remainder(1234, 0), 1234u);
  EXPECT_EQ(Int64Divide(-5, 0), -1);
  EXPECT_EQ(Int64Remainder(-5, 0), -5);
}

// Unsigned multiplication in C++ wraps modulo 2 to the 64th, so the built-in product is a valid
// reference for all pairs, overflowing ones included.
TEST(Int64Math, MultiplicationKeepsTheLow64Bits) {
  const std::vector<uint64_t> v = Operands();
  for (uint64_t a : v) {
    for (uint64_t b : v) {
      ASSERT_EQ(UInt64Multiply(a, b), a * b) << a << " * " << b;
    }
  }
}

}  // namespace
