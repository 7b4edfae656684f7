/*
 * Pins the script arithmetic helpers at inputs where the plain C++ operators or casts are
 * undefined: doubles that do not fit an integer, shift counts at or past the operand width, and
 * the most negative value divided by minus one. The tests pass literals and share no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/ScriptArith.h"

namespace {

using namespace ScriptArith;

TEST(ScriptArith, TruncationGivesInt64MinForNaNAndOutOfRange) {
  EXPECT_EQ(truncToInt64(-2.9), -2);
  EXPECT_EQ(truncToInt64(2.9), 2);
  // -2^63 is exactly representable, so INT64_MIN is the true value here. Below it is the
  // out-of-range answer, and a caller cannot tell the two apart.
  EXPECT_EQ(truncToInt64(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(truncToInt64(std::nan("")), INT64_MIN);
  EXPECT_EQ(truncToInt64(9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(truncToInt64(-1e300), INT64_MIN);
  EXPECT_EQ(truncToInt64(std::numeric_limits<double>::infinity()), INT64_MIN);
  EXPECT_EQ(doubleToInteger<std::uint32_t>(1e30), 0u);  // low bits of INT64_MIN
  EXPECT_EQ(doubleToInteger<std::int8_t>(-2.9), -2);
}

TEST(ScriptArith, ShiftCountsFollowTheClassRules) {
  EXPECT_EQ(shiftRightLogical32(0x80000000u, 31), 1u);
  EXPECT_EQ(shiftRightArithmetic32(INT32_MIN, 31), -1);
  EXPECT_EQ(shiftLeft32(1u, 33), 2u);  // modulo 32
  EXPECT_EQ(shiftRightArithmetic32(-8, 0xFFFFFFFFu), -1);  // 31
  EXPECT_EQ(shiftLeft64(1, 63), 0x8000000000000000u);
  EXPECT_EQ(shiftLeft64(1, 64), 0u);
  // 0x101 keeps 1, so the shift is by one; 64 is not reduced to 0, which is why the line above
  // loses every bit.
  EXPECT_EQ(shiftLeft64(1, 0x101), 2u);  // low byte of the count
  EXPECT_EQ(shiftRightLogical64(~0ull, 200), 0u);
  EXPECT_EQ(shiftRightArithmetic64(-5, 64), -1);
  EXPECT_EQ(shiftRightArithmetic64(5, 255), 0);
  EXPECT_EQ(shiftRightArithmetic64(-16, 2), -4);
}

TEST(ScriptArith, MostNegativeDividedByMinusOneWraps) {
  EXPECT_EQ(divideTruncated<std::int32_t>(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(remainderTruncated<std::int32_t>(INT32_MIN, -1), 0);
  EXPECT_EQ(divideTruncated<std::int64_t>(INT64_MIN, -1), INT64_MIN);
  EXPECT_EQ(remainderTruncated<std::int64_t>(INT64_MIN, -1), 0);
  // -3.5 goes toward zero, and -7 - (-3 * 2) leaves -1, with the dividend's sign.
  EXPECT_EQ(divideTruncated<std::int32_t>(-7, 2), -3);
  EXPECT_EQ(remainderTruncated<std::int32_t>(-7, 2), -1);
  EXPECT_EQ(divideTruncated<std::int32_t>(7, -1), -7);
  EXPECT_EQ(divideTruncated<std::uint32_t>(0xFFFFFFFFu, 2u), 0x7FFFFFFFu);
  EXPECT_EQ(wrapNegate<std::int32_t>(INT32_MIN), INT32_MIN);
}

TEST(ScriptArith, IntegerPowerIsDefinedOutsideTheRange) {
  EXPECT_EQ(powerToInt64(2, 10), 1024);
  EXPECT_EQ(powerToInt64(-2, 3), -8);
  EXPECT_EQ(powerToInt64(2, 70), INT64_MIN);
  EXPECT_EQ(powerToInt64(-1, 0.5), INT64_MIN);  // NaN
  EXPECT_EQ(powerToInt64(0, -1), INT64_MIN);    // infinity
  // 0.5 truncates to 0.
  EXPECT_EQ(powerToInt64(2, -1), 0);
}

}  // namespace
