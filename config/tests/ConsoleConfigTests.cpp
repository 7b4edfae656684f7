/*
 * Pins down how the configuration is filled from the command line, the environment and the
 * settings, and what happens to values that are refused. The command-line grammar is a table: each
 * row's arguments go through a CommandLine, which owns the argv memory, into a fresh
 * ConsoleConfig, whose fields are then compared with the row's Expect. The smaller tests cover
 * path splitting, the fallback to defaults, the location of the settings file and the reset of the
 * process-wide instance. Several of them change environment variables or that instance, which are
 * shared by the whole test process.
 */
#include "config/ConsoleConfig.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ConsoleConfigOverride.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

// Everything parseCommandLine can change; defaults are the untouched configuration.
struct Expect {
  // The rows of kGrammar name these fields in designated initializers, which C++ requires to
  // follow the declaration order, so a moved field breaks the table. The exception's value 2 can
  // stand in for a result because parseCommandLine itself returns only 0 or 1.
  int result = 0;  // ZKV_CONFIG_MISSING_VALUE: the parser throws it
  int blockSize = 4096;
  int sectorCount = 512;
  // 4096 x 512. A row that changes either factor has to state the new product as well.
  int transferSize = 2097152;
  int verbosity = 1;
  bool autoExit = true;
  // A script gives 2 while autoExit is on and 1 when an earlier option switched it off.
  int scriptMode = 0;
  std::vector<std::string> scriptArguments{};
  std::vector<std::string> searchPaths{};
  bool echoToStdout = false;
  bool legacyConsole = false;
  bool includePciIde = false;
  std::string startupScript{};
  std::string bridgeApiWord{};
  // Compared with the captured standard output, not with a field of the configuration.
  bool printsUsage = false;
};

// One command line and the state it must leave; fields that a row does not name are expected to
// keep their defaults.
struct Row {
  std::vector<std::string> args;  // without the program path
  Expect expect;
};

