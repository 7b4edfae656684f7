// The code buffer of one script function (or of the top-level code), the
// instruction builder the emitters fill, the source-file table that labels every
// instruction with a file, and the code manager's result codes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/Opcodes.h"

class LinkedProgram;

// Result codes of every code-manager operation: X(name, code, meaning).
#define ZKV_CODE_MANAGER_RESULTS(X)                                                           \
  X(CM_SUCCESS, 0, "success")                                                                 \
  X(CM_HANDLER_FUNCTION_NOT_FOUND, 3, "error-handler function not found")                     \
  X(CM_NOT_FOUND, 4, "variable, function or structure not found")                             \
  X(CM_OUT_OF_MEMORY, 5, "out of memory")                                                     \
  X(CM_CONSTANT_NOT_PUSHABLE, 8, "constant of a class that cannot be pushed")                 \
  X(CM_STORE_REFUSED, 11, "store refused")                                                    \
  X(CM_NO_BINARY_OPCODE, 12, "binary operator without an opcode for the operand classes")    \
  X(CM_NO_UNARY_OPCODE, 13, "unary operator without an opcode for the class")                \
  X(CM_UNEXPECTED, 14, "unexpected report of a component")                                    \
  X(CM_RUN_INVALID_POP_TYPE, 15, "the run ended with virtual-machine result 1")               \
  X(CM_RUN_ILLEGAL_BYTE_CODE, 16, "the run ended with virtual-machine result 2")              \
  X(CM_NO_SUCH_PLUGIN, 17, "no plug-in of that name")                                         \
  X(CM_PLUGIN_INVALID, 18, "plug-in manager results 3 and 4")                                 \
  X(CM_PLUGIN_BOUNDARY, 20, "plug-in manager boundary error")                                 \
  X(CM_PLUGIN_INVALID_VARIABLE_LIST, 21, "plug-in manager invalid variable list")             \
  X(CM_TEST_ROUTINE_NOT_TAKEN, 22, "no plug-in took the test routine, or no plug-in manager") \
  X(CM_TEST_ROUTINE_NO_PLUGINS, 23, "no plug-ins to offer a test routine to")                 \
  X(CM_TEST_ROUTINE_REFUSED_21, 24, "a plug-in refused the test routine (21)")                \
  X(CM_TEST_ROUTINE_REFUSED_22, 25, "a plug-in refused the test routine (22)")                \
  X(CM_TEST_ROUTINE_REFUSED_23, 26, "a plug-in refused the test routine (23)")                \
  X(CM_FUNCTION_DEFINED_TWICE, 27, "function defined twice")                                  \
  X(CM_END_OUTSIDE_FUNCTION, 28, "end of a function body outside a function")                 \
  X(CM_STRUCT_IN_FUNCTION, 29, "structure declared inside a function")                        \
  X(CM_STRUCT_NO_SIZE, 30, "structure member of no size, or structure of size 0")             \
  X(CM_STRUCT_NOT_FOUND, 31, "structure type not found")                                      \
  X(CM_FUNCTION_IS_COMMAND, 33, "function name is a plug-in command")                         \
  X(CM_FUNCTION_MISMATCH, 34, "function declaration does not match its earlier declaration")  \
  X(CM_FUNCTION_RUNTIME_MISMATCH, 35, "function declared once as run-time and once not")      \
  X(CM_UNDEFINED_FUNCTION, 36, "a permanent function was declared but never defined")         \
  X(CM_UNDEFINED_RUNTIME_FUNCTION, 37, "a run-time function was declared but never defined")  \
  X(CM_HANDLER_PROTOTYPE_MISMATCH, 38, "handler function does not fit the prototype")         \
  X(CM_RUN_ABORTED, 39, "the run was aborted")                                                \
  X(CM_SESSION_ENDED, 40, "the session was ended from the script")

enum eCodeManagerResult : int {
#define ZKV_CM_ENUM(name, code, meaning) name = code,
  ZKV_CODE_MANAGER_RESULTS(ZKV_CM_ENUM)
#undef ZKV_CM_ENUM
};

// "CM_NOT_FOUND" for 4 and so on; empty for a code that is not in the list.
std::string_view codeManagerResultName(int code);
// The meaning of a code; empty for a code that is not in the list.
std::string_view codeManagerResultMeaning(int code);

// A plug-in manager result as a code-manager result: 0 -> 0, 2 -> 17, 3 and 4 -> 18,
// 5 -> 20, 6 -> 21, 7, 8 and 9 -> 4, 14 -> 38, 16 -> 23, 17 -> 24, 18 -> 25, 19 -> 26,
// anything else -> 14.
int mapPlugInManagerResult(int plugInManagerResult);
// A virtual-machine run result as a code-manager result: 0 -> 0, 1 -> 15, 2 -> 16,
// 13 -> 39, 14 -> 40, anything else -> 14.
int mapRunResult(std::uint32_t vmResult);

