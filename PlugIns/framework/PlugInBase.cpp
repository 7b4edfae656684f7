/*
 * Keeps what a plug-in declares to scripts in maps under lower-cased names and moves values
 * between its variables, the virtual machine's stack and the script's error handlers. init()
 * stores the session's pointers and then runs the registration hooks, so registrations made there
 * can already reach the error handler. Name look-ups share one template, while look-ups by id walk
 * a map. Calls into the script check the handler first, then dispatch, then pop one result.
 * Whatever pushes or pops needs setVMStack to have supplied a stack.
 */
#include "PlugIns/framework/PlugInBase.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "config/ConsoleConfig.h"
#include "engine/FormatArgumentSource.h"
#include "engine/MessageManager.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "engine/PlugInErrorHandlerBase.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "engine/VarIndirect.h"
#include "engine/VarVariant.h"
#include "engine/VirtualMachineStack.h"

namespace {

// Lookup shared by the registration maps: the entry under the lower-cased name, or
// null; with `exactCase` the registered name must also equal `name` byte for byte.
template <class Map, class NameOf>
typename Map::mapped_type* lookUp(Map& map, const std::string& name, bool exactCase, NameOf nameOf) {
  // Names that differ only in case meet in one entry. If "Foo" was registered, a search for "foo"
  // finds it here, and only the exactCase comparison with the registered spelling turns it away.
  const auto it = map.find(PlugInKey(name.c_str()));
  if (it == map.end()) return nullptr;
  if (exactCase) {
    const char* registered = nameOf(it->second);
    if (registered == nullptr || name != registered) return nullptr;
  }
  return &it->second;
}

const char* constantName(const PlugInConstant& c) { return c.name.c_str(); }

}  // namespace

// The short name starts one past the last slash: in "disk/scsi/spti" that slash is at index 9, so
// substr(10) gives "spti". A name without a slash is kept whole. container_ is declared before
// commands_ in the class, so it is already constructed when commands_ receives it.
PlugInBase::PlugInBase(const std::string& name, const std::string& description, std::uint32_t version,
                       std::uint32_t interfaceFlag)
    : name_(name),
      shortName_(name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1)),
      interfaceFlag_(interfaceFlag),
      description_(description),
      version_(version),
      commands_(container_) {
  commands_.setOwner(this);
  // The plug-in and its container refer to each other: the container lists the plug-in, and the
  // plug-in passes foreign pairs to the container. This cannot loop, because the container answers
  // from its own list and never asks back.
  container_.addInterface(kInterfaceId, kInterfaceVersion, this);
  setOuterInterface(&container_);
  config_ = &ConsoleConfig::instance();
}

InterfaceBase* PlugInBase::queryInterface(std::uint32_t id, std::uint32_t version) {
  return InterfaceLoadPlugIn::queryInterface(id, version);
}

PlugInBase::~PlugInBase() { clearVariables(); }

std::string PlugInBase::getShortName() const { return shortName_; }
std::uint32_t PlugInBase::getVersion() const { return version_; }

bool PlugInBase::init(const PlugInInitRecord& record) {
  mediator_ = record.mediator;
  messageSink_ = record.messageSink;
  errorHandler_ = record.errorHandler;
  userCallbacks_ = record.userCallbacks;
  // Types have to come before variables: registerVariable resolves each row's type through types_,
  // and a row whose plug-in type is not registered yet would be stored as kTypeUInt8.
  if (mediator_ != nullptr) initTypes(mediator_);
  initVariables(messageSink_ != nullptr);
  initCommands();
  return true;
}

// The pointer is borrowed, not owned. Passing null is allowed and makes stack() throw from then
// on.
void PlugInBase::setVMStack(VirtualMachineStack* stack) { vmStack_ = stack; }
std::string PlugInBase::getName() const { return name_; }
std::uint32_t PlugInBase::getInterfaceFlag() const { return interfaceFlag_; }
std::string PlugInBase::getDescription() const { return description_; }

std::uint32_t PlugInBase::onPlugInLoaded(const std::string&, std::uint32_t, std::uint32_t) { return 0; }
std::uint32_t PlugInBase::onPlugInUnloaded(const std::string&) { return 0; }
void PlugInBase::reset() {}

