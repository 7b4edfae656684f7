// The session's plug-in manager as the code manager's emitters and the virtual
// machine see it: the compiler's look-ups, the handler prototype check and the
// compile-time use (PlugInLookup), and the value stack, error-handler statements,
// run-time use and unload requests (VirtualMachinePlugIns).
#pragma once

#include <string>

#include "engine/PlugInLookup.h"
#include "engine/VirtualMachine.h"

class PlugInManager;

class SessionPlugIns : public PlugInLookup, public VirtualMachinePlugIns {
 public:
  explicit SessionPlugIns(PlugInManager& manager) : manager_(manager) {}

  // PlugInLookup
  int findVariable(const std::string& name, VariableEntry*& entry, bool exactCase) override;
  int checkHandlerPrototype(const std::string& errorName, const FunctionRecord& function, bool exactCase) override;
  int use(const std::string& shortName) override;
  int findCommand(const std::string& name, CommandDescriptor& out, PlugInBase*& plugIn, bool exactCase) override;
  int findConstant(const std::string& name, std::uint32_t& value, bool exactCase) override;
  int findConstant2(const std::string& name, std::uint32_t& value, bool exactCase) override;
  int findType(bool& found, ScriptTypeCode& baseType, const std::string& name, bool exactCase) override;

  // VirtualMachinePlugIns
  void setVMStack(VirtualMachineStack* stack) override;
  int pushErrorHandler(const std::string& errorName, FunctionRecord* function) override;
  int popErrorHandler(const std::string& errorName) override;
  int useInterface(const std::string& shortName) override;
  bool requestUnload() override;
  void unloadAll() override;

  PlugInManager& manager() const { return manager_; }

 private:
  PlugInManager& manager_;
};
