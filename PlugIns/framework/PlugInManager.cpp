/*
 * Resolves names by walking the loader's plug-in list from front to back: a plug-in whose answer
 * counts as not found passes the question on, and any other answer ends the walk and is translated
 * to a manager code. An interface plug-in takes part only while currentInterface_ points to it;
 * the compile-time use sets that pointer and also changes the list order. The run-time use, test
 * routines, script arguments and the clear-all event go through the mediator instead, which keeps
 * a current plug-in of its own. Error-handler statements go to the session's handler object when
 * it is a ScriptErrorHandlers.
 */
#include "PlugIns/framework/PlugInManager.h"

#include "PlugIns/framework/CImplPlugInCommandsInterface.h"
#include "engine/MessageManager.h"
#include "engine/PlugInErrorHandlerBase.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "PlugIns/framework/ScriptErrorHandlers.h"
#include "engine/VariableEntry.h"
#include "PlugIns/framework/ePlugInError.h"

PlugInManager::PlugInManager(MessageManager* messageSink, PlugInErrorHandlerBase* errorHandler,
                             UserCallbackBase* userCallbacks)
    : PlugInLoader(messageSink, errorHandler, userCallbacks), messageSink_(messageSink) {
  registerInContext();
}

PlugInManager::PlugInManager(MessageManager* messageSink, PlugInErrorHandlerBase* errorHandler,
                             UserCallbackBase* userCallbacks, PlugInFactoryList factories)
    : PlugInLoader(messageSink, errorHandler, userCallbacks, factories), messageSink_(messageSink) {
  registerInContext();
}

PlugInManager::~PlugInManager() {
  // The context outlives the manager; it must not keep naming a deleted one.
  if (context_ && context_->plugInManager() == this) context_->setPlugInManager(nullptr);
}

void PlugInManager::registerInContext() {
  // A later manager on the same context can take this slot over, which is why the destructor
  // clears it only while it still names this manager.
  if (context_) context_->setPlugInManager(this);
}

bool PlugInManager::isAsked(const PlugInBase& plugIn) const {
  // Flag 1 marks an interface plug-in. While currentInterface_ is null the address comparison
  // fails for each of them, so before the first use only the other plug-ins answer.
  return plugIn.getInterfaceFlag() != 1 || &plugIn == currentInterface_;
}

PlugInManagerResult PlugInManager::findVariable(const std::string& name, VariableEntry*& out, bool exactCase) {
  for (const auto& plugIn : plugIns()) {
    if (!isAsked(*plugIn)) continue;
    VariableEntry* entry = nullptr;
    std::uint32_t code = plugIn->findVariable(name, entry, exactCase);
    // A plug-in may match without regard to case, so the registered name is compared again here.
    // If a script asks for "Status" and the plug-in returns its "status", the hit is turned into
    // not found and a later plug-in can still supply the exact name.
    if (code == PLUGIN_NO_ERROR && exactCase && (entry == nullptr || entry->name != name))
      code = PLUGIN_VARIABLE_NOT_FOUND;
    if (code == PLUGIN_VARIABLE_NOT_FOUND) continue;
    // The caller's pointer is written only on success; a failure code ends the walk and leaves it
    // as it was.
    if (code == PLUGIN_NO_ERROR) out = entry;
    return PlugInResultToManagerResult(code);
  }
  return PLUGINMANAGER_VARIABLE_NOT_FOUND;
}

PlugInManagerResult PlugInManager::findConstant(const std::string& name, std::uint32_t& value, bool exactCase) {
  for (const auto& plugIn : plugIns()) {
    if (!isAsked(*plugIn)) continue;
    // Only a number comes back, so there is no registered name to compare as in findVariable; the
    // exact-case rule rests on the plug-in's own look-up.
    const std::uint32_t code = plugIn->findConstant(name, value, exactCase);
    if (code != PLUGIN_CONSTANT_NOT_FOUND) return PlugInResultToManagerResult(code);
  }
  return PLUGINMANAGER_CONSTANT_NOT_FOUND;
}

