/*
 * Checks which commands a session is given at its start, in which order, and how the words of a
 * run statement are quoted. Each case fills a fresh settings object and compares the whole command
 * list, so an extra or misplaced command fails too. The order matters because the quit has to come
 * after the script whose exit code it reports.
 */
#include "console/core/StartupCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reduces the list to its texts so that one comparison covers number, order and wording; the abort
// flag is left out and has to be checked separately.
std::vector<std::string> texts(const StartupCommandList& list) {
  std::vector<std::string> out;
  for (const StartupCommand& command : list.commands) out.push_back(command.text);
  return out;
}

TEST(StartupCommands, FirstSessionGetsTheCommandLineScriptAndTheAutoExitQuit) {
  struct Case {
    const char* name;
    int sessionId;
    std::vector<std::string> arguments;
    int scriptMode;
    std::vector<std::string> expected;
  };
  // Script mode 2 appends the quit after the script and mode 1 does not. Session 0 alone gets
  // either of them: the same arguments with session 1 leave just the two start-up commands.
  const Case cases[] = {
      {"no script", 0, {}, 0, {"use spti;", "run \"startup.qx\";"}},
      {"script, auto-exit", 0, {"test.qx", "5"}, 2,
       {"use spti;", "run \"startup.qx\";", "run  \"test.qx\" \"5\"", "quit(exitcode);"}},
      {"script, stay open", 0, {"test.qx"}, 1, {"use spti;", "run \"startup.qx\";", "run  \"test.qx\""}},
      // A session spawned later never runs the command line's script or quits.
      {"spawned, auto-exit", 1, {"test.qx", "5"}, 2, {"use spti;", "run \"startup.qx\";"}},
      {"spawned, stay open", 4, {"test.qx"}, 1, {"use spti;", "run \"startup.qx\";"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartupSettings settings;
    settings.sessionId = c.sessionId;
    settings.scriptArguments = c.arguments;
    settings.scriptMode = c.scriptMode;
    const StartupCommandList list = startupCommands(settings);
    EXPECT_EQ(texts(list), c.expected);
    EXPECT_EQ(list.globalMessage, "");
    // Only the auto-exit quit outlives an abort of the queue.
    for (const StartupCommand& command : list.commands)
      EXPECT_EQ(command.keepOnAbort, command.text == "quit(exitcode);") << command.text;
  }
}

TEST(StartupCommands, StartupScriptFromCommandLineThenSettingThenDefault) {
  struct Case {
    const char* commandLine;
    const char* setting;
    const char* run;
    const char* message;
  };
  // The global message appears whenever the command line names a script, even if the setting is
  // empty and nothing was replaced, as the last case shows. It carries the path as given, while
  // the run statement carries it with backslashes and quotes escaped.
  const Case cases[] = {
      {"", "", "run \"startup.qx\";", ""},
      {"", "mine.qx", "run \"mine.qx\";", ""},
      {"C:\\s\\a.qx", "mine.qx", "run \"C:\\\\s\\\\a.qx\";",
       "Startup script overridden by command line:  C:\\s\\a.qx\n"},
      {"/home/u/x \"y\".qx", "", "run \"/home/u/x \\\"y\\\".qx\";",
       "Startup script overridden by command line:  /home/u/x \"y\".qx\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    StartupSettings settings;
    settings.commandLineStartupScript = c.commandLine;
    settings.startupScriptSetting = c.setting;
    const StartupCommandList list = startupCommands(settings);
    // Stops the test here when the list is too short, since the next check indexes the second
    // command.
    ASSERT_EQ(list.commands.size(), 2U);
    EXPECT_EQ(list.commands[1].text, c.run);
    EXPECT_EQ(list.globalMessage, c.message);
  }
}

// Every word is quoted, so nothing in a parameter can end the run statement or
// split into further words.
TEST(StartupCommands, RunWordsAreAlwaysQuotedAndEscaped) {
  struct Case {
    const char* word;
    const char* quoted;
  };
  // A backslash and a quote each get a backslash in front. The last case, a backslash followed by
  // a quote, therefore becomes four characters inside the quotes; escaping just the quote would
  // let the backslashes pair up and end the word early. An empty word still yields a pair of
  // quotes, so it keeps its place among the arguments.
  const Case cases[] = {
      {"plain", "\"plain\""},         {"two words", "\"two words\""}, {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\x", "\"C:\\\\dir\\\\x\""}, {"a;quit(3)", "\"a;quit(3)\""}, {"", "\"\""},
      {"\\\"", "\"\\\\\\\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteRunWord(c.word), c.quoted) << c.word;
}

}  // namespace
