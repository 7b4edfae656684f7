// One complete set of plug-ins: the loader constructs them from the list of
// factories its creator hands in, initialises each right after its construction,
// owns and lists them and answers name look-ups over them for help, prototypes and
// the plug-in browsers. The session's PlugInManager derives from it.
//
// All operations run on the owning thread, except requestUnload and unloadAll,
// which the abort and GUI threads call while the owner may reorder the list; the
// list lock keeps the two apart. They call PlugInBase::canUnload and unload while
// holding it, so those must only set flags and never call back into the loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "PlugIns/framework/PlugInTables.h"
#include "engine/ScriptTypeCode.h"

class MessageManager;
class PlugInErrorHandlerBase;
class UserCallbackBase;
class VirtualMachineStack;
struct VariableEntry;

// One row of a list of plug-ins to build: the plug-in's registered name, version and
// interface flag, and the function that constructs it (it receives its own row).
struct BuiltinPlugInFactory {
  const char* name;
  std::uint32_t version;
  std::uint32_t interfaceFlag;
  std::unique_ptr<PlugInBase> (*factory)(const BuiltinPlugInFactory& row);
};

using PlugInFactoryList = std::span<const BuiltinPlugInFactory>;

// Result codes of the loader's and the manager's operations (32-bit).
enum PlugInManagerResult : std::uint32_t {
  PLUGINMANAGER_NO_ERROR = 0,
  PLUGINMANAGER_PLUGIN_NOT_FOUND = 2,  // no plug-in with that name, or no mediator
  PLUGINMANAGER_BOUNDARY_ERROR = 5,
  PLUGINMANAGER_INVALID_VARIABLE_LIST = 6,
  PLUGINMANAGER_COMMAND_NOT_FOUND = 7,
  PLUGINMANAGER_VARIABLE_NOT_FOUND = 8,
  PLUGINMANAGER_CONSTANT_NOT_FOUND = 9,
  PLUGINMANAGER_TYPE_NOT_FOUND = 11,
  PLUGINMANAGER_NO_ERROR_HANDLER = 12,  // none, or one without installed handlers
  PLUGINMANAGER_UNKNOWN_HANDLER_NAME = 13,
  PLUGINMANAGER_HANDLER_MISMATCH = 14,
  PLUGINMANAGER_NO_HANDLER = 15,
  PLUGINMANAGER_NO_TEST_ROUTINE_TAKERS = 16,  // no plug-ins, or no mediator
  PLUGINMANAGER_TEST_ROUTINE_REFUSED_21 = 17,
  PLUGINMANAGER_TEST_ROUTINE_REFUSED_22 = 18,
  PLUGINMANAGER_TEST_ROUTINE_REFUSED_23 = 19,
  PLUGINMANAGER_ERROR = 20,
};

// A plug-in's look-up answer (ePlugInError) as a manager result.
PlugInManagerResult PlugInResultToManagerResult(std::uint32_t code);
// A mediator answer (_ePlugInMediatorError) as a manager result.
PlugInManagerResult MediatorResultToManagerResult(std::uint32_t code);
// An answer of the session's error handler as a manager result.
PlugInManagerResult ErrorHandlerResultToManagerResult(std::uint32_t code);

class PlugInLoader {
 public:
  // Builds the plug-ins of defaultPlugIns(). Each pointer may be null.
  PlugInLoader(MessageManager* messageSink, PlugInErrorHandlerBase* errorHandler,
               UserCallbackBase* userCallbacks);
  // Builds the plug-ins of the list, in its order.
  PlugInLoader(MessageManager* messageSink, PlugInErrorHandlerBase* errorHandler,
               UserCallbackBase* userCallbacks, PlugInFactoryList factories);
  PlugInLoader(const PlugInLoader&) = delete;
  PlugInLoader& operator=(const PlugInLoader&) = delete;

  // Virtual operations, in their fixed order.

