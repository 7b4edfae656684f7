// The instruction loop of the virtual machine and the instructions that work on
// values, references and variables. Calls, argument binding, runs, aborts and the
// run-time texts are in VirtualMachineCalls.cpp.
#include "engine/VirtualMachine.h"

#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <typeinfo>

#include "engine/ByteCodeManager.h"
#include "engine/CodeGenerator.h"
#include "engine/FunctionRecord.h"
#include "engine/LinkedProgram.h"
#include "engine/MessageManager.h"
#include "engine/Opcodes.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/PlugInManager.h"
#include "engine/ScriptArith.h"
#include "engine/ValueFromStack.h"
#include "engine/VarBuffer.h"
#include "engine/VarIndirect.h"
#include "engine/VarVariant.h"
#include "engine/VariableEntry.h"
#include "PlugIns/framework/ePlugInError.h"

// A temporary of one execute level: the value a "..." argument is passed as.
struct VirtualMachineTemporary {
  std::unique_ptr<VarVariant> variable;  // released before the entry
  VariableEntry entry;

  ~VirtualMachineTemporary() {
    entry.variable = nullptr;
    variable.reset();
  }
};

struct VirtualMachine::Frame {
  FunctionRecord* record = nullptr;
  LinkedProgram* program = nullptr;
  std::vector<std::unique_ptr<VirtualMachineTemporary>> temporaries;
  // Debugger state of this level: names in the source-file table (or the empty name).
  const std::string* currentFile = &kNoFile;
  std::int32_t currentLine = 0;
  const std::string* lastFile = &kNoFile;
  std::int32_t lastLine = -1;

  static const std::string kNoFile;

  // Each variable, then its entry, in creation order.
  void freeTemporaries() {
    for (auto& temporary : temporaries) temporary.reset();
    temporaries.clear();
  }
  ~Frame() { freeTemporaries(); }
};

const std::string VirtualMachine::Frame::kNoFile;

// Keeps the record in the call records for the life of one execute level, also
// when an exception passes through it.
class VirtualMachine::CallRecordGuard {
 public:
  CallRecordGuard(VirtualMachine& vm, FunctionRecord* record) : vm_(vm) {
    const std::uint32_t depth = vm_.callDepth_++;
    vm_.callRecords_[depth].store(record, std::memory_order_relaxed);
    vm_.recordCount_.store(depth + 1, std::memory_order_release);
  }
  ~CallRecordGuard() { vm_.recordCount_.store(--vm_.callDepth_, std::memory_order_release); }
  CallRecordGuard(const CallRecordGuard&) = delete;
  CallRecordGuard& operator=(const CallRecordGuard&) = delete;

 private:
  VirtualMachine& vm_;
};

namespace {

template <typename T>
T operand(const std::uint8_t* instruction, std::size_t offset) {
  T value;
  std::memcpy(&value, instruction + offset, sizeof(T));
  return value;
}

double bitsToDouble(std::uint64_t bits) { return std::bit_cast<double>(bits); }

void check(eVariantErrors code) {
  if (code != VARIANT_NO_ERROR) throw code;
}

bool isBasicClass(std::uint32_t valueClass) { return valueClass >= kTypeBool && valueClass <= kTypeDouble; }

// A cell holding a value of basic type `type`, as a 64-bit integer extended by the
// type's signedness (bool and uint8 from the first byte); a double is truncated
// toward zero. 0 for a type outside 1 to 10.
std::uint64_t integerOfCell(std::uint64_t cell, std::uint32_t type) {
  switch (type) {
    case kTypeBool:
    case kTypeUInt8: return cell & 0xFFu;
    case kTypeInt8: return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(cell)));
    case kTypeInt16: return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(cell)));
    case kTypeUInt16: return cell & 0xFFFFu;
    case kTypeInt32: return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(cell)));
    case kTypeUInt32: return cell & 0xFFFFFFFFu;
    case kTypeInt64:
    case kTypeUInt64: return cell;
    case kTypeDouble: return static_cast<std::uint64_t>(ScriptArith::truncToInt64(bitsToDouble(cell)));
    default: return 0;
  }
}

// The same cell as a double, integers converted by their signedness.
double doubleOfCell(std::uint64_t cell, std::uint32_t type) {
  switch (type) {
    case kTypeBool:
    case kTypeUInt8:
    case kTypeUInt16:
    case kTypeUInt32: return static_cast<double>(integerOfCell(cell, type));
    case kTypeInt8:
    case kTypeInt16:
    case kTypeInt32:
    case kTypeInt64: return static_cast<double>(static_cast<std::int64_t>(integerOfCell(cell, type)));
    case kTypeUInt64: return static_cast<double>(cell);
    case kTypeDouble: return bitsToDouble(cell);
    default: return 0.0;
  }
}

// Operator indexes of the binary operators.
enum : std::uint32_t {
  kOpLogicalOr = 1,
  kOpLogicalAnd,
  kOpBitOr,
  kOpBitXor,
  kOpBitAnd,
  kOpEqual,
  kOpCaseEqual,
  kOpNotEqual,
  kOpLess,
  kOpGreater,
  kOpLessEqual,
  kOpGreaterEqual,
  kOpShiftLeft,
  kOpShiftRight,
  kOpAdd,
  kOpSubtract,
  kOpMultiply,
  kOpDivide,
  kOpRemainder,
  kOpPower,
};

template <typename T>
[[gnu::always_inline]] inline void pushInteger(VirtualMachineStack& stack, T value) {
  if constexpr (sizeof(T) == 4)
    stack.push32(static_cast<std::uint32_t>(value));
  else
    stack.push64(static_cast<std::uint64_t>(value));
}

template <typename T>
[[gnu::always_inline]] inline T shiftLeft(T value, std::uint64_t count) {
  using U = std::make_unsigned_t<T>;
  if constexpr (sizeof(T) == 4)
    return static_cast<T>(ScriptArith::shiftLeft32(static_cast<U>(value), count));
  else
    return static_cast<T>(ScriptArith::shiftLeft64(static_cast<U>(value), count));
}

// Arithmetic for signed T, logical for unsigned T.
template <typename T>
[[gnu::always_inline]] inline T shiftRight(T value, std::uint64_t count) {
  if constexpr (sizeof(T) == 4) {
    if constexpr (std::is_signed_v<T>)
      return ScriptArith::shiftRightArithmetic32(value, count);
    else
      return ScriptArith::shiftRightLogical32(value, count);
  } else {
    if constexpr (std::is_signed_v<T>)
      return ScriptArith::shiftRightArithmetic64(value, count);
    else
      return ScriptArith::shiftRightLogical64(value, count);
  }
}

