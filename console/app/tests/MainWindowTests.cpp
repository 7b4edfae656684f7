// The main window in process: a command typed at the prompt runs in session 0 and
// its lines reach the message windows.
#include <sstream>

#include "console/app/tests/FrameTestSupport.h"

namespace {

using frame_test::MainWindowTest;

TEST_F(MainWindowTest, ScriptRunFromThePromptPrintsIntoTheMessageWindows) {
  ASSERT_TRUE(runScript("lines.qx", "printf(\"from the prompt %d\\n\", 42);\ngprintf(\"to everyone\\n\");\n"));
  gui_test::pumpUntil([&] { return globalText().find("to everyone") != std::string::npos; });
  EXPECT_NE(sessionText().find("from the prompt 42"), std::string::npos) << sessionText();
  EXPECT_NE(globalText().find("to everyone"), std::string::npos) << globalText();
}

// The user terminates a script that prints without end: the run ends while the
// lines keep coming, and the window ends with the last lines printed, in order.
TEST_F(MainWindowTest, TerminateDuringAFloodOfLinesEndsTheRun) {
  const std::string script =
      writeScript("flood.qx", "int32 i;\ni = 0;\nwhile (1) {\n  printf(\"flood %d\\n\", i);\n  i = i + 1;\n}\n");
  frame->submitPromptLine("run " + script);
  ASSERT_TRUE(gui_test::runLoopUntil(
      [&] { return frame->userView()->messagePanel()->splitter()->sessionLines().completeLines() >= 200; },
      std::chrono::seconds(60)));
  // What Terminate in the Session menu does.
  frame->sessionManager()->abortSession(frame->currentSession());
  ASSERT_TRUE(waitReadyInLoop(frame->currentSession(), std::chrono::seconds(60)));
  gui_test::pump(3);
  const SessionWindowLines model = frame->userView()->messagePanel()->splitter()->sessionLines();
  std::istringstream lines(model.text());
  std::string line;
  int previous = -1;
  while (std::getline(lines, line)) {
    if (!line.starts_with("flood ")) continue;
    const int number = std::stoi(line.substr(6));
    if (previous >= 0) {
      EXPECT_EQ(number, previous + 1) << line;
    }
    previous = number;
  }
  EXPECT_GE(previous, 200);
  EXPECT_EQ(sessionText(), model.text());
}

// A long run of printed lines: every line reaches the session log in order, and the
// session window ends with the buffer's last lines, in order, as its model says.
TEST_F(MainWindowTest, HundredThousandPrintedLinesReachTheWindowAndTheLogInOrder) {
  constexpr int kLines = 100000;
  const std::filesystem::path log = frame_test::testFolder() / "lines.log";
  std::filesystem::remove(log);
  const std::string script = writeScript(
      "many.qx", "StartSLog(\"" + log.string() + "\", CLEAR_LOG, 0);\nint32 i;\ni = 0;\nwhile (i < " +
                     std::to_string(kLines) + ") {\n  printf(\"line %d\\n\", i);\n  i = i + 1;\n}\nStopSLog();\n");
  frame->submitPromptLine("run " + script);
  gui_test::pump(2);
  ASSERT_TRUE(waitReadyInLoop(frame->currentSession(), std::chrono::minutes(25)));
  gui_test::pump(5);

  std::ifstream in(log);
  std::string line;
  int next = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line, "line " + std::to_string(next)) << "log line " << next;
    ++next;
  }
  EXPECT_EQ(next, kLines);

  // The window keeps the buffer's 242 lines: 241 complete ones and the open, empty one.
  const SessionWindowLines model = frame->userView()->messagePanel()->splitter()->sessionLines();
  std::string expected;
  for (int i = kLines - 241; i < kLines; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(model.completeLines(), 241U);
  EXPECT_EQ(model.lastLine(), "");
  EXPECT_EQ(model.size(), expected.size());
  EXPECT_EQ(model.text(), expected);
  EXPECT_EQ(sessionText(), expected);
}

}  // namespace
