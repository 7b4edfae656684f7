// The debugger hookup and the buffer leases with real sessions: scripts stop at a
// line while a stand-in debugger window decides, the watch reads only while the
// script waits, and a buffer window's lease ends before the memory it reaches.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "PlugIns/framework/InterfaceContainer.h"
#include "console/core/BufferViews.h"
#include "console/core/DebugStepper.h"
#include "console/core/DebuggerHookup.h"
#include "console/core/WatchRowModel.h"
#include "console/core/tests/SessionTestHost.h"

namespace {

using namespace std::chrono_literals;
using session_test::ScriptDir;
using session_test::TestHost;

// A debugger window without a display: the stepper decides, the watch model reads
// through the main window's DebuggerCaller.
class StandInDebugger : public DebuggerWindow {
 public:
  // The nested interfaces are built before the stepper and the model, so their constructors may do
  // no more than keep the reference. Both are then registered with the container, and the caller
  // is looked up there. The main window's interface must already be in the container, or the cast
  // leaves the caller null.
  StandInDebugger(CInterfaceContainerImpl& container, int session) : breakpoints(*this), watch(*this), session_(session) {
    container.addInterface(1, 1, &breakpoints);
    container.addInterface(2, 1, &watch);
    breakpoints.setOuterInterface(&container);
    watch.setOuterInterface(&container);
    caller = dynamic_cast<DebuggerCaller*>(container.queryInterface(0, 1));
  }

  // Keeps the path as it was passed and marks a selecting call in the text, so one comparison
  // checks both arguments.
  void showScriptFile(const std::string& file, bool select) override {
    opened.push_back(file + (select ? " selected" : ""));
  }
  void raiseWindow() override { ++raised; }
  void discard() override { discarded = true; }

  // The stepper takes the mode and the grid is locked before the caller is told. debugCommand can
  // let a waiting script go on, and its next line must be judged by the new mode while the grid is
  // closed to edits.
  void command(std::int32_t code, const std::string& file = {}, bool run = true) {
    stepper.command(code);
    model.setReadOnly();
    caller->debugCommand(session_, code, file, run);
  }
  // Reads go through the main window's interface and not straight to the session manager, so the
  // watch is subject to the rule that a running script is not read.
  WatchRowModel::Reader reader() {
    return [this](const std::string& name, std::int32_t mode) {
      return readWatchedVariable(caller, session_, name, mode);
    };
  }

  // The side of the window that hears about lines and calls. It keeps no state of its own: depth,
  // mode and breakpoints live in the owner's stepper.
  struct Breakpoints : BreakpointInterface {
    explicit Breakpoints(StandInDebugger& owner) : owner(owner) {}
    // The object is a member of the window and goes with it, so a release must not delete it.
    void release() override {}
    // The answer is set to the stop value first and changed to Run for a line that is passed over.
    // A stop leaves it as it is, and the script waits until a later command replaces it.
    void lineReached(std::int32_t line, const std::string& file, int flag, std::int32_t* answer) override {
      *answer = DebugStepper::kStopAnswer;
      const DebugStepper::Decision decision = owner.stepper.lineReached(file, line, flag);
      // Returning here skips the refresh and leaves the grid locked, so a passed line costs no
      // read of the watched variables.
      if (!decision.stop) {
        *answer = DEBUG_RUN;
        return;
      }
      owner.stops.push_back(lowerCasedPath(file.substr(file.rfind('/') + 1)) + ":" + std::to_string(line));
      // The script waits from here on, so its variables can be read. The values are brought up to
      // date before the grid is opened for editing.
      owner.model.refresh(owner.reader());
      owner.model.setEditable();
    }
    void callEntered() override { owner.stepper.callEntered(); }
    void callReturned() override { owner.stepper.callReturned(); }
    StandInDebugger& owner;
  } breakpoints;

  // Hands the watch calls on to the owner's model. Calls that need values pass a reader;
  // updateRows does not, as its record already carries the texts.
  struct Watch : WatchWindowInterface {
    explicit Watch(StandInDebugger& owner) : owner(owner) {}
    void release() override {}
    void updateRows(const DisplayRecord& record) override { owner.model.updateRows(record); }
    void refresh() override { owner.model.refresh(owner.reader()); }
    void setEditable() override { owner.model.setEditable(); }
    void setReadOnly() override { owner.model.setReadOnly(); }
    void displayAsHex() override { owner.model.setDisplayMode(WatchRowModel::kDisplayHex, owner.reader()); }
    void displayAsDec() override { owner.model.setDisplayMode(WatchRowModel::kDisplayDecimal, owner.reader()); }
    StandInDebugger& owner;
  } watch;

  DebugStepper stepper;
  WatchRowModel model;
  DebuggerCaller* caller = nullptr;
  // Grows by one for each stop and is not cleared between runs, so tests compare it with a running
  // total.
  std::vector<std::string> stops;
  std::vector<std::string> opened;
  int raised = 0;
  bool discarded = false;

