// The code manager's tables and its emit operations.
#include <new>

#include "engine/ByteCodeManager.h"

// ---- tables -----------------------------------------------------------------------

std::uint32_t ByteCodeManager::entryIndex(VariableEntry* entry) {
  // The number returned here ends up as an operand in byte code, so an entry keeps the slot of its
  // first use; later calls for the same pointer add nothing.
  if (const auto it = entryIndexes_.find(entry); it != entryIndexes_.end()) return it->second;
  // The size before the push is the new slot: with two entries held, the third gets 2 and
  // entryAt(2) reads it back. The push precedes the map insert, so even if the insert runs out of
  // memory the map never names a slot that does not exist.
  const auto index = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back(entry);
  entryIndexes_.emplace(entry, index);
  return index;
}

// A slot is reused only while it still designates the same living record; a record
// destroyed and another made at its address get different slots.
std::uint32_t ByteCodeManager::functionIndex(const std::shared_ptr<FunctionRecord>& function) {
  if (const auto it = functionIndexes_.find(function.get()); it != functionIndexes_.end()) {
    const std::weak_ptr<FunctionRecord>& slot = functions_[it->second];
    // When neither owner comes before the other, both share one control block, so this compares
    // ownership rather than address. The weak reference in the slot keeps that block allocated,
    // which means a new record at the old address cannot have the same one.
    if (!slot.owner_before(function) && !function.owner_before(slot) && !slot.expired()) return it->second;
  }
  const auto index = static_cast<std::uint32_t>(functions_.size());
  // The slot is a weak reference and does not keep the record alive; functionAt gives null for it
  // once the last owner is gone.
  functions_.push_back(function);
  // The plain pointers run parallel to functions_: the same index means the same record in both,
  // so the two must grow and be cleared together.
  functionRecords_.push_back(function.get());
  // The address may still be mapped to the slot of a destroyed record, and a plain insert would
  // leave that old number in place. If slot 3 belonged to the old record and the new one gets 5,
  // the address now leads to 5, while code holding 3 still finds an expired slot.
  functionIndexes_.insert_or_assign(function.get(), index);
  return index;
}

// Numbering works as in entryIndex. The table holds plain pointers and does not own the plug-ins;
// clearing it deletes none of them.
std::uint32_t ByteCodeManager::plugInIndex(PlugInBase* plugIn) {
  if (const auto it = plugInIndexes_.find(plugIn); it != plugInIndexes_.end()) return it->second;
  const auto index = static_cast<std::uint32_t>(plugInTable_.size());
  plugInTable_.push_back(plugIn);
  plugInIndexes_.emplace(plugIn, index);
  return index;
}

// An index past the end gives null rather than an error, so the caller has to test the result.
VariableEntry* ByteCodeManager::entryAt(std::uint32_t index) const {
  return index < entries_.size() ? entries_[index] : nullptr;
}

// Null has two causes here: an index out of range, or a record destroyed since its index was given
// out. A non-null result keeps the record alive for as long as the caller holds it.
std::shared_ptr<FunctionRecord> ByteCodeManager::functionAt(std::uint32_t index) const {
  return index < functions_.size() ? functions_[index].lock() : nullptr;
}

PlugInBase* ByteCodeManager::plugInAt(std::uint32_t index) const {
  return index < plugInTable_.size() ? plugInTable_[index] : nullptr;
}

// List 0 is the number emitUseAtRunTime writes into its instruction; any other list gives null.
// The pointer leads into the list itself, so it must not be kept across clearCompiledReferences.
const std::string* ByteCodeManager::useNameAt(std::uint32_t list, std::uint32_t index) const {
  return list == 0 && index < useNames_.size() ? &useNames_[index] : nullptr;
}

// The operands of emitted instructions are indexes into these tables, so the tables are emptied
// together and numbering starts again at 0. The code bytes are not touched: instructions emitted
// earlier no longer match the tables and must not be resolved against them.
void ByteCodeManager::clearCompiledReferences() {
  entries_.clear();
  entryIndexes_.clear();
  functions_.clear();
  functionRecords_.clear();
  // The count changes with each clear, so a value saved earlier no longer matches and shows that
  // indexes taken at that time are stale.
  ++referenceGeneration_;
  functionIndexes_.clear();
  plugInTable_.clear();
  plugInIndexes_.clear();
  useNames_.clear();
  // Instruction headers carry file ids from this table, so they become stale along with the
  // operand indexes.
  sourceFiles_.clear();
}

