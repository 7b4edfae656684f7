// Base class of every script plug-in. A plug-in registers what scripts can name
// (commands, variables, constants, types, error-handler prototypes) into the maps
// kept here; the plug-in manager searches them for the compiler, and the virtual
// machine runs a command through execute(). The helpers below are shared by every
// command implementation: references on the value stack, variable buffers by id,
// calls of script error handlers, printf-style formatting of script arguments.
//
// A plug-in belongs to its session's worker thread; only canUnload() and unload()
// are called from other threads.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "PlugIns/framework/CImplPlugInCommandsInterface.h"
#include "engine/DataPtr.h"
#include "PlugIns/framework/InterfaceBase.h"
#include "PlugIns/framework/InterfaceContainer.h"
#include "PlugIns/framework/PlugInTables.h"
#include "PlugIns/framework/Reference.h"
#include "engine/ScriptTypeCode.h"
#include "engine/VariableEntry.h"
#include "PlugIns/framework/ePlugInError.h"
#include "engine/eVMError.h"
#include "engine/terminate_exception.h"

class ConsoleConfig;
class MessageManager;
class PlugInErrorHandlerBase;
class PlugInMediator;
class UserCallbackBase;
class VirtualMachineStack;

// Marks the plug-in interface (0, 1); no operations of its own.
class InterfaceLoadPlugIn : public InterfaceBaseTemplate<0, 1> {
 protected:
  InterfaceLoadPlugIn() = default;
};

// A registered constant: the name as registered and its value.
struct PlugInConstant {
  std::string name;
  std::uint32_t value = 0;
};

// Registration maps, keyed by the lower-cased name (PlugInKey), so every listing
// walks them in alphabetical order of those keys.
using ErrorHandlerMap = std::map<std::string, CommandDescriptor>;
using ConstantMap = std::map<std::string, PlugInConstant>;
using TypeMap = std::map<std::string, TypeTableEntry>;
using VariableMap = std::map<std::string, VariableEntry>;

class PlugInBase : public InterfaceLoadPlugIn {
 public:
  // Session events passed to notify().
  enum : std::uint32_t {
    kEventInterfaceChanged = 0,
    kEventDeviceChanged = 1,
    kEventClearAll = 2,
    kEventDevicesRescanned = 3,
    // A rescan is about to rebuild the device tree: commands still out finish first.
    kEventRescanWithOutstanding = 4,
  };

  PlugInBase(const std::string& name, const std::string& description, std::uint32_t version,
             std::uint32_t interfaceFlag);
  PlugInBase(const PlugInBase&) = delete;
  PlugInBase& operator=(const PlugInBase&) = delete;

  // --- Virtual operations, in their fixed order. ---

