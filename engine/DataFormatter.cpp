#include "engine/DataFormatter.h"

#include <charconv>
#include <cstring>
#include <locale>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/NumberParsing.h"
#include "engine/VariableEntry.h"

namespace {

template <typename T>
struct TypeTag {
  using type = T;
};

// Calls f with the tag of the plain machine type that holds a value of the script
// type (2 to 10); false for every other code.
template <typename F>
bool withMachineType(ScriptTypeCode type, F&& f) {
  switch (type) {
    case kTypeInt8: f(TypeTag<std::int8_t>{}); return true;
    case kTypeUInt8: f(TypeTag<std::uint8_t>{}); return true;
    case kTypeInt16: f(TypeTag<std::int16_t>{}); return true;
    case kTypeUInt16: f(TypeTag<std::uint16_t>{}); return true;
    case kTypeInt32: f(TypeTag<std::int32_t>{}); return true;
    case kTypeUInt32: f(TypeTag<std::uint32_t>{}); return true;
    case kTypeInt64: f(TypeTag<std::int64_t>{}); return true;
    case kTypeUInt64: f(TypeTag<std::uint64_t>{}); return true;
    case kTypeDouble: f(TypeTag<double>{}); return true;
    default: return false;
  }
}

// The standard stream's default floating form: at most 6 significant digits, in the
// "C" locale whatever the process locale is.
std::string defaultDoubleText(double value) {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream << value;
  return stream.str();
}

template <typename T>
std::string valueText(T value, std::int32_t format) {
  switch (format) {
    case DISPLAY_HEX:
      if constexpr (std::is_floating_point_v<T>) {
        return "0x" + defaultDoubleText(value);
      } else {
        // Negative values show the two's-complement bits of their own width.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::make_unsigned_t<T>>(value), 16);
        return "0x" + std::string(digits, end.ptr);
      }
    case DISPLAY_NONE:
      return std::string();
    case DISPLAY_BOOLEAN:
      return value != 0 ? "true" : "false";
    default:
      if constexpr (std::is_floating_point_v<T>)
        return defaultDoubleText(value);
      else
        return std::to_string(value);
  }
}

// Reads element 0 as a T; false when the variable has no storage for a whole T.
template <typename T>
bool readElementZero(VarVariant& variable, T& value) {
  const void* address = variable.elementAddressConst(0);
  if (address == nullptr || variable.bytesFromIndex(0) < sizeof(T)) return false;
  std::memcpy(&value, address, sizeof(T));
  return true;
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

// An integer in the manner of the C library's scanners: leading blanks, an optional
// sign, then the digits of the base up to the first character that is none. The
// value wraps modulo 2^64. False when there is no digit.
bool readInteger(std::string_view text, unsigned base, std::uint64_t& value) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t result = 0;
  bool any = false;
  for (; i < text.size(); ++i) {
    const int digit = digitValue(text[i]);
    if (digit >= static_cast<int>(base)) break;
    result = result * base + static_cast<unsigned>(digit);
    any = true;
  }
  if (!any) return false;
  value = negative ? 0 - result : result;
  return true;
}

// A decimal floating number: leading blanks, an optional sign, then the longest
// number that can be read. False when there is none or it lies outside the range of
// a double.
bool readDouble(std::string_view text, double& value) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '+') {
    ++i;
    if (i < text.size() && text[i] == '-') return false;
  }
  double result = 0.0;
  const auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), result);
  if (error != std::errc()) return false;
  value = result;
  return true;
}

// Writes the value to element 0 through the variable's typed write of T, so that the
// variable's own rules and hooks apply.
eVariantErrors writeElementZero(VarVariant& variable, std::int8_t value) {
  return variable.setChar(static_cast<char>(value), 0);
}
eVariantErrors writeElementZero(VarVariant& variable, std::uint8_t value) { return variable.setUChar(value, 0); }
eVariantErrors writeElementZero(VarVariant& variable, std::int16_t value) { return variable.setShort(value, 0); }
eVariantErrors writeElementZero(VarVariant& variable, std::uint16_t value) { return variable.setUShort(value, 0); }
eVariantErrors writeElementZero(VarVariant& variable, std::int32_t value) { return variable.setInt(value, 0); }
eVariantErrors writeElementZero(VarVariant& variable, std::uint32_t value) { return variable.setUInt(value, 0); }
eVariantErrors writeElementZero(VarVariant& variable, std::int64_t value) { return variable.setInt64(value, 0); }
eVariantErrors writeElementZero(VarVariant& variable, std::uint64_t value) { return variable.setUInt64(value, 0); }
eVariantErrors writeElementZero(VarVariant& variable, double value) { return variable.setDouble(value, 0); }

}  // namespace