 private:
  int session_;
};

// The fixture is itself the DebuggerHost: it plays the main window, makes the debugger windows the
// hookup asks for and routes the workers' requests to it.
class DebuggerSessions : public testing::Test, public DebuggerHost {
 protected:
  void SetUp() override {
    hookup_ = std::make_unique<DebuggerHookup>(*host_->manager, *this);
    // The main window routes the debugger's requests to the hookup.
    host_->on(ID_REQ_DEBUG_LINE, [this](const ConsoleEvent& event) {
      if (!hookup_->lineRequest(event.sessionId, event.recordAs<DebugLineRecord>()) && event.record)
        event.record->post();
    });
    // The reply object is made first and lives to the end of the handler, so the call is counted
    // before it goes out of scope. The return and text handlers keep the same order.
    host_->on(ID_REQ_DEBUG_CALL, [this](const ConsoleEvent& event) {
      const RequestReply reply(event.record);
      hookup_->callRequest(event.sessionId, true);
    });
    host_->on(ID_REQ_DEBUG_RETURN, [this](const ConsoleEvent& event) {
      const RequestReply reply(event.record);
      hookup_->callRequest(event.sessionId, false);
    });
    host_->on(ID_REQ_DEBUG_TEXT, [this](const ConsoleEvent& event) {
      const RequestReply reply(event.record);
      if (auto record = event.recordAs<DebugTextRecord>()) hookup_->fileOpened(event.sessionId, record->text);
    });
  }
  // Members are destroyed in reverse order, which would take the windows before the hookup.
  // Dropping the hookup here ends it while the windows it points to still exist.
  void TearDown() override { hookup_.reset(); }

  // The fixture owns the window and the hookup gets a plain pointer. A window the hookup has
  // closed or discarded therefore stays readable for the checks that follow.
  DebuggerWindow* openDebuggerWindow(CInterfaceContainerImpl& container, int sessionId) override {
    windows_.push_back(std::make_unique<StandInDebugger>(container, sessionId));
    return windows_.back().get();
  }

  // Uses EXPECT because the fatal ASSERT macros do not compile in a function that returns a value.
  // A failed start is reported, and the id is returned all the same.
  int startIdle() {
    const int id = host_->manager->createSession();
    EXPECT_EQ(host_->startSession(id), 0);
    EXPECT_TRUE(host_->waitIdle(id));
    return id;
  }
  // Starts the script and pumps until the debugger has stopped it `stops` times.
  bool runUntilStop(int id, StandInDebugger& window, const std::string& script, std::size_t stops) {
    // The last argument is the total number of stops so far: a second run that should stop once
    // passes 2. Both conditions matter, since the list shows that the window decided and stoppedAt
    // that a request is open for the next command to answer.
    host_->manager->executeCommand(id, "run " + script, 0, true);
    return host_->pumpUntil([&] { return window.stops.size() >= stops && hookup_->stoppedAt(id); }, 10s);
  }

