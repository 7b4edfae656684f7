/*
 * Holds the console's settings in one shared object and fills them from the environment and the
 * command line. setArguments() comes first: it stores only the pointer, which parseCommandLine()
 * and programDirectory() read later. Parsing takes options until the first word that is not one,
 * and that word with everything after it becomes the script and its arguments. An unknown slash
 * option or a bad script name gives result 1, a missing option value an exception.
 */
#include "config/ConsoleConfig.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "platform/UserFolders.h"

namespace {

// Decimal value of an option in the manner of atol: leading blanks, an optional
// sign, then the leading digits; 0 when there are none. Saturates at the 32-bit
// range instead of overflowing.
int parseDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  // Negated in 64 bits, since -INT_MIN does not fit an int; "-3000000000" stops at 2147483648 and
  // comes out as INT_MIN.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT_MIN) : INT_MAX;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) {
      value = limit;
      break;
    }
  }
  return static_cast<int>(negative ? -value : value);
}

// The product of two 32-bit sizes with 32-bit wrap-around, as the field is 32 bits.
int multiplySizes(int a, int b) {
  // 65536 * 65536 is 2^32 and comes out as 0; multiplying in 64 bits avoids signed overflow.
  return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::int64_t>(a) * b));
}

std::string directoryPart(const std::string& path) {
  // The slash stays: "/opt/zkv/con" gives "/opt/zkv/", and a bare "con" gives an empty string.
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

ConsoleConfig& ConsoleConfig::instance() {
  static ConsoleConfig config;
  return config;
}

// Assigns over the same object, so references from instance() stay valid, but the stored arguments
// are lost.
void ConsoleConfig::reset() { *this = ConsoleConfig(); }

void ConsoleConfig::setArguments(int count, char** values) {
  argc = count;
  argv = values;
}

int ConsoleConfig::readEnvironmentPath() {
  if (const char* value = std::getenv("ZKV_SCRIPT_PATH")) addSearchPaths(value, environmentPaths);
  return 0;
}

int ConsoleConfig::addSearchPaths(const std::string& text, std::vector<std::string>& list) {
  std::size_t start = 0;
  // "a;;b;" adds a and b. At the end of the text, end is size() and start becomes size() + 1,
  // which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) list.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}

int ConsoleConfig::parseCommandLine() {
  autoExit = true;
  legacyConsole = false;
  int result = 0;
  int scriptIndex = -1;

  auto argument = [this](int index) -> std::string_view {
    return argv != nullptr && argv[index] != nullptr ? std::string_view(argv[index]) : std::string_view();
  };
  // Takes the next word whatever it looks like, so "/b -5" sets -5, and moves the loop's index
  // past it. The throw leaves parseCommandLine(), because the only try block there starts later.
  auto takeValue = [&](int& index) -> std::string {
    if (index + 1 >= argc) throw ZKV_CONFIG_MISSING_VALUE;
    ++index;
    return std::string(argument(index));
  };

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argument(i);
    if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) {
      scriptIndex = i;
      break;
    }
    const char sign = arg[0];
    if (arg.size() == 1) {
      // A lone sign: an option without its letter after '/', an empty word after '-'.
      if (sign == '/') result = 1;
      continue;
    }
    if (arg.size() == 2) {
      switch (arg[1]) {
        case '?':
          printUsage();
          autoExit = true;
          continue;
        case 'b':
          blockSize = parseDecimal(takeValue(i));
          // The cases of both factors recompute the product, so /b and /s may come in either
          // order.
          transferSize = multiplySizes(blockSize, sectorCount);
          continue;
        case 's':
          sectorCount = parseDecimal(takeValue(i));
          transferSize = multiplySizes(blockSize, sectorCount);
          continue;
        case 'v':
          verbosity = parseDecimal(takeValue(i));
          continue;
        case 'x':
          // "/x 0" turns it off; a word without leading digits also counts as 0.
          autoExit = parseDecimal(takeValue(i)) != 0;
          continue;
        case 'p':
          addSearchPaths(takeValue(i), searchPaths);
          continue;
        default:
          // Unknown letters are errors after '/'; after '-' they are words, and
          // words that are not known are ignored.
          if (sign == '/') result = 1;
          continue;
      }
    }
    // After '/', anything longer than one letter is taken as an absolute script path, such as
    // "/home/t.qx".
    if (sign == '/') {
      scriptIndex = i;
      break;
    }
    const std::string_view word = arg.substr(1);
    if (word == "noautoexit") {
      autoExit = false;
    } else if (word == "autoexit") {
      autoExit = true;
    } else if (word == "legacyconsole") {
      legacyConsole = true;
    } else if (word == "startupscript") {
      startupScript = takeValue(i);
    } else if (word == "stdout") {
      echoToStdout = true;
    } else if (word == "incpciide") {
      includePciIde = true;
    } else if (word.substr(0, 10) == "BRIDGE_API") {
      bridgeApiWord = std::string(word);
    }
  }

  bool haveScript = false;
  if (scriptIndex >= 0) {
    try {
      const std::string_view name = argument(scriptIndex);
      // Searched anywhere in the word, so "a.qx.bak" passes as well. The throw is caught just
      // below and leaves scriptMode at 0.
      if (name.find(".qx") == std::string_view::npos && name.find(".rqx") == std::string_view::npos)
        throw ZKV_CONFIG_NO_SCRIPT;
      for (int i = scriptIndex; i < argc; ++i) scriptArguments.emplace_back(argument(i));
      haveScript = true;
    } catch (eZKVConfigErrors) {
      result = 1;
    }
  }
  // 2 is a script with autoExit set, 1 a script without it, 0 no script.
  scriptMode = haveScript ? (autoExit ? 2 : 1) : 0;
  return result;
}

