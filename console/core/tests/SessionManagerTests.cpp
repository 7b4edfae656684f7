// Sessions with their real engines and the built-in plug-ins, driven through the
// session manager by a stand-in main window that answers the workers' requests.
#include "console/core/SessionManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "console/core/tests/SessionTestHost.h"

namespace {

using namespace std::chrono_literals;
using session_test::ScriptDir;
using session_test::TestHost;

class SessionsTest : public testing::Test {
 protected:
  // A started session that has taken its start-up commands and waits.
  int startIdle() {
    const int id = host_->manager->createSession();
    EXPECT_EQ(host_->startSession(id), 0);
    EXPECT_TRUE(host_->waitIdle(id));
    return id;
  }
  // Runs the commands one after the other, each to its end.
  void run(int id, std::initializer_list<const char*> commands) {
    for (const char* command : commands) ASSERT_TRUE(host_->runCommand(id, command)) << command;
  }
  // Keeps the worker's dialog requests of that id open instead of answering them.
  void holdDialogs(int requestId) {
    host_->on(requestId, [this](const ConsoleEvent& event) { held_.push_back(event.record); });
  }
  bool waitForHeld(std::size_t count) {
    return host_->pumpUntil([&] { return held_.size() >= count; });
  }

  ScriptDir dir_;
  std::unique_ptr<TestHost> host_ = std::make_unique<TestHost>();
  std::vector<std::shared_ptr<RequestRecord>> held_;
};

// ---------------------------------------------------------------------------------
// The command cycle

TEST_F(SessionsTest, IdleSessionTakesACommandAtOnceAndASecondWaitsForRequest237) {
  const int id = startIdle();
  run(id, {"char s[16]"});
  holdDialogs(ID_REQ_INPUT_STRING);
  const std::size_t readyBefore = host_->count(ID_SESSION_READY);

  const std::string first = "input(s, \"first?\")";
  host_->busy.clear();
  EXPECT_EQ(host_->manager->executeCommand(id, first, 0, false), 3);
  // Handed over at once: it is the current command and the session is busy.
  EXPECT_EQ(host_->manager->currentCommand(id), first);
  EXPECT_FALSE(host_->manager->isWaiting(id));
  EXPECT_EQ(host_->busy, std::vector<int>{id});
  ASSERT_TRUE(waitForHeld(1));

  const std::string second = "printf(\"second %s\\n\", s)";
  EXPECT_EQ(host_->manager->executeCommand(id, second, 0, false), 3);
  EXPECT_EQ(host_->manager->currentCommand(id), first);
  EXPECT_EQ(host_->busy.size(), 1U);  // a queued command does not touch the display

  auto answer = std::dynamic_pointer_cast<InputStringRecord>(held_[0]);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->prompt, "first?");
  answer->text = "done";
  answer->cancelled = false;
  answer->post();
  ASSERT_TRUE(host_->waitIdle(id));
  EXPECT_EQ(host_->manager->currentCommand(id), second);
  EXPECT_EQ(host_->sessionOutput[id], "second done\n");
  // One request 237 after each command.
  EXPECT_EQ(host_->count(ID_SESSION_READY), readyBefore + 2);
  EXPECT_EQ(host_->ready.back(), id);
}

TEST_F(SessionsTest, DefineCommandsReachTheEngineWithoutASemicolon) {
  const int id = startIdle();
  // With a ';' appended the macro's body would be "7;" and the sum would not compile.
  run(id, {" \t#define SEVEN 7", "printf(\"%d\\n\", SEVEN + 1)"});
  EXPECT_EQ(host_->sessionOutput[id], "8\n");
  EXPECT_EQ(host_->globalText, "");
}

