/*
 * Builds plug-ins from a list of factory rows, one complete plug-in at a time, and answers name
 * look-ups by walking the accepted ones in list order. An object starts in refused_ and moves to
 * plugIns_ once its init returns true; only then are the listed plug-ins told about it. Look-ups
 * see plugIns_ alone, so its order decides which plug-in wins when two know the same name. Plug-in
 * answers are translated into manager results before they reach the caller. listMutex_ is not
 * recursive, so the code releases it before calling anything that takes it again.
 */
#include "PlugIns/framework/PlugInLoader.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "PlugIns/framework/CImplPlugInCommandsInterface.h"
#include "engine/MessageManager.h"
#include "engine/VariableEntry.h"
#include "PlugIns/framework/ePlugInError.h"

// Codes without a case collapse to PLUGINMANAGER_ERROR. PLUGIN_ERROR_HANDLER_NOT_FOUND is one of
// them, which is why findErrorHandler deals with it before calling this.
PlugInManagerResult PlugInResultToManagerResult(std::uint32_t code) {
  switch (code) {
    case PLUGIN_NO_ERROR:
      return PLUGINMANAGER_NO_ERROR;
    case PLUGIN_BOUNDARY_ERROR:
      return PLUGINMANAGER_BOUNDARY_ERROR;
    case PLUGIN_INVALID_VARIABLE_LIST:
      return PLUGINMANAGER_INVALID_VARIABLE_LIST;
    case PLUGIN_COMMAND_NOT_FOUND:
      return PLUGINMANAGER_COMMAND_NOT_FOUND;
    case PLUGIN_VARIABLE_NOT_FOUND:
      return PLUGINMANAGER_VARIABLE_NOT_FOUND;
    case PLUGIN_CONSTANT_NOT_FOUND:
      return PLUGINMANAGER_CONSTANT_NOT_FOUND;
    case PLUGIN_TYPE_NOT_FOUND:
      return PLUGINMANAGER_TYPE_NOT_FOUND;
    default:
      return PLUGINMANAGER_ERROR;
  }
}

// The three refusals stay distinct, but the number in the name is not the value returned:
// MEDIATOR_TEST_ROUTINE_REFUSED_21 comes out as 17, 22 as 18 and 23 as 19.
PlugInManagerResult MediatorResultToManagerResult(std::uint32_t code) {
  switch (code) {
    case MEDIATOR_NO_ERROR:
      return PLUGINMANAGER_NO_ERROR;
    case MEDIATOR_PLUGIN_NOT_FOUND:
      return PLUGINMANAGER_PLUGIN_NOT_FOUND;
    case MEDIATOR_COMMAND_NOT_FOUND:
      return PLUGINMANAGER_COMMAND_NOT_FOUND;
    case MEDIATOR_VARIABLE_NOT_FOUND:
      return PLUGINMANAGER_VARIABLE_NOT_FOUND;
    case MEDIATOR_TYPE_NOT_FOUND:
      return PLUGINMANAGER_TYPE_NOT_FOUND;
    case MEDIATOR_NO_TEST_ROUTINE_TAKERS:
      return PLUGINMANAGER_NO_TEST_ROUTINE_TAKERS;
    case MEDIATOR_TEST_ROUTINE_REFUSED_21:
      return PLUGINMANAGER_TEST_ROUTINE_REFUSED_21;
    case MEDIATOR_TEST_ROUTINE_REFUSED_22:
      return PLUGINMANAGER_TEST_ROUTINE_REFUSED_22;
    case MEDIATOR_TEST_ROUTINE_REFUSED_23:
      return PLUGINMANAGER_TEST_ROUTINE_REFUSED_23;
    default:
      return PLUGINMANAGER_ERROR;
  }
}

// The inputs are bare numbers: 2 becomes 13, 3 becomes 14 and 4 becomes 15. Code 1 has no case and
// ends as the general error, 20.
PlugInManagerResult ErrorHandlerResultToManagerResult(std::uint32_t code) {
  switch (code) {
    case 0:
      return PLUGINMANAGER_NO_ERROR;
    case 2:
      return PLUGINMANAGER_UNKNOWN_HANDLER_NAME;
    case 3:
      return PLUGINMANAGER_HANDLER_MISMATCH;
    case 4:
      return PLUGINMANAGER_NO_HANDLER;
    default:
      return PLUGINMANAGER_ERROR;
  }
}

