/*
 * Passes a generated base's constant tables to the plug-in, binding each variable row to a member
 * by id.
 */
#include "PlugIns/framework/GeneratedPlugIn.h"

namespace GeneratedPlugIn {

void registerCommands(PlugInBase& plugIn, std::span<const GeneratedCommandTableEntry> rows) {
  plugIn.getCommandsInterface().registerGeneratedTable(rows.data(), static_cast<std::uint32_t>(rows.size()));
  plugIn.announceCommands();
}

void registerVariables(PlugInBase& plugIn, bool hasMessageSink, std::span<const VariableTableEntry> rows,
                       std::span<VarVariant* const> members) {
  if (hasMessageSink) plugIn.reset();
  for (const VariableTableEntry& row : rows) {
    // The rows are const, so the pointer is set in a copy.
    VariableTableEntry copy = row;
    // With three members, id 2 takes members[2] and id 3 null.
    copy.variable = row.id < members.size() ? members[row.id] : nullptr;
    plugIn.registerVariable(copy, false);
  }
}

}  // namespace GeneratedPlugIn
