// The plug-in loader of a script session. Through it the compiler resolves every
// name that is not the script's own, the virtual machine forwards the error-handler
// statements and the run-time `use`, and the engine context asks whether an abort
// may proceed. It adds the rule on interface plug-ins (the disk transports): of them
// only the current one, chosen by `use`, answers look-ups of commands, variables,
// constants and types.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "PlugIns/framework/PlugInLoader.h"
#include "engine/RefCountPtr.h"
#include "engine/ScriptTypeCode.h"
#include "engine/Threadleton.h"

struct FunctionRecord;
class ScriptErrorHandlers;

class PlugInManager : public PlugInLoader {
 public:
  // Builds the plug-ins of PlugInLoader::defaultPlugIns() on the calling thread and
  // records itself in the thread's engine context.
  PlugInManager(MessageManager* messageSink, PlugInErrorHandlerBase* errorHandler,
                UserCallbackBase* userCallbacks);
  PlugInManager(MessageManager* messageSink, PlugInErrorHandlerBase* errorHandler,
                UserCallbackBase* userCallbacks, PlugInFactoryList factories);
  ~PlugInManager() override;

  // Look-ups over the asked plug-ins: the non-interface ones and the current
  // interface plug-in. With `exactCase` a hit whose registered name differs from
  // `name` counts as not found and the walk goes on.
  PlugInManagerResult findVariable(const std::string& name, VariableEntry*& out, bool exactCase) override;
  PlugInManagerResult findConstant(const std::string& name, std::uint32_t& value, bool exactCase) override;
  PlugInManagerResult findConstant2(const std::string& name, std::uint32_t& value, bool exactCase) override;

  using PlugInLoader::findCommand;

  // Virtual operations added after the loader's, in their fixed order.

  // 0 with found and the base type, or 11.
  virtual PlugInManagerResult findType(bool& found, ScriptTypeCode& baseType, const std::string& name,
                                       bool exactCase);
  // 0 with the descriptor and its plug-in, or 7.
  virtual PlugInManagerResult findCommand(const std::string& name, CommandDescriptor& out, PlugInBase*& plugIn,
                                          bool exactCase);
  // The compile-time `use`: the plug-in of exactly that short name moves to the
  // front and, when it is an interface plug-in, becomes current. 0 or 2.
  virtual PlugInManagerResult use(const std::string& shortName);
  // Every plug-in's full name followed by its shorter "/" prefixes, longest first.
  virtual PlugInManagerResult getPlugInPaths(std::vector<std::string>& out);
  // The run-time `use`: activates an interface plug-in and makes it the mediator's
  // current one; the list order and the manager's current plug-in stay.
  virtual PlugInManagerResult useInterface(const std::string& shortName);
  // Forwards to the session's installed error handlers; 12 when there are none.
  virtual PlugInManagerResult checkHandlerPrototype(const std::string& name,
                                                    std::span<const TypeSpec> parameters, bool exactCase);
  virtual PlugInManagerResult pushErrorHandler(const std::string& name, FunctionRecord* function);
  virtual PlugInManagerResult popErrorHandler(const std::string& name);
  // 0 also when there are no installed handlers to clear.
  virtual PlugInManagerResult clearErrorHandlers();
  // Event 2 (clear all) to every plug-in.
  virtual PlugInManagerResult broadcastClearAll();
  virtual PlugInManagerResult registerTestRoutine(const std::string& routineName, char code,
                                                  const std::string& functionName, bool& taken);
  virtual PlugInManagerResult setArgumentList(const std::vector<std::string>& list);

  // Null until the first `use` of an interface plug-in.
  PlugInBase* getCurrentInterfacePlugIn() const { return currentInterface_; }

 private:
  // Interface plug-ins answer only while current.
  bool isAsked(const PlugInBase& plugIn) const;
  ScriptErrorHandlers* installedHandlers() const;
  void registerInContext();

  MessageManager* messageSink_;
  RefCountPtr<Threadleton> context_;
  PlugInBase* currentInterface_ = nullptr;
};
