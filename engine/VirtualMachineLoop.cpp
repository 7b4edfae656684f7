// The instruction loop of the virtual machine: a threaded loop over the linked form
// of a function's code. Every operation jumps straight to the code of the next one;
// the index of the value stack's top cell lives in a register and is handed back to
// the stack object around everything that uses the stack itself (calls, plug-ins,
// out-of-line instructions, the slow path). One test of the trap word per operation
// sends the loop through its slow path, which runs each instruction in its own form.
#include <cstring>
#include <string>
#include <typeinfo>

#include "engine/ByteCodeManager.h"
#include "engine/CodeGenerator.h"
#include "engine/FunctionRecord.h"
#include "engine/LinkedProgram.h"
#include "engine/MessageManager.h"
#include "engine/Opcodes.h"
#include "PlugIns/framework/PlugInBase.h"
#include "engine/ScriptArith.h"
#include "engine/ValueFromStack.h"
#include "engine/VarBuffer.h"
#include "engine/VarVariant.h"
#include "engine/VariableEntry.h"
#include "engine/VirtualMachine.h"
#include "engine/VirtualMachineCells.h"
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

using namespace vmcells;

constexpr std::int32_t kCellCount = VirtualMachineStack::kCellCount;

VariableEntry* entryOfCell(std::uint64_t cell) {
  return reinterpret_cast<VariableEntry*>(static_cast<std::uintptr_t>(cell));
}

// The stack's checked pushes and pops on the loop's copy of the top index; they throw
// as the stack object's own do.
ZKV_VM_INLINE void pushCell(std::uint64_t* cells, std::int32_t& top, std::uint64_t value) {
  if (top + 1 >= kCellCount) [[unlikely]]
    throw VM_RUNTIME_ABORT;
  cells[++top] = value;
}
ZKV_VM_INLINE std::uint64_t popCell(const std::uint64_t* cells, std::int32_t& top) {
  if (top < 0) [[unlikely]]
    throw VM_RUNTIME_ABORT;
  return cells[top--];
}
ZKV_VM_INLINE std::uint64_t peekCell(const std::uint64_t* cells, std::int32_t top) {
  if (top < 0) [[unlikely]]
    throw VM_RUNTIME_ABORT;
  return cells[top];
}

// The loop's top index handed to the stack object and taken back.
ZKV_VM_INLINE void handTop(VirtualMachineStack& stack, std::int32_t top) { stack.setTopIndex(top); }
ZKV_VM_INLINE std::int32_t takeTop(const VirtualMachineStack& stack) { return stack.topIndex(); }

// An operator of the opcode table in its own form. False when the left type is not a
// basic type (the instruction still completes, with 0).
template <std::uint32_t Class, std::uint32_t Op>
ZKV_VM_INLINE bool plainOperator(std::uint64_t* cells, std::int32_t& top, std::uint32_t leftType) {
  if constexpr (Op <= 20) {
    const std::uint64_t right = popCell(cells, top);
    const std::uint64_t left = Op == kOpCaseEqual ? peekCell(cells, top) : popCell(cells, top);
    pushCell(cells, top, binaryCell<Class, Op>(left, leftType, right));
    return isBasicClass(leftType);
  } else if constexpr (Op == 21) {
    return true;  // unary plus
  } else if constexpr (Class == kClassDouble) {
    const double value = bitsToDouble(popCell(cells, top));
    pushCell(cells, top, Op == 22 ? std::bit_cast<std::uint64_t>(-value) : std::uint64_t{value == 0.0});
    return true;
  } else if constexpr (Class == kClassInt32 || Class == kClassUInt32) {
    const auto value = static_cast<std::uint32_t>(popCell(cells, top));
    if constexpr (Op == 22)
      pushCell(cells, top, ScriptArith::wrapNegate(value));
    else if constexpr (Op == 23)
      pushCell(cells, top, value == 0);
    else
      pushCell(cells, top, static_cast<std::uint32_t>(~value));
    return true;
  } else {
    const std::uint64_t value = popCell(cells, top);
    if constexpr (Op == 22)
      pushCell(cells, top, ScriptArith::wrapNegate(value));
    else if constexpr (Op == 23)
      pushCell(cells, top, value == 0);
    else
      pushCell(cells, top, ~value);
    return true;
  }
}