  // Deletes the listed plug-ins in the list's order, then those refused at init,
  // then the mediator.
  virtual ~PlugInLoader();
  // canUnload of every plug-in in list order; the first false ends it with false and
  // nothing unloaded. Otherwise unloadAll and true. Callable from any thread.
  virtual bool requestUnload();
  // unload of every plug-in in list order. Callable from any thread.
  virtual void unloadAll();
  virtual std::uint32_t getPlugInList(const PlugInList*& out);
  // For help and prototypes; every plug-in in list order is asked for a command of
  // that name, then an error handler, then a command by prefix (0 or 7).
  virtual PlugInManagerResult resolveName(const std::string& name, std::string& matchedName,
                                          std::string& plugInName, CommandDescriptor& out);
  // The first plug-in whose commands interface knows the name (0 or 7).
  virtual PlugInManagerResult findCommand(const std::string& name, CommandDescriptor& out, bool exactCase);
  // `plugIn` is the plug-in asked last (null for an empty list). 0 or 8.
  virtual PlugInManagerResult findVariableInAll(const std::string& name, VariableEntry*& out,
                                                PlugInBase*& plugIn, bool exactCase);
  // 0 or 9.
  virtual PlugInManagerResult findConstantInAll(const std::string& name, std::uint32_t& value,
                                                PlugInBase*& plugIn, bool exactCase);
  virtual PlugInManagerResult findConstant2InAll(const std::string& name, std::uint32_t& value,
                                                 PlugInBase*& plugIn, bool exactCase);
  // Every plug-in, interface plug-ins included. 0 or 13.
  virtual PlugInManagerResult findErrorHandler(const std::string& name, CommandDescriptor& out,
                                               PlugInBase*& plugIn, bool exactCase);
  virtual PlugInManagerResult findVariable(const std::string& name, VariableEntry*& out, bool exactCase);
  virtual PlugInManagerResult findConstant(const std::string& name, std::uint32_t& value, bool exactCase);
  virtual PlugInManagerResult findConstant2(const std::string& name, std::uint32_t& value, bool exactCase);
  // The one-line prototype, e.g. "int32 Inquiry (uint8 *buf,uint32 len=36 );".
  virtual void formatPrototype(const CommandDescriptor& descriptor, std::string& out);
  // Prototype of the command of exactly that name (0 or 7; `out` cleared first).
  virtual PlugInManagerResult getPrototype(const std::string& name, std::string& out);
  // Prototype of what resolveName finds (0 or 7; `out` cleared first).
  virtual PlugInManagerResult getResolvedPrototype(const std::string& name, std::string& out);
  // "PlugIns available: \n\n" and every short name with "\n", as session messages.
  virtual void listPlugIns();
  // Shows the help topic "<plug-in>_<matched name>" of what resolveName finds.
  virtual bool showHelpTopic(const std::string& name);
  virtual void setVMStack(VirtualMachineStack* stack);
  // Codes 0 to 16: their script type name and 0; higher codes: 1, `out` untouched.
  virtual std::uint32_t getBuiltinTypeName(ScriptTypeCode code, std::string& out);
  // Tells every listed plug-in about the added (removed) one.
  virtual void onPlugInAdded(PlugInBase* plugIn);
  virtual void onPlugInRemoved(const std::string& shortName);

  // Initialises the plug-in with the record and lists it, or keeps it unlisted when
  // its init refuses it (false, or an ePlugInError or _ePlugInMediatorError thrown).
  void addPlugIn(std::unique_ptr<PlugInBase> plugIn, const PlugInInitRecord& record);
  // The help statement; see the implementation for the forms.
  bool printHelp(const std::string& name, bool listMode, bool commands, bool variables, bool constants,
                 bool errorHandlers);

  // The list the three-pointer constructor builds, set once by the program (the
  // built-in plug-ins); empty until then. The rows must outlive every loader.
  static void setDefaultPlugIns(PlugInFactoryList factories);
  static PlugInFactoryList defaultPlugIns();

  PlugInMediator* getMediator() const { return mediator_.get(); }
  MessageManager* getMessageSink() const { return messageSink_; }
  PlugInErrorHandlerBase* getErrorHandler() const { return errorHandler_; }
  UserCallbackBase* getUserCallbacks() const { return userCallbacks_; }
  // The record every plug-in of this loader is initialised with.
  PlugInInitRecord initRecord() const;
  // Plug-ins whose init refused them; kept alive until the loader is destroyed.
  std::size_t refusedCount() const { return refused_.size(); }

 protected:
  const PlugInList& plugIns() const { return plugIns_; }
  // Moves the listed plug-in at `index` to the front, under the list lock.
  void moveToFront(std::size_t index);

 private:
  // Deletes the listed plug-ins, then the refused ones, then the mediator.
  void destroyPlugIns();

  PlugInList plugIns_;
  MessageManager* messageSink_;
  PlugInErrorHandlerBase* errorHandler_;
  UserCallbackBase* userCallbacks_;
  std::unique_ptr<PlugInMediator> mediator_;
  // A refused plug-in may have announced error-handler prototypes naming it, so it
  // lives as long as the listed ones.
  PlugInList refused_;
  // Guards the order of plugIns_ against walks from other threads. The owning
  // thread reads without it; it is the only thread that changes the list.
  mutable std::mutex listMutex_;
};