DataFormatter::~DataFormatter() = default;

eVariantErrors DataFormatter::formatVariable(const VariableEntry* entry, std::int32_t format, std::uint32_t maxLength,
                                             std::vector<DisplayRecord>& out) {
  out.clear();
  if (entry == nullptr || entry->type == kTypeStruct) return VARIANT_NO_ERROR;
  DisplayRecord record;
  const eVariantErrors result = describeVariable(entry, format, maxLength, record);
  out.push_back(std::move(record));
  return result;
}

eVariantErrors DataFormatter::assignFromText(const VariableEntry* entry, const std::string& text) {
  if (entry != nullptr && entry->type != kTypeStruct) parseValue(entry->type, entry->variable, text);
  return VARIANT_NO_ERROR;
}

eVariantErrors DataFormatter::formatValue(ScriptTypeCode type, VarVariant* variable, std::int32_t format,
                                          std::string& out) {
  if (type == kTypeVoid) return VARIANT_STRING_CONVERSION;
  if (type < kTypeInt8 || type > kTypeDouble) return VARIANT_NO_ERROR;
  if (variable == nullptr) return VARIANT_ALLOCATION;
  eVariantErrors result = VARIANT_NO_ERROR;
  withMachineType(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    T value{};
    if (!readElementZero(*variable, value)) {
      result = VARIANT_BOUNDARY;
      return;
    }
    out = valueText(value, format);
  });
  return result;
}

eVariantErrors DataFormatter::describeVariable(const VariableEntry* entry, std::int32_t format,
                                               std::uint32_t maxLength, DisplayRecord& out) {
  out = DisplayRecord{};
  if (entry == nullptr) return VARIANT_NO_ERROR;
  out.name = entry->name;
  out.typeName = entry->typeName.empty() ? std::string(ScriptTypeName(entry->type)) : entry->typeName;

  std::uint32_t elements = 0;
  if (VarVariant* variable = entry->variable) {
    const std::uint32_t elementSize = variable->getElementSize();
    if (elementSize != 0) elements = variable->bytesFromIndex(0) / elementSize;
  }
  out.count = std::to_string(elements);

  if (entry->type == kTypeStruct || entry->pointerDepth != 0) return VARIANT_NO_ERROR;
  const eVariantErrors result = formatValue(entry->type, entry->variable, format, out.value);
  if (out.value.size() > maxLength) out.value.resize(maxLength);
  return result;
}

eVariantErrors DataFormatter::parseValue(ScriptTypeCode type, VarVariant* variable, const std::string& text) {
  if (type == kTypeVoid) return VARIANT_STRING_CONVERSION;
  if (type < kTypeInt8 || type > kTypeDouble) return VARIANT_NO_ERROR;
  if (variable == nullptr) return VARIANT_ALLOCATION;

  std::string word = TrimBlanks(text);
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  bool hex = false;
  if (word.starts_with("0x")) {
    word.erase(0, 2);
    hex = true;
  } else {
    std::string replaced = word;
    ReplaceBooleanWord(word, replaced);
    word = std::move(replaced);
  }

  eVariantErrors result = VARIANT_NO_ERROR;
  withMachineType(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    if constexpr (std::is_floating_point_v<T>) {
      // Floating values are always read in decimal notation.
      double value = 0.0;
      if (readDouble(word, value)) result = writeElementZero(*variable, value);
    } else {
      std::uint64_t value = 0;
      if (readInteger(word, hex ? 16u : 10u, value)) result = writeElementZero(*variable, static_cast<T>(value));
    }
  });
  return result;
}
