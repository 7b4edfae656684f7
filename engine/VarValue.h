// Scalar script variables: one value of a basic type, read and written through the
// VarVariant interface with the script's conversion rules.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "engine/ScriptArith.h"
#include "engine/VarVariant.h"

// Conversion rules shared by every numeric variable class. No range checks: a value
// that does not fit keeps its low-order bits; widening follows the source's sign.
namespace VarConvert {

// char is a signed 8-bit script type whatever the platform's char signedness.
template <typename T>
using Arith = std::conditional_t<std::is_same_v<T, char>, signed char, T>;

template <typename To, typename From>
inline To convert(From value) {
  static_assert(!std::is_same_v<To, bool> && !std::is_same_v<From, bool>);
  using F = Arith<From>;
  using D = Arith<To>;
  const F v = static_cast<F>(value);
  if constexpr (std::is_floating_point_v<D>) {
    return static_cast<To>(v);
  } else if constexpr (std::is_floating_point_v<F>) {
    return static_cast<To>(ScriptArith::doubleToInteger<D>(v));
  } else {
    // Integral to integral is modular since C++20.
    return static_cast<To>(static_cast<D>(v));
  }
}

// The element as a 32-bit value: sign-extended from signed types, zero-extended from
// unsigned ones and bool, low 32 bits of 64-bit types, doubles truncated via int64.
template <typename T>
inline std::uint32_t toWord32(T value) {
  if constexpr (std::is_same_v<T, bool>)
    return value ? 1u : 0u;
  else
    return convert<std::uint32_t>(value);
}

}  // namespace VarConvert

// Base of the scalars. Every scalar class implements the operations below itself; the
// UChar, UShort, UInt, UInt64 and Bool pairs keep the root's refusal unless replaced.
class VarValueBase : public VarVariant {
 public:
  eVariantErrors increment(std::uint32_t index) override = 0;
  eVariantErrors decrement(std::uint32_t index) override = 0;
  eVariantErrors getChar(char& out, std::uint32_t index) override = 0;
  eVariantErrors setChar(char value, std::uint32_t index) override = 0;
  eVariantErrors getShort(short& out, std::uint32_t index) override = 0;
  eVariantErrors setShort(short value, std::uint32_t index) override = 0;
  eVariantErrors getInt(int& out, std::uint32_t index) override = 0;
  eVariantErrors setInt(int value, std::uint32_t index) override = 0;
  eVariantErrors getInt64(std::int64_t& out, std::uint32_t index) override = 0;
  eVariantErrors setInt64(std::int64_t value, std::uint32_t index) override = 0;
  eVariantErrors getDouble(double& out, std::uint32_t index) override = 0;
  eVariantErrors setDouble(double value, std::uint32_t index) override = 0;
  eVariantErrors getWord32(unsigned int& out, std::uint32_t index) override = 0;
  eVariantErrors setWord32(unsigned int value, std::uint32_t index) override = 0;
  eVariantErrors toString(std::string& out, std::uint32_t index) override = 0;
  eVariantErrors fromString(std::string text, std::uint32_t index) override = 0;
  eVariantErrors toStringRadix(std::string& out, std::uint32_t index, bool hex) override = 0;

 protected:
  VarValueBase() = default;
};

// One value of type T (bool, char, unsigned char, short, unsigned short, int,
// unsigned int, std::int64_t, std::uint64_t or double). Every operation reaches the
// value only through getRaw and setRaw, so a derived class that replaces them sees
// every read and write; a replacement refuses an access by throwing an
// eVariantErrors value, which the calling operation returns as its result. The
// element index is ignored: a scalar has one element.
template <typename T>
class VarValue : public VarValueBase {
 public:
  VarValue();
  VarValue(const VarValue&) = delete;
  VarValue& operator=(const VarValue&) = delete;

  eVariantErrors increment(std::uint32_t index) override;
  eVariantErrors decrement(std::uint32_t index) override;

  ZKV_VARIANT_TYPED_ACCESSORS(ZKV_VARIANT_OVERRIDE_ACCESSORS)

  eVariantErrors toString(std::string& out, std::uint32_t index) override;
  eVariantErrors fromString(std::string text, std::uint32_t index) override;
  eVariantErrors toStringRadix(std::string& out, std::uint32_t index, bool hex) override;

  // The address of the value, whatever the index.
  void* elementAddress(std::uint32_t index) override;
  const void* elementAddressConst(std::uint32_t index) override;
  std::uint32_t indexOfAddress(const void* address) override;

  virtual T getRaw();
  virtual void setRaw(const T& newValue);

 protected:
  T value{};

 private:
  template <typename X>
  eVariantErrors read(X& out);
  template <typename X>
  eVariantErrors write(X in);
};

extern template class VarValue<bool>;
extern template class VarValue<char>;
extern template class VarValue<unsigned char>;
extern template class VarValue<short>;
extern template class VarValue<unsigned short>;
extern template class VarValue<int>;
extern template class VarValue<unsigned int>;
extern template class VarValue<std::int64_t>;
extern template class VarValue<std::uint64_t>;
extern template class VarValue<double>;
