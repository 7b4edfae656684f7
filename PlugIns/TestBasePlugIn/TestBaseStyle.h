// How the command tables of the TestBase plug-ins read: an id without a row
// answers 10 (PLUGIN_COMMAND_NOT_EXECUTED); a hand-written row's help texts are its
// command name and an empty text; the generated bases keep the empty texts of every
// generated base.
#pragma once

#include "PlugIns/framework/CommandTable.h"

namespace TestBaseStyle {

inline constexpr CommandTable::Style kTable{.unknownId = PLUGIN_COMMAND_NOT_EXECUTED};
inline constexpr CommandTable::Style kGeneratedBase{PLUGIN_COMMAND_NOT_EXECUTED, "", nullptr, ""};

// The row with its command name as its help text.
template <class PlugIn>
consteval CommandTable::Row<PlugIn> named(CommandTable::Row<PlugIn> row) {
  return row.help(row.name, "");
}

}  // namespace TestBaseStyle
