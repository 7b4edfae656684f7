// The headless runner itself (its input engine and the expected-file form), and
// the behaviour of a whole session engine that only a run through the compile loop
// shows: the start-up script, run-time functions, and a stop from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/ScriptRunner.h"
#include "platform/PerformanceCounterSource.h"
#include "engine/Threadleton.h"
#include "engine/VirtualMachine.h"

namespace {

namespace fs = std::filesystem;

// ---- the expected-file form -------------------------------------------------------------

TEST(ExpectedOutputForm, SectionsKeepTheirTextsExactly) {
  const zkvtest::ExpectedOutput cases[] = {
      {"", ""},
      {"one line\n", "two\nlines\n"},
      {"no final break", "x"},
      {"blank lines\n\n", "\n"},
      {"==== almost a marker\n", ""},
  };
  for (const zkvtest::ExpectedOutput& c : cases) {
    SCOPED_TRACE(c.global + "|" + c.session);
    zkvtest::ExpectedOutput back;
    std::string error;
    ASSERT_TRUE(zkvtest::parseExpected(zkvtest::formatExpected(c), back, error)) << error;
    EXPECT_EQ(back.global, c.global);
    EXPECT_EQ(back.session, c.session);
  }
  zkvtest::ExpectedOutput out;
  std::string error;
  EXPECT_FALSE(zkvtest::parseExpected("text\n==== session\n", out, error));
  EXPECT_FALSE(zkvtest::parseExpected("==== global\nno session marker\n", out, error));
}

// ---- the input engine --------------------------------------------------------------------

TEST(LineInputEngine, CommandsAreFollowedByExecuteAndEndWithTerminate) {
  zkvtest::LineInputEngine input({"a;", "b;"}, false);
  std::vector<std::string> lines;
  std::string line;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(input.getLine(line), 0);
    lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"a;", "execute", "b;", "execute", "terminate", "terminate"}));
  EXPECT_EQ(input.readsAfterTerminate(), 1u);
}

TEST(LineInputEngine, WaitingEngineTakesTheNextDelivery) {
  zkvtest::LineInputEngine input({}, true);
  std::thread stopper([&] { input.deliver("terminate"); });
  std::string line;
  ASSERT_EQ(input.getLine(line), 0);
  EXPECT_EQ(line, "terminate");
  stopper.join();
  EXPECT_EQ(zkvtest::commandText("x = 1"), "x = 1;");
  EXPECT_EQ(zkvtest::commandText(" \t#define N 3"), " \t#define N 3");
}

// ---- whole sessions ------------------------------------------------------------------------

// An empty folder of its own, so that no "startup.qx" can be found.
class SessionRun : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(ZKV_SCRATCH_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    previous_ = fs::current_path();
    fs::current_path(folder_);
  }
  void TearDown() override { fs::current_path(previous_); }

  fs::path folder_;
  fs::path previous_;
};

TEST_F(SessionRun, MissingStartupScriptIsReportedOnlyFromTheSecondRunOn) {
  const zkvtest::RunResult first = zkvtest::runCommands({"run startup.qx"});
  EXPECT_TRUE(first.loopEnded);
  EXPECT_EQ(first.global, "");
  const zkvtest::RunResult twice = zkvtest::runCommands({"run startup.qx", "run startup.qx"});
  EXPECT_TRUE(twice.loopEnded);
  EXPECT_NE(twice.global.find("Error opening script"), std::string::npos) << twice.global;
  // Another script's name is reported the first time.
  const zkvtest::RunResult other = zkvtest::runCommands({"run nothere.qx"});
  EXPECT_NE(other.global.find("Error opening script"), std::string::npos) << other.global;
}

TEST_F(SessionRun, RuntimeFunctionIsGoneAfterItsRun) {
  const zkvtest::RunResult result = zkvtest::runCommands({
      "int32 n; runtime void bump() { n = n + 1; } bump(); bump()",
      "printf(\"%d\\n\", n)",
      "bump()",
      "printf(\"%d\\n\", n)",
  });
  EXPECT_TRUE(result.loopEnded);
  EXPECT_EQ(result.session, "2\n2\n");
  EXPECT_NE(result.global, "");  // the third command does not compile
}

