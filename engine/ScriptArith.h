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

}  // namespace ScriptArith
