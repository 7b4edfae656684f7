/*
 * Carries requests between the plug-ins of one loader, and from the manager to them, by walking a
 * plug-in list it only borrows. Calls that receive a plug-in pointer for execution or variable
 * access first check it against that list, so an unlisted pointer is not dereferenced. Variable
 * and constant look-ups go back to the loader and follow its rules on who may answer. The
 * mediator's own state is the selected plug-in with its name, the script arguments with a change
 * counter, and an index of command names.
 */
#include "PlugIns/framework/PlugInMediator.h"

#include <algorithm>

#include "PlugIns/framework/PlugInLoader.h"
#include "PlugIns/framework/ePlugInError.h"

CInvalidPlugIn& CInvalidPlugIn::instance() {
  // Built on the first call and shared by the whole process; C++ guarantees that this
  // initialisation runs once even with several threads.
  static CInvalidPlugIn invalid;
  return invalid;
}

InterfaceBase* CInvalidPlugIn::queryInterface(std::uint32_t, std::uint32_t) { return nullptr; }

// The list is kept as a pointer, not copied, so each walk sees the loader's present order. The
// list and the loader must stay alive while the mediator uses them.
PlugInMediator::PlugInMediator(const PlugInList* list, PlugInLoader* loader, MessageManager* messageSink)
    : plugIns_(list), loader_(loader), messageSink_(messageSink) {}

PlugInMediator::~PlugInMediator() = default;

PlugInBase* PlugInMediator::findPlugIn(const std::string& shortName, std::uint32_t version) {
  if (plugIns_ == nullptr) return nullptr;
  PlugInBase* found = nullptr;
  for (const auto& plugIn : *plugIns_) {
    // There is no early exit, so a later match replaces an earlier one. With versions 1 and 2
    // listed in that order under one name, version 0 gives the second and version 1 the first.
    if (plugIn->getShortName() == shortName && (version == 0 || plugIn->getVersion() == version))
      found = plugIn.get();
  }
  return found;
}

PlugInBase* PlugInMediator::getCurrentPlugIn() { return current_; }

std::string PlugInMediator::getCurrentPlugInName() { return currentName_; }

_ePlugInMediatorError PlugInMediator::selectPlugIn(const std::string& shortName) {
  PlugInBase* plugIn = findPlugIn(shortName, 0);
  if (plugIn == nullptr) return MEDIATOR_PLUGIN_NOT_FOUND;
  // The pointer and the name are both set before the broadcast, so a plug-in that asks for the
  // current one from within notify sees the new selection. The null sender means the selected
  // plug-in is notified as well.
  current_ = plugIn;
  currentName_ = shortName;
  broadcastEvent(PlugInBase::kEventInterfaceChanged, nullptr);
  return MEDIATOR_NO_ERROR;
}

void PlugInMediator::registerCommandNames(const std::string& shortName, std::uint32_t interfaceFlag,
                                          const CommandMap& commands) {
  // Only the first registrant of a name is indexed. The disk transports share
  // their command names by design, so a repeated name is not worth a report.
  for (const auto& [key, descriptor] : commands)
    commandIndex_.try_emplace(key, PlugInCommandName{shortName, interfaceFlag, descriptor});
}

InterfaceBase* PlugInMediator::validatePlugIn(PlugInBase* plugIn) {
  // The check compares addresses and does not look into the object.
  if (isListed(plugIn)) return plugIn;
  return &CInvalidPlugIn::instance();
}

_ePlugInMediatorError PlugInMediator::executeCommand(PlugInBase* plugIn, const PlugInCallRecord& record) {
  if (!isListed(plugIn)) return MEDIATOR_PLUGIN_NOT_LISTED;
  // Only these three codes keep a meaning of their own; any other failure of the command becomes
  // the general error.
  switch (plugIn->execute(record)) {
    case PLUGIN_NO_ERROR:
      return MEDIATOR_NO_ERROR;
    case PLUGIN_COMMAND_NOT_FOUND:
      return MEDIATOR_COMMAND_NOT_FOUND;
    case PLUGIN_SCRIPT_ABORTED:
      return MEDIATOR_SCRIPT_ENDED;
    default:
      return MEDIATOR_ERROR;
  }
}

int PlugInMediator::findFile(const std::string& name, std::string& path) {
  return fileFinder_.findScript(name, {}, path);
}

_ePlugInMediatorError PlugInMediator::broadcastEvent(std::uint32_t event, PlugInBase* sender) {
  if (plugIns_ == nullptr) return MEDIATOR_NO_ERROR;
  // notify runs inside this walk, so a handler must not add or remove plug-ins, which would
  // invalidate the vector's iterators.
  for (const auto& plugIn : *plugIns_)
    if (plugIn.get() != sender) plugIn->notify(event);
  return MEDIATOR_NO_ERROR;
}