// Builds the label that identifies a failing row, for example "/b 8192 /s 16".
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// Owns a writable argv for as long as a configuration points into it. The pointers lead into this
// object's own strings, so it must stay in place: a copy would still point at the strings of the
// source.
class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> args) : storage_(std::move(args)) {
    // The program path has to be in place before any pointer is taken, because inserting at the
    // front moves the strings.
    storage_.insert(storage_.begin(), "/opt/zkv/ZKV");
    for (auto& arg : storage_) pointers_.push_back(arg.data());
    // The closing null follows the convention for argv and is not counted by argc().
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(storage_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

// Some rows show rules that are easy to break. "/q" is an error while "-q" is ignored, and
// "/scripts/run.qx" is a script although it starts like an option. The extension check is
// case-sensitive but accepts "a.qxz". A wrong script name ends the scan, so "test.txt x.qx" leaves
// no script. "/x abc" reads as 0 and switches autoExit off, and of several auto-exit options the
// last one decides. 65536 x 65536 is 2^32, whose low 32 bits give the transfer size 0.
const std::vector<Row> kGrammar = {
    {{}, {}},
    {{"/b", "8192", "/s", "16"}, {.blockSize = 8192, .sectorCount = 16, .transferSize = 131072}},
    {{"-noautoexit", "test.qx", "a", "b"},
     {.autoExit = false, .scriptMode = 1, .scriptArguments = {"test.qx", "a", "b"}}},
    // Everything after the script name belongs to the script, words included.
    {{"test.qx", "-stdout"}, {.scriptMode = 2, .scriptArguments = {"test.qx", "-stdout"}}},
    {{"test.qx", "/b", "5"}, {.scriptMode = 2, .scriptArguments = {"test.qx", "/b", "5"}}},
    {{"/p", "a;;b;", "/x", "0"}, {.autoExit = false, .searchPaths = {"a", "b"}}},
    {{"/p", ";x;y", "/p", "z"}, {.searchPaths = {"x", "y", "z"}}},
    {{"/q"}, {.result = 1}},
    {{"-q"}, {}},
    // An unknown letter does not stop the scan.
    {{"/b", "5", "/q", "/s", "2", "t.qx"},
     {.result = 1, .blockSize = 5, .sectorCount = 2, .transferSize = 10, .scriptMode = 2,
      .scriptArguments = {"t.qx"}}},
    {{"/v"}, {.result = ZKV_CONFIG_MISSING_VALUE}},
    {{"/b", "1", "/p"}, {.result = ZKV_CONFIG_MISSING_VALUE}},
    {{"-x"}, {.result = ZKV_CONFIG_MISSING_VALUE}},
    {{"-startupscript"}, {.result = ZKV_CONFIG_MISSING_VALUE}},
    {{"/scripts/run.qx"}, {.scriptMode = 2, .scriptArguments = {"/scripts/run.qx"}}},
    {{"test.txt"}, {.result = 1}},
    {{"TEST.QX"}, {.result = 1}},
    {{"test.txt", "x.qx"}, {.result = 1}},
    {{"x.rqx", "p"}, {.scriptMode = 2, .scriptArguments = {"x.rqx", "p"}}},
    {{"a.qxz"}, {.scriptMode = 2, .scriptArguments = {"a.qxz"}}},
    {{"-BRIDGE_API_ROOT"}, {.bridgeApiWord = "BRIDGE_API_ROOT"}},
    {{"-BRIDGE_AP"}, {}},
    {{"/?"}, {.printsUsage = true}},
    {{"/x", "0", "/?", "test.qx"}, {.scriptMode = 2, .scriptArguments = {"test.qx"}, .printsUsage = true}},
    {{"-?"}, {.printsUsage = true}},
    {{"/x", "5", "-noautoexit", "-autoexit", "s.qx"}, {.scriptMode = 2, .scriptArguments = {"s.qx"}}},
    {{"/x", "abc", "s.qx"}, {.autoExit = false, .scriptMode = 1, .scriptArguments = {"s.qx"}}},
    {{"-startupscript", "boot.qx", "-stdout", "-legacyconsole", "-incpciide", "-whatever"},
     {.echoToStdout = true, .legacyConsole = true, .includePciIde = true, .startupScript = "boot.qx"}},
    // The option letters work after '-' as well.
    {{"-b", "1024", "-v", "3"}, {.blockSize = 1024, .transferSize = 524288, .verbosity = 3}},
    // Values follow atol: leading digits only, 0 when there are none, saturating.
    {{"/b", "12abc", "/s", "xyz"}, {.blockSize = 12, .sectorCount = 0, .transferSize = 0}},
    {{"/b", " -7"}, {.blockSize = -7, .transferSize = -3584}},
    {{"/b", "99999999999", "/s", "1"}, {.blockSize = INT_MAX, .sectorCount = 1, .transferSize = INT_MAX}},
    {{"/b", "65536", "/s", "65536"}, {.blockSize = 65536, .sectorCount = 65536, .transferSize = 0}},
    {{"/"}, {.result = 1}},
    {{"-"}, {}},
    {{""}, {.result = 1}},
};

TEST(ConsoleConfigTest, CommandLineGrammar) {
  for (const Row& row : kGrammar) {
    SCOPED_TRACE("arguments: " + joined(row.args));
    const Expect& e = row.expect;
    // Declared before the configuration, which stores the argv pointer without owning it, so that
    // the memory outlives its user.
    CommandLine line(row.args);
    // A new object for each row keeps the options of one row out of the next.
    ConsoleConfig config;
    config.setArguments(line.argc(), line.argv());

    // Only one capture of standard output can be active at a time, so both paths below must end it
    // before the next row starts.
    testing::internal::CaptureStdout();
    if (e.result == ZKV_CONFIG_MISSING_VALUE) {
      try {
        config.parseCommandLine();
        ADD_FAILURE() << "no exception";
      } catch (eZKVConfigErrors error) {
        EXPECT_EQ(error, ZKV_CONFIG_MISSING_VALUE);
      }
      // A missing value is reported by the exception alone, without printing the usage. The fields
      // are not compared for these rows, since options before the failing one may already have
      // been applied.
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      continue;
    }
    const int result = config.parseCommandLine();
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, e.result);
    EXPECT_EQ(config.blockSize, e.blockSize);
    EXPECT_EQ(config.sectorCount, e.sectorCount);
    EXPECT_EQ(config.transferSize, e.transferSize);
    EXPECT_EQ(config.verbosity, e.verbosity);
    EXPECT_EQ(config.autoExit, e.autoExit);
    EXPECT_EQ(config.scriptMode, e.scriptMode);
    EXPECT_EQ(config.scriptArguments, e.scriptArguments);
    EXPECT_EQ(config.searchPaths, e.searchPaths);
    EXPECT_EQ(config.echoToStdout, e.echoToStdout);
    EXPECT_EQ(config.legacyConsole, e.legacyConsole);
    EXPECT_EQ(config.includePciIde, e.includePciIde);
    EXPECT_EQ(config.startupScript, e.startupScript);
    EXPECT_EQ(config.bridgeApiWord, e.bridgeApiWord);
    EXPECT_EQ(output, e.printsUsage ? ConsoleConfig::usageText() : "");
    // Parsing does not read ZKV_SCRIPT_PATH; that is left to readEnvironmentPath.
    EXPECT_TRUE(config.environmentPaths.empty());

    // The old entry shows that the output list is replaced, not appended to.
    std::vector<std::string> arguments{"stale"};
    config.getScriptArguments(arguments);
    EXPECT_EQ(arguments, e.scriptArguments);
  }
}

// The grammar test compares the printed text with usageText() itself, so only this test notices a
// change of wording.
TEST(ConsoleConfigTest, UsageText) {
  EXPECT_EQ(ConsoleConfig::usageText(),
            "\n"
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
            "NOTE: This help section is not yet complete!!\n");
}

// The list starts with an entry to show that parts are appended after it. Only ';' separates: "b
// c" stays one part, and the backslash in "C:\dir" is left alone.
TEST(ConsoleConfigTest, AddSearchPathsSkipsEmptyParts) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", {"keep"}},
      {";;;", {"keep"}},
      {"a", {"keep", "a"}},
      {";a;;b c;", {"keep", "a", "b c"}},
      {"/x/y;C:\\dir", {"keep", "/x/y", "C:\\dir"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> list{"keep"};
    EXPECT_EQ(ConsoleConfig::addSearchPaths(c.text, list), 0);
    EXPECT_EQ(list, c.expected) << "text: " << c.text;
  }
}

// An unset variable is no error and adds nothing. "/one;;/two;" yields two directories, which stay
// apart from the "/p" ones because FileFinder searches the two lists at different steps.
TEST(ConsoleConfigTest, EnvironmentPath) {
  ConsoleConfig config;
  ::unsetenv("ZKV_SCRIPT_PATH");
  EXPECT_EQ(config.readEnvironmentPath(), 0);
  EXPECT_TRUE(config.environmentPaths.empty());

  ::setenv("ZKV_SCRIPT_PATH", "/one;;/two;", 1);
  EXPECT_EQ(config.readEnvironmentPath(), 0);
  ::unsetenv("ZKV_SCRIPT_PATH");
  EXPECT_EQ(config.environmentPaths, (std::vector<std::string>{"/one", "/two"}));
  EXPECT_TRUE(config.searchPaths.empty());
}

TEST(ConsoleConfigTest, ProgramDirectoryIsTheExecutablesFolder) {
  ConsoleConfig config;
  // On Linux this link names the running executable, which gives an expected value that depends
  // neither on argv nor on the working directory.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(config.programDirectory(), exe.parent_path().string() + "/");
}

TEST(ConsoleConfigTest, RemanPollHoursOutsideItsRangeKeepTheDefault) {
  ConsoleConfig config;
  EXPECT_EQ(config.remanPollHours, 4);
  // One object takes all the values in turn, so 0 after 12 must give 4: a refused value brings
  // back the default and does not keep the previous setting. 2^40 lies far above the limit of
  // 8784.
  for (const auto& [given, kept] : {std::pair{1L, 1}, std::pair{12L, 12}, std::pair{0L, 4}, std::pair{-3L, 4},
                                    std::pair{1L << 40, 4}}) {
    config.setRemanPollHours(given);
    EXPECT_EQ(config.remanPollHours, kept) << given;
  }
}

TEST(ConsoleConfigTest, ScrambleKeyFallsBackToTheDefault) {
  ConsoleConfig config;
  EXPECT_EQ(config.scrambleKey, "ZKV scrambled script v1");
  config.setScrambleKey("site key");
  EXPECT_EQ(config.scrambleKey, "site key");
  config.setScrambleKey("");
  EXPECT_EQ(config.scrambleKey, ConsoleConfig::kDefaultScrambleKey);
}

// The 2 stored first shows that 0 returns to 24 and does not leave the earlier value standing.
TEST(ConsoleConfigTest, FormatPollHoursBelowOneKeepTheDefault) {
  ConsoleConfig config;
  EXPECT_EQ(config.formatPollHours, 24);
  config.setFormatPollHours(2);
  EXPECT_EQ(config.formatPollHours, 2);
  config.setFormatPollHours(0);
  EXPECT_EQ(config.formatPollHours, 24);
  config.setFormatPollHours(-5);
  EXPECT_EQ(config.formatPollHours, 24);
}

// Only the base directory changes between the cases; "ZKV/ZKV.conf" is appended to each of them.
TEST(ConsoleConfigTest, SettingsFileFollowsTheXdgLayout) {
  ::setenv("HOME", "/home/tester", 1);
  ::setenv("XDG_CONFIG_HOME", "/etc/xdg-test", 1);
  EXPECT_EQ(ConsoleConfig::settingsFilePath(), "/etc/xdg-test/ZKV/ZKV.conf");
  // A relative value is not a base directory: the default under HOME applies.
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(ConsoleConfig::settingsFilePath(), "/home/tester/.config/ZKV/ZKV.conf");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(ConsoleConfig::settingsFilePath(), "/home/tester/.config/ZKV/ZKV.conf");
}

// A program started without a usable HOME (a service, `env -i`) keeps its settings
// in the user's home from the password database, never below the current folder.
TEST(ConsoleConfigTest, SettingsFileWithoutHomeIsInThePasswordDatabasesHome) {
  // An absolute XDG_CONFIG_HOME would win over HOME and hide the case under test.
  const zkvtest::ScopedEnvironment configHome{"XDG_CONFIG_HOME", std::nullopt};
  // getpwuid returns storage that a later call may overwrite, so the directory is copied into
  // expected before settingsFilePath runs.
  const struct passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  const std::string expected = std::string(user->pw_dir) + "/.config/ZKV/ZKV.conf";
  // Unset, empty and relative: none of the three is an absolute path, so all must lead to the same
  // file.
  for (const std::optional<std::string>& home : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                 std::optional<std::string>{"relative/home"}}) {
    const zkvtest::ScopedEnvironment scoped{"HOME", home};
    EXPECT_EQ(ConsoleConfig::settingsFilePath(), expected) << home.value_or("(unset)");
  }
}

