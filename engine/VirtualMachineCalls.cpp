// Calls of script functions and plug-in commands, argument binding, runs, aborts,
// the console's variable look-up and the run-time error texts.
#include <cstring>
#include <string>

#include "engine/ByteCodeManager.h"
#include "engine/CodeGenerator.h"
#include "PlugIns/framework/CImplPlugInCommandsInterface.h"
#include "engine/FunctionRecord.h"
#include "engine/LinkedProgram.h"
#include "engine/MessageManager.h"
#include "engine/Parser.h"
#include "PlugIns/framework/PlugInBase.h"
#include "engine/PlugInErrorHandlerBase.h"
#include "PlugIns/framework/PlugInTables.h"
#include "engine/SymbolManager.h"
#include "engine/Timer.h"
#include "engine/VarBuffer.h"
#include "engine/VarIndirect.h"
#include "engine/VarVariant.h"
#include "engine/VariableEntry.h"
#include "engine/VirtualMachine.h"
#include "engine/VirtualMachineCells.h"
#include "PlugIns/framework/ePlugInError.h"
#include "platform/IoClock.h"

namespace {

template <typename T>
T operand(const std::uint8_t* instruction, std::size_t offset) {
  T value;
  std::memcpy(&value, instruction + offset, sizeof(T));
  return value;
}

// An error-handler name field: up to its NUL, never beyond the field.
std::string handlerName(const std::uint8_t* instruction) {
  const char* field = reinterpret_cast<const char*>(instruction + kInstructionHeaderSize);
  std::size_t length = 0;
  while (length < kHandlerNameField && field[length] != '\0') ++length;
  return std::string(field, length);
}

void check(eVariantErrors code) {
  if (code != VARIANT_NO_ERROR) throw code;
}

const char* const kAbortHandler = "EHAbort";

}  // namespace

// ---- script functions -------------------------------------------------------------------

void VirtualMachine::callScript(std::uint32_t functionIndex, bool keepResult) {
  // No record is destroyed while a run is in progress (the code manager drops
  // records only between runs), so the callee needs no share of its own.
  FunctionRecord* callee = code_ != nullptr ? code_->liveFunctionAt(functionIndex) : nullptr;
  if (callee == nullptr) throw VM_ILLEGAL_BYTE_CODE;
  std::uint32_t code = VM_NO_ERROR;
  if (callee->code != nullptr) {
    LinkedProgram* program = linkedCode(*callee->code);
    const std::vector<ParameterSlot>* slots = nullptr;
    if (program->parameterSlots(callee->parameters, slots) && stack_->size() >= slots->size())
      bindSlots(*slots);
    else
      bindArguments(callee->parameters);
    code = executeLinked(callee, program);
  } else {
    bindArguments(callee->parameters);
    code = execute(callee);
  }
  if (code != VM_NO_ERROR) throw static_cast<eVMError>(code);
  if (!keepResult && callee->head.type != kTypeVoid) {
    stack_->pop();
    if (callee->head.pointerDepth != 0) stack_->pop();
  }
}

void VirtualMachine::bindSlots(const std::vector<ParameterSlot>& slots) {
  VirtualMachineStack& stack = *stack_;
  for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) {
    const std::uint64_t cell = stack.pop64();
    if (slot->width == 0) {
      const bool value = (cell & 0xFFu) != 0;
      std::memcpy(slot->storage, &value, sizeof value);
    } else {
      vmcells::storeBits(slot->storage, cell, slot->width);
    }
  }
}

