/*
 * Turns a dropped text into a script listing: the text is trimmed, checked as a plain name, looked
 * up by the finder and read line by line.
 */
#include "console/core/ScriptDropReader.h"

#include <fstream>
#include <vector>

#include "config/FileFinder.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool ScriptDropReader::isPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

ScriptDropReader::Result ScriptDropReader::read(std::string_view dropped) const {
  const std::string_view name = trimmed(dropped);
  if (name.empty()) return {true, {}};
  if (!isPlainName(name)) return {};
  std::string path;
  if (finder_.findScript(std::string(name), {}, path) != 0) return {};
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file.is_open()) return {};
  Result result{true, {}};
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a file written on Windows
    // The bytes "a\r\nb" become "a\nb\n", so a last line without a break gains one.
    result.text += line;
    result.text += '\n';
  }
  // A read error part way refuses the drop instead of listing half a file.
  if (file.bad()) return {};
  return result;
}
