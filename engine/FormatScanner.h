// The printf engine behind the script print commands: a scanner that splits a
// printf-style format into literal text and single conversions and checks each one,
// and formatting operations that render one conversion.
//
// A script-supplied format never reaches the C library: each conversion is parsed
// into flags, width, precision, length and conversion character, and rendered with a
// format built here and an argument of exactly the C type that format reads.
// Length modifiers keep the script's 32-bit meaning: no modifier, "ll" and "j" read
// 64 bits; "l", "z" and "t" 32 bits; "h" 16 bits; "hh" 8 bits.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

// Widths and numeric precisions (literal or from a '*' argument) are clamped to these,
// so one conversion never produces more than a few kilobytes beyond its string
// argument. A string's precision only cuts the string and needs no bound.
inline constexpr std::int32_t kMaxFormatWidth = 4096;
inline constexpr std::int32_t kMaxFormatPrecision = 4096;

// Formats into a new heap buffer, growing it until the text fits; null when memory
// runs out or the C library reports an error. Only for formats built by the program.
std::unique_ptr<char[]> FormatToNewBuffer(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

class FormatScanner {
 public:
  enum DataClass : std::int32_t {
    kClassNone = 0,
    kClassSigned = 1,    // d i
    kClassUnsigned = 2,  // o u x X
    kClassChar = 3,      // c
    kClassFloat = 4,     // e E f F g G
    kClassString = 5,    // s
    kClassInvalid = 6,
  };

  FormatScanner() = default;

  // Appends the literal text in front of the next conversion to `output` ("%%" as
  // one "%") and examines the conversion; `cursor` is the rest of the format and is
  // left behind the conversion. Returns 0 at the end of the format, 1 to 3 for a valid
  // conversion (the number of arguments it takes: one per '*' plus the value), -1
  // for an invalid one, whose text is then appended to `output` unchanged and whose
  // warnings are in warningText().
  std::int32_t nextSpecifier(std::string& output, std::string_view& cursor);

  // The conversion found last, as scanned; an integer conversion without a length
  // modifier gets "I64" before its conversion character (it reads 64 bits).
  const std::string& spec() const { return spec_; }
  std::int32_t argumentCount() const { return argumentCount_; }
  std::int32_t dataClass() const { return dataClass_; }
  // The warnings of the last scan, each ending with "\n".
  std::string warningText() const { return warnings_.str(); }

  // Render the conversion found last and append it to `output`. `stars` holds the
  // '*' values in format order (width before precision); its size must be
  // argumentCount() - 1 and the data class must match, else nothing is appended and
  // the answer is false. False also when the text cannot be formatted.
  bool formatSigned(std::string& output, std::span<const int> stars, std::int64_t value) const;
  bool formatUnsigned(std::string& output, std::span<const int> stars, std::uint64_t value) const;
  // The character arrives as its low 16 bits; the C library prints its low byte.
  bool formatChar(std::string& output, std::span<const int> stars, std::uint16_t value) const;
  bool formatFloat(std::string& output, std::span<const int> stars, double value) const;
  bool formatString(std::string& output, std::span<const int> stars, std::string_view value) const;

 private:
  enum class Length { kNone, kHH, kH, kL, kLL, kJ, kZ, kT };
  enum class Field { kAbsent, kLiteral, kStar };

  // A checked conversion, ready to be rebuilt for the C library.
  struct Conversion {
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    Field width = Field::kAbsent;
    std::int32_t widthValue = 0;  // literal width, already clamped
    Field precision = Field::kAbsent;
    std::int32_t precisionValue = 0;  // literal precision, saturated at INT32_MAX
    Length length = Length::kNone;
    char conversion = 0;
  };

  void fail(std::string_view warning);
  bool checkConversion(std::string_view text);
  bool ready(std::int32_t wantedClass, std::span<const int> stars) const;
  std::string buildFormat(std::span<const int> stars, std::string_view lengthText,
                          std::int32_t* stringPrecision) const;

  std::string spec_;
  std::int32_t argumentCount_ = 0;
  std::ostringstream warnings_;
  std::int32_t dataClass_ = kClassNone;
  Conversion conversion_;
};
