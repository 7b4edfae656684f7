#include "engine/FormatScanner.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <optional>

namespace {

constexpr std::string_view kFlagChars = " #+-.0123456789";
constexpr std::string_view kLengthChars = "Lhjltz";

// Past this size an error answer of the C library is not retried with a larger
// buffer: it is an error, not a short buffer.
constexpr std::size_t kMaxRetrySize = std::size_t{1} << 20;

std::unique_ptr<char[]> formatToNewBufferV(const char* format, va_list args) {
  std::size_t size = 100;
  for (;;) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) return nullptr;
    va_list attempt;
    va_copy(attempt, args);
    const int answer = std::vsnprintf(buffer.get(), size, format, attempt);
    va_end(attempt);
    if (answer < 0) {
      if (size >= kMaxRetrySize) return nullptr;
      size *= 2;
    } else if (static_cast<std::size_t>(answer) < size) {
      return buffer;
    } else {
      size = static_cast<std::size_t>(answer) + 1;
    }
  }
}

bool contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// Appends a rendered conversion; false when it could not be rendered.
bool appendRendered(std::string& output, std::unique_ptr<char[]> text) {
  if (!text) return false;
  output += text.get();
  return true;
}

// Reads the digits at text[i...] with saturation at `cap`.
std::int32_t readBoundedNumber(std::string_view text, std::size_t& i, std::int32_t cap) {
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), cap);
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::unique_ptr<char[]> FormatToNewBuffer(const char* format, ...) {
  va_list args;
  va_start(args, format);
  auto text = formatToNewBufferV(format, args);
  va_end(args);
  return text;
}

void FormatScanner::fail(std::string_view warning) {
  warnings_ << warning << '\n';
  dataClass_ = kClassInvalid;
}

std::int32_t FormatScanner::nextSpecifier(std::string& output, std::string_view& cursor) {
  spec_.clear();
  warnings_.str(std::string());
  warnings_.clear();
  argumentCount_ = -1;
  dataClass_ = kClassNone;
  conversion_ = Conversion{};

  // Literal text up to the next conversion.
  for (;;) {
    const std::size_t percent = cursor.find('%');
    if (percent == std::string_view::npos) {
      output += cursor;
      cursor.remove_prefix(cursor.size());
      argumentCount_ = 0;
      return 0;
    }
    output += cursor.substr(0, percent);
    if (percent + 1 < cursor.size() && cursor[percent + 1] == '%') {
      output += '%';
      cursor.remove_prefix(percent + 2);
      continue;
    }
    cursor.remove_prefix(percent);
    break;
  }

  // The conversion: cursor[0] is its '%'.
  std::int32_t count = 1;
  bool lengthSeen = false;
  std::size_t end = 1;  // one past the last examined character
  for (;; ++end) {
    if (end >= cursor.size()) {
      fail("Warning: Format specifier contained no data type.");
      end = cursor.size();
      break;
    }
    const char c = cursor[end];
    if (contains(kFlagChars, c)) continue;
    if (c == '*') {
      if (++count > 3) {
        fail("Warning: Format specifier contained two many '*'s.");
        ++end;
        break;
      }
      continue;
    }
    if (contains(kLengthChars, c)) {
      lengthSeen = true;
      continue;
    }
    ++end;
    switch (c) {
      case 'd': case 'i': dataClass_ = kClassSigned; break;
      case 'o': case 'u': case 'x': case 'X': dataClass_ = kClassUnsigned; break;
      case 'c': dataClass_ = kClassChar; break;
      case 's': dataClass_ = kClassString; break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': dataClass_ = kClassFloat; break;
      case 'p': fail("Warning: Format specifier 'p' not supported."); break;
      case 'n': fail("Warning: Format specifier 'n' not supported."); break;
      default: fail(std::string("Warning: Format specifier contained unrecognized token '") + c + "'.");
    }
    break;
  }

  const std::string_view examined = cursor.substr(0, end);
  if (dataClass_ != kClassInvalid && !checkConversion(examined)) dataClass_ = kClassInvalid;

  spec_ = examined;
  if (dataClass_ == kClassInvalid) {
    count = -1;
    output += examined;
  } else if ((dataClass_ == kClassSigned || dataClass_ == kClassUnsigned) && !lengthSeen) {
    spec_.insert(spec_.size() - 1, "I64");
  }
  cursor.remove_prefix(end);
  argumentCount_ = count;
  return count;
}

