#include "engine/SessionPlugIns.h"

#include <vector>

#include "engine/FunctionRecord.h"
#include "PlugIns/framework/PlugInManager.h"

int SessionPlugIns::findVariable(const std::string& name, VariableEntry*& entry, bool exactCase) {
  return static_cast<int>(manager_.findVariable(name, entry, exactCase));
}

int SessionPlugIns::checkHandlerPrototype(const std::string& errorName, const FunctionRecord& function,
                                          bool exactCase) {
  std::vector<TypeSpec> parameters;
  parameters.reserve(function.parameters.size());
  for (const ParamDeclaration& p : function.parameters) parameters.push_back({p.type, p.kind, p.pointerDepth});
  return static_cast<int>(manager_.checkHandlerPrototype(errorName, parameters, exactCase));
}

int SessionPlugIns::use(const std::string& shortName) { return static_cast<int>(manager_.use(shortName)); }

int SessionPlugIns::findCommand(const std::string& name, CommandDescriptor& out, PlugInBase*& plugIn,
                                bool exactCase) {
  plugIn = nullptr;
  return static_cast<int>(manager_.findCommand(name, out, plugIn, exactCase));
}

int SessionPlugIns::findConstant(const std::string& name, std::uint32_t& value, bool exactCase) {
  return static_cast<int>(manager_.findConstant(name, value, exactCase));
}

int SessionPlugIns::findConstant2(const std::string& name, std::uint32_t& value, bool exactCase) {
  return static_cast<int>(manager_.findConstant2(name, value, exactCase));
}

int SessionPlugIns::findType(bool& found, ScriptTypeCode& baseType, const std::string& name, bool exactCase) {
  return static_cast<int>(manager_.findType(found, baseType, name, exactCase));
}

void SessionPlugIns::setVMStack(VirtualMachineStack* stack) { manager_.setVMStack(stack); }

int SessionPlugIns::pushErrorHandler(const std::string& errorName, FunctionRecord* function) {
  return static_cast<int>(manager_.pushErrorHandler(errorName, function));
}

int SessionPlugIns::popErrorHandler(const std::string& errorName) {
  return static_cast<int>(manager_.popErrorHandler(errorName));
}

int SessionPlugIns::useInterface(const std::string& shortName) {
  return static_cast<int>(manager_.useInterface(shortName));
}

bool SessionPlugIns::requestUnload() { return manager_.requestUnload(); }

void SessionPlugIns::unloadAll() { manager_.unloadAll(); }
