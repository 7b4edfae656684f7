// The script text the plug-in browser's parameter dialog builds from a command name
// and the values typed into its grid. Values are inserted as typed: a string
// argument carries its own quotes.
#pragma once

#include <span>
#include <string>
#include <string_view>

enum class PluginCommandTextForm {
  kExecute,  // followed by the completion print the user sees in the global window
  kCopy,     // the call alone
};

// "name(v1,v2,...);" and, for kExecute, `gprintf("Test Complete");` right behind.
std::string buildPluginCommandText(std::string_view name, std::span<const std::string> values,
                                   PluginCommandTextForm form);

// True when any value is empty: Execute refuses to build such a call.
bool anyPluginValueMissing(std::span<const std::string> values);