// The growable byte buffer of one function's code.
class CodeGenerator {
 public:
  static constexpr std::uint32_t kInitialStep = 1024;
  static constexpr std::uint32_t kGrowthStep = 16384;
  // Code offsets are signed 32-bit (jump displacements); the buffer stays below that.
  static constexpr std::uint64_t kMaxCodeSize = 0x7FFFFFFF;

  CodeGenerator();
  virtual ~CodeGenerator() = default;

  CodeGenerator(const CodeGenerator&) = delete;
  CodeGenerator& operator=(const CodeGenerator&) = delete;

  // Appends the bytes at the end; 0. Throws std::bad_alloc when memory (or the size
  // limit) is exhausted, leaving the buffer unchanged.
  int append(std::span<const std::uint8_t> bytes);
  // Overwrites bytes.size() bytes at `offset`; the size does not change. 0, or 1 when
  // the range does not lie inside the code held (nothing is written).
  int patch(std::uint32_t offset, std::span<const std::uint8_t> bytes);
  // Frees the code and starts again with 1024 bytes reserved.
  void reset();

  std::uint32_t size() const { return size_; }
  // The capacity by the growth rule (1024, 16384, 32768, ...); the storage beneath
  // may be larger.
  std::uint32_t capacity() const { return capacity_; }
  std::span<const std::uint8_t> bytes() const { return {bytes_.get(), size_}; }
  // Changes with every append, patch and reset: a translation of the code made at
  // one version is valid while the version stays.
  std::uint64_t version() const { return version_; }

  // The virtual machine's translation of this code, with the version and the code
  // manager's table generation it was made at.
  struct Linked {
    std::shared_ptr<LinkedProgram> program;
    std::uint64_t version = 0;
    std::uint64_t generation = 0;
  };
  Linked& linked() { return linked_; }

 private:
  void makeRoom(std::uint64_t n);

  // malloc'd, so that growing a large buffer is a realloc, which moves its pages
  // instead of copying them into newly faulted ones.
  struct FreeBytes {
    void operator()(std::uint8_t* bytes) const;
  };
  std::unique_ptr<std::uint8_t[], FreeBytes> bytes_;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
  std::uint32_t step_ = kInitialStep;
  // Bytes really allocated: at least the capacity, doubled when it must grow, so
  // that a long script is moved a logarithmic number of times, not once per step.
  std::uint64_t storage_ = 0;
  std::uint64_t version_ = 0;
  Linked linked_;
};

// Ids of the source files that instructions name. A new name gets the largest id +
// 1 (1 in an empty table); names compare exactly.
class SourceFileTable {
 public:
  // The id of `fileName`, inserted when new.
  std::uint32_t idFor(const std::string& fileName);
  // The name of an id; null when the table has no such id.
  const std::string* name(std::uint32_t id) const;
  void clear();
  bool empty() const { return byId_.empty(); }
  const std::map<std::uint32_t, std::string>& entries() const { return byId_; }

 private:
  std::map<std::uint32_t, std::string> byId_;
  std::unordered_map<std::string, std::uint32_t> byName_;
  // The last name asked for: instructions come in runs from one file.
  std::string lastName_;
  std::uint32_t lastId_ = 0;  // 0: none
};

// One instruction under construction: the header and the zeroed operand bytes of
// its opcode, sized from the opcode table. Writes outside the operand area are
// programming errors: they assert, and in builds without asserts they mark the
// instruction invalid so the emitter refuses it.
class Instruction {
 public:
  // `layout` is the layout the emitter means to write; it must be the opcode's.
  Instruction(std::uint32_t opcode, OperandLayout layout);

  void setHeader(std::uint32_t fileId, std::int32_t line);
  void putU8(std::uint32_t offset, std::uint8_t value) { put(offset, value); }
  void putU16(std::uint32_t offset, std::uint16_t value) { put(offset, value); }
  void putU32(std::uint32_t offset, std::uint32_t value) { put(offset, value); }
  void putI32(std::uint32_t offset, std::int32_t value) { put(offset, value); }
  void putU64(std::uint32_t offset, std::uint64_t value) { put(offset, value); }
  void putDouble(std::uint32_t offset, double value) { put(offset, value); }
  // Up to width - 1 bytes of `text`, NUL-padded to `width`.
  void putText(std::uint32_t offset, std::uint32_t width, std::string_view text);

  bool valid() const { return valid_; }
  std::uint32_t opcode() const { return opcode_; }
  std::span<const std::uint8_t> bytes() const { return {bytes_.data(), size_}; }

 private:
  template <typename T>
  void put(std::uint32_t offset, T value);
  bool fits(std::uint32_t offset, std::uint64_t width);

  std::array<std::uint8_t, kMaxInstructionSize> bytes_{};
  std::uint32_t opcode_;
  std::uint32_t size_ = 0;
  bool valid_ = true;
};

template <typename T>
void Instruction::put(std::uint32_t offset, T value) {
  if (!fits(offset, sizeof(T))) return;
  std::memcpy(bytes_.data() + offset, &value, sizeof(T));
}
