// Arithmetic of script values without undefined behaviour: integer operations wrap
// as two's complement, and double-to-integer conversions have one defined rule.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace ScriptArith {

// Truncates toward zero into a signed 64-bit integer. NaN and values outside the
// int64 range give INT64_MIN (the value x86 hardware produces for them).
inline std::int64_t truncToInt64(double value) {
  if (std::isnan(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
    return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

// Converts a double to integer type T the way scripts do: truncation through a
// signed 64-bit integer, then the low-order bits of that integer.
template <typename T>
inline T doubleToInteger(double value) {
  static_assert(std::is_integral_v<T>);
  return static_cast<T>(static_cast<std::uint64_t>(truncToInt64(value)));
}

template <typename T>
inline T wrapAdd(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}

template <typename T>
inline T wrapSub(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
}

template <typename T>
inline T wrapMul(T a, T b) {
  using U = std::make_unsigned_t<T>;
  // Promote narrow unsigned types to unsigned int so the product cannot overflow int.
  using P = std::conditional_t<(sizeof(U) < sizeof(unsigned)), unsigned, U>;
  return static_cast<T>(static_cast<U>(static_cast<P>(static_cast<U>(a)) * static_cast<P>(static_cast<U>(b))));
}

// Shifts of the 32-bit classes take the count modulo 32.
inline std::uint32_t shiftLeft32(std::uint32_t value, std::uint64_t count) {
  return value << (count & 31u);
}
inline std::uint32_t shiftRightLogical32(std::uint32_t value, std::uint64_t count) {
  return value >> (count & 31u);
}
// Arithmetic: the sign fills the vacated bits.
inline std::int32_t shiftRightArithmetic32(std::int32_t value, std::uint64_t count) {
  return value >> (count & 31u);
}

// Shifts of the 64-bit classes take the count's low byte; 64 or more shifts every
// bit out (a left or logical shift gives 0, an arithmetic one the sign in every bit).
inline std::uint64_t shiftLeft64(std::uint64_t value, std::uint64_t count) {
  const std::uint64_t n = count & 0xFFu;
  return n >= 64 ? 0 : value << n;
}
inline std::uint64_t shiftRightLogical64(std::uint64_t value, std::uint64_t count) {
  const std::uint64_t n = count & 0xFFu;
  return n >= 64 ? 0 : value >> n;
}
inline std::int64_t shiftRightArithmetic64(std::int64_t value, std::uint64_t count) {
  const std::uint64_t n = count & 0xFFu;
  if (n >= 64) return value < 0 ? -1 : 0;
  return value >> n;
}

// Integer division truncated toward zero; the caller has refused a zero divisor.
// The one quotient that does not fit, the most negative value divided by -1, wraps
// to the most negative value (two's complement negation), and its remainder is 0.
template <typename T>
inline T divideTruncated(T dividend, T divisor) {
  static_assert(std::is_integral_v<T>);
  if constexpr (std::is_signed_v<T>) {
    if (divisor == -1) return wrapSub(T{0}, dividend);
  }
  return static_cast<T>(dividend / divisor);
}

template <typename T>
inline T remainderTruncated(T dividend, T divisor) {
  static_assert(std::is_integral_v<T>);
  if constexpr (std::is_signed_v<T>) {
    if (divisor == -1) return T{0};
  }
  return static_cast<T>(dividend % divisor);
}

// Two's complement negation without overflow.
template <typename T>
inline T wrapNegate(T value) {
  return wrapSub(T{0}, value);
}

// The power operator of the integer classes: base raised to the exponent in double
// arithmetic, truncated toward zero into a signed 64-bit integer (INT64_MIN when the
// outcome is NaN or lies outside the int64 range, as truncToInt64 defines).
inline std::int64_t powerToInt64(double base, double exponent) {
  return truncToInt64(std::pow(base, exponent));
}

}  // namespace ScriptArith
