// Reads the script file whose name is dropped on the message area, for listing in
// the global message window. Only a plain file name is taken, and it is looked up
// through the script search path: a dropped text naming a folder or a path is
// refused, so a drop never reads an arbitrary file.
#pragma once

#include <string>
#include <string_view>

class FileFinder;

class ScriptDropReader {
 public:
  struct Result {
    bool accepted = false;  // a refused drop shows nothing
    std::string text;       // every line of the file, each followed by a line break
  };

  explicit ScriptDropReader(const FileFinder& finder) : finder_(finder) {}

  // An empty (or blank) text is accepted and shows nothing. A text that is not a
  // plain file name, or whose file is not found through the search path or cannot
  // be read, is refused.
  Result read(std::string_view dropped) const;

  // A name without folder separators, without control characters and other than
  // "." and "..".
  static bool isPlainName(std::string_view name);

 private:
  const FileFinder& finder_;
};