TEST(ConsoleConfigTest, InstanceIsProcessWideAndResettable) {
  // The arguments stored below die with the test: the instance is put back.
  const ConsoleConfigOverride restore;
  ConsoleConfig& config = ConsoleConfig::instance();
  EXPECT_EQ(&config, &ConsoleConfig::instance());

  CommandLine line({"/b", "2", "-stdout", "/p", "d", "x.qx", "y"});
  config.setArguments(line.argc(), line.argv());
  ASSERT_EQ(config.parseCommandLine(), 0);
  // Block size 2 times the default sector count of 512.
  EXPECT_EQ(config.transferSize, 1024);

  // Besides the options, this must drop the argv pointer, which leads into the local line object.
  config.reset();
  EXPECT_EQ(config.argc, 0);
  EXPECT_EQ(config.argv, nullptr);
  EXPECT_EQ(config.blockSize, 4096);
  EXPECT_EQ(config.transferSize, 2097152);
  EXPECT_FALSE(config.echoToStdout);
  EXPECT_TRUE(config.searchPaths.empty());
  EXPECT_TRUE(config.scriptArguments.empty());
  EXPECT_EQ(config.scriptMode, 0);
  // The key does not come from the command line, yet reset has to cover it as well.
  config.setScrambleKey("k");
  config.reset();
  EXPECT_EQ(config.scrambleKey, ConsoleConfig::kDefaultScrambleKey);
}

}  // namespace