// The fused forms' operators: only binary operators other than the case comparison
// are ever fused, the rest of the rows never run.
template <std::uint32_t Op>
constexpr bool fusable() {
  return Op >= 1 && Op <= 20 && Op != kOpCaseEqual;
}

template <std::uint32_t Class, std::uint32_t Op>
ZKV_VM_INLINE std::uint64_t fusedOperands(const LinkedOp& op) {
  if constexpr (fusable<Op>())
    return binaryInMemory<Class, Op>(op.left, op.right);
  else
    throw VM_ILLEGAL_BYTE_CODE;
}

template <std::uint32_t Class, std::uint32_t Op>
ZKV_VM_INLINE std::uint64_t fusedRight(const LinkedOp& op, std::uint64_t left) {
  if constexpr (fusable<Op>()) {
    using T = typename ClassArith<Class>::type;
    T r;
    std::memcpy(&r, op.right, sizeof(T));
    if constexpr (Class == kClassDouble)
      return binaryValue<T, Op>(bitsToDouble(left), r);
    else
      return binaryValue<T, Op>(static_cast<T>(left), r);
  } else {
    throw VM_ILLEGAL_BYTE_CODE;
  }
}

template <std::uint32_t Class, std::uint32_t Op>
ZKV_VM_INLINE void fusedStore(const LinkedOp& op) {
  using T = typename ClassArith<Class>::type;
  const std::uint64_t cell = fusedOperands<Class, Op>(op);
  std::memcpy(op.storage, &cell, sizeof(T));
}

// Whether a fused branch's condition holds.
template <std::uint32_t Class, std::uint32_t Op>
ZKV_VM_INLINE bool fusedCondition(const LinkedOp& op) {
  const std::uint64_t cell = fusedOperands<Class, Op>(op);
  if constexpr (isTruthOperator(Op))
    return cell != 0;
  else
    return cellIsTrue(cell, op.a);
}