void VirtualMachine::bindArguments(const std::vector<ParamDeclaration>& parameters) {
  VirtualMachineStack& stack = *stack_;
  for (auto parameter = parameters.rbegin(); parameter != parameters.rend(); ++parameter) {
    VariableEntry* entry = parameter->boundEntry;
    if (entry == nullptr) throw VM_NULL_DEREFERENCE;
    VarVariant* variable = entry->variable;
    switch (entry->kind) {
      case kKindScalar: {
        if (variable == nullptr) throw VM_ERROR_REPORTED;
        switch (entry->type) {
          case kTypeBool: check(variable->setBool(stack.pop8() != 0, 0)); break;
          case kTypeInt8: check(variable->setChar(static_cast<char>(stack.pop8()), 0)); break;
          case kTypeUInt8:
          case kTypeChar: check(variable->setUChar(stack.pop8(), 0)); break;
          case kTypeInt16: check(variable->setShort(static_cast<short>(stack.pop64()), 0)); break;
          case kTypeUInt16: check(variable->setUShort(static_cast<unsigned short>(stack.pop64()), 0)); break;
          case kTypeInt32:
          case kTypeCInt:
          // ehCode and the further 32-bit type hold int32 values.
          case kTypeEhCode:
          case kTypeWord32: check(variable->setInt(static_cast<int>(stack.pop32()), 0)); break;
          case kTypeUInt32:
          case kTypeSizeT: check(variable->setUInt(stack.pop32(), 0)); break;
          case kTypeInt64: check(variable->setInt64(static_cast<std::int64_t>(stack.pop64()), 0)); break;
          case kTypeUInt64: check(variable->setUInt64(stack.pop64(), 0)); break;
          case kTypeDouble: check(variable->setDouble(stack.popDouble(), 0)); break;
          // void, structures as values and plug-in types cannot receive a value:
          // the run ends rather than leave the argument on the stack.
          default: throw VM_ERROR_REPORTED;
        }
        break;
      }
      case kKindPointer:
      case kKindPointerArray:
      case kKindPointerPointer: {
        std::uint32_t elementIndex = 0;
        VariableEntry* argument = popReference(elementIndex);
        auto* indirect = dynamic_cast<VarIndirectBase*>(variable);
        if (indirect == nullptr) throw VM_ERROR_REPORTED;
        indirect->bind(argument, elementIndex);  // not examined
        break;
      }
      case kKindBuffer: {
        std::uint32_t elementIndex = 0;
        VariableEntry* argument = popReference(elementIndex);
        if (auto* indirect = dynamic_cast<VarIndirectBase*>(variable)) {
          indirect->bind(argument, elementIndex);
        } else if (auto* buffer = dynamic_cast<VarBufferBase*>(variable)) {
          // The parameter borrows the argument's bytes from the element to the end.
          void* address = nullptr;
          std::uint32_t bytes = 0;
          if (argument != nullptr && argument->variable != nullptr) {
            address = argument->variable->elementAddress(elementIndex);
            bytes = address != nullptr ? argument->variable->bytesFromIndex(elementIndex) : 0;
          }
          buffer->attachBytes(address, bytes, false);
        } else {
          throw VM_ERROR_REPORTED;
        }
        break;
      }
      default: throw VM_ERROR_REPORTED;
    }
  }
}

// ---- plug-in commands ---------------------------------------------------------------------

std::string VirtualMachine::commandName(PlugInBase* plugIn, std::uint32_t commandId, bool& hasTable) {
  InterfacePlugIn::Commands* commands = nullptr;
  hasTable = QueryCommandsInterface(plugIn, commands);
  std::string name;
  if (hasTable) commands->getCommandName(commandId, name);  // the table's lower-cased key
  return name;
}

void VirtualMachine::callPlugIn(const std::uint8_t* instruction, PlugInBase* plugIn) {
  PlugInCallRecord record;
  record.commandId = operand<std::uint32_t>(instruction, 12);
  record.parameterCount = operand<std::uint32_t>(instruction, 16);
  record.argumentCount = operand<std::uint32_t>(instruction, 20);
  record.argumentCells = operand<std::uint32_t>(instruction, 24);
  const bool mustReturn = operand<std::uint8_t>(instruction, 28) != 0;
  if (plugIn == nullptr) throw VM_ILLEGAL_BYTE_CODE;  // resolved when the code was linked

  // The frame's depth once the command has popped its arguments.
  const std::uint32_t depth = stack_->frameDepth();
  const std::uint32_t before = depth > record.argumentCells ? depth - record.argumentCells : 0;

  const std::uint32_t code = plugIn->execute(record);

  if (code == PLUGIN_NO_ERROR) {
    if (mustReturn) {
      if (stack_->frameDepth() <= before) {
        bool hasTable = false;
        const std::string name = commandName(plugIn, record.commandId, hasTable);
        const std::string who = hasTable ? plugIn->getShortName() + "::" + name : std::string("<Unknown ID>");
        message(who + "() ERROR : plug in command did not return a result.\n");
        setResult(VM_ERROR_REPORTED);
      }
    } else {
      // A result pushed anyway is dropped.
      while (stack_->frameDepth() > before) stack_->pop();
    }
    return;
  }
  if (code == PLUGIN_FATAL_ERROR) {
    setResult(VM_SESSION_TERMINATED);
    return;
  }
  setResult(plugInErrorText(code));
  bool hasTable = false;
  const std::string name = commandName(plugIn, record.commandId, hasTable);
  std::string line;
  if (hasTable) {
    line.append(" ").append(plugIn->getShortName()).append(" - ").append(name).append("\n");
  } else {
    line = "Command not found.\n";
  }
  message(line);
}

