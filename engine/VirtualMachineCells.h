// What the virtual machine's instructions compute on stack cells: conversions between
// the basic types, the binary operators of each value class, casts and element
// indexes. Shared by the instruction loop and the instructions that run out of line,
// so a fused operation and the instructions it stands for compute the same.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/Opcodes.h"
#include "engine/ScriptArith.h"
#include "engine/ScriptTypeCode.h"
#include "engine/eVMError.h"

// The operators are compiled into the loop. Under the address sanitizer, and in
// unoptimised builds, every value inlined there would take a stack slot of its own
// in each of the loop's many handlers, and deep script recursion would exhaust the
// thread's stack first: there they stay functions of their own.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
#define ZKV_VM_INLINE [[gnu::noinline]] inline
#else
#define ZKV_VM_INLINE [[gnu::always_inline]] inline
#endif

namespace vmcells {

inline double bitsToDouble(std::uint64_t bits) { return std::bit_cast<double>(bits); }

inline bool isBasicClass(std::uint32_t valueClass) { return valueClass >= kTypeBool && valueClass <= kTypeDouble; }

// A cell holding a value of basic type `type`, as a 64-bit integer extended by the
// type's signedness (bool and uint8 from the first byte); a double is truncated
// toward zero. 0 for a type outside 1 to 10.
inline std::uint64_t integerOfCell(std::uint64_t cell, std::uint32_t type) {
  switch (type) {
    case kTypeBool:
    case kTypeUInt8: return cell & 0xFFu;
    case kTypeInt8: return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(cell)));
    case kTypeInt16: return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(cell)));
    case kTypeUInt16: return cell & 0xFFFFu;
    case kTypeInt32: return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(cell)));
    case kTypeUInt32: return cell & 0xFFFFFFFFu;
    case kTypeInt64:
    case kTypeUInt64: return cell;
    case kTypeDouble: return static_cast<std::uint64_t>(ScriptArith::truncToInt64(bitsToDouble(cell)));
    default: return 0;
  }
}

// The same cell as a double, integers converted by their signedness.
inline double doubleOfCell(std::uint64_t cell, std::uint32_t type) {
  switch (type) {
    case kTypeBool:
    case kTypeUInt8:
    case kTypeUInt16:
    case kTypeUInt32: return static_cast<double>(integerOfCell(cell, type));
    case kTypeInt8:
    case kTypeInt16:
    case kTypeInt32:
    case kTypeInt64: return static_cast<double>(static_cast<std::int64_t>(integerOfCell(cell, type)));
    case kTypeUInt64: return static_cast<double>(cell);
    case kTypeDouble: return bitsToDouble(cell);
    default: return 0.0;
  }
}

// Whether a cell of basic class `fromClass` is nonzero, as a Cast to bool decides.
inline bool cellIsTrue(std::uint64_t cell, std::uint32_t fromClass) {
  return fromClass == kTypeDouble ? bitsToDouble(cell) != 0.0 : integerOfCell(cell, fromClass) != 0;
}

// A Cast between basic classes: extended by the source's signedness (a double
// truncated toward zero through int64), then cut to the target's width.
inline std::uint64_t castCell(std::uint64_t cell, std::uint32_t fromClass, std::uint32_t toClass) {
  if (toClass == kTypeBool) return cellIsTrue(cell, fromClass) ? 1 : 0;
  if (toClass == kTypeDouble) return std::bit_cast<std::uint64_t>(doubleOfCell(cell, fromClass));
  const std::uint64_t value = integerOfCell(cell, fromClass);
  switch (toClass) {
    case kTypeInt8:
    case kTypeUInt8: return value & 0xFFu;
    case kTypeInt16:
    case kTypeUInt16: return value & 0xFFFFu;
    case kTypeInt32:
    case kTypeUInt32: return value & 0xFFFFFFFFu;
    default: return value;
  }
}

// Operator indexes of the binary operators.
enum : std::uint32_t {
  kOpLogicalOr = 1,
  kOpLogicalAnd,
  kOpBitOr,
  kOpBitXor,
  kOpBitAnd,
  kOpEqual,
  kOpCaseEqual,
  kOpNotEqual,
  kOpLess,
  kOpGreater,
  kOpLessEqual,
  kOpGreaterEqual,
  kOpShiftLeft,
  kOpShiftRight,
  kOpAdd,
  kOpSubtract,
  kOpMultiply,
  kOpDivide,
  kOpRemainder,
  kOpPower,
};

// Assignment operator codes of the store instructions.
enum : std::uint32_t {
  kAssign = 0,
  kAddAssign,
  kSubtractAssign,
  kMultiplyAssign,
  kDivideAssign,
  kRemainderAssign,
  kAndAssign,
  kOrAssign,
  kShiftLeftAssign,
  kShiftRightAssign,
};

