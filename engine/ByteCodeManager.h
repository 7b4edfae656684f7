// The code side of a session's compiler: the function records with their symbol
// tables and code, the structure types, the source-file table, the run-time "use"
// names, and the tables through which compiled instructions designate variable
// entries, function records and plug-ins by 32-bit index. The parsers call the emit
// operations and the symbol operations declared here; every operation returns a
// code-manager result code (eCodeManagerResult).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/CodeGenerator.h"
#include "engine/FunctionRecord.h"
#include "engine/ParamDeclaration.h"
#include "engine/PlugInLookup.h"
#include "engine/ScriptTypeCode.h"
#include "engine/SymbolManager.h"
#include "engine/VariableEntry.h"

class PlugInBase;
class PlugInManager;
class SessionPlugIns;
class Threadleton;
class VirtualMachine;
struct BuiltinPlugInFactory;
struct CommandDescriptor;

// A structure type: the head {name, run-time flag 0, type 11, kind 0, depth 0,
// dimensions [byte size]} and the members in declaration order.
struct StructType {
  ParamDeclaration head;
  std::vector<ParamDeclaration> members;
};

// What beginFunction declares: the function's head, its parameters, whether only a
// prototype was given, and whether the body replaces an earlier one ("redef").
struct FunctionDeclaration {
  ParamDeclaration head;
  std::vector<ParamDeclaration> parameters;
  bool prototypeOnly = false;
  bool redefinition = false;
};

// The four words of a compiled plug-in call, in instruction order.
struct PlugInCallOperands {
  std::uint32_t commandId = 0;
  std::uint32_t declaredParameters = 0;
  std::uint32_t argumentsGiven = 0;
  std::uint32_t argumentCells = 0;
};

class ByteCodeManager {
 public:
  // Names the code manager stamps on its own instructions.
  static constexpr const char* kCodeManagerFile = "Code Manager";
  static constexpr std::int32_t kCodeManagerLine = -1;
  static constexpr const char* kTopLevelName = "ScriptMain";

  // The top-level record "ScriptMain" (run-time flag 1, void) with its code and
  // symbol table, current; every list and table empty. While the calling thread's
  // engine context is building its engine (Threadleton::createEngine), it also
  // creates the session's plug-in manager from the injected built-in list, with the
  // context's message manager, error handler and user callbacks, and then the
  // session's virtual machine. Otherwise (compiler and emitter tests) it has neither.
  ByteCodeManager();
  // The same with the session's plug-in manager built from `plugIns` and a virtual
  // machine, whatever the context's state (tests of link and run).
  explicit ByteCodeManager(std::span<const BuiltinPlugInFactory> plugIns);
  // clearAll, then the virtual machine, then the plug-in manager with its plug-ins.
  virtual ~ByteCodeManager();

  ByteCodeManager(const ByteCodeManager&) = delete;
  ByteCodeManager& operator=(const ByteCodeManager&) = delete;

  // ---- plug-ins -------------------------------------------------------------------
  // The plug-in side of look-ups, handler checks and use; null (the default) means
  // the session has no plug-ins. Not owned.
  void setPlugInLookup(PlugInLookup* lookup) { plugIns_ = lookup; }
  PlugInLookup* plugInLookup() const { return plugIns_; }

  // ---- the session's plug-ins and virtual machine (null in a bare code manager) -----
  PlugInManager* plugInManager() const { return plugInManager_.get(); }
  VirtualMachine* virtualMachine() const { return virtualMachine_.get(); }