  // Declared before the host and so destroyed after it, which keeps the script files in place
  // until the sessions are gone.
  ScriptDir dir_;
  std::unique_ptr<TestHost> host_ = std::make_unique<TestHost>();
  std::unique_ptr<DebuggerHookup> hookup_;
  std::vector<std::unique_ptr<StandInDebugger>> windows_;
};

TEST_F(DebuggerSessions, DirectiveStopsTheScriptAndTheWatchReadsAndWritesWhileItWaits) {
  const int id = startIdle();
  hookup_->open(id);
  ASSERT_EQ(windows_.size(), 1U);
  StandInDebugger& window = *windows_[0];
  EXPECT_TRUE(hookup_->debugging());
  const std::string script =
      dir_.write("Stop.qx", "uint32 x = 5;\nbreakpoint;\nprintf(\"x %d\\n\", x);\n");
  // The name is entered before the script has declared x. The refresh made at the stop is what
  // fills in the 5 checked below.
  window.model.nameChanged(0, "x", window.reader());
  ASSERT_TRUE(runUntilStop(id, window, script, 1));
  EXPECT_EQ(window.stops, (std::vector<std::string>{"stop.qx:1"}));
  EXPECT_EQ(window.opened, (std::vector<std::string>{script}));
  EXPECT_EQ(window.model.rows()[0].value, "5");
  // The user changes the value at the stop; Run lets the script print it.
  window.model.valueChanged(0, "0x1F", [&](const std::string& name, const std::string& text) {
    window.caller->setVariableText(id, VariableText{name, text});
  }, window.reader());
  // The typed 0x1F is read back in decimal as 31, so the row shows the engine's value and not the
  // text entered. The script's own output confirms the write further down.
  EXPECT_EQ(window.model.rows()[0].value, "31");
  window.command(DEBUG_RUN);
  ASSERT_TRUE(host_->waitIdle(id));
  EXPECT_NE(host_->sessionText(id).find("x 31"), std::string::npos) << host_->sessionText(id);
  EXPECT_FALSE(hookup_->stoppedAt(id));
}

TEST_F(DebuggerSessions, WatchReadsNothingWhileTheScriptRuns) {
  const int id = startIdle();
  hookup_->open(id);
  StandInDebugger& window = *windows_[0];
  // The variable exists before the pause, so the refusals below come from the running script and
  // not from an unknown name.
  host_->runCommand(id, "uint32 y = 7");
  // A pause keeps the script running (not waiting for a command, not at a stop).
  host_->on(ID_REQ_PAUSE, [](const ConsoleEvent&) {});
  host_->manager->executeCommand(id, "pause()", 0, true);
  ASSERT_TRUE(host_->pumpUntil([&] { return host_->count(ID_REQ_PAUSE) == 1; }));
  // Starts as true, so the check shows that the refused read sets it to false.
  bool found = true;
  std::vector<DisplayRecord> records;
  EXPECT_FALSE(window.caller->formatVariable(id, VariableQuery{"y", 256, 4}, found, records));
  EXPECT_FALSE(found);
  window.caller->setVariableText(id, VariableText{"y", "9"});
  // The pause is never answered, so the session is removed while its script is still inside it.
  // The check also accepts a refused removal, as long as one session is left.
  EXPECT_TRUE(host_->manager->removeSession(id) || host_->manager->sessionCount() == 1);
}

// The watch and the script's own loop over the watched variable: while the script
// runs, nothing is read (the row says so) and a write is left to the worker, which
// makes it between two instructions; in its delays and once it waits, the values
// are read. The thread sanitizer sees no race.
TEST_F(DebuggerSessions, WatchRefreshAndEditWhileTheScriptLoopsOverTheVariable) {
  const int id = startIdle();
  hookup_->open(id);
  StandInDebugger& window = *windows_[0];
  // The second variable is the way out of the endless loop: the test ends it by writing 1 there
  // from outside.
  ASSERT_TRUE(host_->runCommand(id, "uint32 n = 0; uint32 stop = 0"));
  window.model.nameChanged(0, "n", window.reader());
  EXPECT_EQ(window.model.rows()[0].value, "0");
  SessionManager& sessions = *host_->manager;
  // The loop counts without a break and delays for a millisecond whenever n reaches a multiple of
  // 65536, so the rounds below can meet the script both busy and in a delay.
  sessions.executeCommand(id, "while (stop == 0) { n = n + 1; if (n % 65536 == 0) delaymsec(1); }", 0, true);
  ASSERT_TRUE(host_->pumpUntil([&] { return !sessions.isWaiting(id); }));

  int busy = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Makes at least 200 rounds and goes on until the script was seen busy once. The deadline ends
  // the loop even if that never happens, and the check after it then fails.
  for (int i = 0; (i < 200 || busy == 0) && std::chrono::steady_clock::now() < deadline; ++i) {
    window.model.refresh(window.reader());
    // Expected in every round, even one where the manager, asked directly just below, finds the
    // script in a delay and can read. The watch shows the busy text for as long as the script has
    // not come back to waiting.
    EXPECT_EQ(window.model.rows()[0].value, WatchRowModel::kBusyText);
    std::vector<DisplayRecord> records;
    const eVariableAccess access = sessions.formatVariable(id, "n", DISPLAY_DECIMAL, 256, records);
    if (access == VARIABLE_ACCESS_BUSY) {
      EXPECT_TRUE(records.empty());
      ++busy;
    } else {
      // A read that is not refused must be complete: one record with decimal digits alone. The
      // exact number cannot be checked, because the script keeps counting and the edits below
      // reset it.
      ASSERT_EQ(access, VARIABLE_ACCESS_DONE);
      ASSERT_EQ(records.size(), 1U);
      EXPECT_EQ(records[0].value.find_first_not_of("0123456789"), std::string::npos) << records[0].value;
    }
    // Edits of the variable the loop counts, while it counts.
    EXPECT_NE(sessions.setVariableFromText(id, "n", "0x10"), VARIABLE_ACCESS_NOT_RUNNING);
    host_->pumpUntil([] { return true; });
  }
  EXPECT_GT(busy, 0) << "the loop was never seen running";
  // The result is not checked, since the write may be made at once or left to the worker. Either
  // way the loop's condition sees it and the session becomes idle.
  sessions.setVariableFromText(id, "stop", "1");
  ASSERT_TRUE(host_->waitIdle(id));
  // Waiting again: read at once, through the watch as through the manager.
  window.model.refresh(window.reader());
  VariableLocation where;
  // The final count is unpredictable, so the row is compared with the variable's own memory. The
  // address may be read directly here because the session waits and no script changes it.
  ASSERT_EQ(sessions.queryVariable(id, "n", where), SESSION_VARIABLE_FOUND);
  EXPECT_EQ(window.model.rows()[0].value, std::to_string(*static_cast<const std::uint32_t*>(where.address)));
  // With the session waiting, the write has to be done at once rather than left for later, and the
  // next read must already show it.
  ASSERT_EQ(sessions.setVariableFromText(id, "n", "7"), VARIABLE_ACCESS_DONE);
  std::vector<DisplayRecord> records;
  ASSERT_EQ(sessions.formatVariable(id, "n", DISPLAY_DECIMAL, 256, records), VARIABLE_ACCESS_DONE);
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].value, "7");
}