// Operators whose result is 0 or 1.
constexpr bool isTruthOperator(std::uint32_t index) {
  return index == kOpLogicalOr || index == kOpLogicalAnd || (index >= kOpEqual && index <= kOpGreaterEqual);
}

// The cell of an integer result: 32-bit values zero-extended, 64-bit values whole.
template <typename T>
[[gnu::always_inline]] inline std::uint64_t integerCell(T value) {
  if constexpr (sizeof(T) == 4)
    return static_cast<std::uint32_t>(value);
  else
    return static_cast<std::uint64_t>(value);
}

template <typename T>
[[gnu::always_inline]] inline T shiftLeft(T value, std::uint64_t count) {
  using U = std::make_unsigned_t<T>;
  if constexpr (sizeof(T) == 4)
    return static_cast<T>(ScriptArith::shiftLeft32(static_cast<U>(value), count));
  else
    return static_cast<T>(ScriptArith::shiftLeft64(static_cast<U>(value), count));
}

// Arithmetic for signed T, logical for unsigned T.
template <typename T>
[[gnu::always_inline]] inline T shiftRight(T value, std::uint64_t count) {
  if constexpr (sizeof(T) == 4) {
    if constexpr (std::is_signed_v<T>)
      return ScriptArith::shiftRightArithmetic32(value, count);
    else
      return ScriptArith::shiftRightLogical32(value, count);
  } else {
    if constexpr (std::is_signed_v<T>)
      return ScriptArith::shiftRightArithmetic64(value, count);
    else
      return ScriptArith::shiftRightLogical64(value, count);
  }
}

// Binary operator `Op` in the arithmetic of T (int32, uint32, int64, uint64, double):
// the result's cell. Throws VM_DIVIDE_BY_ZERO.
template <typename T, std::uint32_t Op>
[[gnu::always_inline]] inline std::uint64_t binaryValue(T l, T r) {
  if constexpr (std::is_floating_point_v<T>) {
    if constexpr (Op == kOpLogicalOr) return l != 0.0 || r != 0.0;
    else if constexpr (Op == kOpLogicalAnd) return l != 0.0 && r != 0.0;
    else if constexpr (Op == kOpEqual || Op == kOpCaseEqual) return l == r;
    else if constexpr (Op == kOpNotEqual) return l != r;
    else if constexpr (Op == kOpLess) return l < r;
    else if constexpr (Op == kOpGreater) return l > r;
    else if constexpr (Op == kOpLessEqual) return l <= r;
    else if constexpr (Op == kOpGreaterEqual) return l >= r;
    else if constexpr (Op == kOpAdd) return std::bit_cast<std::uint64_t>(l + r);
    else if constexpr (Op == kOpSubtract) return std::bit_cast<std::uint64_t>(l - r);
    else if constexpr (Op == kOpMultiply) return std::bit_cast<std::uint64_t>(l * r);
    else if constexpr (Op == kOpDivide) {
      if (r == 0.0) throw VM_DIVIDE_BY_ZERO;
      return std::bit_cast<std::uint64_t>(l / r);
    } else if constexpr (Op == kOpPower) return std::bit_cast<std::uint64_t>(std::pow(l, r));
    else throw VM_ILLEGAL_BYTE_CODE;
  } else {
    using U = std::make_unsigned_t<T>;
    if constexpr (Op == kOpLogicalOr) return l != 0 || r != 0;
    else if constexpr (Op == kOpLogicalAnd) return l != 0 && r != 0;
    else if constexpr (Op == kOpBitOr) return integerCell(static_cast<U>(static_cast<U>(l) | static_cast<U>(r)));
    else if constexpr (Op == kOpBitXor) return integerCell(static_cast<U>(static_cast<U>(l) ^ static_cast<U>(r)));
    else if constexpr (Op == kOpBitAnd) return integerCell(static_cast<U>(static_cast<U>(l) & static_cast<U>(r)));
    else if constexpr (Op == kOpEqual || Op == kOpCaseEqual) return l == r;
    else if constexpr (Op == kOpNotEqual) return l != r;
    else if constexpr (Op == kOpLess) return l < r;
    else if constexpr (Op == kOpGreater) return l > r;
    else if constexpr (Op == kOpLessEqual) return l <= r;
    else if constexpr (Op == kOpGreaterEqual) return l >= r;
    else if constexpr (Op == kOpShiftLeft)
      return integerCell(shiftLeft(l, static_cast<std::uint64_t>(static_cast<U>(r))));
    else if constexpr (Op == kOpShiftRight)
      return integerCell(shiftRight(l, static_cast<std::uint64_t>(static_cast<U>(r))));
    else if constexpr (Op == kOpAdd) return integerCell(ScriptArith::wrapAdd(l, r));
    else if constexpr (Op == kOpSubtract) return integerCell(ScriptArith::wrapSub(l, r));
    else if constexpr (Op == kOpMultiply) return integerCell(ScriptArith::wrapMul(l, r));
    else if constexpr (Op == kOpDivide) {
      if (r == 0) throw VM_DIVIDE_BY_ZERO;
      return integerCell(ScriptArith::divideTruncated(l, r));
    } else if constexpr (Op == kOpRemainder) {
      if (r == 0) throw VM_DIVIDE_BY_ZERO;
      return integerCell(ScriptArith::remainderTruncated(l, r));
    } else if constexpr (Op == kOpPower) {
      const std::int64_t power = ScriptArith::powerToInt64(static_cast<double>(l), static_cast<double>(r));
      return integerCell(static_cast<T>(static_cast<std::uint64_t>(power)));
    } else {
      throw VM_ILLEGAL_BYTE_CODE;
    }
  }
}

