/*
 * Registers a plug-in's variables from constant rows, pairing each with the member its id indexes.
 */
#include "PlugIns/framework/CommandTable.h"

namespace CommandTable {

void registerVariables(PlugInBase& plugIn, bool hasMessageSink, std::span<const VariableTableEntry> rows,
                       std::span<VarVariant* const> members) {
  if (hasMessageSink) plugIn.reset();
  for (const VariableTableEntry& row : rows) {
    VariableTableEntry copy = row;
    // With three members, id 3 gets null storage and is still passed on.
    copy.variable = row.id < members.size() ? members[row.id] : nullptr;
    plugIn.registerVariable(copy, false);
  }
}

}  // namespace CommandTable
