/*
 * Checks where a console message goes: to standard output and, if the command line of a script
 * names one, to a log file. Parameters are put into config_ before a manager is built, because the
 * constructor is what opens the log named there. The text printed is taken from CapturedOutput,
 * and log contents are read back from a scratch folder. The return codes carry the result: 0 when
 * all went well, 1 for the first message after a log could not be opened, 3 for a short log write
 * or failed standard output. Global and session logs are tracked apart, even when both use one
 * file.
 */
#include "engine/MessageManager.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StandaloneMessageManager.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "config/ConsoleConfig.h"

namespace fs = std::filesystem;

namespace {

// The session operations are the console's; here they answer fixed values.
class TestMessageManager : public StandaloneMessageManager {
 public:
  using StandaloneMessageManager::StandaloneMessageManager;
  std::uint32_t newSession() override { return 2; }
  std::uint32_t sessionId() override { return 1; }
};

// Binary mode keeps line ends as written. A file that does not exist also reads as "", so tests
// that care whether a file was created ask fs::exists as well.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates first, and the stream closes on return, so the whole text is on disk before a manager
// opens the file.
void writeAll(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Standard output captured for one test, with its state restored afterwards.
class CapturedOutput {
 public:
  CapturedOutput() { testing::internal::CaptureStdout(); }
  // gtest allows one standard output capture at a time, so a capture nobody took must be ended
  // here, or the next CapturedOutput would fail.
  ~CapturedOutput() {
    if (!taken_) testing::internal::GetCapturedStdout();
    // A test may have set badbit on std::cout; left set, it would silence the output of later
    // tests too.
    std::cout.clear();
  }
  std::string take() {
    // Text still buffered in std::cout would otherwise be missing from the capture.
    std::cout.flush();
    taken_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  // Tells the destructor that the capture has already ended, since it must not be ended twice.
  bool taken_ = false;
};

class MessageManagerTest : public testing::Test {
 protected:
  // A command line that named a script followed by these parameters.
  void scriptWith(std::vector<std::string> parameters) {
    config_.scriptMode = 2;
    // Assigning replaces the list, so repeated calls in a loop do not pile up parameters. The
    // script name takes the first place and the parameters follow it.
    config_.scriptArguments = {"test.qx"};
    for (auto& p : parameters) config_.scriptArguments.push_back(std::move(p));
  }

  std::string path(const char* name) const { return (root_ / name).string(); }

  // Declared before root_, which is initialised from it; swapping the two would read a folder
  // object that is not built yet.
  const zkvtest::ScratchFolder scratch_{"zkv_msg"};
  const fs::path root_ = scratch_.path();
  ConsoleConfig config_;
};

TEST_F(MessageManagerTest, FirstLogParameterWinsAndFnEmptiesFirst) {
  struct Case {
    const char* first;
    const char* second;
    bool aEmptied;  // A is emptied before the messages
  };
  // With "-fo=" first, A keeps its old text and is appended to; with "-fn=" first, A starts empty.
  // The second parameter has no effect in either case.
  const Case cases[] = {{"-fo=", "-fn=", false}, {"-fn=", "-fo=", true}, {"-fn=", "-fn=", true}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + "A " + c.second + "B");
    // Fresh names each round: a log is emptied only the first time it is opened.
    const std::string a = path(("a" + std::to_string(round) + ".log").c_str());
    // The increment comes after both names are built, so one round uses a0.log with b0.log and the
    // next a1.log with b1.log.
    const std::string b = path(("b" + std::to_string(round++) + ".log").c_str());
    writeAll(a, "old A\n");
    writeAll(b, "old B\n");
    CapturedOutput output;
    {
      // "pre" is an ordinary parameter, placed first to show that the log parameter need not lead
      // the list.
      scriptWith({"pre", std::string(c.first) + a, std::string(c.second) + b});
      TestMessageManager manager(&config_);
      EXPECT_EQ(manager.sessionLogName(), a);
      EXPECT_EQ(manager.globalLogName(), a);
      EXPECT_EQ(manager.globalMessage("global 1\n"), 0);
      EXPECT_EQ(manager.sessionMessage("session 1\n", false), 0);
      EXPECT_EQ(manager.globalMessage("global 2\n"), 0);
    }
    EXPECT_EQ(output.take(), "global 1\nsession 1\nglobal 2\n");
    // Both logs name the same file, so global and session lines must appear there in call order,
    // with none overwriting another.
    EXPECT_EQ(readAll(a), std::string(c.aEmptied ? "" : "old A\n") + "global 1\nsession 1\nglobal 2\n");
    EXPECT_EQ(readAll(b), "old B\n");
  }
}

TEST_F(MessageManagerTest, LaterParameterFileIsNeitherCreatedNorEmptied) {
  const std::string a = path("a.log");
  const std::string b = path("b.log");
  scriptWith({"-fo=" + a, "-fn=" + b});
  CapturedOutput output;
  TestMessageManager manager(&config_);
  EXPECT_EQ(manager.sessionMessage("x", false), 0);
  EXPECT_EQ(readAll(a), "x");  // created for appending
  // "-fn=" creates or empties its file, so B's absence shows that the second parameter was not
  // acted on at all.
  EXPECT_FALSE(fs::exists(b));
}

// Every session's manager opens the command line's log; only the first one empties
// it, so a session started later keeps what the earlier ones wrote.
TEST_F(MessageManagerTest, FnFileIsEmptiedOncePerProcess) {
  const std::string a = path("a.log");
  writeAll(a, "old\n");
  scriptWith({"-fn=" + a});
  CapturedOutput output;
  TestMessageManager first(&config_);
  first.sessionMessage("first session\n", false);
  EXPECT_EQ(readAll(a), "first session\n");
  TestMessageManager second(&config_);
  EXPECT_EQ(readAll(a), "first session\n");
  first.globalMessage("1");
  second.globalMessage("2");
  // The two managers write in turn; were one to keep its own write position, "2" would overwrite
  // earlier text instead of following "1".
  EXPECT_EQ(readAll(a), "first session\n12");  // both append to the one file
}

TEST_F(MessageManagerTest, NoLogWithoutScriptOrParameter) {
  const std::string a = path("a.log");
  CapturedOutput output;
  {
    // A log parameter but no script on the command line.
    config_.scriptMode = 0;
    config_.scriptArguments = {"-fn=" + a};
    TestMessageManager manager(&config_);
    EXPECT_FALSE(manager.sessionLogEnabled());
    EXPECT_EQ(manager.globalMessage("m"), 0);
  }
  {
    // Near misses of a log parameter: another letter, no leading dash, and a blank before the
    // dash. None of them may open a log.
    scriptWith({"-fx=" + a, "fn=" + a, " -fn=" + a});
    TestMessageManager manager(&config_);
    EXPECT_FALSE(manager.globalLogEnabled());
    EXPECT_EQ(manager.sessionLogName(), "");
  }
  {
    // A manager without a configuration still prints; it merely has no log to open.
    TestMessageManager manager(nullptr);
    EXPECT_EQ(manager.sessionMessage("n", true), 0);
  }
  // "m" comes from the manager with a log parameter but no script, "n" from the one built with
  // nullptr.
  EXPECT_EQ(output.take(), "mn");
  EXPECT_FALSE(fs::exists(a));
}

TEST_F(MessageManagerTest, LogThatCannotBeOpenedReportsOnceThenStaysOff) {
  const std::string missing = path("no/such/dir/log.txt");
  scriptWith({"-fo=" + missing});
  CapturedOutput output;
  // The constructor itself reports the failed open, so standard error has to be captured before
  // the manager is built.
  testing::internal::CaptureStderr();
  TestMessageManager manager(&config_);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(missing), std::string::npos);
  // After a failed open the log still counts as enabled until a message has reported the failure:
  // the first global message gives 1, the next 0. The session log keeps its own state and so gives
  // its own 1.
  EXPECT_TRUE(manager.globalLogEnabled());
  EXPECT_EQ(manager.globalMessage("one "), 1);
  EXPECT_EQ(manager.globalMessage("two "), 0);
  EXPECT_EQ(manager.sessionMessage("three ", false), 1);
  EXPECT_EQ(manager.sessionMessage("four", false), 0);
  EXPECT_EQ(output.take(), "one two three four");

  // Opening it again on a good name switches the log back on.
  const std::string good = path("good.log");
  // A successful open clears the stored error text as well as switching the log on.
  manager.openSessionLog(good);
  EXPECT_EQ(manager.logOpenError(), "");
  EXPECT_EQ(manager.sessionMessage("five", false), 0);
  EXPECT_EQ(readAll(good), "five");
  manager.closeSessionLog();
  EXPECT_EQ(manager.sessionLogName(), "");
  EXPECT_FALSE(manager.sessionLogEnabled());
  EXPECT_EQ(manager.sessionMessage("six", false), 0);
  EXPECT_EQ(readAll(good), "five");
}

// Log names come from the user's command line, but a name that reaches something
// other than a regular file (a device node, a FIFO, a link to either) is refused
// without being opened or emptied.
TEST_F(MessageManagerTest, NonRegularLogFilesAreRefused) {
  const std::string fifo = path("fifo");
  // Opening a FIFO for writing normally blocks until a reader appears, so a manager that opened
  // this one would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = root_ / "link";
  fs::create_symlink("/dev/null", link);
  // Covers a device, a FIFO, a link to a device and a directory; both prefixes are tried on each.
  for (const std::string& name : {std::string("/dev/null"), fifo, link.string(), root_.string()}) {
    for (const char* prefix : {"-fo=", "-fn="}) {
      SCOPED_TRACE(prefix + name);
      scriptWith({prefix + name});
      CapturedOutput output;
      testing::internal::CaptureStderr();
      TestMessageManager manager(&config_);
      const std::string errors = testing::internal::GetCapturedStderr();
      EXPECT_NE(errors.find("is not a regular file"), std::string::npos) << errors;
      EXPECT_NE(manager.logOpenError().find(name), std::string::npos);
      EXPECT_EQ(manager.globalMessage("g"), 1);
      EXPECT_EQ(manager.sessionMessage("s", false), 1);
      EXPECT_EQ(manager.sessionMessage("s", false), 0);
    }
  }
  // Still a FIFO, so the refusal did not replace it with a regular file.
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// Files may grow only to a limit for the duration of a test; writes beyond it fail
// with EFBIG instead of a signal.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // The signal is ignored before the limit is set, because its default action ends the process.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    // The soft limit alone is lowered; the hard limit stays, so the destructor may raise the soft
    // one again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undone in reverse order: the limit goes first, so no write can meet it once the old signal
  // handler is back.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST_F(MessageManagerTest, ShortWriteGivesThreeAndDisablesTheLog) {
  const std::string log = path("full.log");
  const std::string filler(4096, '.');
  writeAll(log, filler);
  scriptWith({"-fo=" + log});
  CapturedOutput output;
  TestMessageManager manager(&config_);
  const std::string message(100, 'm');
  {
    // The file already holds 4096 bytes, which leaves room for 10 of the 100 bytes of a message: a
    // short write.
    FileSizeLimit limit(4096 + 10);
    EXPECT_EQ(manager.globalMessage(message.c_str()), 3);
    EXPECT_FALSE(manager.globalLogEnabled());
    EXPECT_EQ(manager.globalMessage(message.c_str()), 0);  // disabled: not written
    // The global log is off by now, but the session log on the same file has its own state and
    // must fail once by itself.
    EXPECT_EQ(manager.sessionMessage(message.c_str(), false), 3);
  }
  // The limit is gone here, yet the log stays off: 0 is returned and nothing is added to the file.
  EXPECT_EQ(manager.sessionMessage("after", false), 0);
  EXPECT_LE(fs::file_size(log), 4096u + 10u);
  // Standard output took every message.
  EXPECT_EQ(output.take(), message + message + message + "after");
}

TEST_F(MessageManagerTest, FailedStandardOutputCountsOnlyWhenTheLogWasFine) {
  const std::string log = path("ok.log");
  const std::string missing = path("missing/log");
  CapturedOutput output;
  TestMessageManager manager(&config_);
  // One working and one failed log in the same manager, so both can be compared under the same
  // broken output.
  manager.openGlobalLog(log.c_str());
  testing::internal::CaptureStderr();
  manager.openSessionLog(missing);
  testing::internal::GetCapturedStderr();

  // With badbit set, writes to std::cout fail until clear() is called.
  std::cout.setstate(std::ios::badbit);
  EXPECT_EQ(manager.globalMessage("g"), 3);
  EXPECT_EQ(manager.sessionMessage("s", false), 1);  // the log's own failure
  EXPECT_EQ(manager.sessionMessage("s", false), 3);  // log off now, output still failed
  std::cout.clear();
  EXPECT_EQ(manager.globalMessage("h"), 0);
  // "g" reached the log although standard output had failed, so one target does not hold back the
  // other.
  EXPECT_EQ(readAll(log), "gh");
}

TEST_F(MessageManagerTest, ConsoleOutputWritesWithoutLogging) {
  const std::string log = path("c.log");
  scriptWith({"-fn=" + log});
  CapturedOutput output;
  TestMessageManager manager(&config_);
  manager.consoleOutput("console ");
  // Null text must print nothing and add nothing to the log, for both kinds of message.
  manager.consoleOutput(nullptr);
  manager.globalMessage(nullptr);
  manager.sessionMessage("text", false);
  EXPECT_EQ(output.take(), "console text");
  EXPECT_EQ(readAll(log), "text");
}

TEST_F(MessageManagerTest, DebugLinePrintsTheSourceLineAsGlobalMessage) {
  const std::string script = path("dbg.qx");
  // Mixes "\r\n", "\n" and a last line without a line end; none of these may show in the printed
  // text.
  writeAll(script, "int a;\r\na = 5;\nprint(a);");
  const std::string log = path("dbg.log");
  CapturedOutput output;
  TestMessageManager manager(&config_);
  manager.openGlobalLog(log.c_str());
  struct Case {
    std::int32_t line;
    const char* text;
  };
  std::string expected;
  // Lines are asked for out of order, then one past the end, zero and a negative number, which
  // give empty text.
  for (const Case& c : {Case{2, "a = 5;"}, Case{1, "int a;"}, Case{3, "print(a);"}, Case{4, ""}, Case{0, ""},
                        Case{-3, ""}}) {
    // Starts at a value other than 0, so the check below proves that debugLine wrote it.
    std::int32_t answer = 7;
    manager.debugLine(script, c.line, answer, true);
    EXPECT_EQ(answer, 0);
    expected += script + ": " + c.text + "\n";
  }
  std::int32_t answer = 7;
  // A source file that does not exist still prints its name, with an empty line text.
  manager.debugLine(path("none.qx"), 1, answer, false);
  EXPECT_EQ(answer, 0);
  expected += path("none.qx") + ": \n";
  EXPECT_EQ(output.take(), expected);
  EXPECT_EQ(readAll(log), expected);
}

TEST_F(MessageManagerTest, QuitStoresTheExitCodeAndBaseDefaults) {
  TestMessageManager manager(&config_);
  EXPECT_EQ(manager.exitCode(), 0);
  manager.quit(-42);
  EXPECT_EQ(manager.exitCode(), -42);
  EXPECT_EQ(manager.runProgramWait("true"), 0);
  EXPECT_EQ(manager.lineBuffer(), nullptr);
  std::string text = "keep";
  bool cancelled = false;
  // The base version asks nobody: the text keeps its value and the cancel flag stays false.
  manager.inputString(text, "title", cancelled);
  EXPECT_EQ(text, "keep");
  EXPECT_FALSE(cancelled);
}

}  // namespace
