#include "VirtualMachine.h"

#include "CImplPlugInCommandsInterface.h"
#include "PlugInBase.h"

bool QueryCommandsInterface(PlugInBase* plugIn, InterfacePlugIn::Commands*& out) {
  out = nullptr;
  if (plugIn == nullptr) return false;
  out = dynamic_cast<InterfacePlugIn::Commands*>(
      plugIn->queryInterface(InterfacePlugIn::Commands::kInterfaceId, InterfacePlugIn::Commands::kInterfaceVersion));
  return out != nullptr;
}

VirtualMachine::VirtualMachine(VirtualMachinePlugIns* plugIns, FunctionRecord* topLevel,
                               PlugInErrorHandlerBase* errorHandler, const ByteCodeManager* code)
    : stack_(std::make_unique<VirtualMachineStack>()),
      plugIns_(plugIns),
      errorHandler_(errorHandler),
      topLevel_(topLevel),
      code_(code) {
  messages_ = context_->messageManager();
  if (plugIns_ != nullptr) plugIns_->setVMStack(stack_.get());
}

VirtualMachine::~VirtualMachine() = default;

std::uint32_t VirtualMachine::execute(FunctionRecord*) { return result_; }
std::uint32_t VirtualMachine::run(FunctionRecord*, const SourceFileTable*) { return 0; }
bool VirtualMachine::abort(bool) { return false; }
void VirtualMachine::bindArguments(const std::vector<ParamDeclaration>&) {}
std::uint32_t VirtualMachine::findVariable(const std::string&, VariableEntry*& entry, bool, bool& isGlobal) {
  entry = nullptr;
  isGlobal = false;
  return 9;
}
std::uint32_t VirtualMachine::vmErrorText(std::uint32_t code) { return code; }
std::uint32_t VirtualMachine::plugInErrorText(std::uint32_t code) { return code; }
std::uint32_t VirtualMachine::variantErrorText(std::uint32_t code) { return code; }