// ---- instruction plumbing -----------------------------------------------------------

int ByteCodeManager::writeInstructionHeader(Instruction& instruction, const std::string& fileName,
                                            std::int32_t line, CodeGenerator* code) {
  // The emit methods place their operands first and finish here, so a single check covers their
  // put calls, and a rejected instruction leaves the code unchanged.
  if (!instruction.valid()) return CM_UNEXPECTED;
  // Without an explicit target the instruction goes to the function being compiled. That function
  // may have no code generator, hence the second test.
  if (code == nullptr) code = current_->code.get();
  if (code == nullptr) return CM_UNEXPECTED;
  try {
    // The header must be complete before the bytes are appended. Registering a new file name and
    // growing the code can both run out of memory, so both sit inside the try and the failure
    // becomes a result code.
    instruction.setHeader(sourceFiles_.idFor(fileName), line);
    code->append(instruction.bytes());
  } catch (const std::bad_alloc&) {
    return CM_OUT_OF_MEMORY;
  }
  return CM_SUCCESS;
}

// For opcodes that carry no operands: the instruction is the header alone.
int ByteCodeManager::emitSimple(Opcode opcode, const std::string& fileName, std::int32_t line) {
  Instruction instruction(toNumber(opcode), OperandLayout::None);
  return writeInstructionHeader(instruction, fileName, line);
}

int ByteCodeManager::emitWord(Opcode opcode, OperandLayout layout, std::uint32_t operand,
                              const std::string& fileName, std::int32_t line) {
  Instruction instruction(toNumber(opcode), layout);
  // Operands begin at byte 12, behind the header; this single word is the whole operand part, so
  // the layout passed in must be one that has a 32-bit field there.
  instruction.putU32(12, operand);
  return writeInstructionHeader(instruction, fileName, line);
}

// Instructions are appended at the end, so the size before an emit is the position of that
// instruction. A caller that will patch a jump notes it first and later passes it to patchJump or
// patchJumpIfFalse. Without a code generator the size is 0.
std::uint32_t ByteCodeManager::codeSize() const {
  return current_->code ? current_->code->size() : 0;
}

// ---- calls and returns ------------------------------------------------------------

int ByteCodeManager::emitCallPlugIn(const PlugInCallOperands& call, PlugInBase* plugIn, bool mustReturn,
                                    const std::string& fileName, std::int32_t line) {
  // Refused before plugInIndex is reached, so a null pointer never takes up a slot in the table.
  if (plugIn == nullptr) return CM_UNEXPECTED;
  Instruction instruction(toNumber(Opcode::CallPlugIn), OperandLayout::CallPlugIn);
  instruction.putU32(12, call.commandId);
  instruction.putU32(16, call.declaredParameters);
  instruction.putU32(20, call.argumentsGiven);
  instruction.putU32(24, call.argumentCells);
  // The flag takes one byte at 28 and the next word starts at 32, which keeps the words on
  // multiples of four.
  instruction.putU8(28, mustReturn ? 1 : 0);
  try {
    // The instruction holds the table index instead of the pointer; plugInAt turns it back. The
    // first call to a plug-in may grow the table, hence the try.
    instruction.putU32(32, plugInIndex(plugIn));
  } catch (const std::bad_alloc&) {
    return CM_OUT_OF_MEMORY;
  }
  return writeInstructionHeader(instruction, fileName, line);
}

int ByteCodeManager::emitCallScript(FunctionRecord& function, bool keepResult, const std::string& fileName,
                                    std::int32_t line) {
  // functionIndex compares ownership, so the plain reference is first turned back into a shared
  // owner. The local variable also keeps the record alive until the instruction is written.
  const std::shared_ptr<FunctionRecord> shared = function.weak_from_this().lock();
  if (!shared) return CM_UNEXPECTED;  // a record not held by the code manager's lists
  Instruction instruction(toNumber(Opcode::CallScript), OperandLayout::CallScript);
  try {
    instruction.putU32(12, functionIndex(shared));
  } catch (const std::bad_alloc&) {
    return CM_OUT_OF_MEMORY;
  }
  instruction.putU8(16, keepResult ? 1 : 0);
  instruction.putU32(20, 0);
  return writeInstructionHeader(instruction, fileName, line);
}

// The top level's code generator is passed explicitly, which takes precedence over the current
// function's. The instruction belongs to no script line, so the code manager's own file and line
// constants go into the header.
int ByteCodeManager::emitEnd() {
  Instruction instruction(toNumber(Opcode::End), OperandLayout::None);
  return writeInstructionHeader(instruction, kCodeManagerFile, kCodeManagerLine, topLevel_->code.get());
}