namespace {

// A function-local static is built on first use, so the defaults can be set even while other
// globals are still being initialised.
std::mutex& defaultPlugInsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Holds only a span, not the rows. Take defaultPlugInsMutex before touching it.
PlugInFactoryList& defaultPlugInsList() {
  static PlugInFactoryList list;
  return list;
}

// Null when the plug-in does not offer the commands interface or the cast does not fit, so callers
// must test the result.
InterfacePlugIn::Commands* commandsOf(PlugInBase& plugIn) {
  return dynamic_cast<InterfacePlugIn::Commands*>(
      plugIn.queryInterface(InterfacePlugIn::Commands::kInterfaceId, InterfacePlugIn::Commands::kInterfaceVersion));
}

// Appending a null pointer to a std::string is undefined, so missing names become empty text.
const char* textOf(const char* text) { return text != nullptr ? text : ""; }

void appendStars(std::string& out, std::int32_t depth) {
  for (std::int32_t i = 0; i < depth; ++i) out += '*';
}

// Asks every plug-in in list order until one answers other than `notFound`; that
// answer mapped, or `notFound` mapped when none did.
template <class Ask>
PlugInManagerResult askAll(const PlugInList& list, std::uint32_t notFound, Ask&& ask) {
  // Starting from `notFound` makes an empty list answer the same as a list in which nobody knew
  // the name.
  std::uint32_t code = notFound;
  for (const auto& plugIn : list) {
    code = ask(*plugIn);
    // A real error ends the walk just as a hit does. If the second of three plug-ins answers
    // PLUGIN_BOUNDARY_ERROR, the third is not asked and that error is returned.
    if (code != notFound) break;
  }
  return PlugInResultToManagerResult(code);
}

}  // namespace

// Affects loaders constructed afterwards; existing ones keep the plug-ins they built.
void PlugInLoader::setDefaultPlugIns(PlugInFactoryList factories) {
  std::lock_guard lock(defaultPlugInsMutex());
  defaultPlugInsList() = factories;
}

PlugInFactoryList PlugInLoader::defaultPlugIns() {
  std::lock_guard lock(defaultPlugInsMutex());
  return defaultPlugInsList();
}

PlugInLoader::PlugInLoader(MessageManager* messageSink, PlugInErrorHandlerBase* errorHandler,
                           UserCallbackBase* userCallbacks)
    : PlugInLoader(messageSink, errorHandler, userCallbacks, defaultPlugIns()) {}

PlugInLoader::PlugInLoader(MessageManager* messageSink, PlugInErrorHandlerBase* errorHandler,
                           UserCallbackBase* userCallbacks, PlugInFactoryList factories)
    : messageSink_(messageSink),
      errorHandler_(errorHandler),
      userCallbacks_(userCallbacks),
      mediator_(std::make_unique<PlugInMediator>(&plugIns_, this, messageSink)) {
  // The mediator already exists here because the initialiser list made it. Taken any earlier, the
  // record would hand the plug-ins a null mediator.
  const PlugInInitRecord record = initRecord();
  try {
    for (const BuiltinPlugInFactory& row : factories) {
      if (row.factory == nullptr) continue;
      // Each plug-in is initialised and announced before the next is constructed, so the second
      // one's init can find the first in the list but not the third. As this runs inside the
      // constructor, the virtual onPlugInAdded resolves to this class's version, not to a derived
      // override.
      addPlugIn(row.factory(row), record);
    }
  } catch (...) {
    // The destructor does not run for a loader that never finished construction:
    // tear down in its order, so no plug-in outlives the mediator it was given.
    destroyPlugIns();
    throw;
  }
}

PlugInLoader::~PlugInLoader() { destroyPlugIns(); }