// The scanner takes flags, digits, '.', '*' and length letters in any order; the C
// library does not. Only the C grammar (flags, width, precision, length) passes, and
// only length modifiers that read the type this engine hands over.
bool FormatScanner::checkConversion(std::string_view text) {
  Conversion cv;
  const std::size_t last = text.size() - 1;
  cv.conversion = text[last];
  std::size_t i = 1;
  for (; i < last; ++i) {
    const char c = text[i];
    if (c == '-') cv.left = true;
    else if (c == '+') cv.plus = true;
    else if (c == ' ') cv.space = true;
    else if (c == '#') cv.alternate = true;
    else if (c == '0') cv.zero = true;
    else break;
  }
  if (i < last && text[i] == '*') {
    cv.width = Field::kStar;
    ++i;
  } else if (i < last && text[i] >= '1' && text[i] <= '9') {
    cv.width = Field::kLiteral;
    cv.widthValue = readBoundedNumber(text.substr(0, last), i, kMaxFormatWidth);
  }
  if (i < last && text[i] == '.') {
    ++i;
    if (i < last && text[i] == '*') {
      cv.precision = Field::kStar;
      ++i;
    } else {
      cv.precision = Field::kLiteral;
      cv.precisionValue = readBoundedNumber(text.substr(0, last), i, INT32_MAX);
    }
  }
  const std::size_t lengthStart = i;
  while (i < last && contains(kLengthChars, text[i])) ++i;
  if (i != last) {
    fail(std::string("Warning: Format specifier contained unrecognized token '") + text[i] + "'.");
    return false;
  }

  const std::string_view length = text.substr(lengthStart, last - lengthStart);
  std::optional<Length> mapped;
  if (length.empty()) mapped = Length::kNone;
  else if (length == "hh") mapped = Length::kHH;
  else if (length == "h") mapped = Length::kH;
  else if (length == "l") mapped = Length::kL;
  else if (length == "ll") mapped = Length::kLL;
  else if (length == "j") mapped = Length::kJ;
  else if (length == "z") mapped = Length::kZ;
  else if (length == "t") mapped = Length::kT;

  bool supported = mapped.has_value();
  if (supported) {
    switch (dataClass_) {
      case kClassChar:
      case kClassString:  // "h" is the narrow form; "l" would read a wide character or string
        supported = *mapped == Length::kNone || *mapped == Length::kH;
        break;
      case kClassFloat:  // "l" has no effect; "L" would read a long double
        supported = *mapped == Length::kNone || *mapped == Length::kL;
        break;
      default:
        break;
    }
  }
  if (!supported) {
    fail(std::string("Warning: Format specifier '").append(length).append(1, cv.conversion) +
         "' not supported.");
    return false;
  }
  cv.length = *mapped;
  conversion_ = cv;
  return true;
}

bool FormatScanner::ready(std::int32_t wantedClass, std::span<const int> stars) const {
  return dataClass_ == wantedClass && argumentCount_ >= 1 &&
         stars.size() == static_cast<std::size_t>(argumentCount_ - 1);
}

// Rebuilds the conversion for the C library with '*' values resolved the C way (a
// negative width left-justifies, a negative precision is absent), widths and
// precisions clamped, and flags the C library leaves undefined for the conversion
// dropped. For a string, `stringPrecision` holds its length on entry and receives the
// number of bytes printf may read from it.
std::string FormatScanner::buildFormat(std::span<const int> stars, std::string_view lengthText,
                                       std::int32_t* stringPrecision) const {
  const Conversion& cv = conversion_;
  std::size_t next = 0;
  bool left = cv.left;
  std::int64_t width = 0;
  if (cv.width == Field::kLiteral) {
    width = cv.widthValue;
  } else if (cv.width == Field::kStar) {
    width = stars[next++];
    if (width < 0) {
      left = true;
      width = -width;  // 64-bit: INT_MIN negates safely
    }
    width = std::min<std::int64_t>(width, kMaxFormatWidth);
  }
  std::optional<std::int64_t> precision;
  if (cv.precision == Field::kLiteral) {
    precision = cv.precisionValue;
  } else if (cv.precision == Field::kStar) {
    const std::int64_t p = stars[next++];
    if (p >= 0) precision = p;
  }

  const char conv = cv.conversion;
  if (conv == 'c') precision.reset();
  if (stringPrecision) {
    // A string's precision only cuts it: the full length unless a smaller precision
    // was asked for. printf then reads at most that many bytes and needs no terminator.
    if (!precision || *precision > *stringPrecision) precision = *stringPrecision;
    *stringPrecision = static_cast<std::int32_t>(*precision);
  } else if (precision) {
    precision = std::min<std::int64_t>(*precision, kMaxFormatPrecision);
  }

  std::string format = "%";
  if (left) format += '-';
  if (cv.plus) format += '+';
  if (cv.space) format += ' ';
  if (cv.alternate && contains("oxXeEfFgG", conv)) format += '#';
  if (cv.zero && conv != 'c' && conv != 's') format += '0';
  if (width > 0) format += std::to_string(width);
  if (precision) format += '.' + std::to_string(*precision);
  format += lengthText;
  format += conv;
  return format;
}

