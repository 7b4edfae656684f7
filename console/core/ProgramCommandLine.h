// Splits a program's command line into its argument vector, the way a user would
// read it: blanks separate words, double quotes group blanks into a word, and
// inside quotes \" stands for a quote and \\ for a backslash. No shell is involved,
// so no other character has a meaning of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class ProgramCommandLine {
 public:
  static std::vector<std::string> split(std::string_view commandLine);
};