int ByteCodeManager::emitReturn(const std::string& fileName, std::int32_t line) {
  return emitSimple(Opcode::Return, fileName, line);
}

int ByteCodeManager::emitBreakpoint(const std::string& fileName, std::int32_t line) {
  return emitSimple(Opcode::Breakpoint, fileName, line);
}

// ---- values and operators -----------------------------------------------------------

int ByteCodeManager::emitPushConstant(std::uint64_t value, ScriptTypeCode type, const std::string& fileName,
                                      std::int32_t line) {
  // Only the class of the type counts, and it fixes the operand width. Signed and unsigned types
  // of one width share an opcode, so the instruction does not record the sign: Int8 -1 and UInt8
  // 255 both become the byte 0xFF.
  switch (ScriptTypeClass(type)) {
    case kTypeInt8:
    case kTypeUInt8: {
      Instruction instruction(toNumber(Opcode::PushInt8), OperandLayout::Int8);
      // The value arrives as 64 raw bits and just the low ones are kept. A sign-extended -1 is cut
      // to 0xFF without loss, but 300 would become 44, so the caller must have chosen a type that
      // holds the value.
      instruction.putU8(12, static_cast<std::uint8_t>(value));
      return writeInstructionHeader(instruction, fileName, line);
    }
    case kTypeInt16:
    case kTypeUInt16: {
      Instruction instruction(toNumber(Opcode::PushInt16), OperandLayout::Int16);
      // The same cut at 16 bits: 70000 would be stored as 4464.
      instruction.putU16(12, static_cast<std::uint16_t>(value));
      return writeInstructionHeader(instruction, fileName, line);
    }
    case kTypeInt32:
    case kTypeUInt32: {
      Instruction instruction(toNumber(Opcode::PushInt32), OperandLayout::Int32);
      instruction.putU32(12, static_cast<std::uint32_t>(value));
      return writeInstructionHeader(instruction, fileName, line);
    }
    case kTypeInt64:
    case kTypeUInt64: {
      Instruction instruction(toNumber(Opcode::PushInt64), OperandLayout::Int64);
      instruction.putU64(12, value);
      return writeInstructionHeader(instruction, fileName, line);
    }
    case kTypeDouble: {
      Instruction instruction(toNumber(Opcode::PushDouble), OperandLayout::Double);
      // The bits are copied, not converted: 1.0 has to arrive as 0x3FF0000000000000, not as the
      // integer 1.
      instruction.putU64(12, value);  // the double's bits
      return writeInstructionHeader(instruction, fileName, line);
    }
    // Classes without a push instruction are reported to the caller and nothing is appended.
    default: return CM_CONSTANT_NOT_PUSHABLE;
  }
}

int ByteCodeManager::emitDiscard(const std::string& fileName, std::int32_t line) {
  return emitSimple(Opcode::Discard, fileName, line);
}

// The operator's opcode in the block of the class, from the opcode table.
int ByteCodeManager::emitBinary(std::uint32_t operatorIndex, ScriptTypeCode leftType, ScriptTypeCode rightClass,
                                const std::string& fileName, std::int32_t line) {
  // Binary operators have the numbers 1 to 20; 21 to 24 belong to emitUnary, and both look in the
  // same opcode table. The right operand is passed as a class already, and classes below
  // kClassInt32 are refused, so a smaller operand has to be widened before this call.
  if (operatorIndex < 1 || operatorIndex > 20 || rightClass < kClassInt32) return CM_NO_BINARY_OPCODE;
  const std::uint32_t opcode = operatorOpcode(rightClass, operatorIndex);
  // The table gives 0 for a pair of class and operator that has no instruction.
  if (opcode == 0) return CM_NO_BINARY_OPCODE;
  Instruction instruction(opcode, OperandLayout::LeftType);
  // The opcode was chosen by the right class alone, so the type of the left operand has to travel
  // in the instruction.
  instruction.putU32(12, leftType);
  return writeInstructionHeader(instruction, fileName, line);
}