bool FormatScanner::formatSigned(std::string& output, std::span<const int> stars,
                                 std::int64_t value) const {
  if (!ready(kClassSigned, stars)) return false;
  switch (conversion_.length) {
    case Length::kL:
    case Length::kZ:
    case Length::kT:
      return appendRendered(output, FormatToNewBuffer(buildFormat(stars, "", nullptr).c_str(),
                                                      static_cast<int>(static_cast<std::int32_t>(value))));
    case Length::kH:
      return appendRendered(output, FormatToNewBuffer(buildFormat(stars, "", nullptr).c_str(),
                                                      static_cast<int>(static_cast<std::int16_t>(value))));
    case Length::kHH:
      return appendRendered(output, FormatToNewBuffer(buildFormat(stars, "", nullptr).c_str(),
                                                      static_cast<int>(static_cast<std::int8_t>(value))));
    case Length::kNone:
    case Length::kLL:
    case Length::kJ:
      break;
  }
  return appendRendered(output, FormatToNewBuffer(buildFormat(stars, "ll", nullptr).c_str(),
                                                  static_cast<long long>(value)));
}

bool FormatScanner::formatUnsigned(std::string& output, std::span<const int> stars,
                                   std::uint64_t value) const {
  if (!ready(kClassUnsigned, stars)) return false;
  switch (conversion_.length) {
    case Length::kL:
    case Length::kZ:
    case Length::kT:
      return appendRendered(output, FormatToNewBuffer(buildFormat(stars, "", nullptr).c_str(),
                                                      static_cast<unsigned>(static_cast<std::uint32_t>(value))));
    case Length::kH:
      return appendRendered(output, FormatToNewBuffer(buildFormat(stars, "", nullptr).c_str(),
                                                      static_cast<unsigned>(static_cast<std::uint16_t>(value))));
    case Length::kHH:
      return appendRendered(output, FormatToNewBuffer(buildFormat(stars, "", nullptr).c_str(),
                                                      static_cast<unsigned>(static_cast<std::uint8_t>(value))));
    case Length::kNone:
    case Length::kLL:
    case Length::kJ:
      break;
  }
  return appendRendered(output, FormatToNewBuffer(buildFormat(stars, "ll", nullptr).c_str(),
                                                  static_cast<unsigned long long>(value)));
}

bool FormatScanner::formatChar(std::string& output, std::span<const int> stars,
                               std::uint16_t value) const {
  if (!ready(kClassChar, stars)) return false;
  return appendRendered(output, FormatToNewBuffer(buildFormat(stars, "", nullptr).c_str(),
                                                  static_cast<int>(value)));
}

bool FormatScanner::formatFloat(std::string& output, std::span<const int> stars, double value) const {
  if (!ready(kClassFloat, stars)) return false;
  return appendRendered(output, FormatToNewBuffer(buildFormat(stars, "", nullptr).c_str(), value));
}

bool FormatScanner::formatString(std::string& output, std::span<const int> stars,
                                 std::string_view value) const {
  if (!ready(kClassString, stars)) return false;
  // printf reports lengths as int: a longer text cannot be formatted.
  if (value.size() > static_cast<std::size_t>(INT32_MAX - kMaxFormatWidth)) return false;
  std::int32_t readable = static_cast<std::int32_t>(value.size());
  const std::string format = buildFormat(stars, "", &readable);
  // A terminated copy: the precision bounds what the C library reads, but checking
  // tools read a %s argument up to its terminator whatever the precision.
  const std::string text(value);
  return appendRendered(output, FormatToNewBuffer(format.c_str(), text.c_str()));
}
