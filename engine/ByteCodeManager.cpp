// The code manager's link-and-run side: construction with the session's plug-ins and
// virtual machine, linking and running the pending top-level code, function
// declarations, "#clearall", prototypes and the plug-in operations it forwards.
#include "engine/ByteCodeManager.h"

#include <algorithm>
#include <cctype>

#include "PlugIns/framework/PlugInManager.h"
#include "engine/RefCountPtr.h"
#include "engine/SessionPlugIns.h"
#include "engine/Threadleton.h"
#include "engine/VirtualMachine.h"
#include "engine/ZKVPlugInErrorHandler.h"
#include "engine/ZKVUserCallbacks.h"

namespace {

std::string lowerCased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool sameFlag(std::int32_t a, std::int32_t b) { return (a != 0) == (b != 0); }

}  // namespace

// The top-level record stays outside permanent_ and runtime_, so deleteFunctions never strips it
// and current_ can fall back to it at any time.
ByteCodeManager::ByteCodeManager() : topLevel_(std::make_shared<FunctionRecord>()) {
  topLevel_->code = std::make_unique<CodeGenerator>();
  topLevel_->symbols = std::make_unique<SymbolManager>();
  topLevel_->head.name = kTopLevelName;
  topLevel_->head.runtimeFlag = 1;
  topLevel_->head.type = kTypeVoid;
  topLevel_->head.kind = kKindScalar;
  topLevel_->head.pointerDepth = 0;
  current_ = topLevel_.get();
  RefCountPtr<Threadleton> context;
  if (context && context->isBuildingEngine()) createSession(PlugInLoader::defaultPlugIns());
}

ByteCodeManager::ByteCodeManager(std::span<const BuiltinPlugInFactory> plugIns) : ByteCodeManager() {
  // The delegated constructor has already made a session when the context is building its engine;
  // that one is kept and plugIns goes unused.
  if (!plugInManager_) createSession(plugIns);
}

ByteCodeManager::~ByteCodeManager() {
  // Nothing may escape a destructor; clearAll only frees and notifies.
  try {
    // clearAll empties only the current function's symbol table, so the top level must be current
    // for its variables to go.
    current_ = topLevel_.get();
    clearAll();
  } catch (...) {
  }
  // The virtual machine was given a pointer to sessionPlugIns_, which in turn refers to the
  // plug-in manager, so they go in reverse order of creation. plugIns_ may point at
  // sessionPlugIns_ and is cleared before that is freed.
  virtualMachine_.reset();
  plugIns_ = nullptr;
  sessionPlugIns_.reset();
  plugInManager_.reset();
}

void ByteCodeManager::createSession(std::span<const BuiltinPlugInFactory> plugIns) {
  RefCountPtr<Threadleton> context;
  MessageManager* messages = context->messageManager();
  PlugInErrorHandlerBase* errorHandler = context->errorHandler();
  UserCallbackBase* callbacks = context->userCallbacks();
  plugInManager_ = std::make_unique<PlugInManager>(messages, errorHandler, callbacks, plugIns);
  sessionPlugIns_ = std::make_unique<SessionPlugIns>(*plugInManager_);
  plugIns_ = sessionPlugIns_.get();
  virtualMachine_ = std::make_unique<VirtualMachine>(sessionPlugIns_.get(), topLevel_.get(), errorHandler, this);
}

// Strips each record before dropping the list's share, so a record still shared through functionAt
// is left without code or symbols. current_ is a raw pointer and has to move off the record first.
void ByteCodeManager::deleteFunctions(std::vector<std::shared_ptr<FunctionRecord>>& list) {
  for (const auto& function : list) {
    if (!function) continue;
    if (current_ == function.get()) current_ = topLevel_.get();
    // Code first: it is what refers to the variables.
    function->code.reset();
    function->symbols.reset();
  }
  list.clear();
}

// ---- link and run ---------------------------------------------------------------------

int ByteCodeManager::compileAndRun() {
  // The pending code is dropped however this ends, so a failed run is never resumed.
  struct Reset {
    ByteCodeManager& code;
    ~Reset() { code.resetPendingCode(); }
  } reset{*this};

  if (const int ended = emitEnd(); ended != CM_SUCCESS) return ended;
  std::vector<std::string> names;
  if (const int undefined = undefinedFunctionNames(names); undefined != CM_SUCCESS) return undefined;
  // With the flag at 0 the top-level statements are compiled and then discarded by reset, while
  // permanent functions and top-level variables stay.
  if (runAfterCompile_ == 0 || !virtualMachine_) return CM_SUCCESS;
  const std::uint32_t result = virtualMachine_->run(topLevel_.get(), &sourceFiles_);
  return mapRunResult(result);
}

