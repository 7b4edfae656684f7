// The instructions of the virtual machine that work on values, references and
// variables out of line. The instruction loop is in VirtualMachineLoop.cpp; calls,
// argument binding, runs, aborts and the run-time texts in VirtualMachineCalls.cpp.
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
#include "engine/VirtualMachineCells.h"
#include "PlugIns/framework/ePlugInError.h"

namespace {

using namespace vmcells;

// Throws the bare code, not a VariantFailure, so a handler has to catch eVariantErrors.
void check(eVariantErrors code) {
  if (code != VARIANT_NO_ERROR) throw code;
}


// The typed get/set pair of an element type.
template <typename T>
struct ElementAccess {
  // These point to virtual functions, so a call through them still reaches the override of the
  // variable's own class.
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
  // Plain assignment does not read first, so it works on a variable whose getter would refuse.
  if (assignment == kAssign) {
    check((variable.*access.set)(static_cast<E>(value), index));
    return;
  }
  E element{};
  check((variable.*access.get)(element, index));
  using W = CompoundType<T>;
  using U = std::make_unsigned_t<W>;
  // The cast through T matters where plain char is unsigned: the byte 0xFF must enter the
  // arithmetic as -1, not 255. An unsigned char of 250 plus 10 is computed as 260 in 32 bits and
  // cut to 4 when stored.
  const W a = static_cast<W>(static_cast<T>(element));
  const W b = static_cast<W>(value);
  W outcome{};
  switch (assignment) {
    case kAddAssign: outcome = ScriptArith::wrapAdd(a, b); break;
    case kSubtractAssign: outcome = ScriptArith::wrapSub(a, b); break;
    case kMultiplyAssign: outcome = ScriptArith::wrapMul(a, b); break;
    case kDivideAssign:
      // Tested before dividing, since an integer division by zero is undefined; the throw leaves
      // the variable as it was.
      if (b == 0) throw VM_DIVIDE_BY_ZERO;
      outcome = ScriptArith::divideTruncated(a, b);
      break;
    case kRemainderAssign:
      if (b == 0) throw VM_DIVIDE_BY_ZERO;
      outcome = ScriptArith::remainderTruncated(a, b);
      break;
    case kAndAssign: outcome = static_cast<W>(static_cast<U>(a) & static_cast<U>(b)); break;
    case kOrAssign: outcome = static_cast<W>(static_cast<U>(a) | static_cast<U>(b)); break;
    // The count passes through U before it is widened, so a 32-bit -1 becomes 4294967295 and not
    // the 64-bit pattern of all ones that direct sign extension would give.
    case kShiftLeftAssign: outcome = shiftLeft(a, static_cast<std::uint64_t>(static_cast<U>(b))); break;
    case kShiftRightAssign: outcome = shiftRight(a, static_cast<std::uint64_t>(static_cast<U>(b))); break;
    default: throw VM_ILLEGAL_ASSIGNMENT;
  }
  // Cut back to the element's width.
  check((variable.*access.set)(static_cast<E>(static_cast<T>(outcome)), index));
}

void storeDouble(VarVariant& variable, std::uint32_t index, std::uint32_t assignment, double value) {
  // Relies on the numbering of the assignment codes: plain, add, subtract and multiply must lie
  // below kDivideAssign. That also lets the switch further down treat its default as division.
  if (assignment > kDivideAssign) throw VM_ILLEGAL_DOUBLE_ASSIGNMENT;
  if (assignment == kAssign) {
    check(variable.setDouble(value, index));
    return;
  }
  // Negative zero compares equal to 0.0 and is refused too. The test precedes the read, so the
  // variable is not touched.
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
  // A dynamic_cast of a null pointer gives null, so an entry without a variable gets the same
  // answer as one whose variable is not an indirect type.
  return entry != nullptr ? dynamic_cast<VarIndirectBase*>(entry->variable) : nullptr;
}

// Reads the entry without a null test; callers must have established that it exists.
bool pointerKind(const VariableEntry* entry) {
  return entry->kind == kKindPointer || entry->kind == kKindPointerPointer;
}

}  // namespace

