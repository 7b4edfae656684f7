// Tab completion at the command prompt: the word after the last ';' is completed
// to the name of the command or script function whose declaration the session's
// engine gives for it (a prototype such as "int32 Inquiry(int dev, ...)").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class PromptCompletion {
 public:
  // Asks for the declaration text of the word; "" when there is none.
  using Ask = std::function<std::string(const std::string& word)>;

  // The new prompt text (the text before the word, the name and "("), or nothing
  // when the text is left as it is: an empty word, a word holding a blank, tab or
  // Escape, an empty answer, or an answer without a blank before the name.
  static std::optional<std::string> complete(std::string_view text, const Ask& ask);

  // The name in a declaration: the last word before its first "(". Nothing when it
  // has no blank before that word.
  static std::optional<std::string> nameOf(std::string_view declaration);
};
