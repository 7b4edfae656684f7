/*
 * Holds one plug-in's commands in a map sorted by key and answers lookups by name, id or prefix.
 * Both registration calls copy table rows into the map and stamp them with the owner, and the
 * lookups then hand out copies of the descriptors. The owner must therefore be set before tables
 * are registered; a later change does not reach the stored rows.
 */
#include "PlugIns/framework/CImplPlugInCommandsInterface.h"

#include <algorithm>
#include <cstring>

#include "PlugIns/framework/InterfaceContainer.h"
#include "PlugIns/framework/ePlugInError.h"

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test comes first because the comparison runs over the length of `text` and would
// otherwise read past a shorter key.
bool asciiEqualsPrefix(const std::string& key, const std::string& text, bool whole) {
  if (whole ? key.size() != text.size() : key.size() < text.size()) return false;
  return std::equal(text.begin(), text.end(), key.begin(),
                    [](char t, char k) { return asciiLower(t) == asciiLower(k); });
}

}  // namespace

CImplPlugInCommandsInterface::CImplPlugInCommandsInterface(InterfaceContainer& container) {
  container.addInterface(kInterfaceId, kInterfaceVersion, this);
  setOuterInterface(&container);
}

InterfaceBase* CImplPlugInCommandsInterface::queryInterface(std::uint32_t id, std::uint32_t version) {
  return InterfaceBaseTemplate::queryInterface(id, version);
}

std::uint32_t CImplPlugInCommandsInterface::findCommand(const std::string& name, CommandDescriptor& out,
                                                        bool exactCase) const {
  // Without a '(' the search yields npos and substr keeps the whole name.
  const std::string cut = name.substr(0, name.find('('));
  const auto it = commands_.find(PlugInKey(cut.c_str()));
  if (it == commands_.end()) return PLUGIN_COMMAND_NOT_FOUND;
  // Compared with the uncut name, so "r10(" plus arguments is not found in this mode.
  if (exactCase && (it->second.name == nullptr || name != it->second.name))
    return PLUGIN_COMMAND_NOT_FOUND;
  out = it->second;
  return PLUGIN_NO_ERROR;
}

std::uint32_t CImplPlugInCommandsInterface::getCommandName(std::uint32_t id, std::string& appendTo) const {
  // The map is sorted by name, so an id needs a walk through it.
  for (const auto& [key, descriptor] : commands_) {
    if (descriptor.id == id) {
      appendTo += key;
      return PLUGIN_NO_ERROR;
    }
  }
  return PLUGIN_COMMAND_NOT_FOUND;
}

std::uint32_t CImplPlugInCommandsInterface::findCommandByPrefix(const std::string& text,
                                                                std::string& matchedName,
                                                                CommandDescriptor& out) const {
  // With only r10 and r12 registered, "r1" fails the whole-name pass and then yields r10. An empty
  // text yields the first command.
  for (const bool whole : {true, false}) {
    for (const auto& [key, descriptor] : commands_) {
      if (asciiEqualsPrefix(key, text, whole)) {
        matchedName = key;
        out = descriptor;
        return PLUGIN_NO_ERROR;
      }
    }
  }
  return PLUGIN_COMMAND_NOT_FOUND;
}

void CImplPlugInCommandsInterface::registerGeneratedTable(const GeneratedCommandTableEntry* rows,
                                                          std::uint32_t count) {
  if (rows == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    CommandDescriptor descriptor = rows[i].descriptor;
    descriptor.owner = owner_;
    // try_emplace leaves an existing entry alone, so registration order decides between
    // duplicates.
    commands_.try_emplace(PlugInKey(rows[i].key), descriptor);
  }
}

void CImplPlugInCommandsInterface::registerTable(const CommandTableEntry* rows, std::uint32_t count) {
  if (rows == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    const CommandTableEntry& row = rows[i];
    // Filled by position, so the order must follow CommandDescriptor's fields.
    const CommandDescriptor descriptor{row.name,           row.id,         row.helpText1,
                                       row.helpText2,      row.returnType, row.returnKind,
                                       row.returnPointerDepth, row.parameters, row.parameterCount,
                                       -1,                 row.documentation, owner_};
    commands_.try_emplace(PlugInKey(row.name), descriptor);
  }
}