// Binary operator `index` in the arithmetic of T (int32, uint32, int64, uint64).
template <typename T>
[[gnu::always_inline]] inline void integerBinary(VirtualMachineStack& stack, std::uint32_t index, T l, T r) {
  using U = std::make_unsigned_t<T>;
  switch (index) {
    case kOpLogicalOr: stack.push8(l != 0 || r != 0); return;
    case kOpLogicalAnd: stack.push8(l != 0 && r != 0); return;
    case kOpBitOr: pushInteger(stack, static_cast<U>(static_cast<U>(l) | static_cast<U>(r))); return;
    case kOpBitXor: pushInteger(stack, static_cast<U>(static_cast<U>(l) ^ static_cast<U>(r))); return;
    case kOpBitAnd: pushInteger(stack, static_cast<U>(static_cast<U>(l) & static_cast<U>(r))); return;
    case kOpEqual:
    case kOpCaseEqual: stack.push8(l == r); return;
    case kOpNotEqual: stack.push8(l != r); return;
    case kOpLess: stack.push8(l < r); return;
    case kOpGreater: stack.push8(l > r); return;
    case kOpLessEqual: stack.push8(l <= r); return;
    case kOpGreaterEqual: stack.push8(l >= r); return;
    case kOpShiftLeft: pushInteger(stack, shiftLeft(l, static_cast<std::uint64_t>(static_cast<U>(r)))); return;
    case kOpShiftRight: pushInteger(stack, shiftRight(l, static_cast<std::uint64_t>(static_cast<U>(r)))); return;
    case kOpAdd: pushInteger(stack, ScriptArith::wrapAdd(l, r)); return;
    case kOpSubtract: pushInteger(stack, ScriptArith::wrapSub(l, r)); return;
    case kOpMultiply: pushInteger(stack, ScriptArith::wrapMul(l, r)); return;
    case kOpDivide:
      if (r == 0) throw VM_DIVIDE_BY_ZERO;
      pushInteger(stack, ScriptArith::divideTruncated(l, r));
      return;
    case kOpRemainder:
      if (r == 0) throw VM_DIVIDE_BY_ZERO;
      pushInteger(stack, ScriptArith::remainderTruncated(l, r));
      return;
    case kOpPower: {
      const std::int64_t power = ScriptArith::powerToInt64(static_cast<double>(l), static_cast<double>(r));
      pushInteger(stack, static_cast<T>(static_cast<std::uint64_t>(power)));
      return;
    }
    default: throw VM_ILLEGAL_BYTE_CODE;
  }
}

[[gnu::always_inline]] inline void doubleBinary(VirtualMachineStack& stack, std::uint32_t index, double l, double r) {
  switch (index) {
    case kOpLogicalOr: stack.push8(l != 0.0 || r != 0.0); return;
    case kOpLogicalAnd: stack.push8(l != 0.0 && r != 0.0); return;
    case kOpEqual:
    case kOpCaseEqual: stack.push8(l == r); return;
    case kOpNotEqual: stack.push8(l != r); return;
    case kOpLess: stack.push8(l < r); return;
    case kOpGreater: stack.push8(l > r); return;
    case kOpLessEqual: stack.push8(l <= r); return;
    case kOpGreaterEqual: stack.push8(l >= r); return;
    case kOpAdd: stack.pushDouble(l + r); return;
    case kOpSubtract: stack.pushDouble(l - r); return;
    case kOpMultiply: stack.pushDouble(l * r); return;
    case kOpDivide:
      if (r == 0.0) throw VM_DIVIDE_BY_ZERO;
      stack.pushDouble(l / r);
      return;
    case kOpPower: stack.pushDouble(std::pow(l, r)); return;
    default: throw VM_ILLEGAL_BYTE_CODE;
  }
}

// Assignment operator codes of the store instructions.
enum : std::uint32_t {
  kAssign = 0,
  kAddAssign,
  kSubtractAssign,
  kMultiplyAssign,
  kDivideAssign,
  kRemainderAssign,
  kAndAssign,
  kOrAssign,
  kShiftLeftAssign,
  kShiftRightAssign,
};

// The typed get/set pair of an element type.
template <typename T>
struct ElementAccess {
  eVariantErrors (VarVariant::*get)(T&, std::uint32_t);
  eVariantErrors (VarVariant::*set)(T, std::uint32_t);
};

// W is the arithmetic type of a compound assignment: 32 bits (by T's signedness) for
// types up to 32 bits, T itself for 64-bit types.
template <typename T>
using CompoundType = std::conditional_t<(sizeof(T) <= 4), std::conditional_t<std::is_signed_v<T>, std::int32_t, std::uint32_t>, T>;

// T is the element's arithmetic type (signed char for int8); E the type of the
// accessors (char for int8).
template <typename T, typename E>
void storeInteger(VarVariant& variable, std::uint32_t index, std::uint32_t assignment, T value,
                  const ElementAccess<E>& access) {
  if (assignment == kAssign) {
    check((variable.*access.set)(static_cast<E>(value), index));
    return;
  }
  E element{};
  check((variable.*access.get)(element, index));
  using W = CompoundType<T>;
  using U = std::make_unsigned_t<W>;
  const W a = static_cast<W>(static_cast<T>(element));
  const W b = static_cast<W>(value);
  W outcome{};
  switch (assignment) {
    case kAddAssign: outcome = ScriptArith::wrapAdd(a, b); break;
    case kSubtractAssign: outcome = ScriptArith::wrapSub(a, b); break;
    case kMultiplyAssign: outcome = ScriptArith::wrapMul(a, b); break;
    case kDivideAssign:
      if (b == 0) throw VM_DIVIDE_BY_ZERO;
      outcome = ScriptArith::divideTruncated(a, b);
      break;
    case kRemainderAssign:
      if (b == 0) throw VM_DIVIDE_BY_ZERO;
      outcome = ScriptArith::remainderTruncated(a, b);
      break;
    case kAndAssign: outcome = static_cast<W>(static_cast<U>(a) & static_cast<U>(b)); break;
    case kOrAssign: outcome = static_cast<W>(static_cast<U>(a) | static_cast<U>(b)); break;
    case kShiftLeftAssign: outcome = shiftLeft(a, static_cast<std::uint64_t>(static_cast<U>(b))); break;
    case kShiftRightAssign: outcome = shiftRight(a, static_cast<std::uint64_t>(static_cast<U>(b))); break;
    default: throw VM_ILLEGAL_ASSIGNMENT;
  }
  // Cut back to the element's width.
  check((variable.*access.set)(static_cast<E>(static_cast<T>(outcome)), index));
}

