// Process-wide start-up configuration, filled once from the command line and the
// environment before any session exists and only read afterwards.
#pragma once

#include <string>
#include <vector>

// Errors of the command-line parser. A missing option value leaves parseCommandLine
// as this exception; a script name without a script extension is caught inside it.
enum eZKVConfigErrors : int {
  ZKV_CONFIG_NO_SCRIPT = 1,      // the script file name names no script
  ZKV_CONFIG_MISSING_VALUE = 2,  // an option that takes a value is the last argument
};

class ConsoleConfig {
 public:
  static constexpr int kDefaultBlockSize = 4096;
  static constexpr int kDefaultSectorCount = 512;
  // The key of scrambled scripts when the setting "/Crypt/ScrambleKey" is not given.
  static constexpr const char* kDefaultScrambleKey = "ZKV scrambled script v1";
  // How long a format's progress poll goes on when "/TestBase/FormatPollHours" is not given.
  static constexpr long kDefaultFormatPollHours = 24;
  // How long the remanufacturing polls wait at most when "/TestBase/RemanPollHours"
  // is not given.
  static constexpr int kDefaultRemanPollHours = 4;

  // The one instance of the process, created with the defaults on the first call.
  static ConsoleConfig& instance();

  // Separate instances serve tests; the program uses instance().
  ConsoleConfig() = default;

  // Back to the defaults, forgetting the stored arguments.
  void reset();

  void setArguments(int count, char** values);

  // Appends the ';'-separated directories of ZKV_SCRIPT_PATH to environmentPaths.
  // Returns 0, also when the variable is not set.
  int readEnvironmentPath();

  // Fills the fields from argc/argv. Returns 0, or 1 for an unknown option letter or
  // a script name without ".qx"/".rqx"; throws ZKV_CONFIG_MISSING_VALUE when an
  // option that takes a value is the last argument.
  int parseCommandLine();

  // Splits text at ';' and appends every non-empty part to list, in order. Returns 0.
  static int addSearchPaths(const std::string& text, std::vector<std::string>& list);

  static std::string usageText();
  // Writes the usage text to standard output.
  static void printUsage();

  // Directory of the running program with its trailing '/'; empty when unknown.
  std::string programDirectory() const;

  // The settings file in the XDG layout: $XDG_CONFIG_HOME/ZKV/ZKV.conf, with
  // ~/.config when the variable is not an absolute path.
  static std::string settingsFilePath();

  // Takes the setting "/Crypt/ScrambleKey"; an empty one keeps the default key.
  void setScrambleKey(const std::string& key);
  // Takes the setting "/TestBase/FormatPollHours"; a value below 1 keeps the default.
  void setFormatPollHours(long hours);
  // Takes the setting "/TestBase/RemanPollHours"; a value outside 1 to 8784 (a
  // year) keeps the default.
  void setRemanPollHours(long hours);

  // The script file named on the command line followed by its parameters.
  void getScriptArguments(std::vector<std::string>& out) const;

  int argc = 0;
  char** argv = nullptr;  // not owned; the first one is the program path
  int blockSize = kDefaultBlockSize;
  int sectorCount = kDefaultSectorCount;
  int verbosity = 1;
  int transferSize = kDefaultBlockSize * kDefaultSectorCount;  // blockSize x sectorCount
  bool legacyConsole = false;
  bool echoToStdout = false;
  std::string startupScript;
  std::vector<std::string> searchPaths;       // "/p" directories
  std::vector<std::string> environmentPaths;  // ZKV_SCRIPT_PATH directories
  int scriptMode = 0;  // 0 no script, 1 a script and stay open, 2 a script and quit
  std::vector<std::string> scriptArguments;
  bool includePciIde = false;
  std::string bridgeApiWord;
  bool autoExit = true;  // the auto-exit state the command line left
  std::string scrambleKey = kDefaultScrambleKey;  // the key of scrambled scripts (.rqx)
  long formatPollHours = kDefaultFormatPollHours;  // the format poll's limit, platform time
  int remanPollHours = kDefaultRemanPollHours;  // the remanufacturing polls' limit
  // The network folder parameter files missing locally are copied from (the setting
  // "/TestBase/ParamFileRoot"); empty: none.
  std::string paramFileRoot;
};
