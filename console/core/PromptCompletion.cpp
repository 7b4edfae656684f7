#include "console/core/PromptCompletion.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<std::string> PromptCompletion::nameOf(std::string_view declaration) {
  const std::string_view head = declaration.substr(0, declaration.find('('));
  if (head.empty()) return std::nullopt;
  // The end of the name: the last character that is not white space; the first
  // character is not checked, so a one-word head has no name.
  std::size_t end = 0;
  for (std::size_t i = head.size() - 1; i > 0; --i) {
    if (!isBlank(head[i])) {
      end = i;
      break;
    }
  }
  if (end == 0) return std::nullopt;
  for (std::size_t i = end; i > 0; --i) {
    if (isBlank(head[i])) return std::string(head.substr(i + 1, end - i));
  }
  return std::nullopt;
}

std::optional<std::string> PromptCompletion::complete(std::string_view text, const Ask& ask) {
  const std::size_t semicolon = text.rfind(';');
  const std::size_t start = semicolon == std::string_view::npos ? 0 : semicolon + 1;
  const std::string_view word = text.substr(start);
  if (word.find_first_of(" \t\x1b") != std::string_view::npos) return std::nullopt;
  if (word.empty() || !ask) return std::nullopt;
  const std::string answer = ask(std::string(word));
  if (answer.empty()) return std::nullopt;
  const std::optional<std::string> name = nameOf(answer);
  if (!name) return std::nullopt;
  return std::string(text.substr(0, start)) + *name + "(";
}