int ByteCodeManager::emitUnary(std::uint32_t operatorCode, ScriptTypeCode operandClass, const std::string& fileName,
                               std::int32_t line) {
  // The unary operators continue the numbering of the binary ones, so the code goes into the table
  // look-up as it is. Code 20 is refused here and code 25 by both methods.
  if (operatorCode < 21 || operatorCode > 24 || operandClass < kClassInt32) return CM_NO_UNARY_OPCODE;
  const std::uint32_t opcode = operatorOpcode(operandClass, operatorCode);  // none for "~" of a double
  if (opcode == 0) return CM_NO_UNARY_OPCODE;
  Instruction instruction(opcode, OperandLayout::None);
  return writeInstructionHeader(instruction, fileName, line);
}

int ByteCodeManager::emitComparePointers(std::uint32_t operatorIndex, const std::string& fileName,
                                         std::int32_t line) {
  // Pointers have one compare opcode for both permitted operators, so the operator number goes
  // along as the operand.
  if (operatorIndex != 6 && operatorIndex != 8) return CM_NO_BINARY_OPCODE;
  return emitWord(Opcode::ComparePointers, OperandLayout::CompareOperator, operatorIndex, fileName, line);
}

int ByteCodeManager::emitCast(ScriptTypeCode sourceType, ScriptTypeCode targetType, const std::string& fileName,
                              std::int32_t line) {
  Instruction instruction(toNumber(Opcode::Cast), OperandLayout::Cast);
  // Both types are reduced to their class, so any further detail in the type codes is dropped. The
  // instruction is appended even if the two classes are equal; leaving out a needless cast is up
  // to the caller.
  instruction.putU32(12, ScriptTypeClass(sourceType));
  instruction.putU32(16, ScriptTypeClass(targetType));
  return writeInstructionHeader(instruction, fileName, line);
}

// ---- jumps ------------------------------------------------------------------------

int ByteCodeManager::emitJumpOpcode(Opcode opcode, std::int32_t offset, const std::string& fileName,
                                    std::int32_t line) {
  Instruction instruction(toNumber(opcode), OperandLayout::JumpOffset);
  // The offset is signed, so a jump can lead backwards, as at the end of a loop. It is stored as
  // given and not checked against the code size. For a forward jump whose target is not yet known,
  // the caller emits any offset and patches it later.
  instruction.putI32(12, offset);
  return writeInstructionHeader(instruction, fileName, line);
}

int ByteCodeManager::emitJump(std::int32_t offset, const std::string& fileName, std::int32_t line) {
  return emitJumpOpcode(Opcode::Jump, offset, fileName, line);
}

int ByteCodeManager::emitJumpIfFalse(std::int32_t offset, const std::string& fileName, std::int32_t line) {
  return emitJumpOpcode(Opcode::JumpIfFalse, offset, fileName, line);
}

int ByteCodeManager::emitJumpIfTrue(std::int32_t offset, const std::string& fileName, std::int32_t line) {
  return emitJumpOpcode(Opcode::JumpIfTrue, offset, fileName, line);
}

// The whole instruction is rewritten: the new opcode, the file id and line already
// there, and the new offset. Only a jump instruction may be rewritten, so a wrong
// position never tears another instruction apart.
int ByteCodeManager::patchJumpOpcode(Opcode opcode, std::uint32_t position, std::int32_t offset) {
  // Positions are looked up in the code of the current function, so a jump has to be patched while
  // the function it was emitted into is still the current one.
  CodeGenerator* code = current_->code.get();
  if (code == nullptr) return CM_UNEXPECTED;
  const auto header = readInstructionHeader(code->bytes(), position);
  // The order matters: the header must have been read and its opcode be known before the layout
  // can be looked at. The last test rejects a position where the size check finds no complete
  // instruction.
  if (!header || opcodeInfo(header->opcode) == nullptr ||
      opcodeInfo(header->opcode)->layout != OperandLayout::JumpOffset ||
      checkedInstructionSize(code->bytes(), position) == 0)
    return CM_UNEXPECTED;
  // The old and the new opcode share the JumpOffset layout, so the replacement fills the same
  // space and nothing behind it moves. The opcode itself may change: a JumpIfTrue handed to
  // patchJump becomes an unconditional Jump.
  Instruction instruction(toNumber(opcode), OperandLayout::JumpOffset);
  // The header is copied from the old instruction rather than made by writeInstructionHeader,
  // which would append a second instruction at the end.
  instruction.setHeader(header->fileId, header->line);
  instruction.putI32(12, offset);
  if (!instruction.valid()) return CM_UNEXPECTED;
  try {
    // The generator reports success as 0; any other result is passed on as CM_UNEXPECTED.
    return code->patch(position, instruction.bytes()) == 0 ? CM_SUCCESS : CM_UNEXPECTED;
  } catch (const std::bad_alloc&) {
    return CM_OUT_OF_MEMORY;
  }
}

