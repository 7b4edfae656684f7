// The API trace: while it is on, every library function first writes its own call
// ("name(label=value, ...)") into the calling thread's test log. One flag for the
// whole process: a `debug` level of 2 in any session turns it on for all of them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

namespace OpenPVN {

bool api_trace_enabled() noexcept;
// Sets the flag; answers its previous value.
bool set_api_trace(bool on) noexcept;

// One traced parameter: its label and its value, formatted by the parameter's kind,
// which the C++ type decides (an int literal is ambiguous on purpose: say the width).
class TraceArg {
 public:
  enum class Kind : std::uint8_t { Byte, UInt16, Int16, Word32, Pointer, Text };

  TraceArg(const char* label, std::uint8_t value) : label_(label), kind_(Kind::Byte), number_(value) {}
  TraceArg(const char* label, std::uint16_t value) : label_(label), kind_(Kind::UInt16), number_(value) {}
  TraceArg(const char* label, std::int16_t value)
      : label_(label), kind_(Kind::Int16), number_(static_cast<std::uint16_t>(value)) {}
  TraceArg(const char* label, std::uint32_t value) : label_(label), kind_(Kind::Word32), number_(value) {}
  TraceArg(const char* label, std::int32_t value)
      : label_(label), kind_(Kind::Word32), number_(static_cast<std::uint32_t>(value)) {}
  TraceArg(const char* label, const void* pointer) : label_(label), kind_(Kind::Pointer), pointer_(pointer) {}
  TraceArg(const char* label, const char* text) : label_(label), kind_(Kind::Text), pointer_(text) {}

  const char* label() const { return label_; }
  Kind kind() const { return kind_; }
  std::uint32_t number() const { return number_; }
  const void* pointer() const { return pointer_; }

 private:
  const char* label_;
  Kind kind_;
  std::uint32_t number_ = 0;
  const void* pointer_ = nullptr;
};

// Writes the trace of one call: the name on a new line, then "(" and the first
// argument, ", " and each further one, and ")" ("()" without arguments).
void write_trace(const char* name, std::span<const TraceArg> args);

inline void trace(const char* name, std::initializer_list<TraceArg> args = {}) {
  if (api_trace_enabled()) write_trace(name, std::span<const TraceArg>(args.begin(), args.size()));
}

}  // namespace OpenPVN
