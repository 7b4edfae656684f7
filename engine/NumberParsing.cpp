#include "engine/NumberParsing.h"

#include <array>
#include <cstdlib>
#include <optional>

namespace {

struct NumberLimit {
  std::string_view text;
  ScriptTypeCode type;
};

// Only the length of these texts matters.
constexpr std::array<NumberLimit, 2> kHexLimits{{
    {"FFFFFFFF", kTypeUInt32},
    {"FFFFFFFFFFFFFFFF", kTypeUInt64},
}};

constexpr std::array<NumberLimit, 4> kDecimalLimits{{
    {"2147483647", kTypeInt32},
    {"4294967295", kTypeUInt32},
    {"9223372036854775807", kTypeInt64},
    {"18446744073709551615", kTypeUInt64},
}};

struct BooleanWord {
  std::string_view word;
  std::string_view valueText;
};

constexpr std::array<BooleanWord, 6> kBooleanWords{{
    {"true", "1"},
    {"false", "0"},
    {"on", "1"},
    {"off", "0"},
    {"yes", "1"},
    {"no", "0"},
}};

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading white space and an optional sign, as the C library's number readers take
// them. Returns the position after them and whether the sign was '-'.
std::size_t skipSpaceAndSign(std::string_view text, bool& negative) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  return i;
}

// The "%x" scanner: nullopt when no digit can be read. The result wraps modulo 2^64;
// callers narrow it to their width.
std::optional<std::uint64_t> scanHex(std::string_view text) {
  bool negative = false;
  std::size_t i = skipSpaceAndSign(text, negative);
  bool anyDigit = false;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    anyDigit = true;  // the "0" itself counts, as "0x" alone reads as 0
    i += 2;
  }
  std::uint64_t value = 0;
  for (int d; i < text.size() && (d = hexDigit(text[i])) >= 0; ++i) {
    value = (value << 4) | static_cast<std::uint64_t>(d);
    anyDigit = true;
  }
  if (!anyDigit) return std::nullopt;
  return negative ? 0 - value : value;
}

// atol and its 64-bit sibling: leading digits, 0 when there are none, wrapping.
std::uint64_t scanDecimal(std::string_view text) {
  bool negative = false;
  std::size_t i = skipSpaceAndSign(text, negative);
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  return negative ? 0 - value : value;
}

// Digit-string comparison: a shorter text fits, a longer does not, and for equal
// lengths the first differing character decides.
bool fitsLimit(std::string_view text, std::string_view limit) {
  if (text.size() != limit.size()) return text.size() < limit.size();
  return text.compare(limit) <= 0;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

const BooleanWord* findBooleanWord(std::string_view text) {
  for (const BooleanWord& w : kBooleanWords) {
    if (w.word.size() != text.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < text.size() && same; ++i) same = lower(text[i]) == w.word[i];
    if (same) return &w;
  }
  return nullptr;
}

}  // namespace

int ParseHexNumber(std::string_view text, ParsedNumber& out) {
  out.type = kTypeVoid;
  for (const NumberLimit& limit : kHexLimits) {
    if (text.size() > limit.text.size()) continue;
    out.type = limit.type;
    if (const auto v = scanHex(text)) {
      if (limit.type == kTypeUInt32)
        out.setLowWord(static_cast<std::uint32_t>(*v));
      else
        out.value = *v;
    }
    return 0;
  }
  return 1;
}

int ParseDecimalNumber(std::string_view text, ParsedNumber& out) {
  out.type = kTypeVoid;
  for (const NumberLimit& limit : kDecimalLimits) {
    if (!fitsLimit(text, limit.text)) continue;
    out.type = limit.type;
    const std::uint64_t v = scanDecimal(text);
    if (limit.type == kTypeInt32 || limit.type == kTypeUInt32)
      out.setLowWord(static_cast<std::uint32_t>(v));
    else
      out.value = v;
    return 0;
  }
  return 1;
}

int ParseDoubleNumber(std::string_view text, ParsedNumber& out) {
  const std::string terminated(text);
  out.type = kTypeDouble;
  out.value = std::bit_cast<std::uint64_t>(std::strtod(terminated.c_str(), nullptr));
  return 0;
}

bool IsBooleanWord(std::string_view text) { return findBooleanWord(text) != nullptr; }

void ReplaceBooleanWord(std::string_view text, std::string& out) {
  if (const BooleanWord* w = findBooleanWord(text)) out = w->valueText;
}

int BooleanWordValue(std::string_view text, ParsedNumber& out) {
  out.type = kTypeUInt32;
  if (const BooleanWord* w = findBooleanWord(text)) out.setLowWord(w->valueText == "1" ? 1 : 0);
  return 0;
}

std::string TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}
