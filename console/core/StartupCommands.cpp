/*
 * Builds the ordered command list of a starting session: transport first, then one start-up
 * script, then the command-line script if this session runs it. Script names and parameters all
 * pass through quoteRunWord.
 */
#include "console/core/StartupCommands.h"

std::string quoteRunWord(const std::string& word) {
  std::string quoted;
  quoted.reserve(word.size() + 2);
  quoted += '"';
  for (const char c : word) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

StartupCommandList startupCommands(const StartupSettings& settings) {
  StartupCommandList list;
  list.commands.push_back({kUseScsiPassThrough});

  std::string script = kDefaultStartupScript;
  // The command line wins over the setting, and the setting over the default; only the
  // command-line case produces a message.
  if (!settings.commandLineStartupScript.empty()) {
    script = settings.commandLineStartupScript;
    list.globalMessage = "Startup script overridden by command line:  " + script + "\n";
  } else if (!settings.startupScriptSetting.empty()) {
    script = settings.startupScriptSetting;
  }
  list.commands.push_back({"run " + quoteRunWord(script) + ";"});

  if (settings.sessionId == kCommandLineSession && !settings.scriptArguments.empty()) {
    std::string run = "run ";
    for (const std::string& word : settings.scriptArguments) run += " " + quoteRunWord(word);
    list.commands.push_back({run});
    // Queued only behind a command-line script, so mode 2 without script arguments adds no quit.
    if (settings.scriptMode == 2) list.commands.push_back({kAutoExitQuit, true});
  }
  return list;
}