PlugInManagerResult PlugInManager::findConstant2(const std::string& name, std::uint32_t& value, bool exactCase) {
  for (const auto& plugIn : plugIns()) {
    if (!isAsked(*plugIn)) continue;
    const std::uint32_t code = plugIn->findConstant2(name, value, exactCase);
    if (code != PLUGIN_CONSTANT_NOT_FOUND) return PlugInResultToManagerResult(code);
  }
  return PLUGINMANAGER_CONSTANT_NOT_FOUND;
}

PlugInManagerResult PlugInManager::findType(bool& found, ScriptTypeCode& baseType, const std::string& name,
                                            bool exactCase) {
  // Gives the flag a defined value even when the list is empty or no plug-in is asked.
  found = false;
  for (const auto& plugIn : plugIns()) {
    if (!isAsked(*plugIn)) continue;
    const std::uint32_t code = plugIn->findType(found, baseType, name, exactCase);
    if (code != PLUGIN_TYPE_NOT_FOUND) return PlugInResultToManagerResult(code);
  }
  return PLUGINMANAGER_TYPE_NOT_FOUND;
}

PlugInManagerResult PlugInManager::findCommand(const std::string& name, CommandDescriptor& out,
                                               PlugInBase*& plugIn, bool exactCase) {
  // This start value is the answer when no asked plug-in offers a command interface.
  std::uint32_t code = PLUGIN_COMMAND_NOT_FOUND;
  for (const auto& asked : plugIns()) {
    if (!isAsked(*asked)) continue;
    // queryInterface may answer null, and dynamic_cast passes null through, so a plug-in without
    // commands is skipped rather than treated as a failure.
    const auto* commands = dynamic_cast<InterfacePlugIn::Commands*>(asked->queryInterface(
        InterfacePlugIn::Commands::kInterfaceId, InterfacePlugIn::Commands::kInterfaceVersion));
    if (commands == nullptr) continue;
    code = commands->findCommand(name, out, exactCase);
    if (code == PLUGIN_NO_ERROR) {
      // The null test must come first, because comparing a std::string with a null pointer is
      // undefined. The rejected descriptor stays in out, so callers may read out only when the
      // result is 0.
      if (exactCase && (out.name == nullptr || name != out.name)) {
        // Resetting the code matters when this is the last plug-in: otherwise the loop would end
        // with success while plugIn was still unset.
        code = PLUGIN_COMMAND_NOT_FOUND;
        continue;
      }
      plugIn = asked.get();
    }
    if (code != PLUGIN_COMMAND_NOT_FOUND) break;
  }
  return PlugInResultToManagerResult(code);
}

PlugInManagerResult PlugInManager::use(const std::string& shortName) {
  const PlugInList& list = plugIns();
  for (std::size_t i = 0; i < list.size(); ++i) {
    PlugInBase* plugIn = list[i].get();
    if (plugIn->getShortName() != shortName) continue;
    // Another kind of plug-in only moves to the front; the current interface plug-in stays
    // current.
    if (plugIn->getInterfaceFlag() == 1) currentInterface_ = plugIn;
    // Look-ups stop at the first decisive answer, so the front position gives this plug-in
    // precedence over others that register the same name. The move changes the list being walked,
    // so the method returns at once instead of advancing i.
    moveToFront(i);
    return PLUGINMANAGER_NO_ERROR;
  }
  return PLUGINMANAGER_PLUGIN_NOT_FOUND;
}

PlugInManagerResult PlugInManager::getPlugInPaths(std::vector<std::string>& out) {
  out.clear();
  for (const auto& plugIn : plugIns()) {
    const std::string name = plugIn->getName();
    // For "disk/scsi/spti" the loop below finds slashes at 9 and 4 and then none. Its test for a
    // slash above 0 also keeps slash - 1 from wrapping round. Plug-ins that share a folder each
    // add it, so the result can hold duplicates.
    out.push_back(name);
    // "disk/scsi/spti" -> "disk/scsi", "disk". An empty prefix (a leading '/') would
    // turn the file search's folder joins into absolute paths, so it is left out.
    for (std::size_t slash = name.rfind('/'); slash != std::string::npos && slash > 0;
         slash = name.rfind('/', slash - 1))
      out.push_back(name.substr(0, slash));
  }
  return PLUGINMANAGER_NO_ERROR;
}

