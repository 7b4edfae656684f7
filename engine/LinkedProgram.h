// The virtual machine's working form of one code buffer, made when the code is first
// run after a change: every instruction decoded once into an operation the loop can
// trust (jump targets as operation indices, sizes and opcodes checked, table indices
// resolved), with the faults of malformed code kept as operations that raise them
// only when they are reached. The byte code itself, its sizes and its disassembly
// are not touched; this is an internal translation of it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <typeinfo>
#include <vector>

class ByteCodeManager;
class VarVariant;
struct VariableEntry;

// Codes of the operations beyond the opcodes 0 to 158.
enum LinkedCode : std::uint16_t {
  kLinkedIllegal = 200,          // an invalid opcode, or an instruction cut short: error 2
  kLinkedIllegalNoHeader = 201,  // the code ends inside a header, or ends: error 2
  kLinkedGoto = 202,             // not an instruction: continues at another operation
  kLinkedPushRefScalar = 203,    // PushRef of a plain scalar variable
  kLinkedLoadScalar8 = 204,      // PushRef and LoadValue of a plain scalar, 1-byte value
  kLinkedLoadScalar16 = 205,
  kLinkedLoadScalar32 = 206,
  kLinkedLoadScalar64 = 207,
};

// The element types a load or store may reach directly (same width as the class, no
// conversion beyond the bits).
enum class DirectKind : std::uint8_t {
  Unknown,  // not yet seen
  None,     // the variable must be reached through its interface
  Scalar,   // a plain scalar: `storage` is its value
  Buffer8,  // plain arrays, by element type
  BufferU8,
  Buffer16,
  BufferU16,
  Buffer32,
  BufferU32,
  Buffer64,
  BufferU64,
  BufferDouble,
};

struct LinkedOp {
  std::uint16_t code = 0;   // what the loop runs: an opcode or a LinkedCode
  std::uint16_t plain = 0;  // the instruction's own opcode (or an illegal/goto code)
  std::uint32_t a = 0;      // first operand word; jumps: the target operation
  std::uint64_t b = 0;      // 64-bit constant, or the second operand word
  void* p = nullptr;        // PushRef: the entry; CallPlugIn: the plug-in
  // What a load or store found last time: the entry and variable it was valid for.
  VariableEntry* cacheEntry = nullptr;
  VarVariant* cacheVariable = nullptr;
  const std::type_info* cacheType = nullptr;  // of the variable
  void* storage = nullptr;
  DirectKind direct = DirectKind::Unknown;
};

// Where an operation came from: for the debugger, the budget and the operands that
// only rare instructions read.
struct LinkedLine {
  std::uint32_t offset = 0;  // of the instruction in `bytes`
  std::uint32_t opcode = 0;
  std::uint32_t fileId = 0;
  std::int32_t line = 0;
};

// Bytes of a value of a load's or store's class that the direct paths move; 0 for
// bool and classes outside 1 to 10, which always take the variable's interface.
constexpr std::uint32_t directWidth(std::uint32_t valueClass) {
  switch (valueClass) {
    case 2:  // int8
    case 3: return 1;
    case 4:  // int16
    case 5: return 2;
    case 6:  // int32
    case 7: return 4;
    case 8:  // int64, uint64, double
    case 9:
    case 10: return 8;
    default: return 0;
  }
}

class LinkedProgram {
 public:
  static constexpr std::uint32_t kNoTarget = 0xFFFFFFFFu;

  // Translates the code; `tables` resolves entries and plug-ins (null: none).
  LinkedProgram(std::span<const std::uint8_t> code, const ByteCodeManager* tables);

  std::vector<LinkedOp> ops;
  std::vector<LinkedLine> lines;
  std::vector<std::uint8_t> bytes;  // the code as it was translated

  // The plain-scalar kind of a variable for a value of `width` bytes (double or not);
  // for the loads' and stores' caches.
  static DirectKind directKindOf(VarVariant* variable, std::uint32_t width, bool isDouble, void*& storage);

 private:
  // Decodes from `offset` until the code ends or reaches an instruction already
  // translated; returns the index of the first operation.
  std::uint32_t decodeChain(std::uint32_t offset, const ByteCodeManager* tables);
  std::uint32_t operationAt(std::uint32_t offset) const;  // kNoTarget when none starts there
  void fuse();

  std::vector<std::uint32_t> mainOffsets_;  // offsets of the first chain, ascending
  std::vector<std::pair<std::uint32_t, std::uint32_t>> otherOffsets_;  // {offset, operation}
};
