// The service object through which the plug-ins of one loader reach each other:
// find a plug-in by short name, the interface plug-in a run-time `use` selected,
// session events, other plug-ins' variables and constants, the running script's
// arguments and the script-file search. It reads the loader's plug-in list and owns
// no plug-in. It runs on its loader's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PlugIns/framework/CImplPlugInCommandsInterface.h"
#include "engine/DataPtr.h"
#include "config/FileFinder.h"
#include "PlugIns/framework/InterfaceBase.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/PlugInTables.h"

class MessageManager;
class PlugInLoader;
struct VariableEntry;

// A loader's plug-ins in their current order; the loader owns them.
using PlugInList = std::vector<std::unique_ptr<PlugInBase>>;

// Result codes of the mediator (32-bit).
enum _ePlugInMediatorError : std::uint32_t {
  MEDIATOR_NO_ERROR = 0,
  MEDIATOR_PLUGIN_NOT_FOUND = 1,  // no plug-in with that name
  MEDIATOR_PLUGIN_NOT_LISTED = 3,
  MEDIATOR_COMMAND_NOT_FOUND = 4,
  MEDIATOR_VARIABLE_NOT_FOUND = 5,
  MEDIATOR_TYPE_NOT_FOUND = 7,
  MEDIATOR_NO_TEST_ROUTINE_TAKERS = 8,  // no plug-ins to offer a test routine to
  MEDIATOR_TEST_ROUTINE_REFUSED_21 = 9,
  MEDIATOR_TEST_ROUTINE_REFUSED_22 = 10,
  MEDIATOR_TEST_ROUTINE_REFUSED_23 = 11,
  MEDIATOR_SCRIPT_ENDED = 12,  // the command ended the script
  MEDIATOR_CONSTANT_NOT_FOUND = 13,
  MEDIATOR_ERROR = 14,
};

// The process-wide null plug-in: every interface query answers null, so a caller
// can always ask what validatePlugIn hands out.
class CInvalidPlugIn : public InterfaceBase {
 public:
  static CInvalidPlugIn& instance();

  InterfaceBase* queryInterface(std::uint32_t id, std::uint32_t version) override;
  ~CInvalidPlugIn() override = default;

 private:
  CInvalidPlugIn() = default;
};

// Entry of the command-name index: the plug-in that registered the name first.
struct PlugInCommandName {
  std::string shortName;
  std::uint32_t interfaceFlag = 0;
  CommandDescriptor descriptor;
};

class PlugInMediator {
 public:
  // Lower-cased command name -> first registrant.
  using CommandIndex = std::map<std::string, PlugInCommandName>;

  // `list` and `loader` may be null (every walk then finds nothing).
  PlugInMediator(const PlugInList* list, PlugInLoader* loader, MessageManager* messageSink);
  PlugInMediator(const PlugInMediator&) = delete;
  PlugInMediator& operator=(const PlugInMediator&) = delete;

  // Virtual operations, in their fixed order.
  virtual ~PlugInMediator();
  // The last listed plug-in whose short name equals the text (case-sensitive) and,
  // for a version other than 0, whose version equals it; null when none.
  virtual PlugInBase* findPlugIn(const std::string& shortName, std::uint32_t version);
  // Unchecked: pass it through validatePlugIn before use.
  virtual PlugInBase* getCurrentPlugIn();
  virtual std::string getCurrentPlugInName();
  // Makes the named plug-in current and broadcasts event 0 to every plug-in; 1 and
  // nothing changed when no plug-in has the name.
  virtual _ePlugInMediatorError selectPlugIn(const std::string& shortName);
  // Adds every command name not indexed yet; an indexed name keeps its first entry.
  virtual void registerCommandNames(const std::string& shortName, std::uint32_t interfaceFlag,
                                    const CommandMap& commands);
  // The plug-in itself when listed; otherwise CInvalidPlugIn::instance().
  virtual InterfaceBase* validatePlugIn(PlugInBase* plugIn);
  // A listed plug-in's execute, mapped 0 -> 0, 4 -> 4, 15 -> 12, other -> 14;
  // 3 for a plug-in that is not listed.
  virtual _ePlugInMediatorError executeCommand(PlugInBase* plugIn, const PlugInCallRecord& record);
  // The script-file search without extra folders: 0 and the path, or 1.
  virtual int findFile(const std::string& name, std::string& path);
  // notify(event) of every listed plug-in except the sender, in list order.
  virtual _ePlugInMediatorError broadcastEvent(std::uint32_t event, PlugInBase* sender);
  // The loader's findVariable with the exact-case check; null when not found.
  virtual VariableEntry* findVariable(const std::string& name);
  // The loader's findConstant: 0, 13 not found, 14 other failure.
  virtual _ePlugInMediatorError findConstant(const std::string& name, std::uint32_t& value, bool exactCase);
  virtual _ePlugInMediatorError findConstant2(const std::string& name, std::uint32_t& value, bool exactCase);
  // Offers the routine to every listed plug-in; see the implementation for codes.
  virtual _ePlugInMediatorError registerTestRoutine(const std::string& routineName, char code,
                                                    const std::string& functionName, bool& taken);
  // The list becomes `count` texts (a null text, or a null array, gives empty texts).
  virtual void setArguments(std::uint32_t count, const char* const* texts);
  virtual void setArgumentList(const std::vector<std::string>& list);
  virtual void getArgumentList(std::vector<std::string>& out);
  virtual std::uint32_t getArgumentsVersion();

  // A listed plug-in's variable by id; ePlugInError 5 is thrown for a plug-in that
  // is not listed (and by the plug-in for an unknown id).
  void getVariableBuffer(PlugInBase* plugIn, std::uint32_t id, _tDataPtr& view);
  void setVariableBuffer(PlugInBase* plugIn, std::uint32_t id, const _tDataPtr& view);

  const CommandIndex& getCommandIndex() const { return commandIndex_; }

 private:
  bool isListed(const PlugInBase* plugIn) const;

  const PlugInList* plugIns_;
  PlugInLoader* loader_;
  FileFinder fileFinder_;
  PlugInBase* current_ = nullptr;
  std::string currentName_;
  std::vector<std::string> arguments_;
  std::uint32_t argumentsVersion_ = 0;
  CommandIndex commandIndex_;
  [[maybe_unused]] MessageManager* messageSink_;  // for messages of mediated calls
};
