// Script printf over a list of arguments: the format scanner's conversions are fed
// from an argument source, and conversions that cannot be completed render as "<?>"
// with a warning.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VariableEntry;

// The arguments after the format, first argument first. Every read uses up the
// next argument, whether or not it could be read in the asked type.
class FormatArgumentSource {
 public:
  virtual ~FormatArgumentSource() = default;

  virtual bool hasNext() const = 0;
  virtual bool readInt(int& out) = 0;
  virtual bool readInt64(std::int64_t& out) = 0;
  virtual bool readUInt64(std::uint64_t& out) = 0;
  virtual bool readUShort(unsigned short& out) = 0;
  virtual bool readDouble(double& out) = 0;
  virtual bool readString(std::string& out) = 0;
};

// An element of a script variable, as a command receives it in a two-cell reference.
struct VariableReference {
  VariableEntry* entry = nullptr;
  std::uint32_t index = 0;
};

// Arguments read from script variables through their typed getters. A reference
// without an entry or variable is an argument that cannot be read in any type.
class VariableArgumentSource final : public FormatArgumentSource {
 public:
  explicit VariableArgumentSource(std::vector<VariableReference> arguments)
      : arguments_(std::move(arguments)) {}

  bool hasNext() const override { return next_ < arguments_.size(); }
  bool readInt(int& out) override;
  bool readInt64(std::int64_t& out) override;
  bool readUInt64(std::uint64_t& out) override;
  bool readUShort(unsigned short& out) override;
  bool readDouble(double& out) override;
  bool readString(std::string& out) override;

 private:
  template <typename Read>
  bool readNext(Read read);

  std::vector<VariableReference> arguments_;
  std::size_t next_ = 0;
};

// Receives each warning as one global message; may be empty (no message sink).
using FormatMessageSink = std::function<void(const std::string&)>;

// Formats `format` with the arguments into `out` (which is replaced). Invalid
// conversions are copied unchanged and their scanner warnings sent to `messages`;
// conversions whose arguments are missing or unusable give "<?>" and a warning;
// arguments left over are ignored. Returns 0 (24 is kept for an answer of the
// scanner outside its defined outcomes).
std::int32_t FormatWithArguments(std::string& out, std::string_view format,
                                 FormatArgumentSource& arguments, const FormatMessageSink& messages);