// The start-up script runs in every session; the command-line script, with its
// parameters as separate words, and the auto-exit quit only in session 0.
TEST_F(SessionsTest, CommandLineScriptGetsItsParametersAsWordsAndAutoExitQuitsWithItsCode) {
  const std::string script = dir_.write("args.qx",
                                        "int32 i;\n"
                                        "for (i = 0; i < argc; i++) { printf(\"[%s]\\n\", argv[i]); }\n"
                                        "exitcode = 5;\n");
  const std::string startup = dir_.write("start.qx", "printf(\"startup\\n\");\n");
  ConsoleConfig config;
  config.scriptMode = 2;
  config.startupScript = startup;
  config.scriptArguments = {script, "two words", "say \"hi\"", "C:\\dir", "a;printf(\"injected\\n\")"};
  host_ = std::make_unique<TestHost>(&config);

  const int id = host_->manager->createSession();
  ASSERT_EQ(host_->startSession(id), 0);
  ASSERT_TRUE(host_->pumpUntil([&] { return host_->quitRequested; }));
  EXPECT_EQ(host_->exitCode, 5);
  EXPECT_EQ(host_->sessionOutput[id], "startup\n[" + script +
                                          "]\n[two words]\n[say \"hi\"]\n[C:\\dir]\n[a;printf(\"injected\\n\")]\n");
  EXPECT_EQ(host_->globalMessages,
            std::vector<std::string>{"Startup script overridden by command line:  " + startup + "\n"});
  // The quit stopped the session.
  EXPECT_FALSE(host_->manager->hasRunningThread(id));
}

TEST_F(SessionsTest, SpawnedSessionRunsOnlyTheStartupScript) {
  const std::string script = dir_.write("once.qx", "printf(\"command line\\n\");\n");
  const std::string startup = dir_.write("start.qx", "printf(\"startup\\n\");\n");
  ConsoleConfig config;
  config.scriptMode = 1;
  config.startupScript = startup;
  config.scriptArguments = {script};
  host_ = std::make_unique<TestHost>(&config);

  const int zero = startIdle();
  run(zero, {"tSessionID t", "t = Spawn()", "printf(\"spawned %d\\n\", t)"});
  ASSERT_TRUE(host_->waitIdle(1));
  EXPECT_EQ(host_->sessionOutput[zero], "startup\ncommand line\nspawned 1\n");
  EXPECT_EQ(host_->sessionOutput[1], "startup\n");
  EXPECT_FALSE(host_->quitRequested);
}

// A start-up script that spawns a session makes every new session spawn again: the
// limit of running sessions ends the chain with the failure of a session that cannot
// be created, and the sessions made so far go on.
TEST_F(SessionsTest, SpawningStartupScriptStopsAtTheSessionLimit) {
  const std::string startup = dir_.write("spawn.qx", "printf(\"spawned %d\\n\", Spawn());\n");
  ConsoleConfig config;
  config.startupScript = startup;
  host_ = std::make_unique<TestHost>(&config);
  host_->manager->setMaxRunningSessions(3);

  const int zero = host_->manager->createSession();
  ASSERT_EQ(host_->startSession(zero), 0);
  ASSERT_TRUE(host_->pumpUntil([&] {
    return host_->manager->isWaiting(0) && host_->manager->isWaiting(1) && host_->manager->isWaiting(2);
  }));
  EXPECT_EQ(host_->manager->runningSessionCount(), 3);
  EXPECT_FALSE(host_->manager->hasRunningThread(3));
  int refused = 0;
  for (const std::string& text : host_->globalMessages) refused += text == "Can't create session!" ? 1 : 0;
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(host_->sessionOutput[0], "spawned 1\n");
  EXPECT_EQ(host_->sessionOutput[2], "spawned 3\n");
  run(zero, {"printf(\"still here\\n\")"});
  EXPECT_EQ(host_->sessionOutput[0], "spawned 1\nstill here\n");
}

// ---------------------------------------------------------------------------------
// Requests answered by the main window

TEST_F(SessionsTest, TextInputAndButtonChoiceComeBackFromTheDialogs) {
  const int id = startIdle();
  host_->inputText = "Alice";
  host_->buttonChoice = 2;
  run(id, {"char s[16] = { 'x', 0 }", "uint32 answer", "answer = input(s, \"Name?\")",
           "printf(\"%d %s\\n\", answer, s)", "answer = ButtonBox(\"One|Two|Three\")",
           "printf(\"button %d\\n\", answer)"});
  host_->inputCancelled = true;
  run(id, {"answer = input(s, \"Again?\")", "printf(\"%d %s\\n\", answer, s)"});
  EXPECT_EQ(host_->sessionOutput[id], "1 Alice\nbutton 2\n0 Alice\n");
  EXPECT_EQ(host_->count(ID_REQ_INPUT_STRING), 2U);
  EXPECT_EQ(host_->count(ID_REQ_BUTTON_DIALOG), 1U);
}