void storeDouble(VarVariant& variable, std::uint32_t index, std::uint32_t assignment, double value) {
  if (assignment > kDivideAssign) throw VM_ILLEGAL_DOUBLE_ASSIGNMENT;
  if (assignment == kAssign) {
    check(variable.setDouble(value, index));
    return;
  }
  if (assignment == kDivideAssign && value == 0.0) throw VM_DIVIDE_BY_ZERO;
  double element = 0.0;
  check(variable.getDouble(element, index));
  switch (assignment) {
    case kAddAssign: element += value; break;
    case kSubtractAssign: element -= value; break;
    case kMultiplyAssign: element *= value; break;
    default: element /= value; break;
  }
  check(variable.setDouble(element, index));
}

// The variable behind a reference; a reference to nothing is an illegal dereference.
VarVariant& variableOf(VariableEntry* entry) {
  if (entry == nullptr || entry->variable == nullptr) throw VARIANT_DEREFERENCE;
  return *entry->variable;
}

VarIndirectBase* indirectOf(VariableEntry* entry) {
  return entry != nullptr ? dynamic_cast<VarIndirectBase*>(entry->variable) : nullptr;
}

bool pointerKind(const VariableEntry* entry) {
  return entry->kind == kKindPointer || entry->kind == kKindPointerPointer;
}

}  // namespace

bool QueryCommandsInterface(PlugInBase* plugIn, InterfacePlugIn::Commands*& out) {
  out = nullptr;
  if (plugIn == nullptr) return false;
  out = dynamic_cast<InterfacePlugIn::Commands*>(
      plugIn->queryInterface(InterfacePlugIn::Commands::kInterfaceId, InterfacePlugIn::Commands::kInterfaceVersion));
  return out != nullptr;
}

VirtualMachine::VirtualMachine(VirtualMachinePlugIns* plugIns, FunctionRecord* topLevel,
                               PlugInErrorHandlerBase* errorHandler, const ByteCodeManager* code)
    : stack_(std::make_unique<VirtualMachineStack>()),
      plugIns_(plugIns),
      errorHandler_(errorHandler),
      topLevel_(topLevel),
      code_(code) {
  messages_ = context_->messageManager();
  service_ = &context_->workerService();
  service_->linkTrap(&trap_, kTrapService);
  if (plugIns_ != nullptr) plugIns_->setVMStack(stack_.get());
}

namespace {

// The plug-in manager's operations that the virtual machine uses.
class ManagerPlugIns final : public VirtualMachinePlugIns {
 public:
  explicit ManagerPlugIns(PlugInManager& manager) : manager_(manager) {}
  void setVMStack(VirtualMachineStack* stack) override { manager_.setVMStack(stack); }
  int pushErrorHandler(const std::string& errorName, FunctionRecord* function) override {
    return static_cast<int>(manager_.pushErrorHandler(errorName, function));
  }
  int popErrorHandler(const std::string& errorName) override {
    return static_cast<int>(manager_.popErrorHandler(errorName));
  }
  int useInterface(const std::string& shortName) override { return static_cast<int>(manager_.useInterface(shortName)); }
  int findVariable(const std::string& name, VariableEntry*& entry, bool exactCase) override {
    return static_cast<int>(manager_.findVariable(name, entry, exactCase));
  }
  bool requestUnload() override { return manager_.requestUnload(); }
  void unloadAll() override { manager_.unloadAll(); }

 private:
  PlugInManager& manager_;
};

std::unique_ptr<VirtualMachinePlugIns> overManager(PlugInManager* manager) {
  if (manager == nullptr) return nullptr;
  return std::make_unique<ManagerPlugIns>(*manager);
}

}  // namespace

VirtualMachine::VirtualMachine(PlugInManager* plugInManager, FunctionRecord* topLevel,
                               PlugInErrorHandlerBase* errorHandler, const ByteCodeManager* code)
    : VirtualMachine(static_cast<VirtualMachinePlugIns*>(nullptr), topLevel, errorHandler, code) {
  managerPlugIns_ = overManager(plugInManager);
  plugIns_ = managerPlugIns_.get();
  if (plugIns_ != nullptr) plugIns_->setVMStack(stack_.get());
}

VirtualMachine::~VirtualMachine() { service_->unlinkTrap(&trap_); }

// ---- the loop ---------------------------------------------------------------------

// The operators are compiled into the loop. Under the address sanitizer every value
// inlined there would take its own guarded stack slot, and deep script recursion
// would exhaust the thread's stack first: there they stay functions of their own.
#if defined(__SANITIZE_ADDRESS__)
#define ZKV_VM_INLINE [[gnu::noinline]]
#else
#define ZKV_VM_INLINE [[gnu::always_inline]] inline
#endif