void PlugInLoader::destroyPlugIns() {
  // Each plug-in leaves the list before it is deleted: a destructor that looks for
  // its neighbours through the mediator never finds one that is gone already.
  for (PlugInList* list : {&plugIns_, &refused_}) {
    for (;;) {
      std::unique_ptr<PlugInBase> front;
      {
        // The lock covers only the removal. The plug-in's destructor runs after this scope closes,
        // so it can reach methods that take listMutex_ without deadlocking.
        std::lock_guard lock(listMutex_);
        if (list->empty()) break;
        front = std::move(list->front());
        list->erase(list->begin());
      }
      front.reset();
    }
  }
  // Last, because the plug-ins received this pointer in their init record and may use it while
  // being destroyed.
  mediator_.reset();
}

bool PlugInLoader::requestUnload() {
  {
    // This scope must close before unloadAll, which locks the same non-recursive mutex.
    std::lock_guard lock(listMutex_);
    for (const auto& plugIn : plugIns_)
      if (!plugIn->canUnload()) return false;
  }
  unloadAll();
  return true;
}

// Plug-ins stay listed and alive after this call; destroyPlugIns deletes them later.
void PlugInLoader::unloadAll() {
  std::lock_guard lock(listMutex_);
  for (const auto& plugIn : plugIns_) plugIn->unload();
}

std::uint32_t PlugInLoader::getPlugInList(const PlugInList*& out) {
  // Hands out the live list, not a copy. Adding or reordering plug-ins shows through the pointer
  // and can invalidate iterators held on it.
  out = &plugIns_;
  return 0;
}

// All three searches are tried on one plug-in before the next is asked, so a prefix match in an
// earlier plug-in beats a full match in a later one. On failure `plugInName` is left holding the
// last plug-in's name and `matchedName` is untouched, so check the result first.
PlugInManagerResult PlugInLoader::resolveName(const std::string& name, std::string& matchedName,
                                              std::string& plugInName, CommandDescriptor& out) {
  for (const auto& plugIn : plugIns_) {
    plugInName = plugIn->getShortName();
    InterfacePlugIn::Commands* commands = commandsOf(*plugIn);
    if ((commands != nullptr && commands->findCommand(name, out, false) == PLUGIN_NO_ERROR) ||
        plugIn->findErrorHandler(name, out, false) == PLUGIN_NO_ERROR) {
      // A full match keeps the caller's spelling, while a prefix match below returns the key found
      // in the table.
      matchedName = name;
      return PLUGINMANAGER_NO_ERROR;
    }
    std::string key;
    if (commands != nullptr && commands->findCommandByPrefix(name, key, out) == PLUGIN_NO_ERROR) {
      matchedName = key;
      return PLUGINMANAGER_NO_ERROR;
    }
  }
  return PLUGINMANAGER_COMMAND_NOT_FOUND;
}

PlugInManagerResult PlugInLoader::findCommand(const std::string& name, CommandDescriptor& out, bool exactCase) {
  std::uint32_t code = PLUGIN_COMMAND_NOT_FOUND;
  for (const auto& plugIn : plugIns_) {
    InterfacePlugIn::Commands* commands = commandsOf(*plugIn);
    if (commands == nullptr) continue;
    code = commands->findCommand(name, out, exactCase);
    if (code != PLUGIN_COMMAND_NOT_FOUND) break;
  }
  // Other plug-in errors also stop the walk, but are reported as not found, which keeps the result
  // to 0 or 7.
  return code == PLUGIN_NO_ERROR ? PLUGINMANAGER_NO_ERROR : PLUGINMANAGER_COMMAND_NOT_FOUND;
}

PlugInManagerResult PlugInLoader::findVariableInAll(const std::string& name, VariableEntry*& out,
                                                    PlugInBase*& plugIn, bool exactCase) {
  plugIn = nullptr;
  return askAll(plugIns_, PLUGIN_VARIABLE_NOT_FOUND, [&](PlugInBase& asked) {
    // Set before the answer is known, so after a failed search it points to the last plug-in
    // asked, not to an owner.
    plugIn = &asked;
    return asked.findVariable(name, out, exactCase);
  });
}

