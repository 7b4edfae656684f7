// The virtual machine's working form of one code buffer, made when the code is first
// run after a change: every instruction decoded once into an operation the loop can
// trust (jump targets as operation indices, sizes and opcodes checked, table indices
// resolved), with the faults of malformed code kept as operations that raise them
// only when they are reached. The byte code itself, its sizes and its disassembly
// are not touched; this is an internal translation of it.
//
// Script variables are static slots: an entry of a script symbol table keeps its
// variable for its life, so a plain scalar's value is resolved to its address here
// and a load or store of it is one move. Common instruction sequences (a variable or
// constant operand pair and its operator, the operator's store into a variable, a
// condition and its branch, an array element and its index) are fused into one
// operation. A fused operation stands at the index of the sequence's first
// instruction and keeps that instruction's own form in `plain`: jumps into the middle
// of a sequence, the debugger, the instruction budget and a stack too full for the
// fused form all run the instructions one by one, with the same result.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "engine/VariableEntry.h"

class ByteCodeManager;
class VarVariant;
struct ParamDeclaration;

// Codes of the operations beyond the opcodes 0 to 158. The fused operator forms are
// a base plus the operator's opcode (12 to 124).
enum LinkedCode : std::uint16_t {
  kLinkedIllegal = 200,          // an invalid opcode, or an instruction cut short: error 2
  kLinkedIllegalNoHeader = 201,  // the code ends inside a header, or ends: error 2
  kLinkedGoto = 202,             // not an instruction: continues at another operation
  kLinkedLoadScalar8 = 203,      // PushRef and LoadValue of a static scalar, 1-byte value
  kLinkedLoadScalar16 = 204,
  kLinkedLoadScalar32 = 205,
  kLinkedLoadScalar64 = 206,
  kLinkedPushRefLoad = 207,      // PushRef x, PushRef x, LoadValue: the reference and the value
  kLinkedTestBranch = 208,       // Cast to bool and a conditional jump
  kLinkedElementRef = 209,       // PushRef of an array, its index operand, Index 0
  kLinkedLoadElementU8 = 210,    // the same and LoadValue, on a uint8 array
  kLinkedLoadElement = 211,      // the same on another array of the load's width
  kLinkedCastStore = 212,        // a Cast between integer classes and the Store "=" after it
  kLinkedCodeEnd,
  // Operand pair and operator: pushes the result.
  kLinkedOperands = 256,
  // An operand and the operator, the left operand on the stack: replaces it.
  kLinkedRightOperand = 512,
  // PushRef x, operand pair, operator, Store "=" into x.
  kLinkedOperandsStore = 768,
  // Operand pair, operator, Cast to bool and a conditional jump.
  kLinkedOperandsBranch = 1024,
  // The operator on the stack's two top cells and the Store "=" after it.
  kLinkedOperatorStore = 1280,
  kLinkedFusedEnd = 1536,
};

// The element types a load or store may reach directly (no conversion beyond the bits).
enum class DirectKind : std::uint8_t {
  Unknown,  // not yet seen
  None,     // the variable must be reached through its interface
  Scalar,   // a plain scalar of the access's width: `storage` is its value
  Buffer8,  // plain arrays of the access's width, by element type
  BufferU8, // a uint8 array: every integer width (loads zero-extend the byte, stores its low byte)
  Buffer16,
  BufferU16,
  Buffer32,
  BufferU32,
  Buffer64,
  BufferU64,
  BufferDouble,
};