// The position is that of the jump instruction itself, not of its target or its operand.
int ByteCodeManager::patchJump(std::uint32_t position, std::int32_t offset) {
  return patchJumpOpcode(Opcode::Jump, position, offset);
}

int ByteCodeManager::patchJumpIfFalse(std::uint32_t position, std::int32_t offset) {
  return patchJumpOpcode(Opcode::JumpIfFalse, position, offset);
}

// ---- references, loads and stores ---------------------------------------------------

int ByteCodeManager::emitPushRef(const std::string& name, bool caseCheck, const std::string& fileName,
                                 std::int32_t line) {
  VariableEntry* entry = nullptr;
  bool outside = false;
  // The flag for a variable found outside is required by the look-up but plays no part here. A
  // failed look-up returns its own result code and emits nothing.
  const int result = findVariable(name, entry, outside, caseCheck);
  if (result != CM_SUCCESS) return result;
  return emitPushRef(entry, fileName, line);
}

int ByteCodeManager::emitPushRef(VariableEntry* entry, const std::string& fileName, std::int32_t line) {
  Instruction instruction(toNumber(Opcode::PushRef), OperandLayout::Entry);
  try {
    // The instruction refers to the entry by table index, so it can be resolved through entryAt
    // until the tables are cleared.
    instruction.putU32(12, entryIndex(entry));
  } catch (const std::bad_alloc&) {
    return CM_OUT_OF_MEMORY;
  }
  return writeInstructionHeader(instruction, fileName, line);
}

int ByteCodeManager::emitLoadValue(ScriptTypeCode type, const std::string& fileName, std::int32_t line) {
  // Only the class is written, so types of the same class yield the same instruction.
  return emitWord(Opcode::LoadValue, OperandLayout::Class, ScriptTypeClass(type), fileName, line);
}

int ByteCodeManager::emitLoadValueKeepRef(ScriptTypeCode type, const std::string& fileName, std::int32_t line) {
  return emitWord(Opcode::LoadValueKeepRef, OperandLayout::Class, ScriptTypeClass(type), fileName, line);
}

int ByteCodeManager::emitStore(std::uint32_t assignmentCode, ScriptTypeCode targetType, VariableKind targetKind,
                               const std::string& fileName, std::int32_t line) {
  std::uint32_t opcode = 0;
  // The kind of the target decides first. The type matters for scalars alone, since pointers,
  // pointer arrays and structs share one store opcode.
  switch (targetKind) {
    case kKindScalar: {
      const ScriptTypeCode targetClass = ScriptTypeClass(targetType);
      // Class 0 would yield kStoreBase itself, which stands for no class, so it is refused before
      // the addition.
      if (targetClass == 0) return CM_STORE_REFUSED;
      // Scalar stores are numbered by class above the base: class 3 gives kStoreBase + 3. The
      // class numbers and the store opcodes therefore have to stay in step.
      opcode = kStoreBase + targetClass;
      break;
    }
    case kKindPointer:
    case kKindPointerArray:
    case kKindPointerPointer:
    case kKindStruct: opcode = toNumber(Opcode::StorePointer); break;
    default: return CM_STORE_REFUSED;  // a buffer is never assigned as a whole
  }
  Instruction instruction(opcode, OperandLayout::Assignment);
  // The assignment operator is an operand, not part of the opcode, and it is written without a
  // range check.
  instruction.putU32(12, assignmentCode);
  return writeInstructionHeader(instruction, fileName, line);
}

int ByteCodeManager::emitDeref(const std::string& fileName, std::int32_t line) {
  return emitSimple(Opcode::Deref, fileName, line);
}

int ByteCodeManager::emitIndex(std::uint32_t position, const std::string& fileName, std::int32_t line) {
  return emitWord(Opcode::Index, OperandLayout::IndexPosition, position, fileName, line);
}

int ByteCodeManager::emitTempVar(ScriptTypeCode type, const std::string& fileName, std::int32_t line) {
  return emitWord(Opcode::TempVar, OperandLayout::Class, ScriptTypeClass(type), fileName, line);
}

int ByteCodeManager::emitFreeTemps(const std::string& fileName, std::int32_t line) {
  return emitSimple(Opcode::FreeTemps, fileName, line);
}

int ByteCodeManager::emitDupRef(const std::string& fileName, std::int32_t line) {
  return emitSimple(Opcode::DupRef, fileName, line);
}