// ---- error handlers and use --------------------------------------------------------------

void VirtualMachine::pushHandler(const std::uint8_t* instruction) {
  const std::string name = handlerName(instruction);
  const std::shared_ptr<FunctionRecord> function =
      code_ != nullptr ? code_->functionAt(operand<std::uint32_t>(instruction, 12 + kHandlerNameField)) : nullptr;
  // The compiler checked the pair; the answer is not examined.
  if (plugIns_ != nullptr && function) plugIns_->pushErrorHandler(name, function.get());
}

void VirtualMachine::popHandler(const std::uint8_t* instruction) {
  const std::string name = handlerName(instruction);
  const int code = plugIns_ != nullptr ? plugIns_->popErrorHandler(name) : 12;
  if (code != 0) {
    message("ILLEGAL pop of error handler:  " + name + "\n");
    setResult(VM_ERROR_REPORTED);
  }
}

void VirtualMachine::useAtRunTime(std::uint32_t list, std::uint32_t nameIndex) {
  const std::string* name = code_ != nullptr ? code_->useNameAt(list, nameIndex) : nullptr;
  const int code = plugIns_ != nullptr && name != nullptr ? plugIns_->useInterface(*name) : 2;
  if (code != 0) message("ILLEGAL \"use\" statement at runtime:  " + (name != nullptr ? *name : std::string()) + "\n");
}

// ---- runs -----------------------------------------------------------------------------------

std::uint32_t VirtualMachine::run(FunctionRecord* record, const SourceFileTable* sourceFiles) {
  // A running script holds the simulated clock still except while it waits.
  const platform::ClockParticipant taking;
  const bool outermost = runDepth_ == 0;  // changed only by this thread
  // The code is translated before the run counts as running, so an abort that comes
  // as soon as it does finds the script at its instructions.
  if (record != nullptr && record->code != nullptr) linkedCode(*record->code);
  // Cleared before the run counts as running, so an abort asked for once it does
  // stays set.
  setAbortFlag(false);
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (runDepth_++ == 0) {
      worker_ = std::this_thread::get_id();
      running_.store(true, std::memory_order_release);
    }
  }
  // An abort asked for just before that found no script running and went to the
  // parser: it was meant for this run.
  if (outermost) {
    if (Parser* parser = context_->parser(); parser != nullptr && parser->abortFlag()) setAbortFlag(true);
  }
  // Work other threads posted while no script ran (queued-command reports) runs
  // before this command.
  if (outermost && service_ != nullptr) service_->runPosted();
  setResult(VM_NO_ERROR);
  sourceFiles_ = sourceFiles;
  executed_ = 0;
  std::uint64_t counter = 0;
  ReadPerformanceCounter(counter);
  context_->setIoWindowStart(counter);
  context_->setIoCount(0);

  const std::size_t frames = stack_->frameCount();
  std::uint32_t code = VM_NO_ERROR;
  try {
    code = execute(record);
    if (code != VM_NO_ERROR) vmErrorText(code);
  } catch (...) {
    // Nothing further out took it (a plug-in command may catch such exceptions on
    // their way through the loop): end the run in order.
    message("Unhandled exception at runtime!\n");
    code = VM_ERROR_REPORTED;
    setResult(code);
    setAbortFlag(false);
    while (stack_->frameCount() > frames) stack_->popFrame();
  }

  {
    std::unique_lock<std::mutex> lock(stateMutex_);
    if (--runDepth_ == 0) {
      running_.store(false, std::memory_order_release);
      worker_ = std::thread::id();
      // A request that came too late for the loop: the run is over.
      if (abortRequest_) {
        abortRequest_ = false;
        setAbortRequested(false);
        stateChanged_.notify_all();
      }
      stateChanged_.wait(lock, [this] { return aborting_.load(std::memory_order_acquire) == 0; });
    }
  }
  if (runDepth_ == 0) {
    // The records a variable look-up on another thread is reading stay alive until
    // it is done: they may be destroyed once the run is over.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (readers_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    retired_.clear();
  }
  while (stack_->pop()) {
  }
  return code;
}

// ---- aborts ----------------------------------------------------------------------------------

bool VirtualMachine::onWorkerThread() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return running_.load(std::memory_order_acquire) && worker_ == std::this_thread::get_id();
}

