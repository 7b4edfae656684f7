// The commands a session receives when it starts, after its engine is built: the
// SCSI pass-through transport made current, the start-up script run, and for the
// first session the script named on the command line followed, in auto-exit mode,
// by the quit that ends the program with the script's exit code. A pure function of
// the configuration, so the main window only queues what it returns.
#pragma once

#include <string>
#include <vector>

struct StartupCommand {
  std::string text;
  // Survives an abort of the session's queue: the auto-exit quit still ends the
  // program when the user aborts the command-line script.
  bool keepOnAbort = false;

  bool operator==(const StartupCommand&) const = default;
};

struct StartupSettings {
  int sessionId = 0;
  // The "startupscript" word of the command line; overrides the setting.
  std::string commandLineStartupScript;
  // The "StartupScript" setting.
  std::string startupScriptSetting;
  // The command-line script's name followed by its parameters.
  std::vector<std::string> scriptArguments;
  // 0 no script, 1 a script and stay open, 2 a script and quit.
  int scriptMode = 0;
};

struct StartupCommandList {
  std::vector<StartupCommand> commands;
  // A global message to show before the commands are queued ("" for none).
  std::string globalMessage;
};

// The session that runs the command-line script; sessions spawned later get only
// the transport and the start-up script.
inline constexpr int kCommandLineSession = 0;

inline constexpr const char* kDefaultStartupScript = "startup.qx";
inline constexpr const char* kUseScsiPassThrough = "use spti;";
inline constexpr const char* kAutoExitQuit = "quit(exitcode);";

// One word of a run statement: always in double quotes, with each backslash and
// each double quote inside preceded by a backslash, so that a parameter is always
// exactly one word and never ends the statement or starts another.
std::string quoteRunWord(const std::string& word);

StartupCommandList startupCommands(const StartupSettings& settings);