  // Itself for (0, 1); any other pair is asked of the plug-in's container.
  InterfaceBase* queryInterface(std::uint32_t id, std::uint32_t version) override;
  // Deletes the owned variables first (clearVariables), then the rest.
  ~PlugInBase() override;
  virtual std::string getShortName() const;
  virtual std::uint32_t getVersion() const;
  // Stores the record's pointers, then initTypes (only with a mediator),
  // initVariables and initCommands. An override may refuse the plug-in by returning
  // false or throwing an ePlugInError.
  virtual bool init(const PlugInInitRecord& record);
  virtual void setVMStack(VirtualMachineStack* stack);
  virtual std::string getName() const;
  virtual std::uint32_t getInterfaceFlag() const;
  virtual std::string getDescription() const;
  // The loader tells every listed plug-in about each plug-in it adds (the new one
  // included) and removes. Defaults do nothing and answer 0.
  virtual std::uint32_t onPlugInLoaded(const std::string& shortName, std::uint32_t interfaceFlag,
                                       std::uint32_t version);
  virtual std::uint32_t onPlugInUnloaded(const std::string& shortName);
  virtual void reset();
  // View of the variable with that id from its element 0 to its end. Throws
  // ePlugInError 5 for an unknown id or an entry without a variable.
  virtual void getVariableBuffer(std::uint32_t id, _tDataPtr& view);
  // Copies the view into the variable with that id; the view's byte size must equal
  // the variable's size (else ePlugInError 12 and nothing copied). 5 as above.
  virtual void setVariableBuffer(std::uint32_t id, const _tDataPtr& view);
  // Default: nothing, 4. Senders ignore the answer.
  virtual std::uint32_t notify(std::uint32_t event);
  virtual VariableMap& getVariables();
  // 0 and `out` = the map's entry, or 5 with `out` untouched. With `exactCase` the
  // registered name must equal `name` byte for byte.
  virtual ePlugInError findVariable(const std::string& name, VariableEntry*& out, bool exactCase);
  // Called by callback variables after a script wrote them / before it reads them.
  virtual void applyVariable(std::int32_t cookie);
  virtual void refreshVariable(std::int32_t cookie);
  // A run-time `use` selected this interface plug-in.
  virtual void activate();
  // found = false first; 0 with found = true and the type's base type, or 17.
  virtual ePlugInError findType(bool& found, ScriptTypeCode& baseType, const std::string& name,
                                bool exactCase);
  // Built-in codes (below 17) are their own base; otherwise the first type row with
  // that id. 17, `out` untouched, when none.
  virtual ePlugInError getBaseType(ScriptTypeCode id, ScriptTypeCode& out) const;
  virtual ePlugInError getTypeName(ScriptTypeCode id, std::string& out) const;
  // value = 0 first; 0 with the value, or 16. Map 1 holds int32 constants, map 2
  // uint32 constants.
  virtual ePlugInError findConstant(const std::string& name, std::uint32_t& value, bool exactCase);
  virtual ePlugInError findConstant2(const std::string& name, std::uint32_t& value, bool exactCase);
  virtual const ConstantMap& getConstants() const;
  virtual const ConstantMap& getConstants2() const;
  // Runs the command the record names. Default: nothing, 4.
  virtual ePlugInError execute(const PlugInCallRecord& record);
  virtual const ErrorHandlerMap& getErrorHandlers() const;
  virtual ePlugInError findErrorHandler(const std::string& name, CommandDescriptor& out, bool exactCase);
  // Asked from the abort or GUI thread while a command may run: overrides must only
  // set flags the running command polls.
  virtual bool canUnload();
  virtual void unload();
  // Registration hooks of init(): types and constants, variables, commands.
  virtual void initTypes(PlugInMediator* mediator);
  virtual void initVariables(bool hasMessageSink);
  virtual void initCommands();

  // Announces the registered command names to the session's mediator (when there
  // is one), so name look-ups across plug-ins find them; called after a plug-in has
  // registered its command table.
  void announceCommands();
  // Offered test routines; default 0 with `taken` untouched.
  virtual std::uint32_t registerTestRoutine(const std::string& routineName, char code,
                                            const std::string& functionName, bool& taken);
  virtual std::string getErrorText(ePlugInError code) const;
  // The code's text as a global message; nothing without a message sink.
  virtual void printErrorText(ePlugInError code);
  // 0 -> 0; 1, 2, 3 -> 12; 4 -> 3; any other -> 24.
  virtual ePlugInError mapVMError(eVMError error) const;
  // Whether the script installed a handler for the error name: 0, or 7 unknown name,
  // 8 prototype mismatch, 9 no handler (also without an error handler).
  virtual ePlugInError checkErrorHandler(const std::string& name);
  // The result of callErrorHandler and callScriptFunction once a handler has run.
  virtual std::uint32_t onErrorHandlerReturned();
  // Runs the newest handler of the name with the arguments the caller pushed and
  // pops its ehCode. Answers checkErrorHandler's code when no handler fits, 9 when
  // the handler did not run, else onErrorHandlerReturned().
  virtual std::uint32_t callErrorHandler(const std::string& name, std::uint32_t& ehCode);
  // Like callErrorHandler, pushing the queue's arguments (front first) itself. An
  // argument of unknown kind gives 14 before anything is pushed or run.
  virtual std::uint32_t callScriptFunction(const std::string& name, std::deque<ScriptArgument>& arguments,
                                           std::uint32_t& result);
  // The first registration of a lower-cased name stays; a later one is dropped (and
  // its variable deleted when it was handed over as owned and is not in the map).
  virtual void registerVariable(const VariableTableEntry& row, bool ownsVariable);
  virtual void registerGeneratedErrorHandlers(const GeneratedCommandTableEntry* rows, std::uint32_t count);
  virtual void registerErrorHandlers(const CommandTableEntry* rows, std::uint32_t count);
  // Every row through registerVariable, owning its variable.
  virtual void registerVariableTable(const VariableTableEntry* rows, std::uint32_t count);
  virtual void registerConstants(const ConstantTableEntry* rows, std::uint32_t count);
  virtual void registerConstants2(const ConstantTableEntry* rows, std::uint32_t count);
  virtual void registerTypes(const TypeTableEntry* rows, std::uint32_t count);
  // printf over the command's arguments: `argumentCount` two-cell references on the
  // stack, the format first, the last argument on top. Unusable arguments give "<?>"
  // and a warning; the result is 0, or 24 for an engine answer outside its outcomes.
  virtual std::uint32_t formatText(std::string& out, std::uint32_t argumentCount);
  // The same over references a command has already received: the format and the
  // arguments after it, first first.
  std::uint32_t formatReferences(std::string& out, const Reference& format, std::span<const Reference> arguments);
  // Pops a reference to a view or pointer and reads element 0 of what it designates
  // as a 32-bit word; 0, or 14 when the reference designates nothing readable.
  virtual ePlugInError popIndirectElement(std::uint32_t& out);
  virtual MessageManager* getMessageSink() const;