void PlugInBase::getVariableBuffer(std::uint32_t id, _tDataPtr& view) {
  VariableEntry* entry = findVariableById(id);
  if (entry == nullptr || entry->variable == nullptr) throw PLUGIN_VARIABLE_NOT_FOUND;
  const void* data = entry->variable->elementAddressConst(0);
  // A variable without storage is not an error here; it gives a null view of size 0. Otherwise the
  // view aliases the variable's own memory, so it must not be used after the variable is deleted.
  const std::uint32_t bytes = data != nullptr ? entry->variable->bytesFromIndex(0) : 0;
  // The view is how other plug-ins write into the variable (the session buffers).
  view.data = const_cast<void*>(data);
  view.byteSize = bytes;
  view.byteCapacity = bytes;
}

void PlugInBase::setVariableBuffer(std::uint32_t id, const _tDataPtr& view) {
  VariableEntry* entry = findVariableById(id);
  if (entry == nullptr || entry->variable == nullptr) throw PLUGIN_VARIABLE_NOT_FOUND;
  void* target = const_cast<void*>(entry->variable->elementAddressConst(0));
  const std::uint32_t bytes = target != nullptr ? entry->variable->bytesFromIndex(0) : 0;
  // The sizes must match exactly: a variable of 512 bytes refuses 511 as well as 513. A variable
  // without storage counts as 0 bytes and accepts only an empty view, which then returns before
  // any pointer is used.
  if (view.byteSize != bytes) throw PLUGIN_RUNTIME_BOUNDARY;
  if (bytes == 0) return;
  if (view.data == nullptr) throw PLUGIN_RUNTIME_BOUNDARY;
  // memmove rather than memcpy, because the view may come from getVariableBuffer and overlap the
  // target.
  std::memmove(target, view.data, bytes);
}

std::uint32_t PlugInBase::notify(std::uint32_t) { return PLUGIN_COMMAND_NOT_FOUND; }
VariableMap& PlugInBase::getVariables() { return variables_; }

ePlugInError PlugInBase::findVariable(const std::string& name, VariableEntry*& out, bool exactCase) {
  VariableEntry* entry =
      lookUp(variables_, name, exactCase, [](const VariableEntry& e) { return e.name.c_str(); });
  if (entry == nullptr) return PLUGIN_VARIABLE_NOT_FOUND;
  // This points into the map itself. Later registrations do not move map nodes, so the pointer
  // stays good until clearVariables empties the map.
  out = entry;
  return PLUGIN_NO_ERROR;
}

void PlugInBase::applyVariable(std::int32_t) {}
void PlugInBase::refreshVariable(std::int32_t) {}
void PlugInBase::activate() {}

ePlugInError PlugInBase::findType(bool& found, ScriptTypeCode& baseType, const std::string& name,
                                  bool exactCase) {
  found = false;
  const TypeTableEntry* row = lookUp(types_, name, exactCase, [](const TypeTableEntry& t) { return t.name; });
  if (row == nullptr) return PLUGIN_TYPE_NOT_FOUND;
  found = true;
  // Written only on success, so a caller has to look at the result or at `found` before using it.
  baseType = row->baseType;
  return PLUGIN_NO_ERROR;
}

ePlugInError PlugInBase::getBaseType(ScriptTypeCode id, ScriptTypeCode& out) const {
  if (id < kFirstPlugInType) {
    out = id;
    return PLUGIN_NO_ERROR;
  }
  // The map is keyed by name, so an id needs a walk. When two rows share an id, the one with the
  // alphabetically lower key wins, whatever the order of registration.
  for (const auto& [key, row] : types_) {
    if (row.typeId == id) {
      // The row's base is returned as it stands and is not resolved again, so a row should name a
      // built-in code as its base if callers are to get one.
      out = row.baseType;
      return PLUGIN_NO_ERROR;
    }
  }
  return PLUGIN_TYPE_NOT_FOUND;
}

ePlugInError PlugInBase::getTypeName(ScriptTypeCode id, std::string& out) const {
  if (id < kFirstPlugInType) {
    out = ScriptTypeName(id);
    return PLUGIN_NO_ERROR;
  }
  for (const auto& [key, row] : types_) {
    if (row.typeId == id) {
      // A row registered without a name still counts as found and gives an empty text.
      out = row.name != nullptr ? row.name : "";
      return PLUGIN_NO_ERROR;
    }
  }
  return PLUGIN_TYPE_NOT_FOUND;
}