// Sets out to null first, so it holds a usable pointer exactly when the result is true. The
// dynamic_cast also turns an answer of some unrelated type into a plain failure.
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
  // The service keeps the address of a member of this object, so the destructor must unlink it
  // before the machine goes away.
  service_->linkTrap(&trap_, kTrapService);
  // The plug-ins receive a plain pointer while stack_ stays the owner. A machine without plug-ins
  // is allowed, hence the null test.
  if (plugIns_ != nullptr) plugIns_->setVMStack(stack_.get());
}

namespace {

// The plug-in manager's operations that the virtual machine uses.
class ManagerPlugIns final : public VirtualMachinePlugIns {
 public:
  // Holds only a reference, so the manager must outlive the machine that owns this adapter.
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
  // No manager means no adapter, which keeps a null plugIns_ as the single sign that there are no
  // plug-ins.
  if (manager == nullptr) return nullptr;
  return std::make_unique<ManagerPlugIns>(*manager);
}

}  // namespace

VirtualMachine::VirtualMachine(PlugInManager* plugInManager, FunctionRecord* topLevel,
                               PlugInErrorHandlerBase* errorHandler, const ByteCodeManager* code)
    : VirtualMachine(static_cast<VirtualMachinePlugIns*>(nullptr), topLevel, errorHandler, code) {
  // The delegated constructor runs with no plug-ins because the adapter needs managerPlugIns_,
  // which exists only once that constructor has finished. The stack therefore has to be handed
  // over here. plugIns_ merely borrows what managerPlugIns_ owns.
  managerPlugIns_ = overManager(plugInManager);
  plugIns_ = managerPlugIns_.get();
  if (plugIns_ != nullptr) plugIns_->setVMStack(stack_.get());
}

VirtualMachine::~VirtualMachine() { service_->unlinkTrap(&trap_); }

void VirtualMachine::dupRef() {
  std::uint32_t elementIndex = 0;
  VariableEntry* entry = popReference(elementIndex);
  pushReference(entry, elementIndex);
  pushReference(entry, elementIndex);
}

// ---- references and messages -------------------------------------------------------

void VirtualMachine::message(const std::string& text) {
  if (messages_ != nullptr) messages_->globalMessage(text.c_str());
}

// ---- operators and casts --------------------------------------------------------------

void VirtualMachine::cast(std::uint32_t fromClass, std::uint32_t toClass) {
  // Tested before the pop, so a refused cast leaves its operand on the stack.
  if (!isBasicClass(fromClass) || !isBasicClass(toClass)) {
    setResult(VM_ILLEGAL_CAST);
    return;
  }
  stack_->push64(castCell(stack_->pop64(), fromClass, toClass));
}

// ---- loads and stores -----------------------------------------------------------------

void VirtualMachine::loadValue(std::uint32_t valueClass, bool keepReference) {
  std::uint32_t elementIndex = 0;
  VariableEntry* entry = popReference(elementIndex);
  // An illegal class is reported through the result and pushes no value, but the reference is put
  // back if the instruction was to keep it. A missing variable, by contrast, throws from
  // variableOf below.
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
    // Signed and unsigned share the signed getter because only the bits matter on the stack: 200
    // is read as -56 and pushed as the byte 200 again. The wider integer cases work the same way.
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
  // Pushed last, so the kept reference lies above the value just loaded.
  if (keepReference) pushReference(entry, elementIndex);
}

void VirtualMachine::store(std::uint32_t opcode, std::uint32_t assignment) {
  // There is one store opcode per value class, numbered upwards from kStoreBase.
  const std::uint32_t valueClass = opcode - kStoreBase;
  // The value lies above the reference. Both are popped before the assignment code is checked, so
  // they are gone from the stack even when this throws.
  const std::uint64_t cell = stack_->pop64();
  std::uint32_t elementIndex = 0;
  VariableEntry* entry = popReference(elementIndex);
  if (assignment > kShiftRightAssign) throw VM_ILLEGAL_ASSIGNMENT;
  VarVariant& variable = variableOf(entry);
  switch (valueClass) {
    case kTypeBool:
      if (assignment != kAssign) throw VM_ILLEGAL_ASSIGNMENT;
      // Only the low byte counts, matching the 8 bits that loadValue pushes for a bool: a cell of
      // 256 is false.
      check(variable.setBool((cell & 0xFFu) != 0, elementIndex));
      break;
    case kTypeInt8:
      // The cell is cut to the element's type before any arithmetic, so the right operand of a
      // compound assignment is narrowed too: 0x1FF enters as -1. The class decides signedness
      // here, unlike in loadValue, because division and right shift depend on it.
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
    // The cell carries the double's bit pattern, so it is reinterpreted and not converted from an
    // integer.
    default: storeDouble(variable, elementIndex, assignment, bitsToDouble(cell)); break;
  }
}