std::string ConsoleConfig::usageText() {
  return "\n"
         "ZKV Console Version 00.00.00  Copyright (c) Corvale.\n"
         "Script-driven test console for disk drives.\n"
         "\n"
         "ZKVCON [/p <string>] [/v <num>] [/b <num>] [/s <num>] [/x] [/?] [<file>]\n"
         "       [<param_1>] ... [<param_n>]\n"
         "\n"
         "  /p <string> - Sets search path for scripts to <string>.\n"
         "  /v <num>    - Specifies verbosity level as <num>\n"
         "  /b <num>    - Specifies blocksize as <num>.\n"
         "  /s <num>    - Sets sector count to <num>.\n"
         "NOTE: This help section is not yet complete!!\n";
}

void ConsoleConfig::printUsage() { std::cout << usageText() << std::flush; }

std::string ConsoleConfig::settingsFilePath() {
  return (platform::userFolder("XDG_CONFIG_HOME", ".config") / "ZKV" / "ZKV.conf").string();
}

void ConsoleConfig::setScrambleKey(const std::string& key) { scrambleKey = key.empty() ? kDefaultScrambleKey : key; }

void ConsoleConfig::setFormatPollHours(long hours) { formatPollHours = hours < 1 ? kDefaultFormatPollHours : hours; }

void ConsoleConfig::setRemanPollHours(long hours) {
  // Out-of-range values give the default instead of the nearest bound: 8784 (24 * 366) is kept,
  // 8785 is not.
  remanPollHours = hours >= 1 && hours <= 24 * 366 ? static_cast<int>(hours) : kDefaultRemanPollHours;
}

std::string ConsoleConfig::programDirectory() const {
  // The running executable, as the kernel knows it; the first argument only when
  // that cannot be read.
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink() adds no terminator and cuts silently, so a length equal to the buffer's may be a
  // cut path and is not used.
  if (length > 0 && static_cast<std::size_t>(length) < path.size()) {
    path.resize(static_cast<std::size_t>(length));
    return directoryPart(path);
  }
  if (argc > 0 && argv != nullptr && argv[0] != nullptr) return directoryPart(argv[0]);
  return {};
}

void ConsoleConfig::getScriptArguments(std::vector<std::string>& out) const { out = scriptArguments; }