// Debug mode off (Ctrl+Alt+Shift+D) while the window stays open: a `breakpoint`
// directive no longer stops the script and its returns are not reported.
TEST_F(DebuggerSessions, ADirectiveDoesNotStopOnceDebuggingIsSwitchedOff) {
  const int id = startIdle();
  hookup_->open(id);
  StandInDebugger& window = *windows_[0];
  // The script calls this function so that there is a return to report; without a call the return
  // counts below would stay the same in any mode.
  ASSERT_TRUE(host_->runCommand(id, "void f() { }"));
  const std::string script = dir_.write("again.qx", "breakpoint;\nf();\nprintf(\"went on\\n\");\n");
  ASSERT_TRUE(runUntilStop(id, window, script, 1));
  window.command(DEBUG_RUN);
  ASSERT_TRUE(host_->waitIdle(id));
  // Shows that returns are reported in debug mode. If none were, the unchanged count after
  // switching off would mean nothing.
  EXPECT_GT(host_->count(ID_REQ_DEBUG_RETURN), 0U);

  // Closing debug mode keeps the session's window, so the rest of the test shows that the mode and
  // not a missing window decides whether the script stops.
  hookup_->close();
  EXPECT_FALSE(hookup_->debugging());
  EXPECT_TRUE(hookup_->hasWindow(id));
  // Both counts are taken after the first run, so any line or return reported by the second one
  // shows as a difference.
  const std::size_t lines = host_->count(ID_REQ_DEBUG_LINE);
  const std::size_t returns = host_->count(ID_REQ_DEBUG_RETURN);
  ASSERT_TRUE(host_->runCommand(id, "run " + script, 10s));
  EXPECT_EQ(window.stops.size(), 1U);
  EXPECT_EQ(host_->count(ID_REQ_DEBUG_LINE), lines);
  EXPECT_EQ(host_->count(ID_REQ_DEBUG_RETURN), returns);
  const std::string text = host_->sessionText(id);
  // Each run prints the text once. Two in a row mean that the second run got past its directive
  // without a command from the window.
  EXPECT_NE(text.find("went on\nwent on"), std::string::npos) << text;

  // Switched on again, the directive stops again.
  hookup_->open(id);
  // Waits for two stops in total: one from the first run and one from this one. The run in between
  // added none.
  ASSERT_TRUE(runUntilStop(id, window, script, 2));
  window.command(DEBUG_RUN);
  ASSERT_TRUE(host_->waitIdle(id));
}

// A plug-in's property variable shows the value the plug-in gives it.
TEST_F(DebuggerSessions, WatchShowsAPlugInPropertyVariable) {
  const int id = startIdle();
  hookup_->open(id);
  StandInDebugger& window = *windows_[0];
  window.model.nameChanged(0, "BlockSize", window.reader());
  // The value is there as soon as the name is entered, without a script having set it.
  EXPECT_EQ(window.model.rows()[0].value, "512");
  EXPECT_EQ(window.model.rows()[0].type, "size_t");
  ASSERT_TRUE(host_->runCommand(id, "BlockSize = 4096"));
  // The assignment does not touch the grid by itself; the row follows at this refresh.
  window.model.refresh(window.reader());
  EXPECT_EQ(window.model.rows()[0].value, "4096");
  // Typed into the grid, the value goes through the plug-in as the script's would.
  window.model.valueChanged(0, "0x400", [&](const std::string& name, const std::string& text) {
    window.caller->setVariableText(id, VariableText{name, text});
  }, window.reader());
  EXPECT_EQ(window.model.rows()[0].value, "1024");
  // Printed by a script as well, which shows that the edit reached the variable the engine uses
  // and not just the grid: 0x400 is 1024.
  ASSERT_TRUE(host_->runCommand(id, "printf(\"bs %u\\n\", BlockSize)"));
  EXPECT_NE(host_->sessionText(id).find("bs 1024"), std::string::npos) << host_->sessionText(id);
}