TEST_F(SessionRun, TerminateFromAnotherThreadEndsTheLoop) {
  std::promise<Threadleton*> ready;
  zkvtest::RunOptions options;
  options.waitWhenIdle = true;
  bool told = false;
  options.idle = [&](Threadleton& context) {
    if (!std::exchange(told, true)) ready.set_value(&context);
  };
  zkvtest::RunResult result;
  std::thread session([&] { result = zkvtest::runCommands({"printf(\"up\\n\")"}, options); });
  Threadleton* context = ready.get_future().get();
  // The worker has run its command and waits for the next; the stop reaches it there.
  context->terminate();
  session.join();
  EXPECT_TRUE(result.loopEnded);
  EXPECT_EQ(result.session, "up\n");
}

TEST_F(SessionRun, CompileLinksWithoutRunningAndTheNextCommandRuns) {
  {
    std::ofstream good(folder_ / "good.qx");
    good << "int32 x;\nx = 7;\nprintf(\"good ran\\n\");\n";
    std::ofstream bad(folder_ / "bad.qx");
    bad << "void missing();\nprintf(\"bad ran\\n\");\n";
  }
  const zkvtest::RunResult result = zkvtest::runCommands({
      "compile \"good.qx\"",
      "printf(\"x=%d\\n\", x)",
      "compile \"bad.qx\"",
      "printf(\"after\\n\")",
  });
  EXPECT_TRUE(result.loopEnded);
  // The declaration stands, the code never ran; the undefined function is found.
  EXPECT_EQ(result.session, "x=0\nafter\n");
  EXPECT_EQ(result.global, "Error - Functions declared but not defined in script:\nmissing\n");
}

TEST_F(SessionRun, RequestAbortStopsTheRunningScriptOnly) {
  std::promise<Threadleton*> ready;
  std::promise<void> aborted;
  zkvtest::RunOptions options;
  options.engineReady = [&](Threadleton& context) { ready.set_value(&context); };
  options.beforeTeardown = [&](Threadleton&) { aborted.get_future().wait(); };
  zkvtest::RunResult result;
  std::thread session([&] {
    // How far the loop got is left open: the abort may come before its first round.
    result = zkvtest::runCommands({"int32 i; while (1) { i = i + 1; }", "printf(\"after\\n\")"}, options);
  });
  Threadleton* context = ready.get_future().get();
  while (!context->virtualMachine()->isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(context->requestAbort());
  aborted.set_value();
  session.join();
  EXPECT_TRUE(result.loopEnded);
  EXPECT_EQ(result.global, "Script terminated by user or other session.\n");
  EXPECT_EQ(result.session, "after\n");  // the next command runs as usual
}

TEST_F(SessionRun, DebuggingAnnouncesFilesAndReportsLines) {
  {
    std::ofstream script(folder_ / "dbg.qx");
    script << "int32 a;\na = 4;\nprintf(\"%d\\n\", a);\n";
  }
  zkvtest::RunOptions options;
  options.engineReady = [](Threadleton& context) { context.setDebugging(true); };
  const zkvtest::RunResult result = zkvtest::runCommands({"run dbg.qx"}, options);
  const std::string path = fs::canonical(folder_ / "dbg.qx").string();
  EXPECT_EQ(result.debug, "text " + path + "\n");
  EXPECT_NE(result.global.find(path + ": a = 4;\n"), std::string::npos) << result.global;
  EXPECT_EQ(result.session, "4\n");
  // Without the flag nothing of it.
  const zkvtest::RunResult quiet = zkvtest::runCommands({"run dbg.qx"});
  EXPECT_EQ(quiet.debug, "");
  EXPECT_EQ(quiet.global, "");
}

}  // namespace