TEST_F(SessionsTest, ScriptControlsAnotherSession) {
  const int zero = startIdle();
  run(zero, {"tSessionID t", "t = Spawn()"});
  ASSERT_TRUE(host_->waitIdle(1));
  const std::string other = dir_.write("other.qx", "printf(\"other ran\\n\");\nstatuscode = 33;\n");
  run(zero, {"printf(\"idle %d\\n\", IsSessionRunning(t))", ("qrun(t, \"" + other + "\")").c_str()});
  ASSERT_TRUE(host_->waitIdle(1));
  run(zero, {"printf(\"status %d %d\\n\", GetSessionStatusCode(t), GetSessionStatusCode(99))",
             "qcmd(t, \"printf(\\\"by qcmd\\\\n\\\")\")"});
  ASSERT_TRUE(host_->waitIdle(1));

  // A busy session: its dialog is held open.
  holdDialogs(ID_REQ_PAUSE);
  host_->manager->executeCommand(1, "pause(); printf(\"after pause\\n\")", 0, false);
  ASSERT_TRUE(waitForHeld(1));
  run(zero, {"printf(\"busy %d\\n\", IsSessionRunning(t))", "AbortSession(t)"});
  ASSERT_TRUE(host_->pumpUntil([&] { return host_->manager->abortInProgress(1); }));
  held_[0]->post();
  ASSERT_TRUE(host_->waitIdle(1));

  EXPECT_EQ(host_->sessionOutput[zero], "idle 0\nstatus 33 -1\nbusy 1\n");
  EXPECT_EQ(host_->sessionOutput[1], "other ran\nby qcmd\n");

  // The last session cannot be removed, another one can.
  run(zero, {"printf(\"kill %d\\n\", KillSession(t))", "printf(\"kill self %d\\n\", KillSession(GetSessionID()))"});
  EXPECT_EQ(host_->sessionOutput[zero], "idle 0\nstatus 33 -1\nbusy 1\nkill 1\nkill self 0\n");
  EXPECT_EQ(host_->manager->sessionCount(), 1);
  EXPECT_TRUE(host_->manager->hasRunningThread(zero));
}

TEST_F(SessionsTest, AnotherSessionsVariableIsReadOnlyWhileItWaits) {
  const int zero = startIdle();
  run(zero, {"tSessionID t", "t = Spawn()"});
  ASSERT_TRUE(host_->waitIdle(1));
  run(1, {"int32 v", "v = 77"});
  run(zero, {"int8* p", "p = GetSessionVar(t, \"v\")", "printf(\"v %d\\n\", p[0])"});
  EXPECT_EQ(host_->sessionOutput[zero], "v 77\n");

  holdDialogs(ID_REQ_PAUSE);
  host_->manager->executeCommand(1, "pause()", 0, false);
  ASSERT_TRUE(waitForHeld(1));
  run(zero, {"p = GetSessionVar(t, \"v\")"});
  std::vector<bool> found;
  for (const ConsoleEvent& event : host_->handled)
    if (auto record = event.recordAs<QueryVariableRecord>()) found.push_back(record->found);
  EXPECT_EQ(found, (std::vector<bool>{true, false}));
  held_[0]->post();
  ASSERT_TRUE(host_->waitIdle(1));
}

TEST_F(SessionsTest, QuitStoresTheCodeAndStopsEverySession) {
  const int zero = startIdle();
  const int one = startIdle();
  host_->manager->executeCommand(one, "quit(7)", 0, false);
  ASSERT_TRUE(host_->pumpUntil([&] { return host_->quitRequested; }));
  EXPECT_EQ(host_->exitCode, 7);
  EXPECT_FALSE(host_->manager->hasRunningThread(zero));
  EXPECT_FALSE(host_->manager->hasRunningThread(one));
}

// ---------------------------------------------------------------------------------
// Stop and abort

