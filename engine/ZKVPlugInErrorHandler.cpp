#include "engine/ZKVPlugInErrorHandler.h"

#include <vector>

#include "engine/FunctionRecord.h"
#include "PlugIns/framework/PlugInBase.h"
#include "engine/SymbolManager.h"
#include "engine/VirtualMachine.h"
#include "engine/eVMError.h"

namespace {

// Result codes of the handler operations.
constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kDidNotRun = 1;
constexpr std::uint32_t kUnknownName = 2;
constexpr std::uint32_t kMismatch = 3;
constexpr std::uint32_t kNoHandler = 4;
constexpr std::uint32_t kNothingToRemove = 5;
constexpr std::uint32_t kRunFailed = 6;

std::string keyOf(const std::string& name) { return SymbolManager::keyOf(name); }

// The value stack as a dispatch found it, put back when the dispatch fails: the
// caller's arguments are on it again and nothing the failed handler left remains.
class StackSnapshot {
 public:
  explicit StackSnapshot(VirtualMachineStack& stack) : stack_(stack) {
    const std::uint32_t n = stack.size();
    cells_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) cells_[n - 1 - i] = stack.peek(i);
  }
  StackSnapshot(const StackSnapshot&) = delete;
  StackSnapshot& operator=(const StackSnapshot&) = delete;
  ~StackSnapshot() {
    if (!keep_) restore();
  }

  void keep() { keep_ = true; }

 private:
  void restore() noexcept {
    try {
      const auto n = static_cast<std::uint32_t>(cells_.size());
      while (stack_.size() > n) stack_.pop64();
      // The cells from the bottom that still hold what they held stay.
      const std::uint32_t now = stack_.size();
      std::uint32_t same = 0;
      while (same < now && stack_.peek(now - 1 - same) == cells_[same]) ++same;
      while (stack_.size() > same) stack_.pop64();
      for (std::uint32_t i = same; i < n; ++i) stack_.push64(cells_[i]);
    } catch (...) {
      // Only a stack that shrank below its own bottom could throw; nothing to add.
    }
  }

  VirtualMachineStack& stack_;
  std::vector<std::uint64_t> cells_;  // bottom first
  bool keep_ = false;
};

}  // namespace

std::uint32_t ZKVPlugInErrorHandler::hasHandler(const std::string& name) {
  const auto it = installed_.find(keyOf(name));
  return it != installed_.end() && !it->second.empty() ? kSuccess : kNoHandler;
}

std::uint32_t ZKVPlugInErrorHandler::dispatch(const std::string& name, bool exactCase) {
  if (vm_ == nullptr) return kSuccess;
  if (const std::uint32_t has = hasHandler(name); has != kSuccess) return has;
  // Copied: the handler's own PushEH / PopEH may change the stack of entries.
  const InstalledHandler newest = installed_.find(keyOf(name))->second.back();

  std::uint32_t code = VM_NO_ERROR;
  const std::shared_ptr<FunctionRecord> function = newest.function.lock();
  if (exactCase && newest.name != name) {
    code = VM_ABORTED;
  } else if (!function || !function->hasBody()) {
    code = VM_ABORTED;  // declared and never defined, or gone with its run
  } else {
    StackSnapshot snapshot(vm_->stack());
    try {
      vm_->bindArguments(function->parameters);
      code = vm_->execute(function.get());
    } catch (eVMError error) {
      code = error;
    }
    if (code == VM_NO_ERROR) snapshot.keep();
  }
  if (code == VM_NO_ERROR) return kSuccess;
  if (code == VM_ILLEGAL_VALUE_TYPE || code == VM_ABORTED) return kDidNotRun;
  return kRunFailed;
}

std::uint32_t ZKVPlugInErrorHandler::pushHandler(const std::string& name, FunctionRecord* function) {
  if (function == nullptr) return kMismatch;
  if (const std::uint32_t checked = checkHandler(name, *function, false); checked != kSuccess) return checked;
  installed_[keyOf(name)].push_back({name, function->weak_from_this()});
  return kSuccess;
}

std::uint32_t ZKVPlugInErrorHandler::popHandler(const std::string& name) {
  const auto it = installed_.find(keyOf(name));
  if (it == installed_.end() || it->second.empty()) return kNothingToRemove;
  it->second.pop_back();
  return kSuccess;
}

std::uint32_t ZKVPlugInErrorHandler::checkHandler(const std::string& name, const FunctionRecord& function,
                                                  bool exactCase) {
  std::vector<TypeSpec> parameters;
  parameters.reserve(function.parameters.size());
  for (const ParamDeclaration& p : function.parameters) parameters.push_back({p.type, p.kind, p.pointerDepth});
  return checkHandler(name, parameters, exactCase);
}

std::uint32_t ZKVPlugInErrorHandler::checkHandler(const std::string& name, std::span<const TypeSpec> parameters,
                                                  bool exactCase) {
  const auto it = descriptions_.find(keyOf(name));
  if (it == descriptions_.end()) return kUnknownName;
  const HandlerDescription& description = it->second;
  const CommandDescriptor& prototype = description.prototype;
  if (exactCase && (prototype.name == nullptr || name != prototype.name)) return kMismatch;
  if (parameters.size() != prototype.parameterCount) return kMismatch;
  if (prototype.parameterCount > 0 && prototype.parameters == nullptr) return kMismatch;

  // A plug-in type counts as its base type on either side.
  auto baseOf = [&description](ScriptTypeCode type) {
    ScriptTypeCode base = type;
    if (type >= kFirstPlugInType && description.owner != nullptr &&
        description.owner->getBaseType(type, base) != 0)
      base = type;
    return base;
  };
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const TypeSpec& given = parameters[i];
    const ParameterDescriptor& wanted = prototype.parameters[i];
    // A handler fits only when every parameter agrees in type, kind and depth.
    const bool sameType = given.type == wanted.type || baseOf(given.type) == baseOf(wanted.type);
    if (!sameType || given.kind != wanted.kind || given.pointerDepth != wanted.pointerDepth) return kMismatch;
  }
  return kSuccess;
}

std::uint32_t ZKVPlugInErrorHandler::clearHandlers() {
  for (auto& [key, stack] : installed_) stack.clear();
  return kSuccess;
}

const std::deque<ZKVPlugInErrorHandler::InstalledHandler>* ZKVPlugInErrorHandler::installed(
    const std::string& name) const {
  const auto it = installed_.find(keyOf(name));
  return it != installed_.end() ? &it->second : nullptr;
}
