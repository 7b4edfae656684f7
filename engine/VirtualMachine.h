// The session's virtual machine: runs the byte code of one function record on the
// session's value stack, calls script functions and plug-in commands, binds
// arguments, reports run-time errors with their fixed texts, answers aborts from
// other threads and tells the debugger about lines, calls and returns.
//
// Threads: everything runs on the session's worker thread except abort(),
// findVariable() and the flag setters, which other threads call while a run is in
// progress. The flags are atomic; an abort with the "EHAbort" handler is handed to
// the worker, which runs the handler between two instructions while the asking
// thread waits for the answer, so the handler never runs beside the script.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ParamDeclaration.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "engine/VirtualMachineStack.h"
#include "engine/eVMError.h"

class ByteCodeManager;
class CodeGenerator;
class LinkedProgram;
class MessageManager;
class PlugInBase;
class PlugInErrorHandlerBase;
class PlugInManager;
class SourceFileTable;
struct FunctionRecord;
struct ParameterSlot;
struct VariableEntry;

namespace InterfacePlugIn {
class Commands;
}

// What the virtual machine asks of the session's plug-ins; the session's plug-in
// manager provides it. Results are plug-in manager result codes (0 success).
class VirtualMachinePlugIns {
 public:
  virtual ~VirtualMachinePlugIns() = default;

  // Hands the value stack to every plug-in.
  virtual void setVMStack(VirtualMachineStack* stack) = 0;
  // "PushEH" / "PopEH": install or remove a script error handler.
  virtual int pushErrorHandler(const std::string& errorName, FunctionRecord* function) = 0;
  virtual int popErrorHandler(const std::string& errorName) = 0;
  // The run-time `use` of a plug-in by its short name.
  virtual int useInterface(const std::string& shortName) = 0;
  // A plug-in variable by name (the plug-ins the manager asks).
  virtual int findVariable(const std::string& name, VariableEntry*& entry, bool exactCase) = 0;
  // Asks every plug-in whether it may give up its operation and, when all agree,
  // tells them to; false when one refused.
  virtual bool requestUnload() = 0;
  // Tells every plug-in to give up its operation.
  virtual void unloadAll() = 0;
};

// Asks the plug-in for its command table, interface (3, 1); false (and null) when
// it has none.
bool QueryCommandsInterface(PlugInBase* plugIn, InterfacePlugIn::Commands*& out);

class VirtualMachine {
 public:
  // Nesting of execute() (script calls and callbacks) beyond which a run ends with
  // VM_RUNTIME_ABORT instead of exhausting the thread's stack (a level takes about
  // a kilobyte of it).
  static constexpr std::uint32_t kMaxCallDepth = 1024;

  // `plugIns` and `errorHandler` may be null (no plug-ins, no handlers). `code`
  // resolves the table indices in the instructions (entries, functions, plug-ins,
  // use names); without it those instructions end the run as illegal byte code.
  // Takes the calling thread's context and its message manager, and hands the
  // stack to the plug-ins. None of the pointers is owned.
  VirtualMachine(VirtualMachinePlugIns* plugIns, FunctionRecord* topLevel, PlugInErrorHandlerBase* errorHandler,
                 const ByteCodeManager* code = nullptr);
  // The session's plug-in manager as the plug-ins (not owned).
  VirtualMachine(PlugInManager* plugInManager, FunctionRecord* topLevel, PlugInErrorHandlerBase* errorHandler,
                 const ByteCodeManager* code = nullptr);
  // No plug-ins.
  VirtualMachine(std::nullptr_t, FunctionRecord* topLevel, PlugInErrorHandlerBase* errorHandler,
                 const ByteCodeManager* code = nullptr)
      : VirtualMachine(static_cast<VirtualMachinePlugIns*>(nullptr), topLevel, errorHandler, code) {}
  virtual ~VirtualMachine();

  VirtualMachine(const VirtualMachine&) = delete;
  VirtualMachine& operator=(const VirtualMachine&) = delete;

  // Runs the record's code from its first instruction until End or Return, a
  // non-zero result or the abort flag; returns the result (eVMError numbering).
  // Nested by CallScript and by the plug-ins' callbacks. ePlugInError, eVariantErrors
  // and eVMError thrown by an instruction end the loop with their translated result;
  // every other exception passes through unchanged (call records and temporaries are
  // released on the way).
  std::uint32_t execute(FunctionRecord* record);

