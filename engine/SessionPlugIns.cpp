/*
 * Passes the compiler's and the virtual machine's plug-in requests to the one PlugInManager,
 * turning its results into plain ints. Command, constant and type look-ups first consult maps kept
 * per case rule, and ask the manager only for a name not yet in them. Failures are remembered like
 * successes, so whatever can change the answers has to empty the maps: use, useInterface,
 * requestUnload and unloadAll do so before they reach the manager.
 */
#include "engine/SessionPlugIns.h"

#include <vector>

#include "engine/FunctionRecord.h"
#include "PlugIns/framework/PlugInManager.h"

int SessionPlugIns::findVariable(const std::string& name, VariableEntry*& entry, bool exactCase) {
  return static_cast<int>(manager_.findVariable(name, entry, exactCase));
}

int SessionPlugIns::checkHandlerPrototype(const std::string& errorName, const FunctionRecord& function,
                                          bool exactCase) {
  // The manager compares bare type triples, so only type, kind and pointer depth are taken from
  // each declaration, in parameter order.
  std::vector<TypeSpec> parameters;
  parameters.reserve(function.parameters.size());
  for (const ParamDeclaration& p : function.parameters) parameters.push_back({p.type, p.kind, p.pointerDepth});
  return static_cast<int>(manager_.checkHandlerPrototype(errorName, parameters, exactCase));
}

int SessionPlugIns::use(const std::string& shortName) {
  // A name remembered as unknown may belong to the plug-in about to be used; without this it would
  // stay unknown.
  forgetLookups();
  return static_cast<int>(manager_.use(shortName));
}

void SessionPlugIns::forgetLookups() {
  for (int exact = 0; exact < 2; ++exact) {
    commands_[exact].clear();
    constants_[exact].clear();
    constants2_[exact].clear();
    types_[exact].clear();
  }
}

int SessionPlugIns::findCommand(const std::string& name, CommandDescriptor& out, PlugInBase*& plugIn,
                                bool exactCase) {
  auto& known = commands_[exactCase ? 1 : 0];
  if (const auto it = known.find(name); it != known.end()) {
    // The caller's descriptor is written on result 0 only, while the plug-in pointer is set on
    // every path. The first look-up below follows the same rule, so a repeated query behaves like
    // the first.
    if (it->second.result == 0) out = it->second.descriptor;
    plugIn = it->second.plugIn;
    return it->second.result;
  }
  plugIn = nullptr;
  CommandAnswer answer;
  answer.result = static_cast<int>(manager_.findCommand(name, answer.descriptor, answer.plugIn, exactCase));
  if (answer.result == 0) out = answer.descriptor;
  plugIn = answer.plugIn;
  known.emplace(name, answer);
  return answer.result;
}

template <class Lookup>
int SessionPlugIns::rememberedConstant(AnswerMap<ValueAnswer>& known, const std::string& name, std::uint32_t& value,
                                       Lookup lookup) {
  if (const auto it = known.find(name); it != known.end()) {
    // Unlike a command's descriptor, the value is handed out whatever the result; it is 0 when the
    // look-up failed without setting one.
    value = it->second.value;
    return it->second.result;
  }
  ValueAnswer answer;
  answer.result = static_cast<int>(lookup(answer.value));
  value = answer.value;
  known.emplace(name, answer);
  return answer.result;
}

int SessionPlugIns::findConstant(const std::string& name, std::uint32_t& value, bool exactCase) {
  return rememberedConstant(constants_[exactCase ? 1 : 0], name, value,
                            [&](std::uint32_t& out) { return manager_.findConstant(name, out, exactCase); });
}

int SessionPlugIns::findConstant2(const std::string& name, std::uint32_t& value, bool exactCase) {
  return rememberedConstant(constants2_[exactCase ? 1 : 0], name, value,
                            [&](std::uint32_t& out) { return manager_.findConstant2(name, out, exactCase); });
}

int SessionPlugIns::findType(bool& found, ScriptTypeCode& baseType, const std::string& name, bool exactCase) {
  auto& known = types_[exactCase ? 1 : 0];
  if (const auto it = known.find(name); it != known.end()) {
    found = it->second.found;
    if (it->second.found) baseType = it->second.baseType;
    return it->second.result;
  }
  TypeAnswer answer;
  // Starts from the caller's type, so the manager sees the same input as in a direct call. It goes
  // back to the caller only when the type was found.
  answer.baseType = baseType;
  answer.result = static_cast<int>(manager_.findType(answer.found, answer.baseType, name, exactCase));
  found = answer.found;
  if (answer.found) baseType = answer.baseType;
  known.emplace(name, answer);
  return answer.result;
}

void SessionPlugIns::setVMStack(VirtualMachineStack* stack) { manager_.setVMStack(stack); }

int SessionPlugIns::pushErrorHandler(const std::string& errorName, FunctionRecord* function) {
  return static_cast<int>(manager_.pushErrorHandler(errorName, function));
}

int SessionPlugIns::popErrorHandler(const std::string& errorName) {
  return static_cast<int>(manager_.popErrorHandler(errorName));
}

int SessionPlugIns::useInterface(const std::string& shortName) {
  forgetLookups();
  return static_cast<int>(manager_.useInterface(shortName));
}

bool SessionPlugIns::requestUnload() {
  forgetLookups();
  return manager_.requestUnload();
}

void SessionPlugIns::unloadAll() {
  forgetLookups();
  manager_.unloadAll();
}