template <std::uint32_t Class>
struct ClassArith;
template <>
struct ClassArith<kClassInt32> {
  using type = std::int32_t;
};
template <>
struct ClassArith<kClassUInt32> {
  using type = std::uint32_t;
};
template <>
struct ClassArith<kClassInt64> {
  using type = std::int64_t;
};
template <>
struct ClassArith<kClassUInt64> {
  using type = std::uint64_t;
};
template <>
struct ClassArith<kClassDouble> {
  using type = double;
};

// A binary operator of the opcode table on two cells, the left one converted from
// its own type code unless it is already of the class.
template <std::uint32_t Class, std::uint32_t Op>
ZKV_VM_INLINE std::uint64_t binaryCell(std::uint64_t leftCell, std::uint32_t leftType, std::uint64_t right) {
  using T = typename ClassArith<Class>::type;
  if constexpr (Class == kClassDouble) {
    const double l = leftType == kTypeDouble ? bitsToDouble(leftCell) : doubleOfCell(leftCell, leftType);
    return binaryValue<double, Op>(l, bitsToDouble(right));
  } else {
    const T l = leftType == Class ? static_cast<T>(leftCell) : static_cast<T>(integerOfCell(leftCell, leftType));
    return binaryValue<T, Op>(l, static_cast<T>(right));
  }
}

// The same on two values of the class's own width in memory (a fused operation's
// operands: a static scalar's value or a constant).
template <std::uint32_t Class, std::uint32_t Op>
ZKV_VM_INLINE std::uint64_t binaryInMemory(const void* left, const void* right) {
  using T = typename ClassArith<Class>::type;
  T l;
  T r;
  std::memcpy(&l, left, sizeof(T));
  std::memcpy(&r, right, sizeof(T));
  return binaryValue<T, Op>(l, r);
}

// index + base x stride as an element index. 32-bit cells keep their 32-bit
// arithmetic. With a 64-bit index, an element that 32 bits cannot hold becomes the
// largest index, which no variable has: the access fails the bounds check instead of
// reaching the element whose index the low bits name.
inline std::uint32_t elementIndexOf(std::uint64_t index, std::uint64_t base, std::uint64_t stride) {
  constexpr std::uint64_t kNarrow = std::numeric_limits<std::uint32_t>::max();
  if (index <= kNarrow && base <= kNarrow) return static_cast<std::uint32_t>(index + base * stride);
  std::uint64_t scaled = 0;
  std::uint64_t sum = 0;
  if (__builtin_mul_overflow(base, stride, &scaled) || __builtin_add_overflow(index, scaled, &sum) || sum > kNarrow)
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(sum);
}

// The low `width` bytes (1, 2, 4 or 8) at `storage`, zero-extended.
ZKV_VM_INLINE std::uint64_t loadBits(const void* storage, std::uint32_t width) {
  switch (width) {
    case 1: {
      std::uint8_t v;
      std::memcpy(&v, storage, 1);
      return v;
    }
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, storage, 2);
      return v;
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, storage, 4);
      return v;
    }
    default: {
      std::uint64_t v;
      std::memcpy(&v, storage, 8);
      return v;
    }
  }
}

// The low `width` bytes (1, 2, 4 or 8) of `cell` to `storage`.
[[gnu::always_inline]] inline void storeBits(void* storage, std::uint64_t cell, std::uint32_t width) {
  switch (width) {
    case 1: std::memcpy(storage, &cell, 1); break;
    case 2: std::memcpy(storage, &cell, 2); break;
    case 4: std::memcpy(storage, &cell, 4); break;
    default: std::memcpy(storage, &cell, 8); break;
  }
}

}  // namespace vmcells