PlugInManagerResult PlugInLoader::findConstantInAll(const std::string& name, std::uint32_t& value,
                                                    PlugInBase*& plugIn, bool exactCase) {
  plugIn = nullptr;
  return askAll(plugIns_, PLUGIN_CONSTANT_NOT_FOUND, [&](PlugInBase& asked) {
    plugIn = &asked;
    return asked.findConstant(name, value, exactCase);
  });
}

// Same walk as findConstantInAll over a second, separate set of constants; neither search falls
// back to the other.
PlugInManagerResult PlugInLoader::findConstant2InAll(const std::string& name, std::uint32_t& value,
                                                     PlugInBase*& plugIn, bool exactCase) {
  plugIn = nullptr;
  return askAll(plugIns_, PLUGIN_CONSTANT_NOT_FOUND, [&](PlugInBase& asked) {
    plugIn = &asked;
    return asked.findConstant2(name, value, exactCase);
  });
}

// Does not use askAll, because the mapping there would turn PLUGIN_ERROR_HANDLER_NOT_FOUND into
// the general error 20 instead of 13.
PlugInManagerResult PlugInLoader::findErrorHandler(const std::string& name, CommandDescriptor& out,
                                                   PlugInBase*& plugIn, bool exactCase) {
  plugIn = nullptr;
  std::uint32_t code = PLUGIN_ERROR_HANDLER_NOT_FOUND;
  for (const auto& asked : plugIns_) {
    plugIn = asked.get();
    code = asked->findErrorHandler(name, out, exactCase);
    if (code != PLUGIN_ERROR_HANDLER_NOT_FOUND) break;
  }
  if (code == PLUGIN_ERROR_HANDLER_NOT_FOUND) return PLUGINMANAGER_UNKNOWN_HANDLER_NAME;
  return PlugInResultToManagerResult(code);
}

// Goes through the virtual findVariableInAll, so an override of that also changes this short form.
// The two constant forms below work the same way.
PlugInManagerResult PlugInLoader::findVariable(const std::string& name, VariableEntry*& out, bool exactCase) {
  PlugInBase* plugIn = nullptr;
  return findVariableInAll(name, out, plugIn, exactCase);
}

PlugInManagerResult PlugInLoader::findConstant(const std::string& name, std::uint32_t& value, bool exactCase) {
  PlugInBase* plugIn = nullptr;
  return findConstantInAll(name, value, plugIn, exactCase);
}

PlugInManagerResult PlugInLoader::findConstant2(const std::string& name, std::uint32_t& value, bool exactCase) {
  PlugInBase* plugIn = nullptr;
  return findConstant2InAll(name, value, plugIn, exactCase);
}

void PlugInLoader::formatPrototype(const CommandDescriptor& descriptor, std::string& out) {
  // Built-in codes by their script names; plug-in types by the registering plug-in,
  // empty when the descriptor has no owner (error-handler prototypes).
  const auto typeName = [&](ScriptTypeCode code) {
    // Stays empty if no branch fills it, so an unresolved type leaves a gap in the prototype
    // rather than failing.
    std::string name;
    if (code < kFirstPlugInType)
      getBuiltinTypeName(code, name);
    else if (descriptor.owner != nullptr)
      descriptor.owner->getTypeName(code, name);
    return name;
  };

  out = typeName(descriptor.returnType);
  // Return stars stand apart from the name: depth 2 gives "int32 ** Name (". Parameter stars touch
  // the name, as in "uint8 *buf".
  if (descriptor.returnPointerDepth > 0) {
    out += ' ';
    appendStars(out, descriptor.returnPointerDepth);
  }
  out += ' ';
  out += textOf(descriptor.name);
  out += " (";
  // A null table counts as no parameters whatever parameterCount says; the result is then "int32
  // Name ( );".
  if (descriptor.parameters != nullptr) {
    for (std::uint32_t i = 0; i < descriptor.parameterCount; ++i) {
      const ParameterDescriptor& parameter = descriptor.parameters[i];
      if (i > 0) out += ',';
      out += typeName(parameter.type);
      out += ' ';
      appendStars(out, parameter.pointerDepth);
      out += textOf(parameter.name);
      // An empty default counts as none, which avoids a bare '=' after the name.
      if (parameter.defaultExpression != nullptr && *parameter.defaultExpression != '\0') {
        out += '=';
        out += parameter.defaultExpression;
      }
    }
  }
  out += " );";
}