TEST_F(DebuggerSessions, StepIntoOverAndOutFollowTheCallDepth) {
  const int id = startIdle();
  hookup_->open(id);
  StandInDebugger& window = *windows_[0];
  // The trailing numbers are the line numbers the stops report, counted from 0. The stops come at
  // 5, 6, 2, 7, 8 and 9.
  const std::string script = dir_.write("calls.qx",
                                        "uint32 k = 0;\n"                  // 0
                                        "void inner() {\n"                 // 1
                                        "  k = k + 1;\n"                   // 2
                                        "  k = k + 2;\n"                   // 3
                                        "}\n"                              // 4
                                        "breakpoint;\n"                    // 5
                                        "inner();\n"                       // 6
                                        "k = k + 10;\n"                    // 7
                                        "inner();\n"                       // 8
                                        "printf(\"k %d\\n\", k);\n");      // 9
  ASSERT_TRUE(runUntilStop(id, window, script, 1));
  EXPECT_EQ(window.stops.back(), "calls.qx:5");
  window.command(DEBUG_STEP_INTO);
  ASSERT_TRUE(host_->pumpUntil([&] { return window.stops.size() == 2 && hookup_->stoppedAt(id); }));
  EXPECT_EQ(window.stops.back(), "calls.qx:6");
  window.command(DEBUG_STEP_INTO);
  ASSERT_TRUE(host_->pumpUntil([&] { return window.stops.size() == 3 && hookup_->stoppedAt(id); }));
  EXPECT_EQ(window.stops.back(), "calls.qx:2") << "inside the called function";
  EXPECT_EQ(window.stepper.callDepth(), 1);
  window.command(DEBUG_STEP_OUT);
  ASSERT_TRUE(host_->pumpUntil([&] { return window.stops.size() == 4 && hookup_->stoppedAt(id); }));
  EXPECT_EQ(window.stops.back(), "calls.qx:7") << "after the return";
  window.command(DEBUG_STEP_OVER);
  ASSERT_TRUE(host_->pumpUntil([&] { return window.stops.size() == 5 && hookup_->stoppedAt(id); }));
  EXPECT_EQ(window.stops.back(), "calls.qx:8");
  window.command(DEBUG_STEP_OVER);
  ASSERT_TRUE(host_->pumpUntil([&] { return window.stops.size() == 6 && hookup_->stoppedAt(id); }));
  EXPECT_EQ(window.stops.back(), "calls.qx:9") << "over the call, not into it";
  window.command(DEBUG_RUN);
  ASSERT_TRUE(host_->waitIdle(id));
  EXPECT_NE(host_->sessionText(id).find("k 16"), std::string::npos) << host_->sessionText(id);
}

TEST_F(DebuggerSessions, TerminateStopsTheScriptAndARunCommandWhileStoppedOnlyAnswers) {
  const int id = startIdle();
  hookup_->open(id);
  StandInDebugger& window = *windows_[0];
  const std::string script = dir_.write("term.qx", "breakpoint;\nprintf(\"after one\\n\");\nbreakpoint;\nprintf(\"after two\\n\");\n");
  ASSERT_TRUE(runUntilStop(id, window, script, 1));
  // A run command while stopped answers the line request; no second script starts.
  window.command(DEBUG_RUN, script, true);
  // The next stop comes from the second directive of the same run. The file passed with the
  // command is ignored while a line request is open.
  ASSERT_TRUE(host_->pumpUntil([&] { return window.stops.size() == 2 && hookup_->stoppedAt(id); }));
  window.command(DEBUG_TERMINATE, script, false);
  ASSERT_TRUE(host_->waitIdle(id));
  const std::string text = host_->sessionText(id);
  EXPECT_NE(text.find("after one"), std::string::npos) << text;
  EXPECT_EQ(text.find("after two"), std::string::npos) << text;
  // A second start of the script would have printed the first text again right after the first
  // one.
  EXPECT_EQ(text.find("after one\nafter one"), std::string::npos) << text;
  // With nothing pending, a step command with a file starts that file.
  window.command(DEBUG_STEP_INTO, script, true);
  ASSERT_TRUE(host_->pumpUntil([&] { return window.stops.size() == 3 && hookup_->stoppedAt(id); }));
  EXPECT_EQ(window.stops.back(), "term.qx:0");
  window.command(DEBUG_TERMINATE);
  ASSERT_TRUE(host_->waitIdle(id));
}

