// Conversions between text and script numbers: the readers that give a numeric
// literal its script type, the boolean words accepted in place of 1 and 0, and
// blank trimming.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ScriptTypeCode.h"

// A number read from text together with the script type it fits. A 32-bit result
// fills the low word only; a 64-bit integer or a double fills the whole value.
struct ParsedNumber {
  std::uint64_t value = 0;
  ScriptTypeCode type = kTypeVoid;  // 0 when the text fits no type

  std::uint32_t lowWord() const { return static_cast<std::uint32_t>(value); }
  std::uint32_t highWord() const { return static_cast<std::uint32_t>(value >> 32); }
  void setLowWord(std::uint32_t word) { value = (value & 0xFFFFFFFF00000000ull) | word; }
  std::int64_t asInt64() const { return static_cast<std::int64_t>(value); }
  double asDouble() const { return std::bit_cast<double>(value); }
};

// Hexadecimal digits without prefix or suffix: up to 8 characters give uint32 (low
// word), 9 to 16 give uint64. Read like the C library's "%x" scanner: leading white
// space, an optional sign and an optional "0x" are taken, reading stops at the first
// character that is no hexadecimal digit, and a text without digits leaves the value
// as it was. Longer texts give type 0 and the value untouched. Returns 0, or 1 when
// no type fits.
int ParseHexNumber(std::string_view text, ParsedNumber& out);

// Decimal digits: the narrowest of int32, uint32, int64 and uint64 whose limit the
// text does not exceed when compared as digit strings (leading zeros count). Read like
// atol / a 64-bit atol: white space, an optional sign, the leading digits, wrapping
// in the type's width (so "4294967295" is uint32 with all bits set); an empty text
// reads as int32 0. Returns 0, or 1 with type 0 and the value untouched when no type
// fits.
int ParseDecimalNumber(std::string_view text, ParsedNumber& out);

// The text read as a double (atof rules: a text that is no number gives 0.0);
// type double. Returns 0.
int ParseDoubleNumber(std::string_view text, ParsedNumber& out);

// True when the lower-cased text is exactly one of "true", "false", "on", "off",
// "yes", "no".
bool IsBooleanWord(std::string_view text);

// When the text is a boolean word, `out` becomes its value text ("1" or "0");
// otherwise `out` is left as it is.
void ReplaceBooleanWord(std::string_view text, std::string& out);

// Type uint32; for a boolean word the low word becomes 1 or 0 (the high word stays);
// for any other text the value stays. Returns 0.
int BooleanWordValue(std::string_view text, ParsedNumber& out);

// The text without the spaces and tabs at both ends.
std::string TrimBlanks(std::string_view text);