ePlugInError PlugInBase::findConstant(const std::string& name, std::uint32_t& value, bool exactCase) {
  value = 0;
  const PlugInConstant* c = lookUp(constants_, name, exactCase, constantName);
  if (c == nullptr) return PLUGIN_CONSTANT_NOT_FOUND;
  // A constant may itself be 0, so only the returned code tells it from a failed search. Signed
  // constants travel as their bit pattern: -1 arrives as 4294967295.
  value = c->value;
  return PLUGIN_NO_ERROR;
}

ePlugInError PlugInBase::findConstant2(const std::string& name, std::uint32_t& value, bool exactCase) {
  value = 0;
  const PlugInConstant* c = lookUp(constants2_, name, exactCase, constantName);
  if (c == nullptr) return PLUGIN_CONSTANT_NOT_FOUND;
  value = c->value;
  return PLUGIN_NO_ERROR;
}

const ConstantMap& PlugInBase::getConstants() const { return constants_; }
const ConstantMap& PlugInBase::getConstants2() const { return constants2_; }

ePlugInError PlugInBase::execute(const PlugInCallRecord&) { return PLUGIN_COMMAND_NOT_FOUND; }

const ErrorHandlerMap& PlugInBase::getErrorHandlers() const { return errorHandlers_; }

ePlugInError PlugInBase::findErrorHandler(const std::string& name, CommandDescriptor& out, bool exactCase) {
  const CommandDescriptor* d =
      lookUp(errorHandlers_, name, exactCase, [](const CommandDescriptor& c) { return c.name; });
  if (d == nullptr) return PLUGIN_ERROR_HANDLER_NOT_FOUND;
  // A shallow copy: the name, texts and parameter pointers still refer to the table the row was
  // registered from.
  out = *d;
  return PLUGIN_NO_ERROR;
}

bool PlugInBase::canUnload() { return true; }
void PlugInBase::unload() {}
void PlugInBase::initTypes(PlugInMediator*) {}
void PlugInBase::initVariables(bool) {}
void PlugInBase::initCommands() {}

// Before init() has stored a mediator this does nothing, and it passes on the commands registered
// so far, so it has to follow both steps.
void PlugInBase::announceCommands() {
  if (PlugInMediator* mediator = getMediator(); mediator != nullptr)
    mediator->registerCommandNames(getShortName(), getInterfaceFlag(), getCommandsInterface().getCommands());
}

std::uint32_t PlugInBase::registerTestRoutine(const std::string&, char, const std::string&, bool&) {
  return 0;
}

std::string PlugInBase::getErrorText(ePlugInError code) const { return PlugInErrorText(code); }

void PlugInBase::printErrorText(ePlugInError code) { printGlobalMessage(getErrorText(code)); }

ePlugInError PlugInBase::mapVMError(eVMError error) const {
  switch (error) {
    case VM_NO_ERROR:
      return PLUGIN_NO_ERROR;
    case VM_INVALID_POP_TYPE:
    case VM_ILLEGAL_BYTE_CODE:
    case VM_POINTER_COMPARE:
      return PLUGIN_RUNTIME_BOUNDARY;
    case VM_ILLEGAL_CAST:
      return PLUGIN_INVALID_VARIABLE_LIST;
    default:
      return PLUGIN_ERROR;
  }
}

ePlugInError PlugInBase::checkErrorHandler(const std::string& name) {
  if (errorHandler_ == nullptr) return PLUGIN_NO_ERROR_HANDLER;
  // Any answer other than 0, 2 or 3 is reported like a missing error handler, so callers have a
  // single code for "nothing to run".
  switch (errorHandler_->hasHandler(name)) {
    case 0:
      return PLUGIN_NO_ERROR;
    case 2:
      return PLUGIN_ERROR_HANDLER_NOT_FOUND;
    case 3:
      return PLUGIN_ERROR_HANDLER_MISMATCH;
    default:
      return PLUGIN_NO_ERROR_HANDLER;
  }
}

std::uint32_t PlugInBase::onErrorHandlerReturned() { return 0; }

// The caller pushes the arguments beforehand. When the check refuses the call, they are still on
// the stack and ehCode is unchanged.
std::uint32_t PlugInBase::callErrorHandler(const std::string& name, std::uint32_t& ehCode) {
  if (const ePlugInError r = checkErrorHandler(name); r != PLUGIN_NO_ERROR) return r;
  // Fetched before the dispatch, so a plug-in without a stack throws before any script code runs.
  VirtualMachineStack& values = stack();
  if (errorHandler_->dispatch(name, true) != 0) return PLUGIN_NO_ERROR_HANDLER;
  // Popped only after a dispatch that answered 0; otherwise no handler result is there and the pop
  // would take a cell that belongs to something else.
  ehCode = values.pop32();
  return onErrorHandlerReturned();
}