  // --- Helpers. ---

  void printGlobalMessage(const std::string& text);
  void printSessionMessage(const std::string& text, int flag);
  // Pops a two-cell reference: the top cell's low 32 bits are the element index, the
  // cell below the entry (null for a reference to nothing).
  VariableEntry* popReference(std::uint32_t& index);
  // Pushes the entry, then a cell holding the index.
  void pushReference(const VariableEntry* entry, std::uint32_t index);
  // The first entry, in key order, with that id; null when none.
  VariableEntry* findVariableById(std::uint32_t id);
  // Deletes every owned variable object and empties the variable map.
  void clearVariables();

  // The bytes [offset, offset + length) of a view, or nothing when they do not lie
  // wholly within its byte size (or the view has no data). Commands take every
  // script-supplied offset and length through this before they copy.
  static std::optional<std::span<unsigned char>> viewBytes(const _tDataPtr& view, std::uint64_t offset,
                                                           std::uint64_t length);

  // Runs a call into the test libraries. The libraries end a test by throwing
  // PVNIntern::terminate_exception: while the thread's RethrowTerminateException
  // flag is set it is thrown on unchanged, otherwise it becomes ePlugInError 24.
  template <class Call>
  static decltype(auto) runLibraryCall(Call&& call) {
    try {
      return std::forward<Call>(call)();
    } catch (const PVNIntern::terminate_exception&) {
      onTerminateException();
    }
  }

  VirtualMachineStack* getVMStack() const { return vmStack_; }
  PlugInMediator* getMediator() const { return mediator_; }
  PlugInErrorHandlerBase* getErrorHandler() const { return errorHandler_; }
  UserCallbackBase* getUserCallbacks() const { return userCallbacks_; }
  ConsoleConfig* getConfig() const { return config_; }
  CImplPlugInCommandsInterface& getCommandsInterface() { return commands_; }
  CInterfaceContainerImpl& getInterfaceContainer() { return container_; }

 protected:
  // The value stack; ePlugInError 20 when the plug-in has none (browsing sets).
  VirtualMachineStack& stack() const;

 private:
  // Inside a handler of PVNIntern::terminate_exception: rethrows it or throws 24.
  [[noreturn]] static void onTerminateException();

  ErrorHandlerMap errorHandlers_;
  ConstantMap constants_;   // int32 constants
  ConstantMap constants2_;  // uint32 constants
  TypeMap types_;
  std::string name_;       // path-like, e.g. "disk/scsi/spti"
  std::string shortName_;  // after the last '/'
  std::uint32_t interfaceFlag_ = 0;
  std::string description_;
  std::uint32_t version_ = 0;
  PlugInErrorHandlerBase* errorHandler_ = nullptr;
  UserCallbackBase* userCallbacks_ = nullptr;
  VirtualMachineStack* vmStack_ = nullptr;
  PlugInMediator* mediator_ = nullptr;
  ConsoleConfig* config_ = nullptr;
  CInterfaceContainerImpl container_;
  CImplPlugInCommandsInterface commands_;
  MessageManager* messageSink_ = nullptr;
  VariableMap variables_;
};
