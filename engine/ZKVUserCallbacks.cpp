#include "engine/ZKVUserCallbacks.h"

#include <memory>

#include "engine/ByteCodeManager.h"
#include "engine/FunctionRecord.h"
#include "engine/VirtualMachine.h"
#include "engine/eVMError.h"

namespace {

// The function of that exact name, held for as long as it runs; null when the
// script has none.
std::shared_ptr<FunctionRecord> lookUp(ByteCodeManager* code, const std::string& name) {
  if (code == nullptr) return nullptr;
  bool found = false;
  int whichList = 0;
  FunctionRecord* record = nullptr;
  code->findFunction(name, found, whichList, record);
  return found && record != nullptr ? record->shared_from_this() : nullptr;
}

}  // namespace

std::uint32_t ZKVUserCallbacks::getFootprint(const std::string& name, bool& found, TypeSpec& result,
                                             std::vector<TypeSpec>& parameters) {
  parameters.clear();
  const std::shared_ptr<FunctionRecord> function = lookUp(code_, name);
  found = function != nullptr;
  if (!found) return 1;
  result = {function->head.type, function->head.kind, function->head.pointerDepth};
  for (const ParamDeclaration& p : function->parameters) parameters.push_back({p.type, p.kind, p.pointerDepth});
  return 0;
}

std::uint32_t ZKVUserCallbacks::callFunction(const std::string& name) {
  const std::shared_ptr<FunctionRecord> function = lookUp(code_, name);
  // A function declared and never given a body has nothing to run.
  if (!function || !function->hasBody() || vm_ == nullptr) return 1;
  std::uint32_t code = VM_NO_ERROR;
  try {
    vm_->bindArguments(function->parameters);
    code = vm_->execute(function.get());
  } catch (eVMError error) {
    code = error;
  }
  if (code == VM_NO_ERROR) return 0;
  return code == VM_ILLEGAL_VALUE_TYPE || code == VM_ABORTED ? 2 : 3;
}