  // A whole run: flags reset, execute, the result's text, waits for an abort still
  // in progress, empties the current stack frame. An exception that nothing caught
  // ends the run with a message and VM_ERROR_REPORTED. `sourceFiles` names the
  // files for the debugger (may be null).
  std::uint32_t run(FunctionRecord* record, const SourceFileTable* sourceFiles);

  // Aborts the run in progress; false when none is. With `withHandler` the script's
  // "EHAbort" handler, when installed, decides (run by the worker thread between
  // instructions while this call waits); otherwise the abort flag is set.
  bool abort(bool withHandler);

  // Pops the arguments (the last on top) into the parameters' bound entries. Throws
  // eVMError 7 (a parameter without an entry) or 15, or the eVariantErrors code of a
  // refused value.
  void bindArguments(const std::vector<ParamDeclaration>& parameters);

  // The innermost running function's variables, then the top level's, then the
  // plug-ins'. 0 found, 9 not found. May be called from another thread.
  std::uint32_t findVariable(const std::string& name, VariableEntry*& entry, bool exactCase, bool& isGlobal);

  // The end-of-run text of a result code (and "\n"); returns the code.
  std::uint32_t vmErrorText(std::uint32_t code);
  // The virtual machine's text of a plug-in error code; returns the run's result.
  std::uint32_t plugInErrorText(std::uint32_t code);
  // The text of a variable error code; returns the run's result.
  std::uint32_t variantErrorText(std::uint32_t code);

  // ---- flags (atomic; any thread) ------------------------------------------------
  // The abort and debug flags live in the trap word, which the loop tests once per
  // instruction.
  bool abortFlag() const { return (trap_.load(std::memory_order_acquire) & kTrapAbort) != 0; }
  void setAbortFlag(bool value) { setTrap(kTrapAbort, value); }
  void clearAbort() { setAbortFlag(false); }
  bool debugFlag() const { return (trap_.load(std::memory_order_acquire) & kTrapDebug) != 0; }
  void setDebug(bool value) { setTrap(kTrapDebug, value); }
  bool isRunning() const { return running_.load(std::memory_order_acquire); }
  bool isAborting() const { return aborting_.load(std::memory_order_acquire) != 0; }

  // ---- run state (worker thread) -------------------------------------------------
  std::uint32_t result() const { return result_; }
  VirtualMachineStack& stack() { return *stack_; }
  FunctionRecord* topLevel() const { return topLevel_; }
  void setByteCodeManager(const ByteCodeManager* code) { code_ = code; }
  void setErrorHandler(PlugInErrorHandlerBase* handler) { errorHandler_ = handler; }
  std::uint32_t callDepth() const { return callDepth_; }

  // At most this many instructions per run (0, the default: no limit); the run
  // that reaches it ends with VM_RUNTIME_ABORT. For fuzzing and soak tests.
  void setInstructionBudget(std::uint64_t maxInstructions) {
    budget_ = maxInstructions;
    setTrap(kTrapBudget, maxInstructions != 0);
  }
  std::uint64_t instructionBudget() const { return budget_; }
  std::uint64_t instructionsExecuted() const { return executed_; }

 private:
  struct Frame;
  class CallRecordGuard;

  // Bits of the trap word: any of them sends the loop through its slow path before
  // the next instruction, which checks them one by one.
  static constexpr std::uint32_t kTrapAbort = 1;          // the abort flag
  static constexpr std::uint32_t kTrapDebug = 2;          // the debug flag
  static constexpr std::uint32_t kTrapAbortRequest = 4;   // an abort with the handler waits
  static constexpr std::uint32_t kTrapResult = 8;         // the result is not 0
  static constexpr std::uint32_t kTrapBudget = 16;        // instructions are counted
  static constexpr std::uint32_t kTrapService = 32;       // the worker service was asked
  void setTrap(std::uint32_t bit, bool on) {
    if (on)
      trap_.fetch_or(bit, std::memory_order_acq_rel);
    else
      trap_.fetch_and(~bit, std::memory_order_acq_rel);
  }
  // Every change of the result goes through here, so the trap word follows it.
  void setResult(std::uint32_t code) {
    result_ = code;
    setTrap(kTrapResult, code != VM_NO_ERROR);
  }

