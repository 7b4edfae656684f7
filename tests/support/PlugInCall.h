// Plug-in commands called as compiled code calls them: the arguments pushed, the
// last on top, one stack cell per value and two per reference (the entry, then the
// element index), and the call record that describes them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/PlugInTables.h"
#include "engine/VirtualMachineStack.h"

namespace plugincall {

// One argument: a value cell (zero-extended) or a reference.
struct Arg {
  bool isReference = false;
  std::uint64_t value = 0;
  const VariableEntry* entry = nullptr;
  std::uint32_t index = 0;
};
inline Arg val(std::uint64_t value) { return Arg{false, value, nullptr, 0}; }
inline Arg ref(const VariableEntry* entry, std::uint32_t index = 0) { return Arg{true, 0, entry, index}; }
inline Arg nothing() { return ref(nullptr); }  // a reference to no variable

// Pushes the arguments in order; the record of command `id` describes them.
inline PlugInCallRecord pushArguments(VirtualMachineStack& stack, std::uint32_t id, std::span<const Arg> args) {
  PlugInCallRecord record;
  record.commandId = id;
  for (const Arg& a : args) {
    if (a.isReference) {
      stack.pushPointer(a.entry);
      stack.push32(a.index);
      record.argumentCells += 2;
    } else {
      stack.push64(a.value);
      record.argumentCells += 1;
    }
    ++record.argumentCount;
  }
  record.parameterCount = record.argumentCount;
  return record;
}

// Pushes the arguments and runs command `id` of the plug-in.
inline ePlugInError call(PlugInBase& plugIn, VirtualMachineStack& stack, std::uint32_t id,
                         std::span<const Arg> args) {
  return plugIn.execute(pushArguments(stack, id, args));
}
inline ePlugInError call(PlugInBase& plugIn, VirtualMachineStack& stack, std::uint32_t id,
                         std::initializer_list<Arg> args = {}) {
  return call(plugIn, stack, id, std::span<const Arg>(args.begin(), args.size()));
}

}  // namespace plugincall

// The record a compiled call of the command carries when every declared parameter
// is given (a variadic parameter counts for no argument).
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