// strtok keeps the string it tokenises between calls; when the script deletes that
// string (a run-time function's local at the end of its command, or every variable
// with #clearall) the tokenisation ends instead of reading freed storage.
TEST_F(SessionRun, TokeniserEndsWhenItsStringIsDeleted) {
  const zkvtest::RunResult result = zkvtest::runCommands({
      "runtime void tok() { char buf[32]; strcpy(buf, \"a,b,c\"); printf(\"%s\\n\", strtok(buf, \",\")); } tok()",
      "char *q; q = strtok(NULL, \",\"); if (q == NULL) printf(\"ended\\n\"); else printf(\"%s\\n\", q)",
      "char text[16]; strcpy(text, \"x y\"); printf(\"%s\\n\", strtok(text, \" \"))",
      "#clearall",
      "char *r; r = strtok(NULL, \" \"); if (r == NULL) printf(\"ended\\n\"); else printf(\"%s\\n\", r)",
  });
  EXPECT_TRUE(result.loopEnded);
  EXPECT_EQ(result.session, "a\nended\nx\nended\n") << result.global;
}

// Pointers and pointer slots that reach a variable the script deletes (here a
// run-time function's locals, gone when its command ends, and then every variable
// with #clearall) are unbound first: they read as NULL instead of freed memory.
TEST_F(SessionRun, PointersLetGoOfDeletedVariables) {
  const zkvtest::RunResult result = zkvtest::runCommands({
      "uint8 *p; uint8 **pp; uint8 *slots[2]; uint8 keep[4];"
      "runtime void f() { uint8 buf[8]; uint8 *local; buf[0] = 7; p = &buf[0]; local = &buf[1]; pp = &local;"
      " slots[0] = &buf[2]; slots[1] = &keep[0]; printf(\"%d\\n\", *p); } f()",
      "if (p == NULL) printf(\"p null\\n\"); else printf(\"p %d\\n\", *p)",
      "if (*pp == NULL) printf(\"pp null\\n\"); else printf(\"pp set\\n\")",
      "if (slots[0] == NULL) printf(\"slot 0 null\\n\"); else printf(\"slot 0 set\\n\")",
      "if (slots[1] == &keep[0]) printf(\"slot 1 kept\\n\"); else printf(\"slot 1 lost\\n\")",
  });
  EXPECT_TRUE(result.loopEnded);
  // "*pp" of the unbound pointer to a pointer is the engine's own error.
  EXPECT_EQ(result.session, "7\np null\nslot 0 null\nslot 1 kept\n") << result.global;
  EXPECT_NE(result.global.find("NULL Pointer dereference!"), std::string::npos) << result.global;
}

// A long delay ends as soon as the script is aborted (the console's stop does
// this), instead of holding the session until it runs out. The sleeps go through a
// counter source that records what was asked for and sleeps 1 ms each.
struct RecordingSleeps {
  static inline std::atomic<std::uint64_t> asked{0};
  static bool read(std::uint64_t& ticks) noexcept {
    ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return true;
  }
  static bool frequency(std::uint64_t& f) noexcept {
    f = std::chrono::steady_clock::period::den / std::chrono::steady_clock::period::num;
    return true;
  }
  static void sleep(std::uint32_t ms) noexcept {
    asked += ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static constexpr platform::PerformanceCounterSource kSource{&read, &frequency, &sleep};
};

TEST_F(SessionRun, AbortEndsALongDelay) {
  RecordingSleeps::asked = 0;
  platform::setPerformanceCounterSource(&RecordingSleeps::kSource);
  std::promise<Threadleton*> ready;
  std::promise<void> aborted;
  zkvtest::RunOptions options;
  options.engineReady = [&](Threadleton& context) { ready.set_value(&context); };
  // The engine stays until the abort has returned, as the console's engine gate
  // keeps it.
  options.beforeTeardown = [&](Threadleton&) { aborted.get_future().wait(); };
  zkvtest::RunResult result;
  std::thread session([&] {
    result = zkvtest::runCommands({"delaysec(60); printf(\"after\\n\")", "printf(\"next\\n\")"}, options);
  });
  Threadleton* context = ready.get_future().get();
  // Once the delay has begun to sleep, the session is stopped.
  while (RecordingSleeps::asked == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  context->forceAbort();
  aborted.set_value();
  session.join();
  platform::setPerformanceCounterSource(nullptr);
  EXPECT_TRUE(result.loopEnded);
  EXPECT_EQ(result.session, "next\n") << result.global;
  EXPECT_LT(RecordingSleeps::asked.load(), 60000u) << "the delay slept its whole minute";
}