// The top-level code is emptied first because its calls may refer to the run-time functions
// deleted after it. The top-level symbol table is left alone, so variables declared for one run
// are still there for the next.
int ByteCodeManager::resetPendingCode() {
  topLevel_->code->reset();
  current_ = topLevel_.get();
  deleteFunctions(runtime_);
  return CM_SUCCESS;
}

void ByteCodeManager::removeUndefinedFunctions() {
  for (auto* list : {&permanent_, &runtime_}) {
    std::erase_if(*list, [this](const std::shared_ptr<FunctionRecord>& function) {
      if (function && function->hasBody()) return false;
      if (function && current_ == function.get()) current_ = topLevel_.get();
      return true;
    });
  }
}

// One run-time function without a body decides the code: a permanent a and a run-time b that both
// lack one give the names a, b and CM_UNDEFINED_RUNTIME_FUNCTION.
int ByteCodeManager::undefinedFunctionNames(std::vector<std::string>& names) const {
  names.clear();
  bool runtimeUndefined = false;
  for (const auto& function : permanent_)
    if (function && !function->hasBody()) names.push_back(function->head.name);
  for (const auto& function : runtime_) {
    if (function && !function->hasBody()) {
      names.push_back(function->head.name);
      runtimeUndefined = true;
    }
  }
  if (runtimeUndefined) return CM_UNDEFINED_RUNTIME_FUNCTION;
  return names.empty() ? CM_SUCCESS : CM_UNDEFINED_FUNCTION;
}

// A name already declared keeps its record, since compiled calls designate the record and must
// reach a body compiled later. For example, a prototype f(int32 x) followed by a body f(int32 y)
// fills the same record and renames its parameter to y. Unless only a prototype is given, success
// leaves the function current until endFunction.
int ByteCodeManager::beginFunction(const FunctionDeclaration& declaration, bool caseCheck) {
  const ParamDeclaration& head = declaration.head;
  {
    bool isCommand = false;
    CommandDescriptor descriptor;
    PlugInBase* plugIn = nullptr;
    if (const int looked = isPlugInCommand(head.name, isCommand, descriptor, plugIn, caseCheck);
        looked != CM_SUCCESS)
      return looked;
    if (isCommand) return CM_FUNCTION_IS_COMMAND;
  }

  bool exists = false;
  int whichList = 0;
  FunctionRecord* record = nullptr;
  findFunction(head.name, exists, whichList, record);
  if (exists) {
    if (!declaration.prototypeOnly && !declaration.redefinition && record->hasBody())
      return CM_FUNCTION_DEFINED_TWICE;
    if (record->parameters.size() != declaration.parameters.size()) return CM_FUNCTION_MISMATCH;
    // The flag chose the list that holds the record, and runtime_ is emptied at the end of
    // compileAndRun, so a later declaration may not change it.
    if (!sameFlag(record->head.runtimeFlag, head.runtimeFlag)) return CM_FUNCTION_RUNTIME_MISMATCH;
    for (std::size_t i = 0; i < record->parameters.size(); ++i) {
      const ParamDeclaration& had = record->parameters[i];
      const ParamDeclaration& now = declaration.parameters[i];
      if (had.type != now.type || had.pointerDepth != now.pointerDepth) return CM_FUNCTION_MISMATCH;
    }
    for (std::size_t i = 0; i < record->parameters.size(); ++i)
      record->parameters[i].name = declaration.parameters[i].name;
    if (declaration.redefinition) {
      record->code.reset();
      record->symbols.reset();
    }
  } else {
    auto created = std::make_shared<FunctionRecord>();
    created->head = head;
    created->head.dimensions.clear();
    created->head.boundEntry = nullptr;
    created->parameters = declaration.parameters;
    record = created.get();
    (head.runtimeFlag != 0 ? runtime_ : permanent_).push_back(std::move(created));
  }
  if (declaration.prototypeOnly) return CM_SUCCESS;

  // declareVariable adds to the current function's table, so the record must be current and have a
  // new table before its parameters are declared.
  current_ = record;
  record->code = std::make_unique<CodeGenerator>();
  record->symbols = std::make_unique<SymbolManager>();
  for (ParamDeclaration& parameter : record->parameters) {
    // An entry from an earlier body belonged to the replaced table, so the pointer is cleared
    // before declaring can fail.
    parameter.boundEntry = nullptr;
    VariableEntry* entry = nullptr;
    if (const int added = declareVariable(parameter, caseCheck, &entry); added != CM_SUCCESS) return added;
    if (entry == nullptr) return CM_UNEXPECTED;
    // declareVariable works on its own copy of the declaration, so the type, kind and depth it
    // settled on are read back from the entry.
    parameter.type = entry->type;
    parameter.kind = entry->kind;
    parameter.pointerDepth = entry->pointerDepth;
    parameter.boundEntry = entry;
  }
  return CM_SUCCESS;
}

