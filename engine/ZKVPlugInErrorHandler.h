// The session's error handler: the prototypes the plug-ins registered (base class)
// and the script's installed handler functions, one stack per error name, newest
// last. The plug-in manager forwards "PushEH", "PopEH", the compiler's prototype
// check and "#clearall" here; plug-ins dispatch through it onto the session's
// virtual machine.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "engine/PlugInErrorHandlerBase.h"
#include "PlugIns/framework/ScriptErrorHandlers.h"

struct FunctionRecord;
class VirtualMachine;

class ZKVPlugInErrorHandler : public PlugInErrorHandlerBase, public ScriptErrorHandlers {
 public:
  // One installed handler: the name as the script wrote it in PushEH and its
  // function. The record is held weakly: a run-time function that is gone after its
  // run leaves an entry that no longer runs.
  struct InstalledHandler {
    std::string name;
    std::weak_ptr<FunctionRecord> function;
  };

  ZKVPlugInErrorHandler() = default;
  ~ZKVPlugInErrorHandler() override = default;

  // 0 when a handler is installed for the (lower-cased) name, 4 when none.
  std::uint32_t hasHandler(const std::string& name) override;
  // Runs the newest handler: 0 it ran and returned (its ehCode is on the stack); 4
  // none installed; 1 it did not run, or its run ended with 12 or 13; 6 its run ended
  // with another error. Every answer but 0 leaves the value stack as it was. Without
  // a virtual machine: 0, nothing done.
  std::uint32_t dispatch(const std::string& name, bool exactCase) override;

  virtual void setVirtualMachine(VirtualMachine* vm) { vm_ = vm; }
  // checkHandler, then the function becomes the name's newest handler: 0, 2, 3.
  std::uint32_t pushHandler(const std::string& name, FunctionRecord* function) override;
  // 0 after removing the newest handler of the name; 5 when none is installed.
  std::uint32_t popHandler(const std::string& name) override;
  // Whether the function's parameters fit the registered prototype of the name: 0, 2
  // unknown name, 3 mismatch (count, or a parameter whose type, kind or pointer depth
  // differs). With `exactCase` the name must equal the prototype's name exactly.
  virtual std::uint32_t checkHandler(const std::string& name, const FunctionRecord& function, bool exactCase);
  std::uint32_t checkHandler(const std::string& name, std::span<const TypeSpec> parameters,
                             bool exactCase) override;
  // Empties every stack; the names stay registered. 0.
  std::uint32_t clearHandlers() override;

  VirtualMachine* virtualMachine() const { return vm_; }
  // The stack of one lower-cased name; null when nothing was ever installed for it.
  const std::deque<InstalledHandler>* installed(const std::string& name) const;

 private:
  VirtualMachine* vm_ = nullptr;
  std::map<std::string, std::deque<InstalledHandler>> installed_;
};