int ByteCodeManager::emitDropRef(const std::string& fileName, std::int32_t line) {
  return emitSimple(Opcode::DropRef, fileName, line);
}

int ByteCodeManager::emitPopValue(ScriptTypeCode type, const std::string& fileName, std::int32_t line) {
  // Unlike the load instructions, this one carries the full type code and not just its class.
  return emitWord(Opcode::PopValue, OperandLayout::PopType, type, fileName, line);
}

int ByteCodeManager::emitIncDec(std::uint32_t direction, const std::string& fileName, std::int32_t line) {
  // The direction is written as given; its range is not checked here or in emitStepPointer.
  return emitWord(Opcode::IncDec, OperandLayout::IncDecMode, direction, fileName, line);
}

int ByteCodeManager::emitStepPointer(std::uint32_t direction, const std::string& fileName, std::int32_t line) {
  return emitWord(Opcode::StepPointer, OperandLayout::StepMode, direction, fileName, line);
}

int ByteCodeManager::emitAddressOf(const std::string& fileName, std::int32_t line) {
  return emitSimple(Opcode::AddressOf, fileName, line);
}

// ---- error handlers and use -----------------------------------------------------------

int ByteCodeManager::emitPushHandler(const std::string& handlerName, const std::string& functionName, bool caseCheck,
                                     const std::string& fileName, std::int32_t line) {
  bool found = false;
  int whichList = 0;
  FunctionRecord* function = nullptr;
  findFunction(functionName, found, whichList, function);
  // The result of findFunction is not used; the flag and the pointer together decide whether there
  // is a function to bind.
  if (!found || function == nullptr) return CM_HANDLER_FUNCTION_NOT_FOUND;
  if (plugIns_ == nullptr) return CM_UNEXPECTED;  // no error handler to check against
  // The prototype is checked while compiling, so a function that does not fit the handler is
  // reported at this line of the script and no instruction is emitted.
  const int checked = mapPlugInManagerResult(plugIns_->checkHandlerPrototype(handlerName, *function, caseCheck));
  if (checked != CM_SUCCESS) return checked;
  const std::shared_ptr<FunctionRecord> shared = function->weak_from_this().lock();
  if (!shared) return CM_UNEXPECTED;
  Instruction instruction(toNumber(Opcode::PushHandler), OperandLayout::HandlerPush);
  // The name lies in a field of fixed width, so the function index behind it has a fixed offset.
  // Both lines must use the same constant, or the index would overlap the name.
  instruction.putText(12, kHandlerNameField, handlerName);
  try {
    instruction.putU32(12 + kHandlerNameField, functionIndex(shared));
  } catch (const std::bad_alloc&) {
    return CM_OUT_OF_MEMORY;
  }
  return writeInstructionHeader(instruction, fileName, line);
}

// The name alone identifies the handler here, and it is not checked against the handlers pushed
// earlier.
int ByteCodeManager::emitPopHandler(const std::string& handlerName, const std::string& fileName, std::int32_t line) {
  Instruction instruction(toNumber(Opcode::PopHandler), OperandLayout::HandlerName);
  instruction.putText(12, kHandlerNameField, handlerName);
  return writeInstructionHeader(instruction, fileName, line);
}

int ByteCodeManager::emitUseAtRunTime(const std::string& plugInName, const std::string& fileName,
                                      std::int32_t line) {
  if (plugIns_ == nullptr) return CM_NO_SUCH_PLUGIN;
  // The plug-in is taken into use now, during compilation, as well as by the emitted instruction.
  // If that fails, no name is recorded and no instruction is written.
  const int used = mapPlugInManagerResult(plugIns_->use(plugInName));
  if (used != CM_SUCCESS) return used;
  // A name used twice shares one slot. With two names held, using the second again stops at 1,
  // while a new name runs to 2, which equals the size, is appended and so lands at exactly that
  // index.
  std::uint32_t index = 0;
  while (index < useNames_.size() && useNames_[index] != plugInName) ++index;
  try {
    if (index == useNames_.size()) useNames_.push_back(plugInName);
  } catch (const std::bad_alloc&) {
    return CM_OUT_OF_MEMORY;
  }
  Instruction instruction(toNumber(Opcode::UseAtRunTime), OperandLayout::UseName);
  instruction.putU32(12, 0);  // the code manager's own list
  instruction.putU32(16, index);
  return writeInstructionHeader(instruction, fileName, line);
}