  // ---- link and run -------------------------------------------------------------------
  // Appends End to the top-level code, refuses to run while functions lack a body
  // (36, or 37 when a run-time one does), runs the top level when the
  // run-after-compile flag is set (the run result mapped: 1 -> 15, 2 -> 16, 13 -> 39,
  // 14 -> 40, any other -> 14), and drops the pending code in every case.
  int compileAndRun();
  // Empties the top-level code, makes the top level current and deletes the run-time
  // functions; 0.
  int resetPendingCode();
  // Destroys every function without a body, in both lists.
  void removeUndefinedFunctions();
  // The names of the functions without a body, permanent ones first; 37 when a
  // run-time function is among them, else 36 when there is any, else 0.
  int undefinedFunctionNames(std::vector<std::string>& names) const;
  // Declares the function and, unless prototype-only, opens its body: 33 a plug-in
  // command of that name, 27 defined twice, 34 footprint differs, 35 run-time flag
  // differs, or the failure of adding a parameter variable.
  int beginFunction(const FunctionDeclaration& declaration, bool caseCheck);
  // Return into the current function, then the top level becomes current; 28 when
  // the top level was current.
  int endFunction(const std::string& fileName, std::int32_t line);
  // Offers the test routine to the plug-ins: 4 when the function does not exist or
  // takes parameters, 22 when no plug-in took it (or there are no plug-ins).
  int registerTestRoutine(const std::string& routineName, char code, const std::string& functionName);
  // "#clearall": every script variable of the current scope, every function,
  // structure type, run-time use name and source file goes; installed error
  // handlers are emptied and the plug-ins are told to clear all.
  int clearAll();
  // The prototype text of a plug-in command or script function for a name or the
  // beginning of one; empty when nothing matches.
  std::string prototypeText(const std::string& name);
  // The prompt's completion of a partial name: the same text as prototypeText.
  std::string completeName(const std::string& partialName) { return prototypeText(partialName); }
  // A script function's prototype: "int32 f (int32 x,uint8 **p );".
  static std::string functionPrototype(const FunctionRecord& function);
  void setRunAfterCompile(std::uint8_t flag) { runAfterCompile_ = flag; }
  std::uint8_t runAfterCompile() const { return runAfterCompile_; }

  // ---- forwarded to the plug-in manager (help statement, top-level commands) ------------
  void listPlugIns();
  // Help of the named plug-in (empty: all); see PlugInLoader::printHelp. False when
  // nothing was found or there are no plug-ins.
  bool plugInHelp(const std::string& name, bool listMode, bool commands, bool variables, bool constants,
                  bool errorHandlers);
  bool showHelpTopic(const std::string& name);
  // Every plug-in's path name and its "/" prefixes, in plug-in list order.
  void plugInPaths(std::vector<std::string>& paths);
  int setArgumentList(const std::vector<std::string>& list);

  // ---- compiler look-ups of plug-in names ------------------------------------------
  // A plug-in command: not found is an answer (0, found false); other failures mapped.
  int isPlugInCommand(const std::string& name, bool& found, CommandDescriptor& descriptor, PlugInBase*& plugIn,
                      bool caseCheck);
  // A built-in type name (exact), else a plug-in type; not found is an answer.
  int findTypeName(const std::string& name, bool& found, ScriptTypeCode& type, bool caseCheck);
  // A constant of the plug-ins' first or second constant tables; 4 and found false
  // when no plug-in has it.
  int findConstant(const std::string& name, std::uint32_t& value, bool& found, bool caseCheck);
  int findConstant2(const std::string& name, std::uint32_t& value, bool& found, bool caseCheck);

  // ---- function records -----------------------------------------------------------
  FunctionRecord& topLevel() { return *topLevel_; }
  FunctionRecord& currentFunction() { return *current_; }
  bool atTopLevel() const { return current_ == topLevel_.get(); }
  // The record whose code and symbol table receive what is compiled next; null
  // makes the top level current. The record must stay alive while it is current.
  void setCurrentFunction(FunctionRecord* record) { current_ = record != nullptr ? record : topLevel_.get(); }
  std::vector<std::shared_ptr<FunctionRecord>>& permanentFunctions() { return permanent_; }
  std::vector<std::shared_ptr<FunctionRecord>>& runtimeFunctions() { return runtime_; }
  const std::vector<std::shared_ptr<FunctionRecord>>& functionList() const { return permanent_; }
  // Exact, case-sensitive; the permanent functions first. `whichList` 0 permanent,
  // 1 run-time. Always 0.
  int findFunction(const std::string& name, bool& found, int& whichList, FunctionRecord*& record);

