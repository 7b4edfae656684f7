// A plug-in's command table, offered as interface (3, 1): commands by name, by id
// and by prefix, and the registration of hand-written and generated tables.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "PlugIns/framework/InterfaceBase.h"
#include "PlugIns/framework/PlugInTables.h"

class InterfaceContainer;
class PlugInBase;

// Lower-cased command name -> descriptor, in key order.
using CommandMap = std::map<std::string, CommandDescriptor>;

namespace InterfacePlugIn {

class Commands : public InterfaceBaseTemplate<3, 1> {
 public:
  virtual const CommandMap& getCommands() const = 0;
  // 0 found, 4 not found.
  virtual std::uint32_t findCommand(const std::string& name, CommandDescriptor& out,
                                    bool exactCase) const = 0;
  virtual std::uint32_t getCommandName(std::uint32_t id, std::string& appendTo) const = 0;
  virtual std::uint32_t findCommandByPrefix(const std::string& text, std::string& matchedName,
                                            CommandDescriptor& out) const = 0;
  virtual void registerGeneratedTable(const GeneratedCommandTableEntry* rows, std::uint32_t count) = 0;
  virtual void registerTable(const CommandTableEntry* rows, std::uint32_t count) = 0;

 protected:
  Commands() = default;
};

}  // namespace InterfacePlugIn

class CImplPlugInCommandsInterface : public InterfacePlugIn::Commands {
 public:
  // Registers itself in the container under (3, 1) and asks the container for every
  // other pair. The owner is set by the plug-in that holds this interface.
  explicit CImplPlugInCommandsInterface(InterfaceContainer& container);

  InterfaceBase* queryInterface(std::uint32_t id, std::uint32_t version) override;
  ~CImplPlugInCommandsInterface() override = default;

  const CommandMap& getCommands() const override { return commands_; }
  // Finds `name` cut before its first '(' (so a call text finds its command), case
  // ignored; with `exactCase` the registered name must equal `name`, uncut. `out`
  // is untouched when the answer is 4.
  std::uint32_t findCommand(const std::string& name, CommandDescriptor& out,
                            bool exactCase) const override;
  // Appends the key of the first command, in key order, with that id; 4 when none.
  std::uint32_t getCommandName(std::uint32_t id, std::string& appendTo) const override;
  // The first command whose name equals `text` ignoring case; failing that, the first
  // whose name begins with it. `matchedName` gets the key. 4, outs untouched, when none.
  std::uint32_t findCommandByPrefix(const std::string& text, std::string& matchedName,
                                    CommandDescriptor& out) const override;
  // Rows in table order; the first row of a lower-cased name stays, later ones are
  // dropped. Hand-written rows get required arguments -1; every row gets the owner.
  void registerGeneratedTable(const GeneratedCommandTableEntry* rows, std::uint32_t count) override;
  void registerTable(const CommandTableEntry* rows, std::uint32_t count) override;

  PlugInBase* getOwner() const { return owner_; }
  void setOwner(PlugInBase* owner) { owner_ = owner; }

 private:
  PlugInBase* owner_ = nullptr;
  CommandMap commands_;
};
