// The check every line typed at the command prompt passes before it is queued in
// a session: only the run, device selection and rescan commands are accepted, one
// at a time.
#pragma once

#include <string_view>

enum class PromptVerdict {
  Accepted,
  InvalidCommand,    // does not begin with "run", "d=" or "rescan"
  InvalidCharacter,  // contains ';'
};

class PromptRule {
 public:
  static constexpr const char* kInvalidCommandText = "ERROR - Invalid command";
  static constexpr const char* kInvalidCharacterText = "';' is an invalid character";

  // The prefixes are compared case-sensitively; the prefix test comes first.
  static PromptVerdict check(std::string_view line);
  // The message box text of a refused line; "" for an accepted one.
  static const char* refusalText(PromptVerdict verdict);
};