PlugInManagerResult PlugInLoader::getPrototype(const std::string& name, std::string& out) {
  out.clear();
  CommandDescriptor descriptor;
  // Exact case and commands only; error handlers and prefixes are reached through
  // getResolvedPrototype.
  const PlugInManagerResult result = findCommand(name, descriptor, true);
  if (result == PLUGINMANAGER_NO_ERROR) formatPrototype(descriptor, out);
  return result;
}

PlugInManagerResult PlugInLoader::getResolvedPrototype(const std::string& name, std::string& out) {
  out.clear();
  std::string matched;
  std::string plugInName;
  CommandDescriptor descriptor;
  const PlugInManagerResult result = resolveName(name, matched, plugInName, descriptor);
  if (result == PLUGINMANAGER_NO_ERROR) formatPrototype(descriptor, out);
  return result;
}

void PlugInLoader::listPlugIns() {
  if (messageSink_ == nullptr) return;
  messageSink_->sessionMessage("PlugIns available: \n\n", true);
  for (const auto& plugIn : plugIns_) messageSink_->sessionMessage((plugIn->getShortName() + "\n").c_str(), true);
}

bool PlugInLoader::showHelpTopic(const std::string& name) {
  if (messageSink_ == nullptr) return false;
  std::string matched;
  std::string plugInName;
  CommandDescriptor descriptor;
  if (resolveName(name, matched, plugInName, descriptor) != PLUGINMANAGER_NO_ERROR) return false;
  // For a full match the topic keeps the case the user typed; for a prefix match it uses the
  // complete command name, so a shortened entry still opens the full topic.
  messageSink_->showHelp(1, (plugInName + "_" + matched).c_str());
  messageSink_->sessionMessage("\n", true);
  return true;
}

// Reaches the plug-ins listed now. addPlugIn does not pass the stack on, so call this again after
// adding one.
void PlugInLoader::setVMStack(VirtualMachineStack* stack) {
  for (const auto& plugIn : plugIns_) plugIn->setVMStack(stack);
}

std::uint32_t PlugInLoader::getBuiltinTypeName(ScriptTypeCode code, std::string& out) {
  if (code >= kFirstPlugInType) return 1;
  out = ScriptTypeName(code);
  return 0;
}

// addPlugIn lists the plug-in before calling this, so it is also told about itself: with A and B
// listed and C added, all three hear of C.
void PlugInLoader::onPlugInAdded(PlugInBase* plugIn) {
  const std::string shortName = plugIn->getShortName();
  const std::uint32_t interfaceFlag = plugIn->getInterfaceFlag();
  const std::uint32_t version = plugIn->getVersion();
  for (const auto& listed : plugIns_) listed->onPlugInLoaded(shortName, interfaceFlag, version);
}

// Takes a name rather than a pointer, so it can be called once the plug-in is gone. destroyPlugIns
// does not call it.
void PlugInLoader::onPlugInRemoved(const std::string& shortName) {
  for (const auto& listed : plugIns_) listed->onPlugInUnloaded(shortName);
}

void PlugInLoader::addPlugIn(std::unique_ptr<PlugInBase> plugIn, const PlugInInitRecord& record) {
  if (plugIn == nullptr) return;
  // Held with the refused ones until init accepts it, so that whatever init throws
  // the object stays alive as long as the loader.
  PlugInBase* const added = plugIn.get();
  {
    std::lock_guard lock(listMutex_);
    refused_.push_back(std::move(plugIn));
  }
  bool accepted = false;
  try {
    // Runs without the lock and before the plug-in is listed, so look-ups made from its own init
    // do not find it.
    accepted = added->init(record);
  } catch (ePlugInError) {
  } catch (_ePlugInMediatorError) {
  }
  if (!accepted) return;
  {
    std::lock_guard lock(listMutex_);
    // Searched by address, since a position remembered from before init would be wrong if init had
    // changed refused_.
    const auto held = std::find_if(refused_.begin(), refused_.end(),
                                   [added](const auto& refused) { return refused.get() == added; });
    // Append first, erase second: if growing plugIns_ throws, refused_ still owns the plug-in. The
    // erase then removes only an emptied pointer.
    plugIns_.push_back(std::move(*held));
    refused_.erase(held);
  }
  onPlugInAdded(added);
}

