/*
 * Checks how a command line is split into words and how a launcher starts the program they name
 * and reports its end. Splitting is tested on its own with a table. The launcher tests start real
 * programs such as sh and true; a callback runs on another thread, and ExitCatcher hands the exit
 * code over to the test. Tests without a callback watch runningCount() instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "console/core/ProgramCommandLine.h"
#include "console/core/ProgramLauncher.h"

namespace {

using Words = std::vector<std::string>;

struct SplitCase {
  const char* line;
  Words words;
};

// Blanks separate words, and quotes join text to the word around them, so a"b c"d is one word. A
// quoted nothing is still a word, so an empty word must be told from no word. Inside quotes a
// backslash escapes a quote or another backslash and otherwise stays.
TEST(ProgramCommandLine, SplitsIntoWords) {
  const SplitCase cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"ls", {"ls"}},
      {"  ls   -l\t/tmp  ", {"ls", "-l", "/tmp"}},
      {"sh -c \"exit 7\"", {"sh", "-c", "exit 7"}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"echo \"\"", {"echo", ""}},
      {"echo \"say \\\"hi\\\"\"", {"echo", "say \"hi\""}},
      {"echo \"back\\\\slash\"", {"echo", "back\\slash"}},
      {"echo \"a\\b\"", {"echo", "a\\b"}},
      {"echo a\\\"b", {"echo", "a\\b"}},  // outside quotes a backslash is plain; the quote opens
      {"echo \"open quote runs on", {"echo", "open quote runs on"}},
      {"echo $HOME;ls|wc >x", {"echo", "$HOME;ls|wc", ">x"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(ProgramCommandLine::split(c.line), c.words) << c.line;
}

// Collects the exit code the waiter thread reports.
class ExitCatcher {
 public:
  // The callback keeps a pointer to this catcher, so the catcher has to outlive any report that
  // may still come.
  ProgramLauncher::ExitCallback callback() {
    return [this](int code) {
      std::lock_guard lock(mutex_);
      code_ = code;
      changed_.notify_all();
    };
  }
  // The predicate also catches a report made before the wait began. Running out of time gives
  // nullopt, and a limit of zero just looks at the present state.
  std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return code_.has_value(); });
    return code_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<int> code_;
};

TEST(ProgramLauncher, ReportsTheExitCodeWithoutAShellOfItsOwn) {
  ProgramLauncher launcher;
  ExitCatcher seven, zero, killed;
  ASSERT_TRUE(launcher.start("sh -c \"exit 7\"", seven.callback()));
  ASSERT_TRUE(launcher.start("true", zero.callback()));
  // The started sh expands $$ to its own process id and kills itself; an end by signal is reported
  // as -1.
  ASSERT_TRUE(launcher.start("sh -c \"kill -9 $$\"", killed.callback()));
  EXPECT_EQ(seven.wait(), 7);
  EXPECT_EQ(zero.wait(), 0);
  EXPECT_EQ(killed.wait(), -1);
}

// A failed start shows in the return value at once, and nothing stays counted as running.
TEST(ProgramLauncher, RefusesWhatCannotStart) {
  ProgramLauncher launcher;
  ExitCatcher never;
  EXPECT_FALSE(launcher.start("/nonexistent/zkv-no-such-program", never.callback()));
  EXPECT_FALSE(launcher.start("zkv-no-such-program-anywhere"));
  EXPECT_FALSE(launcher.start("   "));
  EXPECT_EQ(launcher.runningCount(), 0);
}

TEST(ProgramLauncher, ShellCharactersReachTheProgramAsText) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("zkv-launcher-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string out = (folder / "out.txt").string();
  ProgramLauncher launcher;
  ExitCatcher done;
  // printf gets "a;b|c $HOME" as one argument; sh -c gets the redirection.
  ASSERT_TRUE(launcher.start("sh -c \"printf '%s' \\\"$0\\\" > " + out + "\" \"a;b|c $HOME\"", done.callback()));
  // The exit has to come first, as the file is complete only after sh has ended.
  EXPECT_EQ(done.wait(), 0);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "a;b|c $HOME");
  std::filesystem::remove_all(folder);
}

// waitpid(-1) looks at any child of the test process and gives 0 while one still runs, so a child
// left behind by an earlier test would upset the last check.
TEST(ProgramLauncher, StartAndForgetLeavesNoZombie) {
  ProgramLauncher launcher;
  ASSERT_TRUE(launcher.start("true"));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (launcher.runningCount() != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(launcher.runningCount(), 0);
  // The waiter reaped it: no child of ours is left to wait for.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ProgramLauncher, DestructionDoesNotWaitForALongProgram) {
  // Declared outside the block so that it outlives the launcher and can show that no report came.
  ExitCatcher never;
  {
    ProgramLauncher launcher;
    // Away from the test's output, so nobody waits for the program's end.
    ASSERT_TRUE(launcher.start("sh -c \"exec sleep 30 </dev/null >/dev/null 2>&1\"", never.callback()));
    EXPECT_EQ(launcher.runningCount(), 1);
  }  // returns at once: the waiter stops waiting; the program is left running
  EXPECT_FALSE(never.wait(std::chrono::seconds(0)).has_value());
}

}  // namespace