namespace {

template <std::uint32_t Class>
struct ClassArith;
template <>
struct ClassArith<kClassInt32> {
  using type = std::int32_t;
};
template <>
struct ClassArith<kClassUInt32> {
  using type = std::uint32_t;
};
template <>
struct ClassArith<kClassInt64> {
  using type = std::int64_t;
};
template <>
struct ClassArith<kClassUInt64> {
  using type = std::uint64_t;
};
template <>
struct ClassArith<kClassDouble> {
  using type = double;
};

// A binary operator of the opcode table, in its class's arithmetic. The left operand
// is converted from its own type code unless it is already of the class. False when
// the left type is not a basic type (the instruction still completes, with 0).
template <std::uint32_t Class, std::uint32_t Op>
ZKV_VM_INLINE bool binaryOperator(VirtualMachineStack& stack, std::uint32_t leftType) {
  using T = typename ClassArith<Class>::type;
  const std::uint64_t right = stack.pop64();
  const std::uint64_t leftCell = Op == kOpCaseEqual ? stack.peek(0) : stack.pop64();
  if constexpr (Class == kClassDouble) {
    const double l = leftType == kTypeDouble ? bitsToDouble(leftCell) : doubleOfCell(leftCell, leftType);
    doubleBinary(stack, Op, l, bitsToDouble(right));
  } else {
    const T l = leftType == Class ? static_cast<T>(leftCell) : static_cast<T>(integerOfCell(leftCell, leftType));
    integerBinary(stack, Op, l, static_cast<T>(right));
  }
  return isBasicClass(leftType);
}

// A unary operator of the opcode table: 21 plus (nothing), 22 negate, 23 not, 24
// complement.
template <std::uint32_t Class, std::uint32_t Op>
ZKV_VM_INLINE void unaryOperator(VirtualMachineStack& stack) {
  if constexpr (Op == 21) {
    return;
  } else if constexpr (Class == kClassDouble) {
    const double value = stack.popDouble();
    if constexpr (Op == 22)
      stack.pushDouble(-value);
    else
      stack.push8(value == 0.0);
  } else if constexpr (Class == kClassInt32 || Class == kClassUInt32) {
    const std::uint32_t value = stack.pop32();
    if constexpr (Op == 22)
      stack.push32(ScriptArith::wrapNegate(value));
    else if constexpr (Op == 23)
      stack.push8(value == 0);
    else
      stack.push32(~value);
  } else {
    const std::uint64_t value = stack.pop64();
    if constexpr (Op == 22)
      stack.push64(ScriptArith::wrapNegate(value));
    else if constexpr (Op == 23)
      stack.push8(value == 0);
    else
      stack.push64(~value);
  }
}

template <std::uint32_t Class, std::uint32_t Op>
ZKV_VM_INLINE bool runOperator(VirtualMachineStack& stack, std::uint32_t leftType) {
  if constexpr (Op <= 20) {
    return binaryOperator<Class, Op>(stack, leftType);
  } else {
    unaryOperator<Class, Op>(stack);
    return true;
  }
}

template <typename T>
bool bufferLoad(VarVariant* variable, std::uint32_t index, std::uint64_t& cell) {
  T value;
  if (!static_cast<VarBuffer<T>*>(variable)->peekElement(index, value)) return false;
  if constexpr (std::is_same_v<T, double>)
    cell = std::bit_cast<std::uint64_t>(value);
  else
    cell = static_cast<std::make_unsigned_t<T>>(value);
  return true;
}

template <typename T>
bool bufferStore(VarVariant* variable, std::uint32_t index, std::uint64_t cell) {
  T value;
  std::memcpy(&value, &cell, sizeof(T));  // the cell's low bytes
  return static_cast<VarBuffer<T>*>(variable)->pokeElement(index, value);
}

// The element of a cached load: the value's bits in a cell (zero-extended), as the
// interface's getter of the class would push them. False: take the interface.
// The low `width` bytes at `storage`, zero-extended.
std::uint64_t loadBits(const void* storage, std::size_t width) {
  std::uint64_t cell = 0;
  std::memcpy(&cell, storage, width);
  return cell;
}

bool directLoad(const LinkedOp& op, VarVariant* variable, std::uint32_t index, std::uint32_t width,
                std::uint64_t& cell) {
  switch (op.direct) {
    case DirectKind::Scalar:
      cell = loadBits(op.storage, width);
      return true;
    case DirectKind::Buffer8: return bufferLoad<char>(variable, index, cell);
    case DirectKind::BufferU8: return bufferLoad<unsigned char>(variable, index, cell);
    case DirectKind::Buffer16: return bufferLoad<short>(variable, index, cell);
    case DirectKind::BufferU16: return bufferLoad<unsigned short>(variable, index, cell);
    case DirectKind::Buffer32: return bufferLoad<int>(variable, index, cell);
    case DirectKind::BufferU32: return bufferLoad<unsigned int>(variable, index, cell);
    case DirectKind::Buffer64: return bufferLoad<std::int64_t>(variable, index, cell);
    case DirectKind::BufferU64: return bufferLoad<std::uint64_t>(variable, index, cell);
    case DirectKind::BufferDouble: return bufferLoad<double>(variable, index, cell);
    default: return false;
  }
}

// A cached "=" store of the value's low `width` bytes, as the interface's setter of
// the class would store them. False: take the interface.
bool directStore(const LinkedOp& op, VarVariant* variable, std::uint32_t index, std::uint32_t width,
                 std::uint64_t cell) {
  switch (op.direct) {
    case DirectKind::Scalar: std::memcpy(op.storage, &cell, width); return true;
    case DirectKind::Buffer8: return bufferStore<char>(variable, index, cell);
    case DirectKind::BufferU8: return bufferStore<unsigned char>(variable, index, cell);
    case DirectKind::Buffer16: return bufferStore<short>(variable, index, cell);
    case DirectKind::BufferU16: return bufferStore<unsigned short>(variable, index, cell);
    case DirectKind::Buffer32: return bufferStore<int>(variable, index, cell);
    case DirectKind::BufferU32: return bufferStore<unsigned int>(variable, index, cell);
    case DirectKind::Buffer64: return bufferStore<std::int64_t>(variable, index, cell);
    case DirectKind::BufferU64: return bufferStore<std::uint64_t>(variable, index, cell);
    case DirectKind::BufferDouble: return bufferStore<double>(variable, index, cell);
    default: return false;
  }
}

// Whether the operation's cache was made for this entry's variable.
[[gnu::always_inline]] inline bool cacheHolds(const LinkedOp& op, const VariableEntry* entry) {
  if (entry == nullptr || entry != op.cacheEntry) return false;
  VarVariant* variable = entry->variable;
  return variable != nullptr && variable == op.cacheVariable && &typeid(*variable) == op.cacheType;
}

// After a load or store through the interface: what the next one may reach directly.
void fillCache(LinkedOp& op, VariableEntry* entry, std::uint32_t valueClass) {
  if (entry == nullptr || entry->variable == nullptr) return;
  if (cacheHolds(op, entry) && op.direct != DirectKind::Unknown) return;
  VarVariant* variable = entry->variable;
  op.cacheEntry = entry;
  op.cacheVariable = variable;
  op.cacheType = &typeid(*variable);
  const std::uint32_t width = directWidth(valueClass);
  op.direct = width == 0 ? DirectKind::None
                         : LinkedProgram::directKindOf(variable, width, valueClass == kTypeDouble, op.storage);
}

// A cached LoadValue on the reference at the top of the stack: the reference is
// replaced by the value. False: nothing changed, take the interface.
bool directLoadOnStack(const LinkedOp& op, VarVariant* variable, VirtualMachineStack& stack) {
  std::uint64_t cell = 0;
  if (!directLoad(op, variable, static_cast<std::uint32_t>(stack.cellBelowTop(0)), directWidth(op.a), cell))
    return false;
  stack.dropUnchecked(2);
  stack.pushUnchecked(cell);
  return true;
}

VariableEntry* entryOfCell(std::uint64_t cell) {
  return reinterpret_cast<VariableEntry*>(static_cast<std::uintptr_t>(cell));
}

}  // namespace

std::uint32_t VirtualMachine::execute(FunctionRecord* record) {
  if (record == nullptr || record->code == nullptr) {
    if (result_ == VM_NO_ERROR) setResult(VM_ILLEGAL_BYTE_CODE);
    return result_;
  }
  if (callDepth_ >= kMaxCallDepth) {
    if (result_ == VM_NO_ERROR) {
      message("Script function calls nested too deeply!\n");
      setResult(VM_RUNTIME_ABORT);
    }
    return result_;
  }

  CallRecordGuard guard(*this, record);
  Frame frame;
  frame.record = record;
  frame.program = linkedCode(*record->code);
  return runLoop(frame);
}