PlugInManagerResult PlugInManager::useInterface(const std::string& shortName) {
  PlugInBase* plugIn = nullptr;
  for (const auto& listed : plugIns()) {
    if (listed->getShortName() == shortName) {
      plugIn = listed.get();
      break;
    }
  }
  if (plugIn == nullptr) return PLUGINMANAGER_PLUGIN_NOT_FOUND;
  // Naming a plug-in of another kind is a successful no-op: no list is cleared and the mediator's
  // selection stays.
  if (plugIn->getInterfaceFlag() != 1) return PLUGINMANAGER_NO_ERROR;
  if (messageSink_ != nullptr) {
    for (const std::int32_t list : {1, 0, 2}) messageSink_->clearInfoList(list);
  }
  // Activation comes before the selection because selectPlugIn broadcasts the interface change,
  // and the plug-ins notified then find the new one already activated.
  plugIn->activate();
  PlugInMediator* mediator = getMediator();
  if (mediator == nullptr) return PLUGINMANAGER_PLUGIN_NOT_FOUND;
  return MediatorResultToManagerResult(mediator->selectPlugIn(shortName));
}

ScriptErrorHandlers* PlugInManager::installedHandlers() const {
  // The cast gives null both when there is no error handler and when it is of another class.
  // Callers therefore have to test the result before forwarding.
  return dynamic_cast<ScriptErrorHandlers*>(getErrorHandler());
}

PlugInManagerResult PlugInManager::checkHandlerPrototype(const std::string& name,
                                                         std::span<const TypeSpec> parameters, bool exactCase) {
  ScriptErrorHandlers* handlers = installedHandlers();
  if (handlers == nullptr) return PLUGINMANAGER_NO_ERROR_HANDLER;
  return ErrorHandlerResultToManagerResult(handlers->checkHandler(name, parameters, exactCase));
}

PlugInManagerResult PlugInManager::pushErrorHandler(const std::string& name, FunctionRecord* function) {
  ScriptErrorHandlers* handlers = installedHandlers();
  if (handlers == nullptr) return PLUGINMANAGER_NO_ERROR_HANDLER;
  return ErrorHandlerResultToManagerResult(handlers->pushHandler(name, function));
}

PlugInManagerResult PlugInManager::popErrorHandler(const std::string& name) {
  ScriptErrorHandlers* handlers = installedHandlers();
  if (handlers == nullptr) return PLUGINMANAGER_NO_ERROR_HANDLER;
  return ErrorHandlerResultToManagerResult(handlers->popHandler(name));
}

PlugInManagerResult PlugInManager::clearErrorHandlers() {
  ScriptErrorHandlers* handlers = installedHandlers();
  // With nothing installed there is nothing to clear, so this is a success, unlike in the check,
  // push and pop calls above.
  if (handlers == nullptr) return PLUGINMANAGER_NO_ERROR;
  return ErrorHandlerResultToManagerResult(handlers->clearHandlers());
}

PlugInManagerResult PlugInManager::broadcastClearAll() {
  PlugInMediator* mediator = getMediator();
  if (mediator == nullptr) return PLUGINMANAGER_NO_ERROR;
  // The null sender excludes no plug-in, and isAsked is not consulted, so interface plug-ins that
  // are not current get the event too.
  return MediatorResultToManagerResult(mediator->broadcastEvent(PlugInBase::kEventClearAll, nullptr));
}

PlugInManagerResult PlugInManager::registerTestRoutine(const std::string& routineName, char code,
                                                       const std::string& functionName, bool& taken) {
  PlugInMediator* mediator = getMediator();
  // A missing mediator is reported as having no takers, the same condition the mediator reports
  // for an empty plug-in list.
  if (mediator == nullptr) return PLUGINMANAGER_NO_TEST_ROUTINE_TAKERS;
  return MediatorResultToManagerResult(mediator->registerTestRoutine(routineName, code, functionName, taken));
}

PlugInManagerResult PlugInManager::setArgumentList(const std::vector<std::string>& list) {
  // Without a mediator the list is dropped and the call still succeeds.
  if (PlugInMediator* mediator = getMediator()) mediator->setArgumentList(list);
  return PLUGINMANAGER_NO_ERROR;
}
