// The call record a compiled call of a plug-in command carries: every declared
// parameter given, one stack cell per value and two per reference (a variadic
// parameter counts for no argument). Tests that push a command's arguments
// themselves describe them with it.
#pragma once

#include <cstdint>
#include <string>

#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/PlugInTables.h"

inline PlugInCallRecord compiledCallRecord(const CommandDescriptor& command) {
  PlugInCallRecord record;
  record.commandId = command.id;
  record.parameterCount = command.parameterCount;
  for (std::uint32_t i = 0; i < command.parameterCount; ++i) {
    const ParameterDescriptor& p = command.parameters[i];
    if (p.kind == kKindVariadic) continue;
    ++record.argumentCount;
    record.argumentCells += p.kind == kKindScalar ? 1 : 2;
  }
  return record;
}

// The record for the registered command with that id; for an id without a command,
// `argumentCount` arguments of one cell each.
inline PlugInCallRecord compiledCallRecord(PlugInBase& plugIn, std::uint32_t id, std::uint32_t argumentCount = 0) {
  std::string name;
  if (plugIn.getCommandsInterface().getCommandName(id, name) == 0) {
    const auto& commands = plugIn.getCommandsInterface().getCommands();
    if (const auto it = commands.find(name); it != commands.end()) return compiledCallRecord(it->second);
  }
  return PlugInCallRecord{id, argumentCount, argumentCount, argumentCount};
}
