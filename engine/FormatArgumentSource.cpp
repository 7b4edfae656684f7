/*
 * Renders a printf-style format in a loop that hands control back and forth between a scanner and
 * an argument source. The scanner appends literal text to the output and stops behind the next
 * conversion; the '*' values are then read, after them the value in the type its data class calls
 * for, and the scanner renders the result. Arguments are taken strictly in order, so these reads
 * cannot be rearranged. A conversion that fails leaves its mark in the output and the loop carries
 * on.
 */
#include "engine/FormatArgumentSource.h"

#include <array>
#include <span>

#include "engine/FormatScanner.h"
#include "engine/VarVariant.h"
#include "engine/VariableEntry.h"

// next_ moves before the reference is checked, so an unusable argument is still used up, while a
// call past the end changes nothing. Any getter answer other than VARIANT_NO_ERROR counts as
// unreadable.
template <typename Read>
bool VariableArgumentSource::readNext(Read read) {
  if (!hasNext()) return false;
  const VariableReference ref = arguments_[next_++];
  if (!ref.entry || !ref.entry->variable) return false;
  return read(*ref.entry->variable, ref.index) == VARIANT_NO_ERROR;
}

bool VariableArgumentSource::readInt(int& out) {
  return readNext([&](VarVariant& v, std::uint32_t i) { return v.getInt(out, i); });
}
bool VariableArgumentSource::readInt64(std::int64_t& out) {
  return readNext([&](VarVariant& v, std::uint32_t i) { return v.getInt64(out, i); });
}
bool VariableArgumentSource::readUInt64(std::uint64_t& out) {
  return readNext([&](VarVariant& v, std::uint32_t i) { return v.getUInt64(out, i); });
}
bool VariableArgumentSource::readUShort(unsigned short& out) {
  return readNext([&](VarVariant& v, std::uint32_t i) { return v.getUShort(out, i); });
}
bool VariableArgumentSource::readDouble(double& out) {
  return readNext([&](VarVariant& v, std::uint32_t i) { return v.getDouble(out, i); });
}
bool VariableArgumentSource::readString(std::string& out) {
  return readNext([&](VarVariant& v, std::uint32_t i) { return v.toString(out, i); });
}

namespace {

constexpr std::string_view kUnfinished = "<?>";

// Calling an empty std::function would throw, hence the test.
void send(const FormatMessageSink& messages, const std::string& text) {
  if (messages) messages(text);
}

// Reads the '*' values of a conversion taking `count` arguments; false (with its
// warning sent) when one is missing or unusable. A value read stays used up.
bool readStars(std::int32_t count, FormatArgumentSource& arguments, std::array<int, 2>& stars,
               const FormatMessageSink& messages) {
  // The count includes the value itself: "%*.*f" gives 3, so two stars are read. The caller admits
  // only 1 to 3, which keeps the index inside the two-element array.
  const std::int32_t starCount = count - 1;
  for (std::int32_t i = 0; i < starCount; ++i) {
    const bool firstOfTwo = starCount == 2 && i == 0;
    if (!arguments.hasNext()) {
      send(messages, firstOfTwo ? "Warning: format variable precision not provided."
                                : "Warning: format variable width/precision not provided.");
      return false;
    }
    if (!arguments.readInt(stars[static_cast<std::size_t>(i)])) {
      send(messages, firstOfTwo ? "Warning: format variable precision not useable."
                                : "Warning: format variable width not useable.");
      return false;
    }
  }
  return true;
}

enum class ValueOutcome { kDone, kUnreadable, kUnfinished, kUnfinishedString, kUnknownClass };

// Integers are fetched at 64 bits whatever the length modifier, and the scanner narrows them when
// rendering: "%hhd" with 300 reads 300 and prints 44.
ValueOutcome formatValue(const FormatScanner& scanner, std::span<const int> stars,
                         FormatArgumentSource& arguments, std::string& out) {
  switch (scanner.dataClass()) {
    case FormatScanner::kClassSigned: {
      std::int64_t v = 0;
      if (!arguments.readInt64(v)) return ValueOutcome::kUnreadable;
      return scanner.formatSigned(out, stars, v) ? ValueOutcome::kDone : ValueOutcome::kUnfinished;
    }
    case FormatScanner::kClassUnsigned: {
      std::uint64_t v = 0;
      if (!arguments.readUInt64(v)) return ValueOutcome::kUnreadable;
      return scanner.formatUnsigned(out, stars, v) ? ValueOutcome::kDone : ValueOutcome::kUnfinished;
    }
    case FormatScanner::kClassChar: {
      unsigned short v = 0;
      if (!arguments.readUShort(v)) return ValueOutcome::kUnreadable;
      return scanner.formatChar(out, stars, v) ? ValueOutcome::kDone : ValueOutcome::kUnfinished;
    }
    case FormatScanner::kClassFloat: {
      double v = 0;
      if (!arguments.readDouble(v)) return ValueOutcome::kUnreadable;
      return scanner.formatFloat(out, stars, v) ? ValueOutcome::kDone : ValueOutcome::kUnfinished;
    }
    case FormatScanner::kClassString: {
      std::string v;
      if (!arguments.readString(v)) return ValueOutcome::kUnreadable;
      return scanner.formatString(out, stars, v) ? ValueOutcome::kDone : ValueOutcome::kUnfinishedString;
    }
    default: {
      std::int64_t ignored = 0;
      arguments.readInt64(ignored);  // the value is used up all the same
      return ValueOutcome::kUnknownClass;
    }
  }
}

}  // namespace