LinkedProgram* VirtualMachine::linkedCode(CodeGenerator& code) {
  CodeGenerator::Linked& linked = code.linked();
  const std::uint64_t generation = code_ != nullptr ? code_->referenceGeneration() : 0;
  if (!linked.program || linked.version != code.version() || linked.generation != generation) {
    // A level further out may still run the old translation.
    if (linked.program && runDepth_ != 0) retired_.push_back(std::move(linked.program));
    linked.program = std::make_shared<LinkedProgram>(code.bytes(), code_);
    linked.version = code.version();
    linked.generation = generation;
  }
  return linked.program.get();
}

std::uint32_t VirtualMachine::runLoop(Frame& frame) {
  LinkedProgram& program = *frame.program;
  LinkedOp* const ops = program.ops.data();
  VirtualMachineStack& stack = *stack_;
  std::uint32_t ip = 0;

  try {
    for (;;) {
      LinkedOp* op = ops + ip;
      std::uint32_t code = op->code;
      if (trap_.load(std::memory_order_relaxed) != 0) [[unlikely]] {
        // The slow path: abort requests, the result, the debugger and the budget, then
        // the instruction in its own form.
        if (abortRequested()) serviceAbortRequest();
        if ((trap_.load(std::memory_order_acquire) & kTrapService) != 0) {
          // Cleared before serving: a request made meanwhile raises it again.
          trap_.fetch_and(~kTrapService, std::memory_order_acq_rel);
          service_->serve();
        }
        if (result_ != VM_NO_ERROR || abortFlag()) break;
        code = op->plain;
        if (code != kLinkedGoto) {
          const LinkedLine& line = program.lines[ip];
          if (code != kLinkedIllegalNoHeader && debugFlag()) {
            debugStep(frame, line.opcode, line.fileId, line.line);
            if (abortFlag()) continue;  // leaving: the loop turns the abort into its result
          }
          if (code == kLinkedIllegal || code == kLinkedIllegalNoHeader) throw VM_ILLEGAL_BYTE_CODE;
          if (budget_ != 0) {
            if (executed_ >= budget_) {
              message("Instruction limit reached!\n");
              throw VM_RUNTIME_ABORT;
            }
            ++executed_;
          }
        }
      }

      switch (code) {
        case toNumber(Opcode::Nop):
        case toNumber(Opcode::Nop12):
        case toNumber(Opcode::Nop16): ++ip; break;
        case toNumber(Opcode::End):
          if (!stack.isFrameEmpty()) message("Warning - stack not empty!\n");
          return result_;
        case toNumber(Opcode::CallPlugIn):
          callPlugIn(program.bytes.data() + program.lines[ip].offset, static_cast<PlugInBase*>(op->p));
          ++ip;
          break;
        case toNumber(Opcode::CallScript):
          callScript(op->a, op->b != 0);
          ++ip;
          break;
        case toNumber(Opcode::Return):
          if (messages_ != nullptr) messages_->debugReturn();
          return result_;
        case toNumber(Opcode::Breakpoint):
          breakpoint(frame);
          ++ip;
          break;
        case toNumber(Opcode::PushInt64):
        case toNumber(Opcode::PushInt32):
        case toNumber(Opcode::PushInt16):
        case toNumber(Opcode::PushInt8):
        case toNumber(Opcode::PushDouble):
          stack.push64(op->b);  // the constant, zero-extended
          ++ip;
          break;
        case toNumber(Opcode::Discard):
          stack.pop();
          ++ip;
          break;

#define ZKV_VM_OPERATOR_CASE(name, number, size, stackEffect, layout, valueClass, op) \
  case number:                                                                        \
    if (!runOperator<valueClass, op>(stack, ops[ip].a)) setResult(VM_INVALID_POP_TYPE); \
    ++ip;                                                                             \
    break;
          ZKV_OPCODES_OPERATORS(ZKV_VM_OPERATOR_CASE)
#undef ZKV_VM_OPERATOR_CASE

        case toNumber(Opcode::ComparePointers):
          comparePointers(op->a);
          ++ip;
          break;
        case toNumber(Opcode::Cast):
          cast(op->a, static_cast<std::uint32_t>(op->b));
          ++ip;
          break;
        case toNumber(Opcode::Jump):
          if (op->a == LinkedProgram::kNoTarget) throw VM_ILLEGAL_BYTE_CODE;
          ip = op->a;
          break;
        case toNumber(Opcode::JumpIfFalse):
          if (stack.pop8() != 0) {
            ++ip;
          } else {
            if (op->a == LinkedProgram::kNoTarget) throw VM_ILLEGAL_BYTE_CODE;
            ip = op->a;
          }
          break;
        case toNumber(Opcode::JumpIfTrue):
          if (stack.pop8() == 0) {
            ++ip;
          } else {
            if (op->a == LinkedProgram::kNoTarget) throw VM_ILLEGAL_BYTE_CODE;
            ip = op->a;
          }
          break;
        case kLinkedGoto: ip = op->a; break;

        case kLinkedLoadScalar8:
        case kLinkedLoadScalar16:
        case kLinkedLoadScalar32:
        case kLinkedLoadScalar64: {
          // A plain scalar's PushRef and the LoadValue after it: the value itself.
          const auto* entry = static_cast<const VariableEntry*>(op->p);
          if (cacheHolds(*op, entry) && stack.headroom() >= 2) {
            stack.pushUnchecked(loadBits(op->storage, std::size_t{1} << (code - kLinkedLoadScalar8)));
            ip += 2;
            break;
          }
          [[fallthrough]];
        }
        case kLinkedPushRefScalar: {
          const auto* entry = static_cast<const VariableEntry*>(op->p);
          if (cacheHolds(*op, entry)) {
            // A plain scalar's index is its own field.
            pushReference(entry, entry->variable->VarVariant::getIndex());
            ++ip;
            break;
          }
          [[fallthrough]];
        }
        case toNumber(Opcode::PushRef): {
          const auto* entry = static_cast<const VariableEntry*>(op->p);
          if (entry == nullptr) throw VM_ILLEGAL_BYTE_CODE;
          pushReference(entry, entry->variable != nullptr ? entry->variable->getIndex() : 0);
          ++ip;
          break;
        }
        case toNumber(Opcode::LoadValue): {
          VariableEntry* entry = stack.size() >= 2 ? entryOfCell(stack.cellBelowTop(1)) : nullptr;
          if (!cacheHolds(*op, entry) || !directLoadOnStack(*op, entry->variable, stack)) {
            loadValue(op->a, false);
            fillCache(*op, entry, op->a);
          }
          ++ip;
          break;
        }
        case toNumber(Opcode::LoadValueKeepRef):
          loadValue(op->a, true);
          ++ip;
          break;
        case toNumber(Opcode::StoreBool):
        case toNumber(Opcode::StoreInt8):
        case toNumber(Opcode::StoreUInt8):
        case toNumber(Opcode::StoreInt16):
        case toNumber(Opcode::StoreUInt16):
        case toNumber(Opcode::StoreInt32):
        case toNumber(Opcode::StoreUInt32):
        case toNumber(Opcode::StoreInt64):
        case toNumber(Opcode::StoreUInt64):
        case toNumber(Opcode::StoreDouble): {
          const std::uint32_t valueClass = code - kStoreBase;
          if (op->a != kAssign) {
            store(code, op->a);
          } else {
            VariableEntry* entry = stack.size() >= 3 ? entryOfCell(stack.cellBelowTop(2)) : nullptr;
            if (cacheHolds(*op, entry) &&
                directStore(*op, entry->variable, static_cast<std::uint32_t>(stack.cellBelowTop(1)),
                            directWidth(valueClass), stack.cellBelowTop(0))) {
              stack.dropUnchecked(3);
            } else {
              store(code, op->a);
              fillCache(*op, entry, valueClass);
            }
          }
          ++ip;
          break;
        }
        case toNumber(Opcode::StorePointer):
          storePointer(op->a);
          ++ip;
          break;
        case toNumber(Opcode::Deref):
          deref();
          ++ip;
          break;
        case toNumber(Opcode::Index):
          index(op->a);
          ++ip;
          break;
        case toNumber(Opcode::TempVar):
          tempVar(frame, op->a);
          ++ip;
          break;
        case toNumber(Opcode::FreeTemps):
          frame.freeTemporaries();
          ++ip;
          break;
        case toNumber(Opcode::DupRef):
          dupRef();
          ++ip;
          break;
        case toNumber(Opcode::DropRef):
          stack.pop64();
          stack.pop64();
          ++ip;
          break;
        case toNumber(Opcode::PopValue):
          if (op->a <= kTypeDouble) {
            stack.pop();
          } else {
            message("ILLEGAL VALUE POP!\n");
            setResult(VM_ILLEGAL_BYTE_CODE);
          }
          ++ip;
          break;
        case toNumber(Opcode::IncDec):
          incDec(op->a);
          ++ip;
          break;
        case toNumber(Opcode::StepPointer):
          stepPointer(op->a);
          ++ip;
          break;
        case toNumber(Opcode::AddressOf):
          addressOf();
          ++ip;
          break;
        case toNumber(Opcode::PushHandler):
          pushHandler(program.bytes.data() + program.lines[ip].offset);
          ++ip;
          break;
        case toNumber(Opcode::PopHandler):
          popHandler(program.bytes.data() + program.lines[ip].offset);
          ++ip;
          break;
        case toNumber(Opcode::UseAtRunTime):
          useAtRunTime(op->a, static_cast<std::uint32_t>(op->b));
          ++ip;
          break;
        default:
          // kLinkedIllegal and kLinkedIllegalNoHeader (the slow path raises them
          // first when the trap word is set).
          throw VM_ILLEGAL_BYTE_CODE;
      }
    }
  } catch (const ePlugInError& code) {
    setResult(plugInErrorText(code));
  } catch (const eVariantErrors& code) {
    setResult(variantErrorText(code));
  } catch (const VariantFailure& failure) {
    setResult(variantErrorText(failure.code));
  } catch (const eVMError& code) {
    setResult(code);
  }
  if (abortFlag() && result_ == VM_NO_ERROR) setResult(VM_ABORTED);
  return result_;
}