struct LinkedOp {
  const void* handler = nullptr;  // the loop's code for `code`, set by the loop
  std::uint16_t code = 0;   // what the loop runs: an opcode, a LinkedCode or a fused form
  std::uint16_t plain = 0;  // the instruction's own opcode (or an illegal/goto code)
  std::uint32_t a = 0;      // first operand word; jumps: the target operation
  std::uint64_t b = 0;      // 64-bit constant, or the second operand word
  void* p = nullptr;        // PushRef: the entry; CallPlugIn: the plug-in
  // Fused forms: the operands' addresses (a static scalar's value, or a constant in
  // its push), where the operation continues, and a branch's target (both already
  // past any plain jumps they land on).
  const void* left = nullptr;
  const void* right = nullptr;
  LinkedOp* next = nullptr;
  LinkedOp* jump = nullptr;
  std::uint8_t jumpIfTrue = 0;  // branches: jump when the condition holds
  std::uint8_t width = 0;       // loads and stores: bytes of their class's value (directWidth)
  // What a load or store found last time: the entry and variable it was valid for.
  // A fixed cache (a script variable's entry) holds for as long as the entry does.
  bool cacheFixed = false;
  DirectKind direct = DirectKind::Unknown;
  VariableEntry* cacheEntry = nullptr;
  VarVariant* cacheVariable = nullptr;
  const std::type_info* cacheType = nullptr;  // of the variable
  void* storage = nullptr;
};

// Where an operation came from: for the debugger, the budget and the operands that
// only rare instructions read.
struct LinkedLine {
  std::uint32_t offset = 0;  // of the instruction in `bytes`
  std::uint32_t opcode = 0;
  std::uint32_t fileId = 0;
  std::int32_t line = 0;
};

// How a function's scalar parameters receive their arguments: a copy of the cell's
// low bytes into the value (bool: whether the low byte is nonzero).
struct ParameterSlot {
  void* storage = nullptr;
  std::uint8_t width = 0;  // 0: bool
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
  bool handlersBound = false;       // the loop has filled in the handlers
  std::uint64_t checkedAt = 0;      // the outermost execute level that found variablesHold()

  // The direct kind of a variable for a value of `width` bytes (double or not), and
  // a plain scalar's storage; for the loads' and stores' caches.
  static DirectKind directKindOf(VarVariant* variable, std::uint32_t width, bool isDouble, void*& storage);
  // Whether the entry's variable stays its variable (a script variable).
  static bool isFixed(const VariableEntry* entry) { return entry != nullptr && entry->fixedVariable != 0; }

  // Whether the entry is a script variable that the program's own PushRefs name: its
  // variable is resolved here once.
  bool names(const VariableEntry* entry) const {
    const auto it = std::lower_bound(named_.begin(), named_.end(), entry,
                                     [](const NamedVariable& named, const VariableEntry* e) { return named.entry < e; });
    return it != named_.end() && it->entry == entry;
  }
  // Whether the script variables resolved here are still their entries' variables
  // (false: the translation must be made again).
  bool variablesHold() const {
    for (const NamedVariable& named : named_)
      if (named.entry->variable != named.variable) return false;
    return true;
  }

  // The parameters' slots when every parameter is a static scalar whose type is its
  // variable's own; made on the first call (false: bind through the interface).
  bool parameterSlots(const std::vector<ParamDeclaration>& parameters, const std::vector<ParameterSlot>*& slots);

 private:
  // Decodes from `offset` until the code ends or reaches an instruction already
  // translated; returns the index of the first operation.
  std::uint32_t decodeChain(std::uint32_t offset, const ByteCodeManager* tables);
  std::uint32_t operationAt(std::uint32_t offset) const;  // kNoTarget when none starts there
  void fuse();

  std::uint32_t mainCount_ = 0;  // operations of the first chain (from offset 0, ascending)
  std::vector<std::pair<std::uint32_t, std::uint32_t>> otherOffsets_;  // {offset, operation}
  // While the code is decoded: the jumps' operations and the script variables that
  // PushRefs name.
  std::vector<std::uint32_t> jumps_;
  std::unordered_set<const VariableEntry*> namedEntries_;
  // The script variables the code names (its PushRefs' entries and the parameters
  // bound through slots) and their variables when they were resolved; by entry.
  struct NamedVariable {
    const VariableEntry* entry = nullptr;
    const VarVariant* variable = nullptr;
  };
  std::vector<NamedVariable> named_;
  void addNamed(const VariableEntry* entry);
  enum class SlotState : std::uint8_t { Unknown, Fast, Slow };
  SlotState slotState_ = SlotState::Unknown;
  std::vector<ParameterSlot> slots_;
};