  // One execute level of the record over its linked code.
  std::uint32_t executeLinked(FunctionRecord* record, LinkedProgram* program);
  // The instruction loop over the linked form of the record's code.
  std::uint32_t runLoop(Frame& frame);
  // The translation of the record's code, made when the code changed since the last.
  LinkedProgram* linkedCode(CodeGenerator& code);
  void debugStep(Frame& frame, std::uint32_t opcode, std::uint32_t fileId, std::int32_t line);
  void breakpoint(Frame& frame);
  void dupRef();
  void cast(std::uint32_t fromClass, std::uint32_t toClass);
  void loadValue(std::uint32_t valueClass, bool keepReference);
  void store(std::uint32_t opcode, std::uint32_t assignment);
  void storePointer(std::uint32_t assignment);
  void deref();
  void index(std::uint32_t position);
  void comparePointers(std::uint32_t operatorIndex);
  void addressOf();
  void tempVar(Frame& frame, std::uint32_t valueClass);
  void incDec(std::uint32_t mode);
  void stepPointer(std::uint32_t mode);
  void callScript(std::uint32_t functionIndex, bool keepResult);
  // Pops the arguments (the last on top) into static scalar parameters.
  void bindSlots(const std::vector<ParameterSlot>& slots);
  void callPlugIn(const std::uint8_t* instruction, PlugInBase* plugIn);
  void pushHandler(const std::uint8_t* instruction);
  void popHandler(const std::uint8_t* instruction);
  void useAtRunTime(std::uint32_t list, std::uint32_t nameIndex);

  // Pops a reference {entry, index on top}.
  [[gnu::always_inline]] VariableEntry* popReference(std::uint32_t& elementIndex) {
    elementIndex = stack_->pop32();
    return static_cast<VariableEntry*>(stack_->popPointer());
  }
  [[gnu::always_inline]] void pushReference(const VariableEntry* entry, std::uint32_t elementIndex) {
    stack_->pushPointer(entry);
    stack_->push32(elementIndex);
  }
  void message(const std::string& text);
  // Command name of a plug-in command for the run-time reports.
  static std::string commandName(PlugInBase* plugIn, std::uint32_t commandId, bool& hasTable);

  // The abort request handed to the worker.
  void serviceAbortRequest();
  void runAbortHandler();
  bool onWorkerThread();
  void setAbortRequested(bool value) { setTrap(kTrapAbortRequest, value); }
  bool abortRequested() const { return (trap_.load(std::memory_order_acquire) & kTrapAbortRequest) != 0; }

  std::atomic<std::uint32_t> trap_{0};
  std::unique_ptr<VirtualMachineStack> stack_;
  RefCountPtr<Threadleton> context_;
  MessageManager* messages_ = nullptr;
  WorkerService* service_ = nullptr;  // the context's; served between instructions
  std::unique_ptr<VirtualMachinePlugIns> managerPlugIns_;  // over a PlugInManager
  VirtualMachinePlugIns* plugIns_ = nullptr;
  const SourceFileTable* sourceFiles_ = nullptr;
  PlugInErrorHandlerBase* errorHandler_ = nullptr;
  std::uint32_t result_ = VM_NO_ERROR;
  FunctionRecord* topLevel_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<int> aborting_{0};  // aborts in progress

  const ByteCodeManager* code_ = nullptr;
  std::uint32_t callDepth_ = 0;
  std::uint32_t runDepth_ = 0;
  std::uint64_t outerLevel_ = 1;  // counts the outermost execute levels
  std::uint64_t budget_ = 0;
  std::uint64_t executed_ = 0;

  // The call records, innermost last: written by the worker with each call, read by
  // findVariable on other threads. A reader announces itself in readers_ before it
  // reads the depth; the worker waits for readers before a run ends, so the records
  // it read stay alive while it uses them (records are destroyed only between runs).
  std::array<std::atomic<FunctionRecord*>, kMaxCallDepth> callRecords_{};
  std::atomic<std::uint32_t> recordCount_{0};
  std::atomic<int> readers_{0};

  // Translations replaced while a run was in progress; freed when it ends.
  std::vector<std::shared_ptr<LinkedProgram>> retired_;

  // The abort hand-over: stateMutex_ guards running_ transitions, the worker's id
  // and the pending request; stateChanged_ wakes the asking thread and run().
  std::mutex stateMutex_;
  std::condition_variable stateChanged_;
  std::mutex handlerAborts_;  // one abort with the handler at a time
  std::thread::id worker_;
  bool abortRequest_ = false;
  bool servicingAbort_ = false;  // worker only
};
