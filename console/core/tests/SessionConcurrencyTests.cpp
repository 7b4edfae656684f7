// Concurrency suite: several sessions with real engines run scripts side by side
// while they are aborted, removed and created again. Meant to run clean under the
// thread sanitizer (a build with -DZKV_TSAN=ON). Short by default; set
// ZKV_SESSION_SOAK_ROUNDS for a longer run (ctest -R SessionConcurrency).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/core/tests/SessionTestHost.h"

namespace {

using namespace std::chrono_literals;
using session_test::ScriptDir;
using session_test::TestHost;

int rounds() {
  const char* text = std::getenv("ZKV_SESSION_SOAK_ROUNDS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 3;
}

std::string countedLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(SessionConcurrency, SessionsRunAbortAndComeAndGoSideBySide) {
  ScriptDir dir;
  const std::string counter = dir.write("count.qx",
                                        "int32 i;\n"
                                        "for (i = 0; i < 300; i++) { printf(\"line %d\\n\", i); }\n");
  // Long enough that an abort or a stop meets it running.
  const std::string spinner = dir.write("spin.qx",
                                        "int32 k;\nint32 sum;\nprintf(\"started\\n\");\n"
                                        "for (k = 0; k < 100000000; k++) { sum = sum + k; }\n"
                                        "printf(\"spin finished\\n\");\n");
  TestHost host;
  const int anchor = host.newSession();  // stays to the end
  ASSERT_TRUE(host.waitIdle(anchor));

  for (int round = 0; round < rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int counting = host.newSession();
    const int aborted = host.newSession();
    const int removed = host.newSession();
    for (const int id : {counting, aborted, removed}) ASSERT_TRUE(host.waitIdle(id));

    host.manager->executeCommand(counting, "run \"" + counter + "\"", 0, false);
    host.manager->executeCommand(aborted, "run \"" + spinner + "\"", 0, false);
    host.manager->executeCommand(removed, "run \"" + spinner + "\"", 0, false);
    host.manager->executeCommand(anchor, "printf(\"anchor %d\\n\", " + std::to_string(round) + ")", 0, false);

    // Stopped at once, whatever it is doing by then.
    ASSERT_TRUE(host.manager->removeSession(removed));
    // Aborted once its script runs (an abort before the command begins is dropped).
    ASSERT_TRUE(host.pumpUntil([&] { return host.sessionOutput[aborted] == "started\n"; }));
    host.manager->abortSession(aborted);
    host.manager->abortSession(aborted);  // a second abort on its own thread

    ASSERT_TRUE(host.waitIdle(counting));
    ASSERT_TRUE(host.waitIdle(aborted));
    ASSERT_TRUE(host.waitIdle(anchor));
    EXPECT_EQ(host.sessionOutput[counting], countedLines(300));
    EXPECT_EQ(host.sessionOutput[aborted], "started\n");
    EXPECT_EQ(host.sessionOutput[removed].find("finished"), std::string::npos);

    // The aborted session takes new work; then both go.
    ASSERT_TRUE(host.runCommand(aborted, "printf(\"after abort\\n\")"));
    EXPECT_EQ(host.sessionOutput[aborted], "started\nafter abort\n");
    ASSERT_TRUE(host.manager->removeSession(aborted));
    ASSERT_TRUE(host.manager->removeSession(counting));
    host.manager->reapWorkers();
  }
  std::string expected;
  for (int round = 0; round < rounds(); ++round) expected += "anchor " + std::to_string(round) + "\n";
  EXPECT_EQ(host.sessionOutput[anchor], expected);
  EXPECT_EQ(host.manager->sessionCount(), 1);
}

// Stops and aborts arriving while sessions are in every state: starting work,
// waiting in a dialog, running, idle.
TEST(SessionConcurrency, StopAllMeetsSessionsInEveryState) {
  ScriptDir dir;
  const std::string spinner = dir.write("spin.qx",
                                        "int32 k;\n"
                                        "for (k = 0; k < 100000000; k++) { }\n");
  for (int round = 0; round < rounds(); ++round) {
    TestHost host;
    std::vector<std::shared_ptr<RequestRecord>> held;
    host.on(ID_REQ_PAUSE, [&](const ConsoleEvent& event) { held.push_back(event.record); });
    const int idle = host.newSession();
    const int dialog = host.newSession();
    const int running = host.newSession();
    for (const int id : {idle, dialog, running}) ASSERT_TRUE(host.waitIdle(id));
    host.manager->executeCommand(dialog, "pause()", 0, false);
    host.manager->executeCommand(running, "run \"" + spinner + "\"", 0, false);
    ASSERT_TRUE(host.pumpUntil([&] { return !held.empty(); }));
    host.manager->abortAll();
    host.manager->stopAll();
    for (const int id : {idle, dialog, running}) EXPECT_FALSE(host.manager->hasRunningThread(id));
    for (const auto& record : held) record->post();  // late answers
  }
}

}  // namespace