  // ---- symbols --------------------------------------------------------------------
  // Adds the declared variable to the current function's table. A structure variable
  // (type 11) first takes the structure type's dimensions (its byte size) and run-time
  // flag; 31 for an unknown structure type. 0, 4 (void scalar or name taken in another
  // case), 5 (no storage).
  int declareVariable(ParamDeclaration declaration, bool caseCheck, VariableEntry** created = nullptr);
  // Adds the variable and sets element 0 from `text` (string literals); 14 when the
  // text does not fit.
  int declareInitialised(const ParamDeclaration& declaration, const std::string& text,
                         VariableEntry** created = nullptr);
  // The current function's table (not while the top level is current), then the
  // top-level table, then the plug-ins' variables; a hit outside the current
  // function sets `foundOutside`. 4 when nothing holds the name.
  int findVariable(const std::string& name, VariableEntry*& entry, bool& foundOutside, bool caseCheck);
  // Only the current function's table; 4 at the top level.
  int findLocalVariable(const std::string& name, VariableEntry*& entry, bool caseCheck);
  // findVariable, then the entry as a declaration.
  int findVariableDeclaration(const std::string& name, ParamDeclaration& declaration, bool caseCheck);

  // ---- structure types ------------------------------------------------------------
  // Appends a structure type; 29 (defined all the same) inside a function; 30 for a
  // member of no size or a structure of size 0 (nothing kept).
  int defineStruct(const std::string& name, const std::vector<ParamDeclaration>& members);
  // The first structure type of that name: lower-cased on both sides unless
  // `caseCheck`, then exact. Always 0; `found` tells.
  int findStruct(const std::string& name, const StructType*& record, bool& found, bool caseCheck) const;
  int isStructType(const std::string& name, bool& found, ScriptTypeCode& type, bool caseCheck) const;
  // 0, or 31 for an unknown structure type.
  int structSize(const std::string& name, std::uint32_t& size, bool caseCheck) const;
  // The member (compared exactly) and its byte offset; 4 no such member, 31 unknown
  // structure type. `variableName` names the accessed variable for callers' messages.
  int findMember(const std::string& structName, const std::string& variableName, const std::string& memberName,
                 ParamDeclaration& member, std::uint32_t& offset) const;
  const std::vector<StructType>& structTypes() const { return structs_; }
  void clearStructTypes() { structs_.clear(); }
  // Bytes a member takes in its structure: the element size times the element count
  // of an array member, the element size otherwise; 0 for a type without a size.
  static std::uint64_t memberSize(const ParamDeclaration& member);