TEST_F(DebuggerSessions, ClosingWhileStoppedLetsTheScriptFinishAndEndsDebugMode) {
  const int zero = startIdle();
  const int one = startIdle();
  hookup_->open(zero);
  hookup_->open(one);
  // The windows are kept in the order they were opened: index 0 belongs to the first session and
  // index 1 to the second.
  ASSERT_EQ(windows_.size(), 2U);
  const std::string script = dir_.write("close.qx", "breakpoint;\nprintf(\"finished\\n\");\n");
  const std::string lines = dir_.write("lines.qx", "printf(\"first\\n\");\nprintf(\"lines\\n\");\n");
  ASSERT_TRUE(runUntilStop(zero, *windows_[0], script, 1));
  // Closing has to answer the open line request, or the worker would wait for a window that no
  // longer listens. The script then runs to its end without a command.
  hookup_->debuggerClosed(zero);
  ASSERT_TRUE(host_->waitIdle(zero));
  EXPECT_NE(host_->sessionText(zero).find("finished"), std::string::npos);
  EXPECT_FALSE(hookup_->hasWindow(zero));
  EXPECT_FALSE(hookup_->debugging());
  // Debug mode is off for the other session too: its lines are no longer reported,
  // so a breakpoint there does not stop.
  windows_[1]->stepper.breakpoints().toggle(lines, 1);
  // This script has no directive, so the breakpoint just set is the one thing that could stop it.
  // An empty stop list shows that the window was not asked.
  host_->runCommand(one, "run " + lines);
  EXPECT_TRUE(windows_[1]->stops.empty());
  EXPECT_NE(host_->sessionText(one).find("lines"), std::string::npos);
  // Opening again switches it back on for the window that stayed open.
  hookup_->open(one);
  EXPECT_EQ(windows_.size(), 2U);
  EXPECT_EQ(windows_[1]->raised, 1);
  ASSERT_TRUE(runUntilStop(one, *windows_[1], lines, 1));
  EXPECT_EQ(windows_[1]->stops.back(), "lines.qx:1");
  windows_[1]->command(DEBUG_RUN);
  ASSERT_TRUE(host_->waitIdle(one));
}

TEST_F(DebuggerSessions, ASessionWithoutAWindowRunsOnInDebugMode) {
  const int zero = startIdle();
  const int one = startIdle();
  // Debug mode goes on with a window for the first session alone; the second session then runs a
  // script that holds a directive.
  hookup_->open(zero);
  const std::string script = dir_.write("free.qx", "breakpoint;\nprintf(\"free\\n\");\n");
  ASSERT_TRUE(host_->runCommand(one, "run " + script, 10s));
  EXPECT_NE(host_->sessionText(one).find("free"), std::string::npos);
  EXPECT_TRUE(windows_[0]->stops.empty());
  // Its worker has no debugger attached: it asks the main window nothing.
  std::size_t asked = 0;
  // Takes the ids from line to return as one numeric range, so ids between the two are counted as
  // well. Renumbering them would change what this loop checks.
  for (const ConsoleEvent& event : host_->handled)
    if (event.sessionId == one && event.id >= ID_REQ_DEBUG_LINE && event.id <= ID_REQ_DEBUG_RETURN) ++asked;
  EXPECT_EQ(asked, 0U);
}

// The worker gives up a pending line request when its session is stopped; a later
// command or the window's close must not answer it.
TEST_F(DebuggerSessions, AGivenUpLineRequestIsNeverAnswered) {
  const int zero = startIdle();
  const int one = startIdle();
  hookup_->open(one);
  StandInDebugger& window = *windows_[0];
  // Shares ownership of the record, so it can still be examined after the worker has given it up
  // and the session is gone.
  std::shared_ptr<DebugLineRecord> seen;
  // Does the same routing as the fixture's handler and also keeps the record for the checks below.
  host_->on(ID_REQ_DEBUG_LINE, [&](const ConsoleEvent& event) {
    seen = event.recordAs<DebugLineRecord>();
    if (!hookup_->lineRequest(event.sessionId, seen)) event.record->post();
  });
  const std::string script = dir_.write("gone.qx", "breakpoint;\nprintf(\"never\\n\");\n");
  ASSERT_TRUE(runUntilStop(one, window, script, 1));
  ASSERT_TRUE(host_->manager->removeSession(one));
  // The removal can return before the worker has left its wait, so the host is pumped until the
  // record is marked abandoned.
  ASSERT_TRUE(host_->pumpUntil([&] { return seen->abandoned(); }));
  EXPECT_FALSE(hookup_->stoppedAt(one));
  // Step Into and the window's close are the two ways a pending line gets answered. Both are tried
  // on the abandoned record, and neither may post it or change its action.
  window.command(DEBUG_STEP_INTO);
  hookup_->debuggerClosed(one);
  EXPECT_FALSE(seen->posted());
  // Still the stop value from when the line was reported, so Step Into has not written its own
  // code into the record.
  EXPECT_EQ(seen->action, DebugStepper::kStopAnswer);
  // The other session is still idle and usable after the removal.
  EXPECT_TRUE(host_->waitIdle(zero));
}

TEST_F(DebuggerSessions, ShutdownDiscardsTheWindows) {
  const int id = startIdle();
  hookup_->open(id);
  hookup_->shutdown();
  // The window can be asked after the shutdown because the fixture owns it; the hookup just tells
  // it to go and forgets it.
  EXPECT_TRUE(windows_[0]->discarded);
  EXPECT_FALSE(hookup_->hasWindow(id));
}