bool VirtualMachine::abort(bool withHandler) {
  if (withHandler && onWorkerThread()) {
    // Asked by the script's own thread (a plug-in command): run the handler here.
    ++aborting_;
    if (servicingAbort_) {
      setAbortFlag(true);
    } else {
      servicingAbort_ = true;
      struct Done {
        VirtualMachine& vm;
        ~Done() {
          vm.servicingAbort_ = false;
          std::lock_guard<std::mutex> lock(vm.stateMutex_);
          --vm.aborting_;
          vm.stateChanged_.notify_all();
        }
      } done{*this};
      runAbortHandler();
      return true;
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    --aborting_;
    stateChanged_.notify_all();
    return true;
  }

  std::unique_lock<std::mutex> serial;
  if (withHandler) serial = std::unique_lock<std::mutex>(handlerAborts_);
  std::unique_lock<std::mutex> lock(stateMutex_);
  if (!running_.load(std::memory_order_acquire)) return false;
  // The trap bit goes up before the abort counts as in progress: whoever sees it in
  // progress (isAborting) also sees the bit, so the worker's next instruction serves it.
  if (!withHandler) {
    setAbortFlag(true);
    ++aborting_;
  } else {
    // The worker runs the handler between two instructions and answers.
    abortRequest_ = true;
    setAbortRequested(true);
    ++aborting_;
    stateChanged_.wait(lock, [this] { return !abortRequest_; });
  }
  --aborting_;
  stateChanged_.notify_all();
  return true;
}

void VirtualMachine::serviceAbortRequest() {
  if (servicingAbort_) return;  // the handler's own instructions
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!abortRequest_) {
      setAbortRequested(false);
      return;
    }
  }
  servicingAbort_ = true;
  // The asking thread gets its answer however the handler ends.
  struct Answer {
    VirtualMachine& vm;
    ~Answer() {
      vm.servicingAbort_ = false;
      std::lock_guard<std::mutex> lock(vm.stateMutex_);
      vm.abortRequest_ = false;
      vm.setAbortRequested(false);
      vm.stateChanged_.notify_all();
    }
  } answer{*this};
  runAbortHandler();
}

void VirtualMachine::runAbortHandler() {
  if (errorHandler_ == nullptr || errorHandler_->hasHandler(kAbortHandler) != 0) {
    setAbortFlag(true);
    return;
  }
  if (errorHandler_->dispatch(kAbortHandler, true) != 0) {
    setAbortFlag(true);  // the handler did not run to its end
    return;
  }
  switch (stack_->pop32()) {
    case IGNORE_ERROR: setAbortFlag(false); break;
    case ABORT_OPERATION:
      if (plugIns_ != nullptr && !plugIns_->requestUnload()) plugIns_->unloadAll();
      setAbortFlag(false);
      break;
    default: setAbortFlag(true); break;  // ABORT_SCRIPT, DEFAULT_ACTION and any other
  }
}

// ---- the console's variable look-up ------------------------------------------------------------

std::uint32_t VirtualMachine::findVariable(const std::string& name, VariableEntry*& entry, bool exactCase,
                                           bool& isGlobal) {
  entry = nullptr;
  isGlobal = false;
  {
    // Announced before the depth is read: a run that ends meanwhile waits for this
    // look-up before its records can go.
    struct Reading {
      std::atomic<int>& readers;
      explicit Reading(std::atomic<int>& r) : readers(r) { readers.fetch_add(1, std::memory_order_seq_cst); }
      ~Reading() { readers.fetch_sub(1, std::memory_order_seq_cst); }
    } reading(readers_);
    const std::uint32_t depth = recordCount_.load(std::memory_order_seq_cst);
    if (depth != 0) {
      FunctionRecord* innermost = callRecords_[depth - 1].load(std::memory_order_acquire);
      if (innermost != nullptr && innermost->symbols != nullptr &&
          innermost->symbols->find(name, entry, exactCase) == SymbolManager::kFound)
        return 0;
    }
  }
  isGlobal = true;
  if (topLevel_ != nullptr && topLevel_->symbols != nullptr &&
      topLevel_->symbols->find(name, entry, exactCase) == SymbolManager::kFound)
    return 0;
  entry = nullptr;
  if (plugIns_ != nullptr && plugIns_->findVariable(name, entry, exactCase) == 0 && entry != nullptr) return 0;
  entry = nullptr;
  return 9;
}

// ---- run-time texts -----------------------------------------------------------------------------

