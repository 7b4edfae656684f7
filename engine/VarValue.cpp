/*
 * Holds the one template behind the scalar script variables. The typed getters and setters are
 * generated in pairs and funnel into two private helpers, read and write, which pick the
 * conversion for the pair of types and then go through the virtual getRaw and setRaw. Stepping and
 * text conversion take the same route, so an error code thrown by a replaced getRaw or setRaw
 * becomes the return value of whichever operation was running. Bool is kept apart from the numbers
 * throughout, with its own rules for what it accepts and yields.
 */
#include "engine/VarValue.h"

#include <charconv>
#include <locale>
#include <sstream>

namespace {

template <typename I>
std::string integerText(I value, int base) {
  // Room for the longest result, 64 binary digits and a sign, so the error field of the result
  // needs no test. to_chars writes no terminator; the end comes from res.ptr.
  char buf[72];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, base);
  return std::string(buf, res.ptr);
}

// The standard stream's default floating form (%g with 6 significant digits),
// independent of the process locale.
std::string doubleText(double value) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << value;
  return os.str();
}

}  // namespace

template <typename T>
VarValue<T>::VarValue() {
  // With byteSize equal to elementSize, the inherited bytesFromIndex gives sizeof(T) for index 0
  // and 0 for higher ones.
  kind = 0;
  index = 0;
  count = 1;
  byteSize = sizeof(T);
  elementSize = sizeof(T);
}

template <typename T>
T VarValue<T>::getRaw() {
  if constexpr (std::is_same_v<T, bool>) {
    // Storage reached through elementAddress may hold any byte; read it as a byte so
    // that a value other than 0 or 1 is a plain "true", never an invalid bool.
    unsigned char byte;
    std::memcpy(&byte, &value, 1);
    return byte != 0;
  } else {
    return value;
  }
}

template <typename T>
void VarValue<T>::setRaw(const T& newValue) {
  value = newValue;
}

template <typename T>
template <typename X>
eVariantErrors VarValue<T>::read(X& out) {
  // A bool reads as 0 or 1 through the integer getters and is refused to double; a number is
  // refused to bool. On a refusal or a throw from getRaw, out keeps what the caller had in it.
  if constexpr (std::is_same_v<T, bool>) {
    if constexpr (std::is_floating_point_v<X>) {
      return VARIANT_ILLEGAL_GET;
    } else {
      try {
        const bool v = getRaw();
        if constexpr (std::is_same_v<X, bool>)
          out = v;
        else
          out = static_cast<X>(v ? 1 : 0);
      } catch (eVariantErrors e) {
        return e;
      }
      return VARIANT_NO_ERROR;
    }
  } else if constexpr (std::is_same_v<X, bool>) {
    return VARIANT_ILLEGAL_GET;
  } else {
    try {
      // Narrowing is silent: an int holding 300 read through getChar gives 44, and one holding 200
      // gives -56.
      out = VarConvert::convert<X>(getRaw());
    } catch (eVariantErrors e) {
      return e;
    }
    return VARIANT_NO_ERROR;
  }
}

template <typename T>
template <typename X>
eVariantErrors VarValue<T>::write(X in) {
  try {
    if constexpr (std::is_same_v<T, bool>) {
      if constexpr (std::is_same_v<X, bool>) {
        setRaw(in);
      } else if constexpr (std::is_floating_point_v<X>) {
        return VARIANT_ILLEGAL_SET;
      } else {
        // A bool accepts exactly 0 and 1 from the integer writes.
        if (in == 0)
          setRaw(false);
        else if (in == 1)
          setRaw(true);
        else
          return VARIANT_ILLEGAL_SET;
      }
    } else if constexpr (std::is_same_v<X, bool>) {
      return VARIANT_ILLEGAL_SET;
    } else {
      // The conversion comes first, so a replaced setRaw sees a value already in T: setWord32 with
      // 4294967295 on a short hands it -1.
      setRaw(VarConvert::convert<T>(in));
    }
  } catch (eVariantErrors e) {
    return e;
  }
  return VARIANT_NO_ERROR;
}

// The generated pairs differ only in the type that read and write are instantiated with, so Word32
// and UInt, both unsigned int, behave alike here.
#define ZKV_VALUE_GETSET(Name, Type)                                                      \
  template <typename T>                                                                   \
  eVariantErrors VarValue<T>::get##Name(Type& out, std::uint32_t) { return read(out); }   \
  template <typename T>                                                                   \
  eVariantErrors VarValue<T>::set##Name(Type in, std::uint32_t) { return write(in); }

ZKV_VALUE_GETSET(Char, char)
ZKV_VALUE_GETSET(Short, short)
ZKV_VALUE_GETSET(Int, int)
ZKV_VALUE_GETSET(Int64, std::int64_t)
ZKV_VALUE_GETSET(Double, double)
ZKV_VALUE_GETSET(UChar, unsigned char)
ZKV_VALUE_GETSET(UShort, unsigned short)
ZKV_VALUE_GETSET(UInt, unsigned int)
ZKV_VALUE_GETSET(UInt64, std::uint64_t)
ZKV_VALUE_GETSET(Bool, bool)
ZKV_VALUE_GETSET(Word32, unsigned int)
#undef ZKV_VALUE_GETSET