// ---------------------------------------------------------------------------------
// Buffer leases

class BufferLeases : public testing::Test {
 protected:
  void SetUp() override {
    // Keeps each request and does not post it. A script that waits for its buffer window therefore
    // stays waiting until something else answers the record.
    host_->on(ID_REQ_SHOW_BUFFER, [this](const ConsoleEvent& event) {
      requests_.push_back(event.recordAs<ShowBufferRecord>());
      // A waiting request stays open, as its window would keep it.
    });
  }
  int startIdle() {
    const int id = host_->manager->createSession();
    EXPECT_EQ(host_->startSession(id), 0);
    EXPECT_TRUE(host_->waitIdle(id));
    return id;
  }

  ScriptDir dir_;
  std::unique_ptr<TestHost> host_ = std::make_unique<TestHost>();
  std::vector<std::shared_ptr<ShowBufferRecord>> requests_;
};

TEST_F(BufferLeases, ALocalsLeaseEndsWithItsCommandAndAGlobalsWithClearAll) {
  const int id = startIdle();
  // The global is shown before the function runs, so request 0 is the global and request 1 the
  // local. asyncedit does not wait, and the whole script ends without an answer to either.
  const std::string script = dir_.write(
      "local.qx",
      "uint8 g[4];\ng[0] = 7;\nruntime void showLocal() {\n  uint8 local[8];\n  local[1] = 9;\n  asyncedit(local, \"local\", 512);\n}\n"
      "asyncedit(g, \"g\", 512);\nshowLocal();\n");
  ASSERT_TRUE(host_->runCommand(id, "run " + script));
  ASSERT_EQ(requests_.size(), 2U) << host_->sessionText(id) << host_->globalText;
  const auto& global = requests_[0];
  const auto& local = requests_[1];
  ASSERT_TRUE(global->lease && local->lease);
  // The copy in the record keeps the bytes from the time of the request, so it can be read
  // although the lease to the local's memory has ended.
  EXPECT_EQ(local->copy[1], 9);
  EXPECT_TRUE(local->lease->invalidated()) << "the local went at the end of its command";
  EXPECT_FALSE(global->lease->invalidated());
  BufferViews views(*host_->manager);
  BufferDescriptor buffer;
  // A session and a lease are enough to reach the buffer; the view passed below is null because
  // the session is idle and no script waits for a window.
  buffer.sessionId = id;
  buffer.lease = global->lease;
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(views.read(nullptr, buffer, bytes), BufferAccess::Done);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{7, 0, 0, 0}));
  const std::uint8_t three = 3;
  // Offset 3 is the last of the four bytes. The script's own print then shows that the write went
  // to the variable itself and not to a copy.
  EXPECT_EQ(views.write(nullptr, buffer, 3, {&three, 1}), BufferAccess::Done);
  ASSERT_TRUE(host_->runCommand(id, "printf(\"g3 %d\\n\", g[3])"));
  EXPECT_NE(host_->sessionText(id).find("g3 3"), std::string::npos);
  // One byte at offset 4 would end at 5 in a buffer of four. The refusal gives the same answer as
  // an ended lease, so callers cannot tell the two apart from the result.
  EXPECT_EQ(views.write(nullptr, buffer, 4, {&three, 1}), BufferAccess::Gone) << "past the end";

  ASSERT_TRUE(host_->runCommand(id, "#clearall"));
  // Clearing all variables frees the global, so its lease has to end with the command; the
  // descriptor still holds the lease, and the next read is refused.
  EXPECT_TRUE(global->lease->invalidated());
  EXPECT_EQ(views.read(nullptr, buffer, bytes), BufferAccess::Gone);
}

