// The session's plug-in manager as the code manager's emitters and the virtual
// machine see it: the compiler's look-ups, the handler prototype check and the
// compile-time use (PlugInLookup), and the value stack, error-handler statements,
// run-time use and unload requests (VirtualMachinePlugIns).
#pragma once

#include <string>
#include <unordered_map>

#include "PlugIns/framework/PlugInTables.h"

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
  void forgetLookups() override;

  // VirtualMachinePlugIns
  void setVMStack(VirtualMachineStack* stack) override;
  int pushErrorHandler(const std::string& errorName, FunctionRecord* function) override;
  int popErrorHandler(const std::string& errorName) override;
  int useInterface(const std::string& shortName) override;
  bool requestUnload() override;
  void unloadAll() override;

  PlugInManager& manager() const { return manager_; }

 private:
  // The compiler asks for every name it reads: command, constant and type answers
  // are remembered by name and case rule until plug-in code runs or a plug-in is
  // used. Worker thread only (the console's variable queries never come here).
  struct CommandAnswer {
    int result = 0;
    CommandDescriptor descriptor;
    PlugInBase* plugIn = nullptr;
  };
  struct ValueAnswer {
    int result = 0;
    std::uint32_t value = 0;
  };
  struct TypeAnswer {
    int result = 0;
    bool found = false;
    ScriptTypeCode baseType{};
  };
  template <class Answer>
  using AnswerMap = std::unordered_map<std::string, Answer>;
  // [exactCase]
  AnswerMap<CommandAnswer> commands_[2];
  AnswerMap<ValueAnswer> constants_[2];
  AnswerMap<ValueAnswer> constants2_[2];
  AnswerMap<TypeAnswer> types_[2];
  template <class Lookup>
  static int rememberedConstant(AnswerMap<ValueAnswer>& known, const std::string& name, std::uint32_t& value,
                                Lookup lookup);

  PlugInManager& manager_;
};