std::uint32_t PlugInBase::callScriptFunction(const std::string& name, std::deque<ScriptArgument>& arguments,
                                             std::uint32_t& result) {
  if (const ePlugInError r = checkErrorHandler(name); r != PLUGIN_NO_ERROR) return r;
  // Checked before the first push, so a refused call leaves the stack as it was.
  for (const ScriptArgument& a : arguments)
    if (a.kind != ScriptArgument::kValue && a.kind != ScriptArgument::kReference)
      return PLUGIN_ILLEGAL_PARAMETER;
  VirtualMachineStack& values = stack();
  // The queue is emptied as it is pushed, so the first argument lies deepest and the last on top.
  // A call refused by the checks above leaves the queue intact, but a failed dispatch has already
  // used it up.
  while (!arguments.empty()) {
    const ScriptArgument a = arguments.front();
    arguments.pop_front();
    if (a.kind == ScriptArgument::kReference) {
      pushReference(a.entry, a.index);
      continue;
    }
    // The value travels in a 64-bit field and the type's class decides how much of it is pushed:
    // 0x1FF given as kTypeUInt8 goes onto the stack as 0xFF.
    switch (ScriptTypeClass(a.type)) {
      case kTypeBool:
      case kTypeInt8:
      case kTypeUInt8:
        values.push8(static_cast<std::uint8_t>(a.value));
        break;
      case kTypeInt16:
      case kTypeUInt16:
        values.push16(static_cast<std::uint16_t>(a.value));
        break;
      case kTypeInt64:
      case kTypeUInt64:
        values.push64(a.value);
        break;
      case kTypeDouble:
        // The field holds the bits of the double, not a whole number. For 1.0 it contains
        // 4607182418800017408, which a plain conversion would push as that huge value.
        values.pushDouble(std::bit_cast<double>(a.value));
        break;
      default:  // 32-bit classes and class 0
        values.push32(static_cast<std::uint32_t>(a.value));
        break;
    }
  }
  if (errorHandler_->dispatch(name, true) != 0) return PLUGIN_NO_ERROR_HANDLER;
  result = values.pop32();
  return onErrorHandlerReturned();
}

void PlugInBase::registerVariable(const VariableTableEntry& row, bool ownsVariable) {
  ScriptTypeCode type = kTypeUInt8;  // a type id this plug-in does not define
  ScriptTypeCode base = 0;
  // The entry stores the resolved base, so a plug-in type built on kTypeUInt16 is kept as
  // kTypeUInt16 and later readers of the entry need no type look-up.
  if (getBaseType(row.type, base) == PLUGIN_NO_ERROR) type = base;

  VariableEntry entry;
  entry.name = row.name != nullptr ? row.name : "";
  entry.id = row.id;
  entry.type = type;
  entry.kind = row.kind;
  entry.pointerDepth = row.pointerDepth;
  entry.variable = row.variable;
  entry.ownsVariable = ownsVariable ? 1 : 0;
  entry.dimensions = row.dimensions;
  // The first registration stays. The code below reads `row` and not `entry`, since `entry` has
  // been moved from when the insertion succeeded.
  const bool inserted = variables_.try_emplace(PlugInKey(row.name), std::move(entry)).second;

  // A dropped duplicate that was handed over as owned would otherwise leak.
  if (!inserted && ownsVariable && row.variable != nullptr) {
    // The same object may already be in the map, under this name or another, and deleting it would
    // leave that entry dangling. Registering "A" after "a" with the same object deletes nothing;
    // with a second object, that second object is deleted.
    const bool held = std::any_of(variables_.begin(), variables_.end(),
                                  [&](const auto& item) { return item.second.variable == row.variable; });
    if (!held) delete row.variable;
  }
}

void PlugInBase::registerGeneratedErrorHandlers(const GeneratedCommandTableEntry* rows, std::uint32_t count) {
  if (rows == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string key = PlugInKey(rows[i].key);
    errorHandlers_.try_emplace(key, rows[i].descriptor);
    // Without an error handler the rows reach only this plug-in's own map and are not announced
    // later from here, so registration belongs after init() has stored the pointer.
    if (errorHandler_ != nullptr) {
      // The record borrows the characters of `key`, which live only until the end of this loop
      // pass.
      const GeneratedCommandTableEntry record{key.c_str(), rows[i].descriptor};
      errorHandler_->registerHandlers(&record, 1, this);
    }
  }
}