// ---- pointers and references ------------------------------------------------------------

void VirtualMachine::storePointer(std::uint32_t assignment) {
  if (assignment == kAssign) {
    // The target was pushed last and comes off first, with the pointer that receives it beneath.
    std::uint32_t targetIndex = 0;
    VariableEntry* target = popReference(targetIndex);
    std::uint32_t pointerIndex = 0;
    VariableEntry* pointer = popReference(pointerIndex);
    VarIndirectBase* indirect = indirectOf(pointer);
    // Once this test has passed, pointer itself is known to be non-null, which the read of its
    // pointerDepth below depends on.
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
    // For += and -= the top of the stack is a 32-bit step count instead of a second reference.
    const std::uint32_t steps = stack_->pop32();
    std::uint32_t pointerIndex = 0;
    VariableEntry* pointer = popReference(pointerIndex);
    VarVariant& variable = variableOf(pointer);
    // Unsigned arithmetic covers negative steps: 5 plus 4294967295 gives 4. Moving 6 back from 5
    // gives 4294967295, which the inherited setIndex refuses for any smaller count. The move
    // starts from the index in the reference, not from the variable's current one.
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
  // Stays null when the entry is not an indirect variable, so that case ends in the null
  // dereference below.
  VariableEntry* target = nullptr;
  if (VarIndirectBase* indirect = indirectOf(entry)) {
    // A pointer array's element past its last slot is out of bounds, not a null pointer.
    const eVariantErrors code = indirect->getTarget(target, pointerKind(entry) ? 0 : elementIndex);
    // A failed lookup is thrown, while a pointer to nothing is reported by a message and the
    // result code.
    if (code != VARIANT_NO_ERROR) throw code;
  }
  if (target == nullptr || target->variable == nullptr) {
    message("NULL Pointer dereference!\n");
    setResult(VM_NULL_DEREFERENCE);
    return;
  }
  const std::uint32_t targetIndex = target->variable->getIndex();
  // For a pointer the popped index is an offset that adds to the target's current index: offset 2
  // on a target standing at 3 refers to element 5. For other indirect variables it already
  // selected the slot, so it must not be added again.
  pushReference(target, pointerKind(entry) ? elementIndex + targetIndex : targetIndex);
}

void VirtualMachine::index(std::uint32_t position) {
  // Index cells hold 32-bit indices with zeros above, or a 64-bit index as it was
  // computed.
  const std::uint64_t a = stack_->pop64();
  const std::uint64_t b = stack_->pop64();
  // The cell holds the entry's address as an integer. It is peeked, not popped, so the reference
  // stays available for the next dimension.
  const auto* entry = reinterpret_cast<const VariableEntry*>(static_cast<std::uintptr_t>(stack_->peek(position)));
  if (entry == nullptr) throw VARIANT_DEREFERENCE;
  // A pointer steps by single elements, whatever dimensions its entry has.
  if (pointerKind(entry)) {
    stack_->push32(elementIndexOf(a, b, 1));
    return;
  }
  std::uint64_t stride = 1;
  // The stride is the product of the dimensions from position onwards: with dimensions 3, 4 and 5,
  // position 1 gives 20 and position 3 gives 1. It is kept in 64 bits because, for example, 70000
  // times 70000 does not fit in 32.
  for (std::size_t d = position; d < entry->dimensions.size(); ++d) stride *= entry->dimensions[d];
  stack_->push32(elementIndexOf(a, b, stride));
}

void VirtualMachine::comparePointers(std::uint32_t operatorIndex) {
  std::uint32_t rightIndex = 0;
  VariableEntry* right = popReference(rightIndex);
  std::uint32_t leftIndex = 0;
  VariableEntry* left = popReference(leftIndex);
  // Pointers have no order here. Both references are already off the stack when another operator
  // is refused.
  if (operatorIndex != kOpEqual && operatorIndex != kOpNotEqual) throw VM_POINTER_COMPARE;
  auto address = [](VariableEntry* entry, std::uint32_t i) -> const void* {
    return entry != nullptr && entry->variable != nullptr ? entry->variable->elementAddressConst(i) : nullptr;
  };
  // Storage addresses are compared, not entries, so two references that reach the same element
  // through different entries are equal. A reference without a variable counts as null, and two
  // such references are equal.
  const bool same = address(left, leftIndex) == address(right, rightIndex);
  stack_->push32(operatorIndex == kOpEqual ? same : !same);
}

void VirtualMachine::addressOf() {
  std::uint32_t elementIndex = 0;
  VariableEntry* entry = popReference(elementIndex);
  VarVariant* variable = entry != nullptr ? entry->variable : nullptr;
  // The order of the tests decides the result: an indirect variable gives the storage of what it
  // points to, not its own. A null variable fails both casts and ends in the last branch.
  if (auto* indirect = dynamic_cast<VarIndirectBase*>(variable)) {
    VariableEntry* target = nullptr;
    // The code is not examined; a target that is null, or has no variable, pushes a null address.
    indirect->getTarget(target, 0);
    stack_->pushPointer(target != nullptr && target->variable != nullptr ? target->variable->elementAddress(0)
                                                                         : nullptr);
  } else if (auto* buffer = dynamic_cast<VarBufferBase*>(variable)) {
    // A buffer gives its start, whatever element index the reference carried.
    stack_->pushPointer(buffer->elementAddress(0));
  } else if (variable != nullptr) {
    // The address of a scalar ("&x") is its element's storage, never null.
    stack_->pushPointer(variable->elementAddress(elementIndex));
  } else {
    stack_->pushPointer(nullptr);
  }
}

// ---- increments -------------------------------------------------------------------------

void VirtualMachine::incDec(std::uint32_t mode) {
  std::uint32_t elementIndex = 0;
  VariableEntry* entry = popReference(elementIndex);
  // Mode 1 increments and 2 decrements. The reference is popped before the test, so a bad mode
  // still consumes its operand.
  if (mode != 1 && mode != 2) {
    message("ILLEGAL VARIANT INDEX INCREMENT/DECREMENT!\n");
    setResult(VM_ILLEGAL_BYTE_CODE);
    return;
  }
  VarVariant* variable = entry != nullptr ? entry->variable : nullptr;
  // Starting from the dereference error lets a missing variable take the same failure path as a
  // refused increment.
  eVariantErrors code = VARIANT_DEREFERENCE;
  if (variable != nullptr) code = mode == 1 ? variable->increment(elementIndex) : variable->decrement(elementIndex);
  // An error already recorded in result_ is kept, not overwritten by this more general one.
  if (code != VARIANT_NO_ERROR && result_ == VM_NO_ERROR) {
    message("ILLEGAL VARIANT INCREMENT/DECREMENT!\n");
    setResult(VM_ILLEGAL_BYTE_CODE);
  }
}

void VirtualMachine::stepPointer(std::uint32_t mode) {
  // The element index of the reference is dropped: this moves the variable's own current index,
  // where incDec changes the value of an element.
  std::uint32_t unused = 0;
  VariableEntry* entry = popReference(unused);
  VarVariant* variable = entry != nullptr ? entry->variable : nullptr;
  // This initial code survives both a missing variable and a mode other than 1 or 2, so either one
  // is reported as a failure below.
  eVariantErrors code = VARIANT_DEREFERENCE;
  if (variable != nullptr && mode == 1) code = variable->nextElement();
  if (variable != nullptr && mode == 2) code = variable->previousElement();
  if (code != VARIANT_NO_ERROR && result_ == VM_NO_ERROR) {
    message("ILLEGAL VARIANT INDEX INCREMENT/DECREMENT!\n");
    setResult(VM_ILLEGAL_BYTE_CODE);
  }
}