VariableEntry* PlugInMediator::findVariable(const std::string& name) {
  if (loader_ == nullptr) return nullptr;
  VariableEntry* entry = nullptr;
  // When the loader is a PlugInManager, its own current interface plug-in decides who answers, not
  // the one selected here. A failure of another kind also comes back as null.
  if (loader_->findVariable(name, entry, true) != PLUGINMANAGER_NO_ERROR) return nullptr;
  return entry;
}

namespace {

// Keeps a constant that does not exist (13) apart from a look-up that failed (14).
_ePlugInMediatorError constantResult(PlugInManagerResult result) {
  switch (result) {
    case PLUGINMANAGER_NO_ERROR:
      return MEDIATOR_NO_ERROR;
    case PLUGINMANAGER_CONSTANT_NOT_FOUND:
      return MEDIATOR_CONSTANT_NOT_FOUND;
    default:
      return MEDIATOR_ERROR;
  }
}

}  // namespace

_ePlugInMediatorError PlugInMediator::findConstant(const std::string& name, std::uint32_t& value,
                                                   bool exactCase) {
  if (loader_ == nullptr) return MEDIATOR_CONSTANT_NOT_FOUND;
  return constantResult(loader_->findConstant(name, value, exactCase));
}

_ePlugInMediatorError PlugInMediator::findConstant2(const std::string& name, std::uint32_t& value,
                                                    bool exactCase) {
  if (loader_ == nullptr) return MEDIATOR_CONSTANT_NOT_FOUND;
  return constantResult(loader_->findConstant2(name, value, exactCase));
}

// 8 without plug-ins. The first plug-in that answers other than 0 ends the walk:
// 21 -> 9, 22 -> 10, 23 -> 11, other -> 14. Whether one took it is the flag's.
_ePlugInMediatorError PlugInMediator::registerTestRoutine(const std::string& routineName, char code,
                                                          const std::string& functionName, bool& taken) {
  if (plugIns_ == nullptr || plugIns_->empty()) return MEDIATOR_NO_TEST_ROUTINE_TAKERS;
  for (const auto& plugIn : *plugIns_) {
    // The same flag is handed to each plug-in and is not initialised here, so the caller must set
    // it beforehand. If the second of three plug-ins answers 22, the result is 10 and the third is
    // not offered the routine.
    switch (plugIn->registerTestRoutine(routineName, code, functionName, taken)) {
      case 0:
        continue;
      case PLUGIN_NO_CALLBACKS:
        return MEDIATOR_TEST_ROUTINE_REFUSED_21;
      case PLUGIN_SCRIPT_FUNCTION_NOT_FOUND:
        return MEDIATOR_TEST_ROUTINE_REFUSED_22;
      case PLUGIN_PROTOTYPE_MISMATCH:
        return MEDIATOR_TEST_ROUTINE_REFUSED_23;
      default:
        return MEDIATOR_ERROR;
    }
  }
  return MEDIATOR_NO_ERROR;
}

void PlugInMediator::setArguments(std::uint32_t count, const char* const* texts) {
  // The counter goes up on each call, even when the texts are unchanged, so a differing value
  // means the list was set again, not that its content differs.
  ++argumentsVersion_;
  // Resizing also drops surplus entries: going from three arguments to one leaves one. The texts
  // are then copied, so the caller's array need not outlive the call.
  arguments_.resize(count);
  for (std::uint32_t i = 0; i < count; ++i)
    arguments_[i] = (texts != nullptr && texts[i] != nullptr) ? texts[i] : "";
}

void PlugInMediator::setArgumentList(const std::vector<std::string>& list) {
  ++argumentsVersion_;
  arguments_ = list;
}

// Hands out a copy; a holder can compare getArgumentsVersion with the value it noted to see
// whether the copy is out of date.
void PlugInMediator::getArgumentList(std::vector<std::string>& out) { out = arguments_; }

std::uint32_t PlugInMediator::getArgumentsVersion() { return argumentsVersion_; }

void PlugInMediator::getVariableBuffer(PlugInBase* plugIn, std::uint32_t id, _tDataPtr& view) {
  // These accessors return nothing, so an unlisted plug-in is reported by throwing, and callers
  // must be ready to catch the code.
  if (!isListed(plugIn)) throw PLUGIN_VARIABLE_NOT_FOUND;
  plugIn->getVariableBuffer(id, view);
}

void PlugInMediator::setVariableBuffer(PlugInBase* plugIn, std::uint32_t id, const _tDataPtr& view) {
  if (!isListed(plugIn)) throw PLUGIN_VARIABLE_NOT_FOUND;
  plugIn->setVariableBuffer(id, view);
}

bool PlugInMediator::isListed(const PlugInBase* plugIn) const {
  // A null pointer or a missing list counts as not listed, which lets the callers above skip null
  // tests of their own.
  if (plugIn == nullptr || plugIns_ == nullptr) return false;
  return std::any_of(plugIns_->begin(), plugIns_->end(),
                     [plugIn](const auto& listed) { return listed.get() == plugIn; });
}
