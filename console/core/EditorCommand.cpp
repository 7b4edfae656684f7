/*
 * Builds an argument vector from the first of two values that holds a word, with the desktop's
 * opener as the fallback; quotes in the values group nothing.
 */
#include "console/core/EditorCommand.h"

namespace {

std::vector<std::string> words(const char* value) {
  std::vector<std::string> out;
  if (value == nullptr) return out;
  std::string word;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p == ' ' || *p == '\t') {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before the next word.
      word.clear();
    } else {
      word += *p;
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace

std::vector<std::string> editorCommand(const char* visual, const char* editor, const std::string& path) {
  std::vector<std::string> argv = words(visual);
  if (argv.empty()) argv = words(editor);
  if (argv.empty()) {
    argv.emplace_back("xdg-open");
    argv.push_back(!path.empty() && path.front() == '-' ? "./" + path : path);
    return argv;
  }
  argv.emplace_back("--");
  argv.push_back(path);
  return argv;
}