void PlugInBase::registerErrorHandlers(const CommandTableEntry* rows, std::uint32_t count) {
  if (rows == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    const CommandTableEntry& row = rows[i];
    // The descriptor takes over the row's pointers, so the row's strings and parameter array must
    // outlive the map entry. Two fields have no counterpart in the row and get the fixed values -1
    // and null.
    const CommandDescriptor descriptor{row.name,           row.id,         row.helpText1,
                                       row.helpText2,      row.returnType, row.returnKind,
                                       row.returnPointerDepth, row.parameters, row.parameterCount,
                                       -1,                 row.documentation, nullptr};
    const std::string key = PlugInKey(row.name);
    errorHandlers_.try_emplace(key, descriptor);
    // Every row is announced, duplicates included; the error handler keeps the first.
    if (errorHandler_ != nullptr) {
      const GeneratedCommandTableEntry record{key.c_str(), descriptor};
      errorHandler_->registerHandlers(&record, 1, this);
    }
  }
}

// Ownership of each variable passes to the plug-in, even for a row that is dropped as a duplicate.
// The objects therefore have to come from new and must not be deleted by the caller.
void PlugInBase::registerVariableTable(const VariableTableEntry* rows, std::uint32_t count) {
  if (rows == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) registerVariable(rows[i], true);
}

// Names are copied into strings, so the rows may be temporary. The first constant under a
// lower-cased name stays.
void PlugInBase::registerConstants(const ConstantTableEntry* rows, std::uint32_t count) {
  if (rows == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i)
    constants_.try_emplace(PlugInKey(rows[i].name), PlugInConstant{rows[i].name ? rows[i].name : "", rows[i].value});
}

void PlugInBase::registerConstants2(const ConstantTableEntry* rows, std::uint32_t count) {
  if (rows == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i)
    constants2_.try_emplace(PlugInKey(rows[i].name), PlugInConstant{rows[i].name ? rows[i].name : "", rows[i].value});
}

// Unlike constants, a type row keeps its name as a pointer, so the text must stay valid as long as
// the plug-in uses the map.
void PlugInBase::registerTypes(const TypeTableEntry* rows, std::uint32_t count) {
  if (rows == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) types_.try_emplace(PlugInKey(rows[i].name), rows[i]);
}

std::uint32_t PlugInBase::formatText(std::string& out, std::uint32_t argumentCount) {
  out.clear();
  if (argumentCount == 0) return PLUGIN_ERROR;  // the format itself is missing

  // The arguments after the format lie last on top; an underflow of the stack ends
  // the run through the stack's own error.
  std::vector<Reference> arguments;
  // Starts at 1 because the count includes the format. With a count of 3 the pops give the second
  // argument, then the first; the reversal restores their order, and the third pop below takes the
  // format. Each reference is two cells, so six cells leave the stack.
  for (std::uint32_t i = 1; i < argumentCount; ++i) {
    Reference ref;
    ref.entry = popReference(ref.index);
    arguments.push_back(ref);
  }
  std::reverse(arguments.begin(), arguments.end());
  Reference format;
  format.entry = popReference(format.index);
  return formatReferences(out, format, arguments);
}

std::uint32_t PlugInBase::formatReferences(std::string& out, const Reference& format,
                                           std::span<const Reference> arguments) {
  out.clear();
  std::string text;
  // A format that is missing or cannot be read as text becomes an empty format and is still passed
  // to the formatter. The clear also removes anything a failed conversion may have written.
  if (format.variable() == nullptr || format.variable()->toString(text, format.index) != VARIANT_NO_ERROR)
    text.clear();

  std::vector<VariableReference> values;
  values.reserve(arguments.size());
  for (const Reference& r : arguments) values.push_back(VariableReference{r.entry, r.index});
  VariableArgumentSource source(std::move(values));
  FormatMessageSink warnings;
  // The lambda captures the plug-in itself, which is sound because the sink is used only within
  // this call.
  if (messageSink_ != nullptr) warnings = [this](const std::string& text) { printGlobalMessage(text); };
  return FormatWithArguments(out, text, source, warnings) == 0 ? PLUGIN_NO_ERROR : PLUGIN_ERROR;
}