template <typename T>
eVariantErrors VarValue<T>::increment(std::uint32_t) {
  try {
    const T v = getRaw();
    // A bool toggles, so two increments restore it. Integers go through wrapAdd because a plain +
    // on a full int would be undefined behaviour.
    if constexpr (std::is_same_v<T, bool>)
      setRaw(!v);
    else if constexpr (std::is_floating_point_v<T>)
      setRaw(v + 1.0);
    else
      setRaw(ScriptArith::wrapAdd<T>(v, T{1}));
  } catch (eVariantErrors e) {
    return e;
  }
  return VARIANT_NO_ERROR;
}

template <typename T>
eVariantErrors VarValue<T>::decrement(std::uint32_t) {
  try {
    const T v = getRaw();
    // For a bool this is the same toggle as increment.
    if constexpr (std::is_same_v<T, bool>)
      setRaw(!v);
    else if constexpr (std::is_floating_point_v<T>)
      setRaw(v - 1.0);
    else
      setRaw(ScriptArith::wrapSub<T>(v, T{1}));
  } catch (eVariantErrors e) {
    return e;
  }
  return VARIANT_NO_ERROR;
}

template <typename T>
eVariantErrors VarValue<T>::toString(std::string& out, std::uint32_t) {
  T v{};
  try {
    v = getRaw();
  } catch (eVariantErrors e) {
    return e;
  }
  // Both 8-bit types come out as a character, not a number: 65 gives "A", while a short holding 65
  // gives "65".
  if constexpr (std::is_same_v<T, bool>)
    out = v ? "true" : "false";
  else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, unsigned char>)
    out.assign(1, static_cast<char>(v));
  else if constexpr (std::is_floating_point_v<T>)
    out = doubleText(v);
  else
    out = integerText(v, 10);
  return VARIANT_NO_ERROR;
}

template <typename T>
eVariantErrors VarValue<T>::toStringRadix(std::string& out, std::uint32_t, bool hex) {
  T v{};
  try {
    v = getRaw();
  } catch (eVariantErrors e) {
    return e;
  }
  std::string text = hex ? "0x" : "";
  if constexpr (std::is_same_v<T, bool>) {
    text += v ? "1" : "0";
  } else if constexpr (std::is_floating_point_v<T>) {
    // Hex adds only the prefix to a double's decimal form.
    text += doubleText(v);
  } else if constexpr (std::is_same_v<T, char>) {
    // A char shows as a 32-bit int: hex gives the 32-bit two's complement.
    const int wide = static_cast<signed char>(v);
    // So -1 becomes 0xffffffff in hex and -1 in decimal.
    text += hex ? integerText(static_cast<std::uint32_t>(wide), 16) : integerText(wide, 10);
  } else {
    // Without the unsigned cast to_chars would write a minus sign after the prefix. A short
    // holding -1 gives 0xffff, at its own width.
    text += hex ? integerText(static_cast<std::make_unsigned_t<T>>(v), 16) : integerText(v, 10);
  }
  out = std::move(text);
  return VARIANT_NO_ERROR;
}

template <typename T>
eVariantErrors VarValue<T>::fromString(std::string text, std::uint32_t) {
  T parsed{};
  if constexpr (std::is_same_v<T, bool>) {
    // The match is exact: "True", "1" and the empty text are refused, and the stored value stays
    // as it was.
    if (text == "true")
      parsed = true;
    else if (text == "false")
      parsed = false;
    else
      return VARIANT_STRING_CONVERSION;
  } else {
    // Stream extraction in decimal: leading blanks skipped, the number ends where it
    // cannot continue, out-of-range values set failbit.
    std::istringstream is(text);
    is.imbue(std::locale::classic());
    // For the 8-bit types the extraction takes one non-blank character, which mirrors toString:
    // "65" stores the character 6. Empty text fails for each type.
    if (!(is >> parsed)) return VARIANT_STRING_CONVERSION;
  }
  try {
    setRaw(parsed);
  } catch (eVariantErrors e) {
    return e;
  }
  return VARIANT_NO_ERROR;
}

template <typename T>
void* VarValue<T>::elementAddress(std::uint32_t) {
  // Writes through this pointer bypass setRaw, so a derived class does not see them.
  return &value;
}

template <typename T>
const void* VarValue<T>::elementAddressConst(std::uint32_t) {
  return &value;
}

template <typename T>
std::uint32_t VarValue<T>::indexOfAddress(const void* address) {
  // Taken on integers because subtracting pointers that are not into one array is undefined. An
  // address inside the value gives 0, since the division drops the remainder.
  const std::uintptr_t distance =
      reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(&value);
  return static_cast<std::uint32_t>(distance / sizeof(T));
}

// The member definitions are visible only in this source, so a type named in the header's extern
// template list needs its line here or its users fail to link.
template class VarValue<bool>;
template class VarValue<char>;
template class VarValue<unsigned char>;
template class VarValue<short>;
template class VarValue<unsigned short>;
template class VarValue<int>;
template class VarValue<unsigned int>;
template class VarValue<std::int64_t>;
template class VarValue<std::uint64_t>;
template class VarValue<double>;