// Without listMode this opens a help topic: the one with an empty name, or that of a listed
// plug-in whose short name matches exactly. With listMode it prints the tables chosen by the four
// flags, for one plug-in or, when `name` is empty, for each listed one. False means no message
// sink or no matching plug-in.
bool PlugInLoader::printHelp(const std::string& name, bool listMode, bool commands, bool variables,
                             bool constants, bool errorHandlers) {
  if (messageSink_ == nullptr) return false;
  if (!listMode) {
    if (name.empty()) {
      messageSink_->showHelp(1, "");
      return true;
    }
    for (const auto& plugIn : plugIns_) {
      if (plugIn->getShortName() == name) {
        messageSink_->showHelp(1, name.c_str());
        return true;
      }
    }
    return false;
  }

  bool listed = false;
  for (const auto& plugIn : plugIns_) {
    if (!name.empty() && plugIn->getShortName() != name) continue;
    listed = true;
    std::string text = plugIn->getShortName();
    std::string prototype;
    // Null both when commands were not requested and when the plug-in has no commands interface;
    // either way the section is left out, heading included. The other sections print their heading
    // even when empty.
    InterfacePlugIn::Commands* table = commands ? commandsOf(*plugIn) : nullptr;
    if (table != nullptr) {
      text += " PlugIn\nCommand List:\n\t";
      for (const auto& [key, descriptor] : table->getCommands()) {
        formatPrototype(descriptor, prototype);
        text += prototype + "\n\t";
      }
      text += "\n";
    }
    if (variables) {
      text += "Variable List:\n\t";
      for (const auto& [key, entry] : plugIn->getVariables()) {
        text += ScriptTypeName(entry.type);
        text += ' ';
        // Depth 1 gives "uint8 * buf", with a space after the star, unlike formatPrototype. Any
        // depth other than 0, 1 or 2 prints as "LOTS! ".
        switch (entry.pointerDepth) {
          case 0:
            break;
          case 1:
            text += "* ";
            break;
          case 2:
            text += "** ";
            break;
          default:
            text += "LOTS! ";
            break;
        }
        text += entry.name + "\n\t";
      }
      text += "\n";
    }
    if (constants) {
      text += "Constants List:\n\t";
      // Both constant sets appear under one heading, by name only and without their values.
      for (const ConstantMap* map : {&plugIn->getConstants(), &plugIn->getConstants2()})
        for (const auto& [key, constant] : *map) text += constant.name + "\n\t";
      text += "\n";
    }
    if (errorHandlers) {
      text += "Error Handler List:\n\t";
      for (const auto& [key, descriptor] : plugIn->getErrorHandlers()) {
        // `prototype` is reused between entries because formatPrototype overwrites it rather than
        // appending.
        formatPrototype(descriptor, prototype);
        text += prototype + "\n\t";
      }
      text += "\n";
    }
    // One message per plug-in, sent when its text is complete.
    messageSink_->sessionMessage(text.c_str(), true);
  }
  return listed;
}

PlugInInitRecord PlugInLoader::initRecord() const {
  return PlugInInitRecord{mediator_.get(), messageSink_, errorHandler_, userCallbacks_};
}

// The others keep their relative order: index 2 of A, B, C, D gives C, A, B, D. The moved plug-in
// is then asked first in look-ups and also destroyed first. An index past the end, or an empty
// list, changes nothing.
void PlugInLoader::moveToFront(std::size_t index) {
  std::lock_guard lock(listMutex_);
  if (index >= plugIns_.size()) return;
  std::rotate(plugIns_.begin(), plugIns_.begin() + static_cast<std::ptrdiff_t>(index),
              plugIns_.begin() + static_cast<std::ptrdiff_t>(index) + 1);
}