TEST_F(SessionsTest, StopWhileWaitingInADialogReturnsPromptlyAndTheLateAnswerIsHarmless) {
  const int zero = startIdle();
  const int one = startIdle();
  holdDialogs(ID_REQ_INPUT_STRING);
  run(one, {"char s[8]"});
  host_->manager->executeCommand(one, "input(s, \"never answered\"); printf(\"after\\n\")", 0, false);
  ASSERT_TRUE(waitForHeld(1));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(host_->manager->removeSession(one));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(host_->manager->findEntry(one), nullptr);

  // The worker gave up its wait: the answer goes into a record nobody reads.
  auto record = std::dynamic_pointer_cast<InputStringRecord>(held_[0]);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->abandoned());
  record->text = std::string(4096, 'x');
  record->post();
  host_->pumpUntil([] { return false; }, 50ms);
  EXPECT_EQ(host_->sessionOutput[one], "");
  EXPECT_TRUE(host_->manager->hasRunningThread(zero));
  run(zero, {"printf(\"zero lives\\n\")"});
  EXPECT_EQ(host_->sessionOutput[zero], "zero lives\n");
}

// A stop that reaches the worker between the hand-over of a command and its start
// still stops the script.
TEST_F(SessionsTest, StopRightAfterAHandOverStopsTheScriptPromptly) {
  const std::string spinner = dir_.write("spin.qx",
                                         "int32 k;\nfor (k = 0; k < 100000000; k++) { }\nprintf(\"finished\\n\");\n");
  startIdle();
  for (int round = 0; round < 5; ++round) {
    const int id = startIdle();
    host_->manager->executeCommand(id, "run \"" + spinner + "\"", 0, false);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(host_->manager->removeSession(id));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    host_->pumpUntil([] { return false; }, 10ms);
    EXPECT_EQ(host_->sessionOutput[id], "");
  }
}

// An abort drops the commands not handed over yet; the one in flight keeps its
// place until its own request 237, so a command queued after the abort is not
// handed over while the aborted one still runs.
TEST_F(SessionsTest, AbortDropsPendingCommandsButNotTheOneInFlight) {
  const int id = startIdle();
  holdDialogs(ID_REQ_PAUSE);
  host_->manager->executeCommand(id, "pause(); printf(\"not reached\\n\")", 0, false);
  ASSERT_TRUE(waitForHeld(1));
  host_->manager->executeCommand(id, "printf(\"dropped\\n\")", 0, false);
  host_->manager->abortSession(id);
  ASSERT_EQ(host_->manager->findEntry(id)->queue.size(), 1U);

  const std::string later = "printf(\"later\\n\")";
  host_->manager->executeCommand(id, later, 0, false);
  EXPECT_NE(host_->manager->currentCommand(id), later);
  EXPECT_EQ(host_->manager->findEntry(id)->queue.size(), 2U);

  ASSERT_TRUE(host_->pumpUntil([&] { return host_->manager->abortInProgress(id); }));
  held_[0]->post();
  ASSERT_TRUE(host_->waitIdle(id));
  EXPECT_EQ(host_->sessionOutput[id], "later\n");
}

TEST_F(SessionsTest, AbortKeepsTheAutoExitQuit) {
  const std::string script = dir_.write("long.qx", "pause();\nprintf(\"not reached\\n\");\nexitcode = 9;\n");
  ConsoleConfig config;
  config.scriptMode = 2;
  config.scriptArguments = {script};
  host_ = std::make_unique<TestHost>(&config);
  holdDialogs(ID_REQ_PAUSE);

  const int id = host_->manager->createSession();
  ASSERT_EQ(host_->startSession(id), 0);
  ASSERT_TRUE(waitForHeld(1));
  host_->manager->executeCommand(id, "printf(\"dropped\\n\")", 0, false);
  host_->manager->abortSession(id);
  const auto& queue = host_->manager->findEntry(id)->queue;
  ASSERT_EQ(queue.size(), 2U);
  EXPECT_EQ(queue.back().text, "quit(exitcode);");

  ASSERT_TRUE(host_->pumpUntil([&] { return host_->manager->abortInProgress(id); }));
  held_[0]->post();
  ASSERT_TRUE(host_->pumpUntil([&] { return host_->quitRequested; }));
  EXPECT_EQ(host_->sessionOutput[id], "");
  EXPECT_NE(host_->exitCode, 9);
}