std::int32_t FormatWithArguments(std::string& out, std::string_view format,
                                 FormatArgumentSource& arguments, const FormatMessageSink& messages) {
  out.clear();
  if (format.find('%') == std::string_view::npos) {
    out = format;
    return 0;
  }

  std::int32_t result = 0;
  FormatScanner scanner;
  std::string_view cursor = format;
  for (;;) {
    const std::int32_t outcome = scanner.nextSpecifier(out, cursor);
    if (outcome == 0) break;
    // The scanner has already copied the invalid text to the output and moved the cursor, and no
    // argument is used: "%q %d" with 7 gives "%q 7". Its warnings carry their own line breaks.
    if (outcome == -1) {
      send(messages, scanner.warningText());
      continue;
    }
    if (outcome < 1 || outcome > 3) {
      result = 24;
      continue;
    }

    std::array<int, 2> stars{};
    // Stopping here leaves the value unread for the next conversion: "%*d %d" with an unreadable
    // argument, then 5, gives "<?> 5".
    if (!readStars(outcome, arguments, stars, messages)) {
      out += kUnfinished;
      continue;
    }
    if (!arguments.hasNext()) {
      out += kUnfinished;
      send(messages, "Warning: Format argument missing.\n");
      continue;
    }
    // The scanner refuses a span whose size differs from the number of stars, so the unused
    // elements are cut off; "%5d" passes an empty span.
    const auto starSpan = std::span<const int>(stars).first(static_cast<std::size_t>(outcome - 1));
    const ValueOutcome done = formatValue(scanner, starSpan, arguments, out);
    if (done == ValueOutcome::kDone) continue;
    // A failed rendering appends nothing, so the mark directly follows the literal text.
    out += kUnfinished;
    switch (done) {
      case ValueOutcome::kUnreadable:
        send(messages, "Warning: format string requires incompatible argument type.");
        break;
      case ValueOutcome::kUnfinished:
        send(messages, "Warning: unable to finish text formatting.");
        break;
      case ValueOutcome::kUnfinishedString:
        send(messages, "Warning: unable to finish string formatting.");
        break;
      default:
        send(messages, "Warning: Unknown format data type.");
        break;
    }
    send(messages, "\n");
  }
  return result;
}