void VirtualMachine::breakpoint(Frame& frame) {
  if (*frame.currentFile == "Command Line" || *frame.currentFile == ByteCodeManager::kCodeManagerFile) return;
  std::int32_t answer = 0;
  if (messages_ != nullptr) messages_->debugLine(*frame.currentFile, frame.currentLine, answer, true);
  if (answer == 5) setAbortFlag(true);
}

void VirtualMachine::dupRef() {
  std::uint32_t elementIndex = 0;
  VariableEntry* entry = popReference(elementIndex);
  pushReference(entry, elementIndex);
  pushReference(entry, elementIndex);
}

void VirtualMachine::debugStep(Frame& frame, std::uint32_t opcode, std::uint32_t fileId, std::int32_t line) {
  const std::string* name = sourceFiles_ != nullptr ? sourceFiles_->name(fileId) : nullptr;
  frame.currentFile = name != nullptr ? name : &Frame::kNoFile;
  frame.currentLine = ScriptArith::wrapSub(line, 1);
  if (frame.currentFile->empty()) {
    frame.currentLine = 0;
  } else if (*frame.currentFile != "Command Line" && *frame.currentFile != ByteCodeManager::kCodeManagerFile &&
             (*frame.currentFile != *frame.lastFile || frame.currentLine != frame.lastLine)) {
    std::int32_t answer = 0;
    if (messages_ != nullptr) messages_->debugLine(*frame.currentFile, frame.currentLine, answer, false);
    if (answer == 5) setAbortFlag(true);
    frame.lastFile = frame.currentFile;
    frame.lastLine = frame.currentLine;
  }
  if (opcode == toNumber(Opcode::CallScript) && messages_ != nullptr) messages_->debugCall();
}

// ---- references and messages -------------------------------------------------------

void VirtualMachine::message(const std::string& text) {
  if (messages_ != nullptr) messages_->globalMessage(text.c_str());
}

// ---- operators and casts --------------------------------------------------------------

void VirtualMachine::cast(std::uint32_t fromClass, std::uint32_t toClass) {
  if (!isBasicClass(fromClass) || !isBasicClass(toClass)) {
    setResult(VM_ILLEGAL_CAST);
    return;
  }
  VirtualMachineStack& stack = *stack_;
  const std::uint64_t cell = stack.pop64();
  if (toClass == kTypeBool) {
    const bool nonZero = fromClass == kTypeDouble ? bitsToDouble(cell) != 0.0 : integerOfCell(cell, fromClass) != 0;
    stack.push8(nonZero);
    return;
  }
  if (toClass == kTypeDouble) {
    stack.pushDouble(doubleOfCell(cell, fromClass));
    return;
  }
  // Extended by the source's signedness (a double truncated toward zero through
  // int64), then cut to the target's width.
  const std::uint64_t value = integerOfCell(cell, fromClass);
  switch (toClass) {
    case kTypeInt8:
    case kTypeUInt8: stack.push8(static_cast<std::uint8_t>(value)); break;
    case kTypeInt16:
    case kTypeUInt16: stack.push16(static_cast<std::uint16_t>(value)); break;
    case kTypeInt32:
    case kTypeUInt32: stack.push32(static_cast<std::uint32_t>(value)); break;
    default: stack.push64(value); break;
  }
}