TEST_F(SessionsTest, AbortOfAnIdleSessionDoesNotStopItsNextCommand) {
  const int id = startIdle();
  host_->manager->abortAll();
  host_->pumpUntil([] { return false; }, 100ms);  // the abort thread has done its work
  run(id, {"printf(\"still runs\\n\")"});
  EXPECT_EQ(host_->sessionOutput[id], "still runs\n");
}

// ---------------------------------------------------------------------------------
// The message logs and the echo with several sessions

TEST_F(SessionsTest, EchoAndCommandLineLogHoldEachMessageOnceWithSeveralSessions) {
  const std::string script = dir_.write("log.qx", "printf(\"zero says\\n\");\ngprintf(\"global zero\\n\");\n");
  const std::string log = dir_.write("all.log", "old contents\n");
  ConsoleConfig config;
  config.scriptMode = 1;
  config.echoToStdout = true;
  config.scriptArguments = {script, "-fn=" + log};
  console_test::CapturedOutput output;
  std::string expected;
  {
    host_ = std::make_unique<TestHost>(&config);
    const int zero = startIdle();
    const int one = startIdle();
    run(one, {"printf(\"one says\\n\")"});
    const int two = startIdle();
    run(two, {"gprintf(\"global two\\n\")"});
    run(zero, {"printf(\"zero again\\n\")"});
    host_.reset();
    expected = "zero says\nglobal zero\none says\nglobal two\nzero again\n";
  }
  EXPECT_EQ(output.take(), expected);
  EXPECT_EQ(dir_.read("all.log"), expected);
}

// ---------------------------------------------------------------------------------
// The engine's data

TEST_F(SessionsTest, VariableQueriesReadTheWaitingEngine) {
  const int id = startIdle();
  run(id, {"int32 arr[16]", "arr[3] = 12", "uint8 buf[100]"});
  SessionManager& m = *host_->manager;

  VariableLocation where;
  EXPECT_EQ(m.queryVariable(id, "arr", where), 11);
  EXPECT_EQ(where.size, 64U);
  ASSERT_NE(where.address, nullptr);
  EXPECT_EQ(static_cast<const std::int32_t*>(where.address)[3], 12);
  EXPECT_EQ(m.queryVariable(id, "missing", where), 12);
  EXPECT_EQ(where.address, nullptr);
  EXPECT_EQ(m.queryVariable(42, "arr", where), 1);

  std::uint32_t size = 1;
  std::uint32_t block = 1;
  EXPECT_NE(m.bufferInfo(id, "buf", size, block), nullptr);
  EXPECT_EQ(size, 100U);
  EXPECT_EQ(block, 512U);  // the current disk plug-in's BlockSize, without a device
  run(id, {"BlockSize = 4096"});
  EXPECT_NE(m.bufferInfo(id, "buf", size, block), nullptr);
  EXPECT_EQ(block, 4096U);

  EXPECT_EQ(m.variableAddress(id, "nothing", size), nullptr);
  EXPECT_EQ(size, 0U);

  run(id, {"uint32 count"});
  m.setVariableFromText(id, "count", "0x20");
  std::vector<DisplayRecord> shown;
  m.formatVariable(id, "count", DISPLAY_DECIMAL, 80, shown);
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].value, "32");
  EXPECT_NE(m.completeName(id, "printf"), "");
  EXPECT_EQ(m.completeName(42, "printf"), "");
}

TEST_F(SessionsTest, StatusValueFollowsTheScriptAndIsMinusOneWithoutAWorker) {
  const int zero = startIdle();
  const int one = startIdle();
  run(one, {"statuscode = 12"});
  EXPECT_EQ(host_->manager->contextValue(one), 12);
  EXPECT_TRUE(host_->manager->removeSession(one));
  EXPECT_EQ(host_->manager->contextValue(one), -1);
  EXPECT_EQ(host_->manager->contextValue(zero), 0);
}

// The information lists are filled by the worker's requests and read back here.
TEST_F(SessionsTest, InformationItemsFromTheScript) {
  const int id = startIdle();
  run(id, {"uint32 n", "addwatch(\"count\", &n)"});
  std::optional<MySessionThread::InfoList> list;
  for (int index = 0; index < MySessionThread::kInfoListCount; ++index) {
    const auto l = host_->manager->infoList(id, index);
    ASSERT_TRUE(l);
    if (!l->empty()) list = l;
  }
  ASSERT_TRUE(list);
  EXPECT_EQ(list->front().text, "count");
  EXPECT_FALSE(host_->manager->infoList(id, 5));
  EXPECT_FALSE(host_->manager->infoList(42, 0));
}

