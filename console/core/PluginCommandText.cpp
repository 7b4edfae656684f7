/*
 * Joins a command name and its values into one script statement without checking either, so the
 * values 1, an empty one and 3 give name(1,,3); unless anyPluginValueMissing is asked first.
 */
#include "console/core/PluginCommandText.h"

#include <algorithm>

std::string buildPluginCommandText(std::string_view name, std::span<const std::string> values,
                                   PluginCommandTextForm form) {
  std::string text(name);
  text += '(';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    text += values[i];
  }
  text += ");";
  if (form == PluginCommandTextForm::kExecute) text += "gprintf(\"Test Complete\");";
  return text;
}

bool anyPluginValueMissing(std::span<const std::string> values) {
  // No values at all gives false.
  return std::any_of(values.begin(), values.end(), [](const std::string& value) { return value.empty(); });
}