  // ---- emitters (append one instruction to the current function's code) -------------
  int emitCallPlugIn(const PlugInCallOperands& call, PlugInBase* plugIn, bool mustReturn,
                     const std::string& fileName, std::int32_t line);
  int emitCallScript(FunctionRecord& function, bool keepResult, const std::string& fileName, std::int32_t line);
  // `End` at the end of the top-level code, whatever function is current.
  int emitEnd();
  int emitReturn(const std::string& fileName, std::int32_t line);
  int emitBreakpoint(const std::string& fileName, std::int32_t line);
  // PushInt8/16/32/64 or PushDouble by the class of `type` (a double is passed as its
  // bits); 8 for any other class.
  int emitPushConstant(std::uint64_t value, ScriptTypeCode type, const std::string& fileName, std::int32_t line);
  int emitDiscard(const std::string& fileName, std::int32_t line);
  // Operator index 1-20 in the block of `rightClass`; the left type is the operand. 12
  // when the block has no such operator.
  int emitBinary(std::uint32_t operatorIndex, ScriptTypeCode leftType, ScriptTypeCode rightClass,
                 const std::string& fileName, std::int32_t line);
  // Code 21 (+), 22 (-), 23 (!), 24 (~) of class 6 to 10; 13 otherwise.
  int emitUnary(std::uint32_t operatorCode, ScriptTypeCode operandClass, const std::string& fileName,
                std::int32_t line);
  // Index 6 (==) or 8 (!=); 12 otherwise.
  int emitComparePointers(std::uint32_t operatorIndex, const std::string& fileName, std::int32_t line);
  int emitCast(ScriptTypeCode sourceType, ScriptTypeCode targetType, const std::string& fileName, std::int32_t line);
  int emitJump(std::int32_t offset, const std::string& fileName, std::int32_t line);
  int emitJumpIfFalse(std::int32_t offset, const std::string& fileName, std::int32_t line);
  int emitJumpIfTrue(std::int32_t offset, const std::string& fileName, std::int32_t line);
  // Rewrite the jump at `position` as Jump / JumpIfFalse with a new offset, keeping its
  // file id and line. 14 when no jump instruction starts there.
  int patchJump(std::uint32_t position, std::int32_t offset);
  int patchJumpIfFalse(std::uint32_t position, std::int32_t offset);
  // The variable as findVariable finds it; 4 and no instruction when none holds it.
  int emitPushRef(const std::string& name, bool caseCheck, const std::string& fileName, std::int32_t line);
  // The same for the entry a lookup already found.
  int emitPushRef(VariableEntry* entry, const std::string& fileName, std::int32_t line);
  int emitLoadValue(ScriptTypeCode type, const std::string& fileName, std::int32_t line);
  int emitLoadValueKeepRef(ScriptTypeCode type, const std::string& fileName, std::int32_t line);
  // Kind 0: Store<class of the target>; kinds 1, 2, 3, 5: StorePointer; 11 for a
  // target of class 0 or any other kind.
  int emitStore(std::uint32_t assignmentCode, ScriptTypeCode targetType, VariableKind targetKind,
                const std::string& fileName, std::int32_t line);
  int emitDeref(const std::string& fileName, std::int32_t line);
  int emitIndex(std::uint32_t position, const std::string& fileName, std::int32_t line);
  int emitTempVar(ScriptTypeCode type, const std::string& fileName, std::int32_t line);
  int emitFreeTemps(const std::string& fileName, std::int32_t line);
  int emitDupRef(const std::string& fileName, std::int32_t line);
  int emitDropRef(const std::string& fileName, std::int32_t line);
  int emitPopValue(ScriptTypeCode type, const std::string& fileName, std::int32_t line);
  // 1 up, 2 down (stored as given).
  int emitIncDec(std::uint32_t direction, const std::string& fileName, std::int32_t line);
  int emitStepPointer(std::uint32_t direction, const std::string& fileName, std::int32_t line);
  int emitAddressOf(const std::string& fileName, std::int32_t line);
  // 3 when no script function has that name; the plug-ins' verdict on the handler's
  // prototype, mapped (38 for a footprint that does not fit).
  int emitPushHandler(const std::string& handlerName, const std::string& functionName, bool caseCheck,
                      const std::string& fileName, std::int32_t line);
  int emitPopHandler(const std::string& handlerName, const std::string& fileName, std::int32_t line);
  // Uses the plug-in now (its failure mapped, no instruction), then records the name
  // in the run-time "use" names.
  int emitUseAtRunTime(const std::string& plugInName, const std::string& fileName, std::int32_t line);
  // Size of the current function's code: the offset the next instruction gets.
  std::uint32_t codeSize() const;

