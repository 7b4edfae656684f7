/*
 * Classifies a prompt line and gives the message for a refusal.
 */
#include "console/core/PromptRule.h"

PromptVerdict PromptRule::check(std::string_view line) {
  // "foo;" fails here as InvalidCommand; "run a;b" gets past and is refused for its semicolon.
  if (!line.starts_with("run") && !line.starts_with("d=") && !line.starts_with("rescan"))
    return PromptVerdict::InvalidCommand;
  if (line.find(';') != std::string_view::npos) return PromptVerdict::InvalidCharacter;
  return PromptVerdict::Accepted;
}

const char* PromptRule::refusalText(PromptVerdict verdict) {
  switch (verdict) {
    case PromptVerdict::InvalidCommand:
      return kInvalidCommandText;
    case PromptVerdict::InvalidCharacter:
      return kInvalidCharacterText;
    case PromptVerdict::Accepted:
      break;
  }
  return "";
}