// An item names its variable by address: deleting the variable (here every
// variable, with #clearall) takes the item out of the list first, so the panels
// never read a freed variable. A watched variable of a run-time function goes
// when the command that created it ends.
TEST_F(SessionsTest, InformationItemsGoWithTheirVariables) {
  const int id = startIdle();
  auto items = [&] {
    std::size_t n = 0;
    for (int index = 0; index < MySessionThread::kInfoListCount; ++index) n += host_->manager->infoList(id, index)->size();
    return n;
  };
  const std::size_t plugIns = items();  // the current disk plug-in's
  run(id, {"uint32 n", "uint32 m", "addwatch(\"count\", &n, 1)", "addwatch(\"more\", &m, 3)"});
  ASSERT_EQ(items(), plugIns + 2);
  run(id, {"#clearall"});
  EXPECT_EQ(items(), plugIns);

  const std::string script =
      dir_.write("local.qx", "runtime void watchLocal() {\n  uint32 local;\n  addwatch(\"local\", &local, 2);\n}\nwatchLocal();\n");
  run(id, {("run " + script).c_str()});
  EXPECT_EQ(items(), plugIns);
}

// The debugging flag reaches the engines running now and those started later: their
// scripts report each line to the debugger (request 270) of a session that has a
// debugger window attached.
TEST_F(SessionsTest, DebuggingReachesRunningAndLaterSessions) {
  const std::string script = dir_.write("lines.qx", "int32 a;\na = 1;\na = 2;\n");
  const int zero = startIdle();
  host_->manager->setDebugging(true);
  const int one = startIdle();
  auto linesOf = [&](int id) {
    std::size_t n = 0;
    for (const ConsoleEvent& event : host_->handled)
      if (event.id == ID_REQ_DEBUG_LINE && event.sessionId == id) ++n;
    return n;
  };
  const std::string command = "run \"" + script + "\"";
  // Debugging on, but a debugger window only on session zero: the lines of session
  // one run on without a request.
  host_->manager->setDebuggerAttached(zero, true);
  run(zero, {command.c_str()});
  run(one, {command.c_str()});
  EXPECT_GT(linesOf(zero), 0U);
  EXPECT_EQ(linesOf(one), 0U);
  const int two = startIdle();
  host_->manager->setDebuggerAttached(two, true);
  run(two, {command.c_str()});
  EXPECT_GT(linesOf(two), 0U);

  host_->manager->setDebugging(false);
  const std::size_t before = linesOf(zero) + linesOf(two);
  run(zero, {command.c_str()});
  run(two, {command.c_str()});
  EXPECT_EQ(linesOf(zero) + linesOf(two), before);
}

// ---------------------------------------------------------------------------------
// Where a command without a session goes

TEST_F(SessionsTest, ExecuteInFirstSessionPicksTheLowestWaitingSession) {
  const int zero = startIdle();
  const int one = startIdle();
  const int two = startIdle();
  holdDialogs(ID_REQ_PAUSE);
  host_->manager->executeCommand(zero, "pause()", 0, false);
  ASSERT_TRUE(waitForHeld(1));

  EXPECT_EQ(host_->manager->executeInFirstSession("printf(\"first\\n\")"), 3);
  ASSERT_TRUE(host_->waitIdle(one));
  EXPECT_EQ(host_->sessionOutput[one], "first\n");
  EXPECT_EQ(host_->sessionOutput[two], "");

  // Every session busy: a new one takes it.
  host_->manager->executeCommand(one, "pause()", 0, false);
  host_->manager->executeCommand(two, "pause()", 0, false);
  ASSERT_TRUE(waitForHeld(3));
  EXPECT_EQ(host_->manager->executeInFirstSession("printf(\"new\\n\")"), 3);
  ASSERT_TRUE(host_->waitIdle(3));
  EXPECT_EQ(host_->sessionOutput[3], "new\n");
  for (const auto& record : held_) record->post();
}

}  // namespace