// ---- loads and stores -----------------------------------------------------------------

void VirtualMachine::loadValue(std::uint32_t valueClass, bool keepReference) {
  std::uint32_t elementIndex = 0;
  VariableEntry* entry = popReference(elementIndex);
  if (!isBasicClass(valueClass)) {
    message("Illegal Var Value type\n");
    setResult(VM_ILLEGAL_VALUE_TYPE);
    if (keepReference) pushReference(entry, elementIndex);
    return;
  }
  VarVariant& variable = variableOf(entry);
  VirtualMachineStack& stack = *stack_;
  // The getter's result is not examined: a failed read pushes the zero it stored
  // (or the zero the value started as).
  switch (valueClass) {
    case kTypeBool: {
      bool value = false;
      variable.getBool(value, elementIndex);
      stack.push8(value ? 1 : 0);
      break;
    }
    case kTypeInt8:
    case kTypeUInt8: {
      char value = 0;
      variable.getChar(value, elementIndex);
      stack.push8(static_cast<std::uint8_t>(value));
      break;
    }
    case kTypeInt16:
    case kTypeUInt16: {
      short value = 0;
      variable.getShort(value, elementIndex);
      stack.push16(static_cast<std::uint16_t>(value));
      break;
    }
    case kTypeInt32:
    case kTypeUInt32: {
      int value = 0;
      variable.getInt(value, elementIndex);
      stack.push32(static_cast<std::uint32_t>(value));
      break;
    }
    case kTypeInt64:
    case kTypeUInt64: {
      std::int64_t value = 0;
      variable.getInt64(value, elementIndex);
      stack.push64(static_cast<std::uint64_t>(value));
      break;
    }
    default: {
      double value = 0.0;
      variable.getDouble(value, elementIndex);
      stack.pushDouble(value);
      break;
    }
  }
  if (keepReference) pushReference(entry, elementIndex);
}

void VirtualMachine::store(std::uint32_t opcode, std::uint32_t assignment) {
  const std::uint32_t valueClass = opcode - kStoreBase;
  const std::uint64_t cell = stack_->pop64();
  std::uint32_t elementIndex = 0;
  VariableEntry* entry = popReference(elementIndex);
  if (assignment > kShiftRightAssign) throw VM_ILLEGAL_ASSIGNMENT;
  VarVariant& variable = variableOf(entry);
  switch (valueClass) {
    case kTypeBool:
      if (assignment != kAssign) throw VM_ILLEGAL_ASSIGNMENT;
      check(variable.setBool((cell & 0xFFu) != 0, elementIndex));
      break;
    case kTypeInt8:
      storeInteger<signed char, char>(variable, elementIndex, assignment, static_cast<signed char>(cell),
                                      {&VarVariant::getChar, &VarVariant::setChar});
      break;
    case kTypeUInt8:
      storeInteger<unsigned char, unsigned char>(variable, elementIndex, assignment, static_cast<unsigned char>(cell),
                                                 {&VarVariant::getUChar, &VarVariant::setUChar});
      break;
    case kTypeInt16:
      storeInteger<short, short>(variable, elementIndex, assignment, static_cast<short>(cell),
                                 {&VarVariant::getShort, &VarVariant::setShort});
      break;
    case kTypeUInt16:
      storeInteger<unsigned short, unsigned short>(variable, elementIndex, assignment,
                                                   static_cast<unsigned short>(cell),
                                                   {&VarVariant::getUShort, &VarVariant::setUShort});
      break;
    case kTypeInt32:
      storeInteger<int, int>(variable, elementIndex, assignment, static_cast<int>(cell),
                             {&VarVariant::getInt, &VarVariant::setInt});
      break;
    case kTypeUInt32:
      storeInteger<unsigned int, unsigned int>(variable, elementIndex, assignment, static_cast<unsigned int>(cell),
                                               {&VarVariant::getUInt, &VarVariant::setUInt});
      break;
    case kTypeInt64:
      storeInteger<std::int64_t, std::int64_t>(variable, elementIndex, assignment, static_cast<std::int64_t>(cell),
                                               {&VarVariant::getInt64, &VarVariant::setInt64});
      break;
    case kTypeUInt64:
      storeInteger<std::uint64_t, std::uint64_t>(variable, elementIndex, assignment, cell,
                                                 {&VarVariant::getUInt64, &VarVariant::setUInt64});
      break;
    default: storeDouble(variable, elementIndex, assignment, bitsToDouble(cell)); break;
  }
}

// ---- pointers and references ------------------------------------------------------------

void VirtualMachine::storePointer(std::uint32_t assignment) {
  if (assignment == kAssign) {
    std::uint32_t targetIndex = 0;
    VariableEntry* target = popReference(targetIndex);
    std::uint32_t pointerIndex = 0;
    VariableEntry* pointer = popReference(pointerIndex);
    VarIndirectBase* indirect = indirectOf(pointer);
    if (indirect == nullptr) {
      setResult(variantErrorText(VARIANT_INDIRECT_REFERENCE));
      return;
    }
    // A vector of pointers binds its slot; a pointer or view the target's element.
    const eVariantErrors code = indirect->bind(target, pointer->pointerDepth > 1 ? pointerIndex : targetIndex);
    if (code != VARIANT_NO_ERROR) setResult(variantErrorText(code));
    return;
  }
  if (assignment == kAddAssign || assignment == kSubtractAssign) {
    const std::uint32_t steps = stack_->pop32();
    std::uint32_t pointerIndex = 0;
    VariableEntry* pointer = popReference(pointerIndex);
    VarVariant& variable = variableOf(pointer);
    const std::uint32_t moved = assignment == kAddAssign ? pointerIndex + steps : pointerIndex - steps;
    const eVariantErrors code = variable.setIndex(moved);
    if (code != VARIANT_NO_ERROR) setResult(variantErrorText(code));
    return;
  }
  setResult(VM_ILLEGAL_ASSIGNMENT);
}