// ---- the loads' and stores' caches ------------------------------------------------------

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
ZKV_VM_INLINE bool directLoad(DirectKind kind, const void* storage, VarVariant* variable,
                                              std::uint32_t index, std::uint32_t width, std::uint64_t& cell) {
  switch (kind) {
    case DirectKind::Scalar:
      cell = loadBits(storage, width);
      return true;
    case DirectKind::BufferU8: return bufferLoad<unsigned char>(variable, index, cell);
    case DirectKind::Buffer8: return bufferLoad<char>(variable, index, cell);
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

// A cached "=" store of the value's low bytes (the store's width), as the interface's setter of
// the class would store them. False: take the interface.
ZKV_VM_INLINE bool directStore(const LinkedOp& op, VarVariant* variable, std::uint32_t index, std::uint64_t cell) {
  switch (op.direct) {
    case DirectKind::Scalar: storeBits(op.storage, cell, op.width); return true;
    case DirectKind::BufferU8: return bufferStore<unsigned char>(variable, index, cell);
    case DirectKind::Buffer8: return bufferStore<char>(variable, index, cell);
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
ZKV_VM_INLINE bool cacheHolds(const LinkedOp& op, const VariableEntry* entry) {
  if (entry == nullptr || entry != op.cacheEntry) return false;
  if (op.cacheFixed) return true;
  VarVariant* variable = entry->variable;
  return variable != nullptr && variable == op.cacheVariable && &typeid(*variable) == op.cacheType;
}

// A Store "=" reached directly on the stack's {entry, index, value}: the three cells
// dropped. False (nothing changed): the store takes the interface.
ZKV_VM_INLINE bool storeOnStack(const LinkedOp& store, const std::uint64_t* cells, std::int32_t& top) {
  VariableEntry* entry = entryOfCell(cells[top - 2]);
  if (!cacheHolds(store, entry) ||
      !directStore(store, entry->variable, static_cast<std::uint32_t>(cells[top - 1]), cells[top]))
    return false;
  top -= 3;
  return true;
}

// An operator on the stack's two top cells and the Store "=" after it: true when
// the result went straight into its variable; false when it is on the stack for the
// Store to take in its own form.
template <std::uint32_t Class, std::uint32_t Op>
ZKV_VM_INLINE bool operatorStore(const LinkedOp& op, std::uint64_t* cells, std::int32_t& top) {
  if constexpr (fusable<Op>()) {
    cells[top - 1] = binaryCell<Class, Op>(cells[top - 1], op.a, cells[top]);
    --top;
    return storeOnStack((&op)[1], cells, top);  // the Store after the operator
  } else {
    throw VM_ILLEGAL_BYTE_CODE;
  }
}

// After a load or store through the interface: what the next one may reach directly.
// The cache of an entry the program itself names holds as long as the program.
void fillCache(const LinkedProgram& program, LinkedOp& op, VariableEntry* entry, std::uint32_t valueClass) {
  if (entry == nullptr || entry->variable == nullptr) return;
  if (cacheHolds(op, entry) && op.direct != DirectKind::Unknown) return;
  VarVariant* variable = entry->variable;
  op.cacheEntry = entry;
  op.cacheVariable = variable;
  op.cacheType = &typeid(*variable);
  op.cacheFixed = program.names(entry);
  const std::uint32_t width = directWidth(valueClass);
  op.direct = LinkedProgram::directKindOf(variable, width, valueClass == kTypeDouble, op.storage);
}

}  // namespace

// ---- execute levels ----------------------------------------------------------------------

std::uint32_t VirtualMachine::execute(FunctionRecord* record) {
  if (record == nullptr || record->code == nullptr) {
    if (result_ == VM_NO_ERROR) setResult(VM_ILLEGAL_BYTE_CODE);
    return result_;
  }
  if (callDepth_ == 0) ++outerLevel_;
  return executeLinked(record, linkedCode(*record->code));
}

std::uint32_t VirtualMachine::executeLinked(FunctionRecord* record, LinkedProgram* program) {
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
  frame.program = program;
  return runLoop(frame);
}

LinkedProgram* VirtualMachine::linkedCode(CodeGenerator& code) {
  CodeGenerator::Linked& linked = code.linked();
  const std::uint64_t generation = code_ != nullptr ? code_->referenceGeneration() : 0;
  if (linked.program && linked.version == code.version() && linked.generation == generation) [[likely]] {
    // Its script variables are checked once for every outermost execute level.
    if (linked.program->checkedAt == outerLevel_) return linked.program.get();
    if (linked.program->variablesHold()) {
      linked.program->checkedAt = outerLevel_;
      return linked.program.get();
    }
  }
  // A level further out may still run the old translation.
  if (linked.program && runDepth_ != 0) retired_.push_back(std::move(linked.program));
  linked.program = std::make_shared<LinkedProgram>(code.bytes(), code_);
  linked.program->checkedAt = outerLevel_;
  linked.version = code.version();
  linked.generation = generation;
  return linked.program.get();
}

void VirtualMachine::breakpoint(Frame& frame) {
  if (*frame.currentFile == "Command Line" || *frame.currentFile == ByteCodeManager::kCodeManagerFile) return;
  std::int32_t answer = 0;
  if (messages_ != nullptr) messages_->debugLine(*frame.currentFile, frame.currentLine, answer, true);
  if (answer == 5) setAbortFlag(true);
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

// ---- the loop ---------------------------------------------------------------------------

std::uint32_t VirtualMachine::runLoop(Frame& frame) {
  // The code of every opcode in its own form, in opcode order.
#define ZKV_VM_PLAIN_LABEL(name, number, size, stackEffect, layout, valueClass, opIndex) &&op_##name,
  static const void* const kPlain[] = {ZKV_OPCODES(ZKV_VM_PLAIN_LABEL)};
#undef ZKV_VM_PLAIN_LABEL
  static_assert(sizeof kPlain / sizeof kPlain[0] == kOpcodeCount);
  // The linked codes from kLinkedIllegal on, in their order.
  static const void* const kLinked[] = {
      &&linkedIllegal,     &&linkedIllegal,     &&linkedGoto,        &&linkedLoadScalar8,
      &&linkedLoadScalar16, &&linkedLoadScalar32, &&linkedLoadScalar64, &&linkedPushRefLoad,
      &&linkedTestBranch,  &&linkedElementRef,  &&linkedLoadElementU8, &&linkedLoadElement,
      &&linkedCastStore,
  };
  static_assert(sizeof kLinked / sizeof kLinked[0] == kLinkedCodeEnd - kLinkedIllegal);
  // The fused operator forms, by the operator's opcode (other rows never run).
#define ZKV_VM_NO_LABEL(name, number, size, stackEffect, layout, valueClass, opIndex) &&linkedIllegal,
#define ZKV_VM_FUSED_LABELS(prefix)                                                                 \
  {ZKV_OPCODES_HEAD(ZKV_VM_NO_LABEL) ZKV_OPCODES_OPERATORS(prefix) ZKV_OPCODES_TAIL(ZKV_VM_NO_LABEL)}
#define ZKV_VM_OPERANDS_LABEL(name, number, size, stackEffect, layout, valueClass, opIndex) &&operands_##name,
#define ZKV_VM_RIGHT_LABEL(name, number, size, stackEffect, layout, valueClass, opIndex) &&right_##name,
#define ZKV_VM_STORE_LABEL(name, number, size, stackEffect, layout, valueClass, opIndex) &&store_##name,
#define ZKV_VM_BRANCH_LABEL(name, number, size, stackEffect, layout, valueClass, opIndex) &&branch_##name,
#define ZKV_VM_OPERATOR_STORE_LABEL(name, number, size, stackEffect, layout, valueClass, opIndex) &&opstore_##name,
  static const void* const kOperands[] = ZKV_VM_FUSED_LABELS(ZKV_VM_OPERANDS_LABEL);
  static const void* const kRight[] = ZKV_VM_FUSED_LABELS(ZKV_VM_RIGHT_LABEL);
  static const void* const kStore[] = ZKV_VM_FUSED_LABELS(ZKV_VM_STORE_LABEL);
  static const void* const kBranch[] = ZKV_VM_FUSED_LABELS(ZKV_VM_BRANCH_LABEL);
  static const void* const kOperatorStore[] = ZKV_VM_FUSED_LABELS(ZKV_VM_OPERATOR_STORE_LABEL);
#undef ZKV_VM_OPERANDS_LABEL
#undef ZKV_VM_RIGHT_LABEL
#undef ZKV_VM_STORE_LABEL
#undef ZKV_VM_BRANCH_LABEL
#undef ZKV_VM_OPERATOR_STORE_LABEL
#undef ZKV_VM_FUSED_LABELS
#undef ZKV_VM_NO_LABEL

  // The code of an operation's `plain` form.
  auto plainHandler = [](std::uint32_t plain) {
    return plain < kOpcodeCount ? kPlain[plain] : kLinked[plain - kLinkedIllegal];
  };

  LinkedProgram& program = *frame.program;
  if (!program.handlersBound) {
    for (LinkedOp& o : program.ops) {
      const std::uint32_t code = o.code;
      const void* handler = kLinked[0];
      if (code < kOpcodeCount || (code >= kLinkedIllegal && code < kLinkedCodeEnd)) {
        handler = plainHandler(code);
      } else if (code >= kLinkedOperands && code < kLinkedFusedEnd) {
        const std::uint32_t row = code % 256;
        const void* const* table = code < kLinkedRightOperand    ? kOperands
                                   : code < kLinkedOperandsStore ? kRight
                                   : code < kLinkedOperandsBranch ? kStore
                                   : code < kLinkedOperatorStore  ? kBranch
                                                                  : kOperatorStore;
        if (row < kOpcodeCount) handler = table[row];
      }
      o.handler = handler;
    }
    program.handlersBound = true;
  }

  LinkedOp* const ops = program.ops.data();
  LinkedOp* op = ops;
  VirtualMachineStack& stack = *stack_;
  std::uint64_t* const cells = stack.cellData();
  // The top cell's index lives here; the stack object holds it only while `synced`,
  // around whatever uses the stack itself. An exception thrown by the loop's own code
  // leaves it here, one thrown by a call in the stack object.
  std::int32_t top = stack.topIndex();
  bool synced = false;

#define ZKV_SYNC_OUT() (handTop(stack, top), synced = true)
#define ZKV_SYNC_IN() (top = takeTop(stack), synced = false)
#define ZKV_HEADROOM() (kCellCount - 1 - top)
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
  // Unoptimised builds keep every inlined local of every dispatch in a stack slot of
  // its own: there all operations share one dispatch, so deep recursion fits.
#define ZKV_DISPATCH() goto dispatch
#else
#define ZKV_DISPATCH()                                                   \
  do {                                                                   \
    if (trap_.load(std::memory_order_relaxed) != 0) [[unlikely]]         \
      goto slowPath;                                                     \
    goto* op->handler;                                                   \
  } while (0)
#endif
#define ZKV_NEXT() \
  do {             \
    ++op;          \
    ZKV_DISPATCH(); \
  } while (0)
#define ZKV_CONTINUE_AT(index) \
  do {                         \
    op = ops + (index);        \
    ZKV_DISPATCH();            \
  } while (0)
#define ZKV_GO(operation) \
  do {                    \
    op = (operation);     \
    ZKV_DISPATCH();       \
  } while (0)
  // A fused operation that cannot run here runs its first instruction instead.
#define ZKV_PLAIN() goto* kPlain[op->plain]
#define ZKV_OUT_OF_LINE(call) \
  do {                        \
    ZKV_SYNC_OUT();           \
    call;                     \
    ZKV_SYNC_IN();            \
  } while (0)

  try {
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
  dispatch:
#endif
    if (trap_.load(std::memory_order_relaxed) != 0) [[unlikely]]
      goto slowPath;
    goto* op->handler;

  slowPath:
    // Abort requests, the result, the debugger and the budget, then the instruction
    // in its own form. The services may run script code on the stack.
    ZKV_SYNC_OUT();
    if (abortRequested()) serviceAbortRequest();
    if ((trap_.load(std::memory_order_acquire) & kTrapService) != 0) {
      // Cleared before serving: a request made meanwhile raises it again.
      trap_.fetch_and(~kTrapService, std::memory_order_acq_rel);
      service_->serve();
    }
    if (result_ != VM_NO_ERROR || abortFlag()) goto leave;
    {
      const std::uint32_t plain = op->plain;
      if (plain != kLinkedGoto) {
        const LinkedLine& line = program.lines[static_cast<std::size_t>(op - ops)];
        if (plain != kLinkedIllegalNoHeader && debugFlag()) {
          debugStep(frame, line.opcode, line.fileId, line.line);
          if (abortFlag()) goto leave;
        }
        if (plain == kLinkedIllegal || plain == kLinkedIllegalNoHeader) throw VM_ILLEGAL_BYTE_CODE;
        if (budget_ != 0) {
          if (executed_ >= budget_) {
            message("Instruction limit reached!\n");
            throw VM_RUNTIME_ABORT;
          }
          ++executed_;
        }
      }
      ZKV_SYNC_IN();
      goto* plainHandler(plain);
    }

    // ---- the instructions in their own form ---------------------------------------------
  op_Nop:
  op_Nop12:
  op_Nop16:
    ZKV_NEXT();
  op_End:
    ZKV_SYNC_OUT();
    if (!stack.isFrameEmpty()) message("Warning - stack not empty!\n");
    return result_;
  op_CallPlugIn:
    ZKV_OUT_OF_LINE(callPlugIn(program.bytes.data() + program.lines[static_cast<std::size_t>(op - ops)].offset,
                               static_cast<PlugInBase*>(op->p)));
    ZKV_NEXT();
  op_CallScript:
    ZKV_OUT_OF_LINE(callScript(op->a, op->b != 0));
    ZKV_NEXT();
  op_Return:
    ZKV_SYNC_OUT();
    if (messages_ != nullptr) messages_->debugReturn();
    return result_;
  op_Breakpoint:
    ZKV_OUT_OF_LINE(breakpoint(frame));
    ZKV_NEXT();
  op_PushInt64:
  op_PushInt32:
  op_PushInt16:
  op_PushInt8:
  op_PushDouble:
    pushCell(cells, top, op->b);  // the constant, zero-extended
    ZKV_NEXT();
  op_Discard:
    // Only a cell of the current frame.
    if (top >= stack.frameBase()) --top;
    ZKV_NEXT();

#define ZKV_VM_OPERATOR(name, number, size, stackEffect, layout, valueClass, opIndex) \
  op_##name:                                                                        \
    if (!plainOperator<valueClass, opIndex>(cells, top, op->a)) setResult(VM_INVALID_POP_TYPE); \
    ZKV_NEXT();
    ZKV_OPCODES_OPERATORS(ZKV_VM_OPERATOR)
#undef ZKV_VM_OPERATOR

  op_ComparePointers:
    ZKV_OUT_OF_LINE(comparePointers(op->a));
    ZKV_NEXT();
  op_Cast:
    if (!isBasicClass(op->a) || !isBasicClass(static_cast<std::uint32_t>(op->b))) {
      setResult(VM_ILLEGAL_CAST);
    } else {
      const std::uint64_t cell = popCell(cells, top);
      cells[++top] = castCell(cell, op->a, static_cast<std::uint32_t>(op->b));
    }
    ZKV_NEXT();
  op_Jump:
    if (op->a == LinkedProgram::kNoTarget) throw VM_ILLEGAL_BYTE_CODE;
    ZKV_CONTINUE_AT(op->a);
  op_JumpIfFalse:
    if (static_cast<std::uint8_t>(popCell(cells, top)) != 0) ZKV_NEXT();
    if (op->a == LinkedProgram::kNoTarget) throw VM_ILLEGAL_BYTE_CODE;
    ZKV_CONTINUE_AT(op->a);
  op_JumpIfTrue:
    if (static_cast<std::uint8_t>(popCell(cells, top)) == 0) ZKV_NEXT();
    if (op->a == LinkedProgram::kNoTarget) throw VM_ILLEGAL_BYTE_CODE;
    ZKV_CONTINUE_AT(op->a);
  op_PushRef: {
    const auto* entry = static_cast<const VariableEntry*>(op->p);
    if (entry == nullptr) throw VM_ILLEGAL_BYTE_CODE;
    pushCell(cells, top, reinterpret_cast<std::uintptr_t>(entry));
    pushCell(cells, top, entry->variable != nullptr ? entry->variable->getIndex() : 0);
    ZKV_NEXT();
  }
  op_LoadValue: {
    VariableEntry* entry = top >= 1 ? entryOfCell(cells[top - 1]) : nullptr;
    if (cacheHolds(*op, entry)) {
      std::uint64_t cell = 0;
      if (directLoad(op->direct, op->storage, entry->variable, static_cast<std::uint32_t>(cells[top]), op->width,
                     cell)) {
        cells[--top] = cell;  // in place of the reference
        ZKV_NEXT();
      }
    }
    ZKV_OUT_OF_LINE(loadValue(op->a, false));
    fillCache(program, *op, entry, op->a);
    ZKV_NEXT();
  }
  op_LoadValueKeepRef:
    ZKV_OUT_OF_LINE(loadValue(op->a, true));
    ZKV_NEXT();
  op_StoreBool:
  op_StoreInt8:
  op_StoreUInt8:
  op_StoreInt16:
  op_StoreUInt16:
  op_StoreInt32:
  op_StoreUInt32:
  op_StoreInt64:
  op_StoreUInt64:
  op_StoreDouble: {
    if (op->a != kAssign) {
      ZKV_OUT_OF_LINE(store(op->plain, op->a));
      ZKV_NEXT();
    }
    if (top >= 2 && storeOnStack(*op, cells, top)) ZKV_NEXT();
    VariableEntry* entry = top >= 2 ? entryOfCell(cells[top - 2]) : nullptr;
    ZKV_OUT_OF_LINE(store(op->plain, op->a));
    fillCache(program, *op, entry, op->plain - kStoreBase);
    ZKV_NEXT();
  }
  op_StorePointer:
    ZKV_OUT_OF_LINE(storePointer(op->a));
    ZKV_NEXT();
  op_Deref:
    ZKV_OUT_OF_LINE(deref());
    ZKV_NEXT();
  op_Index:
    ZKV_OUT_OF_LINE(index(op->a));
    ZKV_NEXT();
  op_TempVar:
    ZKV_OUT_OF_LINE(tempVar(frame, op->a));
    ZKV_NEXT();
  op_FreeTemps:
    frame.freeTemporaries();
    ZKV_NEXT();
  op_DupRef:
    ZKV_OUT_OF_LINE(dupRef());
    ZKV_NEXT();
  op_DropRef:
    popCell(cells, top);
    popCell(cells, top);
    ZKV_NEXT();
  op_PopValue:
    if (op->a <= kTypeDouble) {
      if (top >= stack.frameBase()) --top;
    } else {
      ZKV_OUT_OF_LINE(message("ILLEGAL VALUE POP!\n"));
      setResult(VM_ILLEGAL_BYTE_CODE);
    }
    ZKV_NEXT();
  op_IncDec:
    ZKV_OUT_OF_LINE(incDec(op->a));
    ZKV_NEXT();
  op_StepPointer:
    ZKV_OUT_OF_LINE(stepPointer(op->a));
    ZKV_NEXT();
  op_AddressOf:
    ZKV_OUT_OF_LINE(addressOf());
    ZKV_NEXT();
  op_PushHandler:
    ZKV_OUT_OF_LINE(pushHandler(program.bytes.data() + program.lines[static_cast<std::size_t>(op - ops)].offset));
    ZKV_NEXT();
  op_PopHandler:
    ZKV_OUT_OF_LINE(popHandler(program.bytes.data() + program.lines[static_cast<std::size_t>(op - ops)].offset));
    ZKV_NEXT();
  op_UseAtRunTime:
    ZKV_OUT_OF_LINE(useAtRunTime(op->a, static_cast<std::uint32_t>(op->b)));
    ZKV_NEXT();

    // ---- linked operations ---------------------------------------------------------------
  linkedIllegal:
    // kLinkedIllegal and kLinkedIllegalNoHeader (the slow path raises them first when
    // the trap word is set).
    throw VM_ILLEGAL_BYTE_CODE;
  linkedGoto:
    ZKV_CONTINUE_AT(op->a);
  linkedLoadScalar8:
    if (ZKV_HEADROOM() < 2) ZKV_PLAIN();
    cells[++top] = loadBits(op->left, 1);
    op += 2;
    ZKV_DISPATCH();
  linkedLoadScalar16:
    if (ZKV_HEADROOM() < 2) ZKV_PLAIN();
    cells[++top] = loadBits(op->left, 2);
    op += 2;
    ZKV_DISPATCH();
  linkedLoadScalar32:
    if (ZKV_HEADROOM() < 2) ZKV_PLAIN();
    cells[++top] = loadBits(op->left, 4);
    op += 2;
    ZKV_DISPATCH();
  linkedLoadScalar64:
    if (ZKV_HEADROOM() < 2) ZKV_PLAIN();
    cells[++top] = loadBits(op->left, 8);
    op += 2;
    ZKV_DISPATCH();
  linkedPushRefLoad: {
    if (ZKV_HEADROOM() < 4) ZKV_PLAIN();
    const auto* entry = static_cast<const VariableEntry*>(op->p);
    cells[top + 1] = reinterpret_cast<std::uintptr_t>(entry);
    cells[top + 2] = entry->variable->VarVariant::getIndex();  // a plain scalar's own field
    cells[top + 3] = loadBits(op->left, op->width);
    top += 3;
    ZKV_GO(op->next);
  }
  linkedTestBranch: {
    if (top < 0) ZKV_PLAIN();
    const bool truth = cellIsTrue(cells[top--], op->a);
    ZKV_GO(truth == (op->jumpIfTrue != 0) ? op->jump : op->next);
  }
  linkedElementRef: {
    if (ZKV_HEADROOM() < 4) ZKV_PLAIN();
    const auto* entry = static_cast<const VariableEntry*>(op->p);
    const std::uint64_t base = entry->variable->VarVariant::getIndex();
    cells[top + 1] = reinterpret_cast<std::uintptr_t>(entry);
    cells[top + 2] = elementIndexOf(loadBits(op->left, 4), base, op->b);
    top += 2;
    ZKV_GO(op->next);
  }
  linkedLoadElementU8: {
    if (ZKV_HEADROOM() < 4) ZKV_PLAIN();
    const auto* entry = static_cast<const VariableEntry*>(op->p);
    auto* buffer = static_cast<VarBuffer<unsigned char>*>(entry->variable);
    unsigned char byte = 0;
    if (!buffer->peekElement(elementIndexOf(loadBits(op->left, 4), buffer->VarVariant::getIndex(), op->b), byte))
      ZKV_PLAIN();  // the interface answers a read outside the array
    cells[++top] = byte;
    ZKV_GO(op->next);
  }
  linkedLoadElement: {
    if (ZKV_HEADROOM() < 4) ZKV_PLAIN();
    const auto* entry = static_cast<const VariableEntry*>(op->p);
    VarVariant* variable = entry->variable;
    std::uint64_t cell = 0;
    if (!directLoad(op->direct, nullptr, variable,
                    elementIndexOf(loadBits(op->left, 4), variable->VarVariant::getIndex(), op->b), op->width, cell))
      ZKV_PLAIN();
    cells[++top] = cell;
    ZKV_GO(op->next);
  }

  linkedCastStore:
    // The Store's own cache finds its target; without it the Cast runs.
    if (top < 2 || !storeOnStack(op[1], cells, top)) ZKV_PLAIN();
    ZKV_GO(op->next);

    // ---- fused operators --------------------------------------------------------------------
#define ZKV_VM_FUSED(name, number, size, stackEffect, layout, valueClass, opIndex)                     \
  operands_##name: {                                                                                \
    if (ZKV_HEADROOM() < 3) ZKV_PLAIN();                                                            \
    const std::uint64_t cell = fusedOperands<valueClass, opIndex>(*op);                             \
    cells[++top] = cell;                                                                            \
    ZKV_GO(op->next);                                                                      \
  }                                                                                                 \
  right_##name: {                                                                                   \
    if (top < 0 || ZKV_HEADROOM() < 2) ZKV_PLAIN();                                                 \
    const std::uint64_t cell = fusedRight<valueClass, opIndex>(*op, cells[top]);                    \
    cells[top] = cell;                                                                              \
    ZKV_GO(op->next);                                                                      \
  }                                                                                                 \
  store_##name:                                                                                     \
    if (ZKV_HEADROOM() < 5) ZKV_PLAIN();                                                            \
    fusedStore<valueClass, opIndex>(*op);                                                           \
    ZKV_GO(op->next);                                                                      \
  branch_##name:                                                                                    \
    if (ZKV_HEADROOM() < 3) ZKV_PLAIN();                                                            \
    ZKV_GO((fusedCondition<valueClass, opIndex>(*op) == (op->jumpIfTrue != 0) ? op->jump : op->next)); \
  opstore_##name:                                                                                   \
    if (top < 3) ZKV_PLAIN();                                                                       \
    if (operatorStore<valueClass, opIndex>(*op, cells, top)) ZKV_GO(op->next);                      \
    ++op; /* the operator's work is done: the Store runs in its own form */                         \
    ZKV_PLAIN();
    ZKV_OPCODES_OPERATORS(ZKV_VM_FUSED)
#undef ZKV_VM_FUSED

  leave:;
  } catch (const ePlugInError& code) {
    if (!synced) stack.setTopIndex(top);
    setResult(plugInErrorText(code));
  } catch (const eVariantErrors& code) {
    if (!synced) stack.setTopIndex(top);
    setResult(variantErrorText(code));
  } catch (const VariantFailure& failure) {
    if (!synced) stack.setTopIndex(top);
    setResult(variantErrorText(failure.code));
  } catch (const eVMError& code) {
    if (!synced) stack.setTopIndex(top);
    setResult(code);
  } catch (...) {
    if (!synced) stack.setTopIndex(top);
    throw;
  }
#undef ZKV_SYNC_OUT
#undef ZKV_SYNC_IN
#undef ZKV_HEADROOM
#undef ZKV_DISPATCH
#undef ZKV_NEXT
#undef ZKV_CONTINUE_AT
#undef ZKV_GO
#undef ZKV_PLAIN
#undef ZKV_OUT_OF_LINE
  if (abortFlag() && result_ == VM_NO_ERROR) setResult(VM_ABORTED);
  return result_;
}