std::uint32_t VirtualMachine::vmErrorText(std::uint32_t code) {
  const char* text = nullptr;
  switch (code) {
    case VM_NO_ERROR:
    case VM_ABORTED:
    case VM_SESSION_TERMINATED:
    case VM_ERROR_REPORTED: return code;
    case VM_INVALID_POP_TYPE: text = "VM tried to pop invalid type."; break;
    case VM_ILLEGAL_BYTE_CODE: text = "ILLEGAL BYTE CODE EXECUTION!"; break;
    case VM_POINTER_COMPARE: text = "Pointers may only be compared for equality or inequality"; break;
    case VM_ILLEGAL_CAST: text = "Illegal cast at runtime!"; break;
    case VM_DIVIDE_BY_ZERO: text = "User attempted Divide by Zero!"; break;
    case VM_RUNTIME_ABORT: text = "RUNTIME ERROR...Aborted!"; break;
    case VM_NULL_DEREFERENCE: text = "User attempted NULL pointer deref."; break;
    case VM_NULL_ASSIGNMENT: text = "User attempted NULL pointer deref on assignment."; break;
    case VM_ILLEGAL_DOUBLE_ASSIGNMENT: text = "Illegal Double Assignment type - see developer!"; break;
    case VM_ILLEGAL_ASSIGNMENT: text = "Illegal Assignment type - see developer!"; break;
    case VM_ILLEGAL_VALUE_TYPE: text = "Illegal value type - see developer!"; break;
    default: text = "Unlisted Error!"; break;
  }
  message(text);
  message("\n");
  return code;
}

std::uint32_t VirtualMachine::plugInErrorText(std::uint32_t code) {
  const char* text = "PlugIn error at runtime";
  std::uint32_t runResult = VM_ERROR_REPORTED;
  switch (code) {
    case PLUGIN_NO_ERROR: return VM_NO_ERROR;
    case PLUGIN_FATAL_ERROR: text = "PlugIn terminated session!\n"; break;
    case PLUGIN_WRITE_PROTECTED: text = "Attempted to write read only variable"; break;
    case PLUGIN_ERROR_HANDLER_NOT_FOUND: text = "Error handler not found"; break;
    case PLUGIN_ERROR_HANDLER_MISMATCH: text = "Error handler parameter mismatch"; break;
    case PLUGIN_NO_ERROR_HANDLER: text = "No error handler defined"; break;
    case PLUGIN_COMMAND_NOT_EXECUTED: text = "Command not executed"; break;
    case PLUGIN_COMMAND_NOT_IMPLEMENTED: text = "Command not implemented"; break;
    case PLUGIN_RUNTIME_BOUNDARY:
      text = "Script attempted illegal boundary dereference at runtime";
      runResult = VM_NULL_DEREFERENCE;
      break;
    case PLUGIN_INVALID_FILE_HANDLE: text = "Illegal file handle or no file opened"; break;
    case PLUGIN_ILLEGAL_PARAMETER: text = "Illegal parameter passed to function"; break;
    case PLUGIN_SCRIPT_ABORTED: text = "Script aborted"; break;
    case PLUGIN_INSUFFICIENT_BUFFER: text = "Insufficient buffer size for command"; break;
    case PLUGIN_SCRIPT_FUNCTION_NOT_FOUND: text = "Cannot find script function"; break;
    default: break;  // 2 to 5, 16, 17, 19 to 21, 23 and above
  }
  message(text);
  return runResult;
}

std::uint32_t VirtualMachine::variantErrorText(std::uint32_t code) {
  const char* text = "Variant error at runtime!\n";
  std::uint32_t runResult = VM_ERROR_REPORTED;
  switch (code) {
    case VARIANT_NO_ERROR: return VM_NO_ERROR;
    case VARIANT_ILLEGAL_GET: text = "Illegal Get Access of variable.\n"; break;
    case VARIANT_ILLEGAL_SET: text = "Illegal Set Access of variable.\n"; break;
    case VARIANT_BOUNDARY:
      text = "Script attempted illegal boundry dereference at runtime.\n";
      runResult = VM_NULL_DEREFERENCE;
      break;
    case VARIANT_INDIRECT_REFERENCE:
      text = "Script attempted illegal indirect reference at runtime.\n";
      runResult = VM_NULL_DEREFERENCE;
      break;
    case VARIANT_STRING_CONVERSION: text = "Error converting string to value.\n"; break;
    case VARIANT_DEREFERENCE:
      text = "Script attempted illegal dereference at runtime.\n";
      runResult = VM_NULL_DEREFERENCE;
      break;
    case VARIANT_ALLOCATION:
      text = "Runtime error allocating memory.\n";
      runResult = VM_NULL_DEREFERENCE;
      break;
    case VARIANT_ASSIGNMENT:
      text = "Assignment of variable failed.\n";
      runResult = VM_RUNTIME_ABORT;
      break;
    default: break;
  }
  message(text);
  return runResult;
}