ePlugInError PlugInBase::popIndirectElement(std::uint32_t& out) {
  std::uint32_t index = 0;
  // Both cells are popped before anything is checked, so the stack is the same whether the
  // reference is accepted or refused.
  VariableEntry* entry = popReference(index);
  if (entry == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  // A dynamic_cast of a null pointer gives null, so an entry without a variable is refused by the
  // same test as a variable of another kind.
  auto* indirect = dynamic_cast<VarIndirectBase*>(entry->variable);
  if (indirect == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  VariableEntry* target = nullptr;
  if (indirect->getTarget(target, index) != VARIANT_NO_ERROR || target == nullptr ||
      target->variable == nullptr)
    return PLUGIN_ILLEGAL_PARAMETER;
  unsigned int word = 0;
  if (target->variable->getWord32(word, 0) != VARIANT_NO_ERROR) return PLUGIN_ILLEGAL_PARAMETER;
  // Assigned only once the read has succeeded; on every refusal the caller's value is untouched.
  out = word;
  return PLUGIN_NO_ERROR;
}

MessageManager* PlugInBase::getMessageSink() const { return messageSink_; }

void PlugInBase::printGlobalMessage(const std::string& text) {
  if (messageSink_ != nullptr) messageSink_->globalMessage(text.c_str());
}

void PlugInBase::printSessionMessage(const std::string& text, int flag) {
  if (messageSink_ != nullptr) messageSink_->sessionMessage(text.c_str(), flag != 0);
}

VariableEntry* PlugInBase::popReference(std::uint32_t& index) {
  VirtualMachineStack& values = stack();
  // The index was pushed last, so it comes off first; this order must mirror pushReference. The
  // cell below is cast without a type check, so the top two cells must really be a reference.
  index = values.pop32();
  return static_cast<VariableEntry*>(values.popPointer());
}

void PlugInBase::pushReference(const VariableEntry* entry, std::uint32_t index) {
  VirtualMachineStack& values = stack();
  values.pushPointer(entry);
  values.push32(index);
}

VariableEntry* PlugInBase::findVariableById(std::uint32_t id) {
  for (auto& [key, entry] : variables_)
    if (entry.id == id) return &entry;
  return nullptr;
}

void PlugInBase::clearVariables() {
  // One object registered as owned under two names is deleted once.
  std::set<VarVariant*> deleted;
  for (auto& [key, entry] : variables_) {
    // The insertion is tried only for owned entries and succeeds once per object. An unowned entry
    // for the same object therefore never blocks the deletion, whichever of the two comes first.
    if (entry.ownsVariable && entry.variable != nullptr && deleted.insert(entry.variable).second)
      delete entry.variable;
    entry.variable = nullptr;
  }
  // This invalidates entry pointers obtained from findVariable or findVariableById, and references
  // to these entries still on a stack.
  variables_.clear();
}

std::optional<std::span<unsigned char>> PlugInBase::viewBytes(const _tDataPtr& view, std::uint64_t offset,
                                                              std::uint64_t length) {
  // Written as a subtraction because offset + length can wrap. With 16 bytes, offset 8 and length
  // 2^64 - 4, the sum would be 4 and seem to fit, while comparing the length with 16 - 8 refuses
  // it. The first test keeps the subtraction from going below zero. An offset equal to the size is
  // accepted with length 0.
  if (offset > view.byteSize || length > view.byteSize - offset) return std::nullopt;
  // A view without data can still satisfy an empty request; returning here avoids adding an offset
  // to a null pointer.
  if (view.data == nullptr) {
    if (length != 0) return std::nullopt;
    return std::span<unsigned char>();
  }
  return std::span<unsigned char>(static_cast<unsigned char*>(view.data) + offset,
                                  static_cast<std::size_t>(length));
}

// The pushes and pops of this class get their stack here, so a missing one ends the command with a
// code instead of a null access.
VirtualMachineStack& PlugInBase::stack() const {
  if (vmStack_ == nullptr) throw PLUGIN_STACK_CORRUPTED;
  return *vmStack_;
}

void PlugInBase::onTerminateException() {
  // The bare throw passes on the exception being handled with its original type. Outside an active
  // handler it would call std::terminate, so this may be called only from a catch block.
  if (RefCountPtr<RethrowTerminateException>()->rethrow) throw;
  throw PLUGIN_ERROR;
}