void VirtualMachine::deref() {
  std::uint32_t elementIndex = 0;
  VariableEntry* entry = popReference(elementIndex);
  VariableEntry* target = nullptr;
  if (VarIndirectBase* indirect = indirectOf(entry)) {
    // A pointer array's element past its last slot is out of bounds, not a null pointer.
    const eVariantErrors code = indirect->getTarget(target, pointerKind(entry) ? 0 : elementIndex);
    if (code != VARIANT_NO_ERROR) throw code;
  }
  if (target == nullptr || target->variable == nullptr) {
    message("NULL Pointer dereference!\n");
    setResult(VM_NULL_DEREFERENCE);
    return;
  }
  const std::uint32_t targetIndex = target->variable->getIndex();
  pushReference(target, pointerKind(entry) ? elementIndex + targetIndex : targetIndex);
}

namespace {
// index + base x stride as an element index. 32-bit cells keep their 32-bit
// arithmetic. With a 64-bit index, an element that 32 bits cannot hold becomes the
// largest index, which no variable has: the access fails the bounds check instead of
// reaching the element whose index the low bits name.
std::uint32_t elementIndexOf(std::uint64_t index, std::uint64_t base, std::uint64_t stride) {
  constexpr std::uint64_t kNarrow = std::numeric_limits<std::uint32_t>::max();
  if (index <= kNarrow && base <= kNarrow) return static_cast<std::uint32_t>(index + base * stride);
  std::uint64_t scaled = 0;
  std::uint64_t sum = 0;
  if (__builtin_mul_overflow(base, stride, &scaled) || __builtin_add_overflow(index, scaled, &sum) || sum > kNarrow)
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(sum);
}
}  // namespace

void VirtualMachine::index(std::uint32_t position) {
  // Index cells hold 32-bit indices with zeros above, or a 64-bit index as it was
  // computed.
  const std::uint64_t a = stack_->pop64();
  const std::uint64_t b = stack_->pop64();
  const auto* entry = reinterpret_cast<const VariableEntry*>(static_cast<std::uintptr_t>(stack_->peek(position)));
  if (entry == nullptr) throw VARIANT_DEREFERENCE;
  if (pointerKind(entry)) {
    stack_->push32(elementIndexOf(a, b, 1));
    return;
  }
  std::uint64_t stride = 1;
  for (std::size_t d = position; d < entry->dimensions.size(); ++d) stride *= entry->dimensions[d];
  stack_->push32(elementIndexOf(a, b, stride));
}

void VirtualMachine::comparePointers(std::uint32_t operatorIndex) {
  std::uint32_t rightIndex = 0;
  VariableEntry* right = popReference(rightIndex);
  std::uint32_t leftIndex = 0;
  VariableEntry* left = popReference(leftIndex);
  if (operatorIndex != kOpEqual && operatorIndex != kOpNotEqual) throw VM_POINTER_COMPARE;
  auto address = [](VariableEntry* entry, std::uint32_t i) -> const void* {
    return entry != nullptr && entry->variable != nullptr ? entry->variable->elementAddressConst(i) : nullptr;
  };
  const bool same = address(left, leftIndex) == address(right, rightIndex);
  stack_->push32(operatorIndex == kOpEqual ? same : !same);
}

void VirtualMachine::addressOf() {
  std::uint32_t elementIndex = 0;
  VariableEntry* entry = popReference(elementIndex);
  VarVariant* variable = entry != nullptr ? entry->variable : nullptr;
  if (auto* indirect = dynamic_cast<VarIndirectBase*>(variable)) {
    VariableEntry* target = nullptr;
    indirect->getTarget(target, 0);
    stack_->pushPointer(target != nullptr && target->variable != nullptr ? target->variable->elementAddress(0)
                                                                         : nullptr);
  } else if (auto* buffer = dynamic_cast<VarBufferBase*>(variable)) {
    stack_->pushPointer(buffer->elementAddress(0));
  } else if (variable != nullptr) {
    // The address of a scalar ("&x") is its element's storage, never null.
    stack_->pushPointer(variable->elementAddress(elementIndex));
  } else {
    stack_->pushPointer(nullptr);
  }
}

// ---- temporaries, increments -------------------------------------------------------------

void VirtualMachine::tempVar(Frame& frame, std::uint32_t valueClass) {
  auto temporary = std::make_unique<VirtualMachineTemporary>();
  temporary->entry.type = valueClass;
  temporary->entry.kind = kKindScalar;
  temporary->entry.pointerDepth = 0;
  if (valueClass == kTypeVoid) {
    message("Illegal create runtime var of TYPEVOID during CreateRuntimeVariantVar.\n");
    setResult(VM_ILLEGAL_VALUE_TYPE);
  } else if (valueClass > kTypeDouble) {
    message("Illegal create runtime var during CreateRuntimeVariantVar.\n");
    setResult(VM_ILLEGAL_VALUE_TYPE);
  } else {
    temporary->variable.reset(newValueFromStack(valueClass, *stack_));
    temporary->entry.variable = temporary->variable.get();
  }
  const VariableEntry* entry = &temporary->entry;
  frame.temporaries.push_back(std::move(temporary));
  pushReference(entry, 0);
}

void VirtualMachine::incDec(std::uint32_t mode) {
  std::uint32_t elementIndex = 0;
  VariableEntry* entry = popReference(elementIndex);
  if (mode != 1 && mode != 2) {
    message("ILLEGAL VARIANT INDEX INCREMENT/DECREMENT!\n");
    setResult(VM_ILLEGAL_BYTE_CODE);
    return;
  }
  VarVariant* variable = entry != nullptr ? entry->variable : nullptr;
  eVariantErrors code = VARIANT_DEREFERENCE;
  if (variable != nullptr) code = mode == 1 ? variable->increment(elementIndex) : variable->decrement(elementIndex);
  if (code != VARIANT_NO_ERROR && result_ == VM_NO_ERROR) {
    message("ILLEGAL VARIANT INCREMENT/DECREMENT!\n");
    setResult(VM_ILLEGAL_BYTE_CODE);
  }
}

void VirtualMachine::stepPointer(std::uint32_t mode) {
  std::uint32_t unused = 0;
  VariableEntry* entry = popReference(unused);
  VarVariant* variable = entry != nullptr ? entry->variable : nullptr;
  eVariantErrors code = VARIANT_DEREFERENCE;
  if (variable != nullptr && mode == 1) code = variable->nextElement();
  if (variable != nullptr && mode == 2) code = variable->previousElement();
  if (code != VARIANT_NO_ERROR && result_ == VM_NO_ERROR) {
    message("ILLEGAL VARIANT INDEX INCREMENT/DECREMENT!\n");
    setResult(VM_ILLEGAL_BYTE_CODE);
  }
}