  // ---- tables that compiled code refers to -------------------------------------------
  SourceFileTable& sourceFiles() { return sourceFiles_; }
  const SourceFileTable& sourceFiles() const { return sourceFiles_; }
  const std::vector<std::string>& runtimeUseNames() const { return useNames_; }
  // Operand resolution for the virtual machine and the disassembler; null (or an
  // empty pointer) for an index the table does not hold. A function record that has
  // been destroyed resolves to null.
  VariableEntry* entryAt(std::uint32_t index) const;
  std::shared_ptr<FunctionRecord> functionAt(std::uint32_t index) const;
  PlugInBase* plugInAt(std::uint32_t index) const;
  const std::string* useNameAt(std::uint32_t list, std::uint32_t index) const;
  // Empties the entry, function and plug-in tables, the run-time "use" names and the
  // source-file table (file ids start again from 1). Only for when no compiled code is
  // left that could refer to them.
  void clearCompiledReferences();
  // Changes with every clearCompiledReferences: a translation that resolved indices
  // in an earlier generation must be made again.
  std::uint64_t referenceGeneration() const { return referenceGeneration_; }
  // The function of a CallScript operand while it lives, without taking a share of
  // it: for calls during a run, when no record is destroyed. Null when the index is
  // not in the table or the record is gone.
  FunctionRecord* liveFunctionAt(std::uint32_t index) const {
    return index < functions_.size() && !functions_[index].expired() ? functionRecords_[index] : nullptr;
  }

 protected:
  // Builds the plug-in manager (from `plugIns`) and the virtual machine with the
  // calling thread's context's message manager, error handler and user callbacks.
  void createSession(std::span<const BuiltinPlugInFactory> plugIns);
  // The function records are destroyed after the code that names them is gone.
  void deleteFunctions(std::vector<std::shared_ptr<FunctionRecord>>& list);

  // Fills the header (the file's id from the source-file table) and appends the
  // instruction to `code` (the current function's when null).
  int writeInstructionHeader(Instruction& instruction, const std::string& fileName, std::int32_t line,
                             CodeGenerator* code = nullptr);
  int emitSimple(Opcode opcode, const std::string& fileName, std::int32_t line);
  int emitWord(Opcode opcode, OperandLayout layout, std::uint32_t operand, const std::string& fileName,
               std::int32_t line);
  int emitJumpOpcode(Opcode opcode, std::int32_t offset, const std::string& fileName, std::int32_t line);
  int patchJumpOpcode(Opcode opcode, std::uint32_t position, std::int32_t offset);

  std::uint32_t entryIndex(VariableEntry* entry);
  std::uint32_t functionIndex(const std::shared_ptr<FunctionRecord>& function);
  std::uint32_t plugInIndex(PlugInBase* plugIn);

  SymbolManager* currentSymbols() { return current_->symbols.get(); }

  std::shared_ptr<FunctionRecord> topLevel_;
  FunctionRecord* current_ = nullptr;
  std::vector<std::shared_ptr<FunctionRecord>> permanent_;
  std::vector<std::shared_ptr<FunctionRecord>> runtime_;
  std::vector<StructType> structs_;
  std::vector<std::string> useNames_;
  SourceFileTable sourceFiles_;
  PlugInLookup* plugIns_ = nullptr;
  std::uint8_t runAfterCompile_ = 1;

  std::vector<VariableEntry*> entries_;
  std::unordered_map<const VariableEntry*, std::uint32_t> entryIndexes_;
  std::vector<std::weak_ptr<FunctionRecord>> functions_;
  std::vector<FunctionRecord*> functionRecords_;  // the same records, by address
  std::uint64_t referenceGeneration_ = 1;
  std::unordered_map<const FunctionRecord*, std::uint32_t> functionIndexes_;
  std::vector<PlugInBase*> plugInTable_;
  std::unordered_map<const PlugInBase*, std::uint32_t> plugInIndexes_;

  // Destroyed explicitly in the destructor: the virtual machine before the plug-ins.
  std::unique_ptr<PlugInManager> plugInManager_;
  std::unique_ptr<SessionPlugIns> sessionPlugIns_;
  std::unique_ptr<VirtualMachine> virtualMachine_;
};
