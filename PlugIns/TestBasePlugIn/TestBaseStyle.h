// How the TestBase plug-ins sit on the command tables. An id without a row answers
// 10 (PLUGIN_COMMAND_NOT_EXECUTED), in the hand-written tables (kTable) and the
// generated bases (kGeneratedBase, which keep the empty texts of every generated
// base) alike. A hand-written row's help texts are its command name and an empty
// text (named). Each operation makes its call into the TestBase or PVN library
// inside PlugInBase::runLibraryCall, so that the end of a test (PVN's terminate
// exception) is passed on or answered with 24 as the thread's flag says.
#pragma once

#include <cstring>
#include <string>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/Reference.h"

namespace TestBaseStyle {

inline constexpr CommandTable::Style kTable{.unknownId = PLUGIN_COMMAND_NOT_EXECUTED};
inline constexpr CommandTable::Style kGeneratedBase{PLUGIN_COMMAND_NOT_EXECUTED, "", nullptr, ""};

// The row with its command name as its help text.
template <class PlugIn>
consteval CommandTable::Row<PlugIn> named(CommandTable::Row<PlugIn> row) {
  return row.help(row.name, "");
}

// A text argument read only inside its variable: 3 when the argument names no
// variable, 12 when the variable has no storage or no terminating zero after the
// element.
struct ScriptText {
  ePlugInError code = PLUGIN_NO_ERROR;
  std::string text;
};

inline ScriptText scriptText(const Reference& reference) {
  const ReferencedBytes b = reference.bytes();
  if (!b.named) return {PLUGIN_INVALID_VARIABLE_LIST, {}};
  const void* zero = b.data != nullptr ? std::memchr(b.data, '\0', b.size) : nullptr;
  if (zero == nullptr) return {PLUGIN_RUNTIME_BOUNDARY, {}};
  const char* first = reinterpret_cast<const char*>(b.data);
  return {PLUGIN_NO_ERROR, std::string(first, static_cast<const char*>(zero))};
}

}  // namespace TestBaseStyle