int ByteCodeManager::endFunction(const std::string& fileName, std::int32_t line) {
  if (atTopLevel()) return CM_END_OUTSIDE_FUNCTION;
  // The Return has to be emitted while the function is still current; the top level becomes
  // current even when emitting fails.
  const int result = emitReturn(fileName, line);
  current_ = topLevel_.get();
  return result;
}

int ByteCodeManager::registerTestRoutine(const std::string& routineName, char code, const std::string& functionName) {
  bool found = false;
  int whichList = 0;
  FunctionRecord* function = nullptr;
  findFunction(functionName, found, whichList, function);
  if (!found || !function->parameters.empty()) return CM_NOT_FOUND;
  if (!plugInManager_) return CM_TEST_ROUTINE_NOT_TAKEN;
  bool taken = false;
  const int result = mapPlugInManagerResult(
      static_cast<int>(plugInManager_->registerTestRoutine(routineName, code, functionName, taken)));
  if (result != CM_SUCCESS) return result;
  return taken ? CM_SUCCESS : CM_TEST_ROUTINE_NOT_TAKEN;
}

int ByteCodeManager::clearAll() {
  // Must come before resetPendingCode, which moves current_ to the top level and would lose the
  // scope whose variables are to go.
  if (current_->symbols) current_->symbols->clearAll();
  resetPendingCode();
  deleteFunctions(permanent_);
  structs_.clear();
  // No compiled code is left that could name an entry, a function or a plug-in.
  clearCompiledReferences();
  current_ = topLevel_.get();
  if (plugInManager_) {
    plugInManager_->clearErrorHandlers();
    plugInManager_->broadcastClearAll();
  }
  return CM_SUCCESS;
}

// ---- prototypes -----------------------------------------------------------------------

std::string ByteCodeManager::functionPrototype(const FunctionRecord& function) {
  const ParamDeclaration& head = function.head;
  std::string text = ScriptTypeName(head.type);
  if (head.pointerDepth > 0) {
    // Stars of the return type stand apart from the name, those of a parameter touch it: int32
    // with depth 2 and the name f gives "int32 ** f (", a parameter p gives "int32 **p".
    text += ' ';
    text.append(static_cast<std::size_t>(head.pointerDepth), '*');
  }
  text += ' ';
  text += head.name;
  text += " (";
  for (std::size_t i = 0; i < function.parameters.size(); ++i) {
    const ParamDeclaration& p = function.parameters[i];
    if (i > 0) text += ',';
    text += ScriptTypeName(p.type);
    text += ' ';
    if (p.pointerDepth > 0) text.append(static_cast<std::size_t>(p.pointerDepth), '*');
    text += p.name;
  }
  text += " );";
  return text;
}

// A script function of exactly this name wins over the plug-ins' getResolvedPrototype answer, and
// one that merely begins with it comes last. Run-time functions are not searched.
std::string ByteCodeManager::prototypeText(const std::string& name) {
  std::string text;
  if (plugInManager_ && plugInManager_->getPrototype(name, text) == PLUGINMANAGER_NO_ERROR && !text.empty())
    return text;
  for (const auto& function : permanent_)
    if (function && function->head.name == name) return functionPrototype(*function);
  if (plugInManager_ && plugInManager_->getResolvedPrototype(name, text) == PLUGINMANAGER_NO_ERROR &&
      !text.empty())
    return text;
  // Text from the first '(' on is dropped and case is ignored: "Fo(1" becomes "fo", which matches
  // a function Foobar. An empty prefix matches the first permanent function.
  const std::string prefix = lowerCased(name.substr(0, name.find('(')));
  for (const auto& function : permanent_)
    if (function && lowerCased(function->head.name).starts_with(prefix)) return functionPrototype(*function);
  return {};
}

// ---- forwarded to the plug-in manager ---------------------------------------------------

void ByteCodeManager::listPlugIns() {
  if (plugInManager_) plugInManager_->listPlugIns();
}

bool ByteCodeManager::plugInHelp(const std::string& name, bool listMode, bool commands, bool variables,
                                 bool constants, bool errorHandlers) {
  return plugInManager_ && plugInManager_->printHelp(name, listMode, commands, variables, constants, errorHandlers);
}

bool ByteCodeManager::showHelpTopic(const std::string& name) {
  return plugInManager_ && plugInManager_->showHelpTopic(name);
}

void ByteCodeManager::plugInPaths(std::vector<std::string>& paths) {
  // Cleared first so that without a plug-in manager the caller gets an empty list and not its old
  // contents.
  paths.clear();
  if (plugInManager_) plugInManager_->getPlugInPaths(paths);
}

int ByteCodeManager::setArgumentList(const std::vector<std::string>& list) {
  if (!plugInManager_) return CM_SUCCESS;
  return mapPlugInManagerResult(static_cast<int>(plugInManager_->setArgumentList(list)));
}
