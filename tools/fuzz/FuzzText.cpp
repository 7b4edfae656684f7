// Fuzz target for the text engines: the number readers and the printf engine.
//
// Input layout: the first byte picks the argument source for the printf run; the rest
// is the format text, up to the first NUL, and the argument bytes after it. The whole
// rest also goes to each number reader.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/FormatArgumentSource.h"
#include "engine/FormatScanner.h"
#include "engine/NumberParsing.h"

namespace {

// Arguments cut from fuzz bytes: each read takes the next few bytes (a string its
// length byte and that many bytes), and fails when the bytes run out or, in strict
// mode, when the argument's tag byte does not name the asked kind.
class ByteArgumentSource final : public FormatArgumentSource {
 public:
  ByteArgumentSource(std::string_view bytes, bool strict) : bytes_(bytes), strict_(strict) {}

  bool hasNext() const override { return !bytes_.empty(); }
  bool readInt(int& out) override { return readScalar(out, 1); }
  bool readInt64(std::int64_t& out) override { return readScalar(out, 2); }
  bool readUInt64(std::uint64_t& out) override { return readScalar(out, 3); }
  bool readUShort(unsigned short& out) override { return readScalar(out, 4); }
  bool readDouble(double& out) override { return readScalar(out, 5); }
  bool readString(std::string& out) override {
    if (!takeTag(6) || bytes_.empty()) return false;
    const std::size_t length = std::min<std::size_t>(static_cast<std::uint8_t>(bytes_[0]), bytes_.size() - 1);
    out.assign(bytes_.substr(1, length));
    bytes_.remove_prefix(1 + length);
    return true;
  }

 private:
  bool takeTag(std::uint8_t kind) {
    if (!strict_) return true;
    if (bytes_.empty()) return false;
    const std::uint8_t tag = static_cast<std::uint8_t>(bytes_[0]) % 7;
    bytes_.remove_prefix(1);
    return tag == kind;
  }

  template <typename T>
  bool readScalar(T& out, std::uint8_t kind) {
    if (!takeTag(kind)) return false;
    if (bytes_.size() < sizeof(T)) {
      bytes_ = {};
      return false;
    }
    std::memcpy(&out, bytes_.data(), sizeof(T));
    bytes_.remove_prefix(sizeof(T));
    return true;
  }

  std::string_view bytes_;
  bool strict_;
};

// An argument source with nothing in it.
class EmptyArgumentSource final : public FormatArgumentSource {
 public:
  bool hasNext() const override { return false; }
  bool readInt(int&) override { return false; }
  bool readInt64(std::int64_t&) override { return false; }
  bool readUInt64(std::uint64_t&) override { return false; }
  bool readUShort(unsigned short&) override { return false; }
  bool readDouble(double&) override { return false; }
  bool readString(std::string&) override { return false; }
};

void parseNumbers(std::string_view text) {
  ParsedNumber number;
  ParseHexNumber(text, number);
  number = {};
  ParseDecimalNumber(text, number);
  number = {};
  ParseDoubleNumber(text, number);
  number = {};
  BooleanWordValue(text, number);
  std::string word;
  ReplaceBooleanWord(text, word);
  (void)TrimBlanks(text);
}

// Walks the format with the scanner alone and renders each valid conversion with
// values taken from `values`, as the print commands do.
void scanFormat(std::string_view format, std::string_view values) {
  FormatScanner scanner;
  std::string output;
  std::string_view cursor = format;
  std::size_t at = 0;
  auto nextWord = [&]() {
    std::uint64_t word = 0;
    if (!values.empty()) {
      const std::size_t n = std::min<std::size_t>(sizeof(word), values.size() - at % values.size());
      std::memcpy(&word, values.data() + at % values.size(), n);
      at += n;
    }
    return word;
  };
  for (int guard = 0; guard < 10000; ++guard) {
    const std::size_t before = cursor.size();
    const std::int32_t count = scanner.nextSpecifier(output, cursor);
    if (count == 0) break;
    if (count > 0) {
      std::vector<int> stars;
      for (std::int32_t i = 1; i < count; ++i) stars.push_back(static_cast<int>(nextWord()));
      const std::uint64_t word = nextWord();
      switch (scanner.dataClass()) {
        case FormatScanner::kClassSigned:
          scanner.formatSigned(output, stars, static_cast<std::int64_t>(word));
          break;
        case FormatScanner::kClassUnsigned:
          scanner.formatUnsigned(output, stars, word);
          break;
        case FormatScanner::kClassChar:
          scanner.formatChar(output, stars, static_cast<std::uint16_t>(word));
          break;
        case FormatScanner::kClassFloat: {
          double value;
          std::memcpy(&value, &word, sizeof(value));
          scanner.formatFloat(output, stars, value);
          break;
        }
        case FormatScanner::kClassString: {
          // A terminated copy: the sanitizer's printf check reads a "%.0s" argument
          // up to its NUL although the C library reads none of it.
          const std::string text(values);
          scanner.formatString(output, stars, text);
          break;
        }
        default:
          // A class that does not match: the operation must refuse it.
          scanner.formatSigned(output, stars, 0);
          break;
      }
    }
    if (cursor.size() >= before && count != 0) break;  // no progress: stop
    if (output.size() > (1u << 24)) break;
  }
}

// The program's own formats over values from the input.
void formatOwn(std::string_view values) {
  std::int64_t integer = 0;
  double real = 0;
  if (!values.empty()) {
    std::memcpy(&integer, values.data(), std::min(values.size(), sizeof(integer)));
    std::memcpy(&real, values.data(), std::min(values.size(), sizeof(real)));
  }
  const int precision = static_cast<int>(static_cast<std::uint64_t>(integer) % 64);
  const std::string text(values);
  (void)FormatToNewBuffer("%s|%lld|%.*g|%.*s", text.c_str(), static_cast<long long>(integer), precision, real,
                          precision, text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  parseNumbers(rest);

  const std::size_t split = rest.find('\0');
  const std::string_view format = rest.substr(0, split);
  const std::string_view values = split == std::string_view::npos ? std::string_view{} : rest.substr(split + 1);

  std::string out;
  std::size_t messageBytes = 0;
  const FormatMessageSink sink = [&messageBytes](const std::string& text) { messageBytes += text.size(); };
  switch (mode % 4) {
    case 0: {
      EmptyArgumentSource arguments;
      FormatWithArguments(out, format, arguments, sink);
      break;
    }
    case 1: {
      ByteArgumentSource arguments(values, false);
      FormatWithArguments(out, format, arguments, sink);
      break;
    }
    case 2: {
      ByteArgumentSource arguments(values, true);
      FormatWithArguments(out, format, arguments, FormatMessageSink{});
      break;
    }
    default: {
      VariableArgumentSource arguments({VariableReference{}, VariableReference{}});
      FormatWithArguments(out, format, arguments, sink);
      break;
    }
  }

  scanFormat(format, values);
  formatOwn(values);
  return 0;
}