TEST_F(BufferLeases, StandardBuffersEndWithTheEngineAndAreBusyWhileAScriptRuns) {
  const int zero = startIdle();
  const int one = startIdle();
  BufferViews views(*host_->manager);
  // The tool's own buffer comes first, followed by the other standard buffers it offers: read and
  // write here, three entries for the sense tool below.
  std::vector<BufferDescriptor> list = views.toolBuffers(one, BufferViews::kReadBufferTool);
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0].name, "rbuf");
  EXPECT_EQ(list[0].caption, "Read Buffer (rbuf), Session # " + std::to_string(one));
  EXPECT_EQ(list[1].caption, "Write Buffer (wbuf), Session # " + std::to_string(one));
  ASSERT_TRUE(list[1].lease);
  EXPECT_GT(list[1].byteSize, 0U);
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(views.read(nullptr, list[1], bytes), BufferAccess::Done);
  EXPECT_EQ(bytes.size(), list[1].byteSize);

  // The handler leaves the request unanswered, which keeps the script running for the two checks
  // that follow.
  host_->on(ID_REQ_PAUSE, [](const ConsoleEvent&) {});
  host_->manager->executeCommand(one, "pause()", 0, true);
  ASSERT_TRUE(host_->pumpUntil([&] { return host_->count(ID_REQ_PAUSE) == 1; }));
  // The lease has not ended, so the answer is Busy and not Gone: the same buffer could be read
  // again once the script has finished.
  EXPECT_EQ(views.read(nullptr, list[1], bytes), BufferAccess::Busy);
  const std::uint8_t byte = 1;
  EXPECT_EQ(views.write(nullptr, list[1], 0, {&byte, 1}), BufferAccess::Busy);

  ASSERT_TRUE(host_->manager->removeSession(one));
  // The leases end when the session's engine goes, which may be after the removal has returned, so
  // the host is pumped until both are invalid.
  ASSERT_TRUE(host_->pumpUntil([&] { return list[1].lease->invalidated() && list[0].lease->invalidated(); }));
  EXPECT_EQ(views.read(nullptr, list[1], bytes), BufferAccess::Gone);
  // A session that no longer exists gives an empty list, so a caller must not index the result
  // without looking at its size.
  EXPECT_TRUE(views.toolBuffers(one, BufferViews::kWriteBufferTool).empty());
  const std::vector<BufferDescriptor> sense = views.toolBuffers(zero, BufferViews::kSenseBufferTool);
  ASSERT_EQ(sense.size(), 3U);
  EXPECT_EQ(sense[0].caption, "Sense Buffer (sbuf), Session # " + std::to_string(zero));
  EXPECT_EQ(sense[1].name, "wbuf");
  EXPECT_EQ(views.toolBuffers(zero, BufferViews::kCdbBufferTool)[0].caption,
            "CDB Buffer (cdb), Session # " + std::to_string(zero));
}

TEST_F(BufferLeases, AWaitingRequestListsTheUserBufferFirstAndItsWindowMayWriteUntilClosed) {
  startIdle();
  const int two = startIdle();
  const int three = startIdle();
  (void)three;
  // Unlike asyncedit, edit makes the script wait for the window. The print after it cannot run
  // until the request is answered, so its output shows what the window wrote.
  const std::string script =
      dir_.write("edit.qx", "uint8 bytes[4];\nbytes[0] = 1;\nbytes[1] = 2;\nbytes[2] = 3;\nbytes[3] = 4;\nedit(bytes, \"bytes\", 512);\n"
                            "printf(\"bytes %02X %02X %02X %02X\\n\", bytes[0], bytes[1], bytes[2], bytes[3]);\n");
  host_->manager->executeCommand(two, "run " + script, 0, true);
  ASSERT_TRUE(host_->pumpUntil([&] { return requests_.size() == 1; }));
  BufferViews views(*host_->manager);
  // The request names no standard buffer, so the script's own array is listed first as the user
  // buffer, with wbuf and rbuf after it.
  std::vector<BufferDescriptor> list = views.requestBuffers(two, *requests_[0]);
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(list[0].caption, "Session # " + std::to_string(two) + " - user buffer");
  EXPECT_EQ(list[1].name, "wbuf");
  EXPECT_EQ(list[2].name, "rbuf");

  // Both calls do nothing; the object's address is what identifies the window to the views.
  struct View : BufferView {
    void refreshView() override {}
    void discardView() override {}
  } view;
  // Ties the window to its session and to the request the script waits on. That link is what lets
  // this window write while the script has not finished.
  views.add(&view, two, requests_[0]);
  EXPECT_TRUE(views.mayTouch(&view, two)) << "the script waits on this window";
  EXPECT_FALSE(views.mayTouch(nullptr, two)) << "but for no other window";
  const std::uint8_t byte = 0x94;
  // Offset 3 replaces the 4 the script stored there with 0x94, and the script prints it as 94 once
  // it goes on.
  EXPECT_EQ(views.write(&view, list[0], 3, {&byte, 1}), BufferAccess::Done);
  // The first close answers the waiting request, so the script can go on. The second finds no such
  // window and returns false, so closing twice is harmless.
  EXPECT_TRUE(views.closed(&view));
  EXPECT_FALSE(views.closed(&view));
  ASSERT_TRUE(host_->waitIdle(two));
  EXPECT_NE(host_->sessionText(two).find("bytes 01 02 03 94"), std::string::npos) << host_->sessionText(two);
  // A request naming a standard buffer lists it first and adds no user buffer.
  ShowBufferRecord rbuf;
  // With a standard name in the request there are two entries instead of three, and the named
  // buffer takes the first place that wbuf had among the standard buffers above.
  rbuf.name = "rbuf";
  const std::vector<BufferDescriptor> standard = views.requestBuffers(two, rbuf);
  ASSERT_EQ(standard.size(), 2U);
  EXPECT_EQ(standard[0].name, "rbuf");
  EXPECT_EQ(standard[1].name, "wbuf");
}

}  // namespace
