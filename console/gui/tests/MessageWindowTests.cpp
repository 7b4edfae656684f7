/*
 * Tests how session and global text travels from events to the message windows, and how a dropped
 * script name is listed. In the splitter tests, sessionWrites fills a session's MessageLineBuffer
 * and sends the trim and message events through the router; the splitter then takes the shown
 * session's lines into its model. The text control follows the model in batches, so sessionText
 * flushes before it reads. One test lets a second thread put lines into the model directly. The
 * drop tests work on temporary files.
 */
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "config/ConsoleConfig.h"
#include "config/FileFinder.h"
#include "console/gui/GlobalWindowDropTarget.h"
#include "console/gui/tests/GuiTestSupport.h"
#include "console/core/MessageLineBuffer.h"
#include "console/gui/MessagePanel.h"
#include "console/gui/MessageSplitter.h"
#include "console/gui/MessageSplitterHost.h"
#include "console/gui/ScriptStatusPanel.h"
#include "console/core/ZKVEventRouter.h"

namespace {

using gui_test::FrameTest;

// The main window's side: one message buffer per running session.
class BufferHost : public MessageSplitterHost {
 public:
  MessageLineBuffer* messageBuffer(int sessionId) override {
    const auto it = buffers.find(sessionId);
    return it == buffers.end() ? nullptr : it->second.get();
  }
  std::map<int, std::unique_ptr<MessageLineBuffer>> buffers;
};

class MessageSplitterTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    host.buffers[1] = std::make_unique<MessageLineBuffer>();
    host.buffers[2] = std::make_unique<MessageLineBuffer>();
    // No status panel is given, so the shown session is the one a test sets with setSession.
    splitter = new MessageSplitter(frame, &host, &router, nullptr, 0);
    splitter->SetSize(600, 400);
    splitter->setSession(1);
  }
  void TearDown() override {
    FrameTest::TearDown();  // the splitter leaves the router before the router goes
  }

  // Posts and handles the event in one call, so its effect is in place on return. An event that
  // should arrive late is posted directly instead.
  int send(int id, int session, std::string text = {}) {
    ConsoleEvent event;
    event.id = id;
    event.sessionId = session;
    event.text = std::move(text);
    router.post(event);
    router.processPendingEvents();
    return 0;
  }
  // A session writes text: into its buffer, then display 2002 per dropped line and 2001.
  void sessionWrites(int session, const std::string& text) {
    MessageLineBuffer& buffer = *host.buffers.at(session);
    const std::size_t before = buffer.lineCount();
    buffer.addText(text);
    // The texts here are shorter than a line: every break adds one line.
    const auto breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // In a full buffer one more break leaves the count unchanged, so N + 1 - N gives 1 dropped
    // line; below the limit the result is 0.
    const std::size_t dropped = before + breaks - buffer.lineCount();
    for (std::size_t i = 0; i < dropped; ++i) send(EVT_TRIM_SESSION_WINDOW, session);
    send(EVT_SESSION_MESSAGE, session);
  }
  std::string globalText() const { return std::string(splitter->globalWindow()->GetValue().ToStdString()); }
  // What the session window's control shows once its pending batch is applied.
  std::string sessionText() const {
    splitter->flushPendingText();
    return std::string(splitter->sessionWindow()->GetValue().ToStdString());
  }

  ZKVEventRouter router;
  BufferHost host;
  MessageSplitter* splitter = nullptr;
};

TEST_F(MessageSplitterTest, GlobalMessagesCarryTheSenderOnChange) {
  send(EVT_GLOBAL_MESSAGE, 1, "one\n");
  send(EVT_GLOBAL_MESSAGE, 1, "two\n");
  send(EVT_GLOBAL_MESSAGE, 1, "three\n");
  send(EVT_GLOBAL_MESSAGE, 2, "four\n");
  send(EVT_GLOBAL_MESSAGE, -2, "console");
  // The prefix appears when the sender changes: S1 once for three messages, then S2. The sender -2
  // gets a line break in place of a prefix, hence the empty line after four.
  EXPECT_EQ(globalText(), "S1: one\ntwo\nthree\nS2: four\n\nconsole");
  send(EVT_CLEAR_GLOBAL_MESSAGES, 7);
  EXPECT_EQ(globalText(), "");
}

TEST_F(MessageSplitterTest, SessionLinesAndCarriageReturnProgress) {
  sessionWrites(1, "first line\nprogress 10%");
  EXPECT_EQ(sessionText(), "first line\nprogress 10%");
  // The carriage return restarts the open line, so 20% replaces 10% while the finished line above
  // stays.
  sessionWrites(1, "\rprogress 20%");
  EXPECT_EQ(sessionText(), "first line\nprogress 20%");
  sessionWrites(1, "\n");
  EXPECT_EQ(sessionText(), "first line\nprogress 20%\n");
}

TEST_F(MessageSplitterTest, BytesAboveAsciiSurvive) {
  sessionWrites(1, "caf\xe9 \xff\n");
  splitter->flushPendingText();
  // Read as a wxString, because the ToStdString in sessionText converts by the locale. The seven
  // characters are c, a, f, 0xe9, a space, 0xff and the line break, which puts the two high bytes
  // at 3 and 5.
  const wxString shown = splitter->sessionWindow()->GetValue();
  ASSERT_EQ(shown.length(), 7u);
  EXPECT_EQ(shown[3].GetValue(), 0xe9u);
  EXPECT_EQ(shown[5].GetValue(), 0xffu);
}

TEST_F(MessageSplitterTest, OtherSessionsFillOnlyTheirBufferUntilShown) {
  sessionWrites(2, "hidden 1\nhidden 2\n50%\r75%");
  EXPECT_EQ(sessionText(), "");
  // setSession changes whose events count, and showSessionBuffer repaints the window from the text
  // session 2 gathered while hidden. The carriage return had already replaced 50% with 75%.
  splitter->setSession(2);
  splitter->showSessionBuffer(*host.buffers.at(2));
  EXPECT_EQ(sessionText(), "hidden 1\nhidden 2\n75%");
  // The next message continues the current line.
  sessionWrites(2, " done\n");
  EXPECT_EQ(sessionText(), "hidden 1\nhidden 2\n75% done\n");
}

TEST_F(MessageSplitterTest, LinesReachTheModelAtOnceAndTheControlInBatches) {
  sessionWrites(1, "one\n");
  sessionWrites(1, "two\nopen");
  EXPECT_EQ(splitter->sessionLines().text(), "one\ntwo\nopen");
  // Without a flush the control follows on its own, soon.
  EXPECT_TRUE(gui_test::pumpUntil(
      [&] { return splitter->sessionWindow()->GetValue() == "one\ntwo\nopen"; }, std::chrono::seconds(5)));
  EXPECT_FALSE(splitter->sessionLines().pending());
  // A batch in which lines come and go again: trims reach lines the control never got.
  for (int i = 0; i < 300; ++i) sessionWrites(1, "line " + std::to_string(i) + "\n");
  const std::string text = sessionText();
  EXPECT_EQ(text, splitter->sessionLines().text());
  EXPECT_TRUE(text.starts_with("line 59\n")) << text.substr(0, 20);
  EXPECT_TRUE(text.ends_with("line 299\n"));
}

// The shown session's worker puts its lines into the model itself, under the
// model's lock; the GUI thread only redraws. A clear made on the worker's side stays
// ahead of the lines that follow it, however late its event arrives.
TEST_F(MessageSplitterTest, WorkerTakesTheShownSessionsLinesItself) {
  MessageLineBuffer& one = *host.buffers.at(1);
  MessageLineBuffer& two = *host.buffers.at(2);
  // Runs the work on a real second thread and joins it, so the calls leave the GUI thread but the
  // test stays in step.
  const auto onWorker = [](const std::function<void()>& work) { std::thread(work).join(); };
  one.addText("one\ntwo\nopen");
  two.addText("hidden\n");
  onWorker([&] {
    EXPECT_TRUE(router.takeSessionLines(1, one, 0));
    // Session 2 is not shown: the call still returns true, but its text must not reach the model.
    EXPECT_TRUE(router.takeSessionLines(2, two, 0));
  });
  EXPECT_EQ(splitter->sessionLines().text(), "one\ntwo\nopen");
  EXPECT_EQ(router.pendingCount(), 0U);
  EXPECT_EQ(sessionText(), "one\ntwo\nopen");

  one.clear();
  one.addText("after\n");
  onWorker([&] {
    EXPECT_TRUE(router.clearSessionLines(1));
    EXPECT_TRUE(router.takeSessionLines(1, one, 0));
  });
  ConsoleEvent cleared;
  cleared.id = EVT_CLEAR_SESSION_MESSAGES;
  cleared.sessionId = 1;
  // Marks the clear as already carried out by the worker. Handled as an ordinary clear, the late
  // event would wipe the line "after", which the worker has put in since.
  cleared.number = kDoneOnWorker;
  router.post(cleared);
  send(EVT_SESSION_MESSAGE, 1);
  EXPECT_EQ(sessionText(), "after\n");
  // The worker drops the lines its buffer dropped; their trims only tell the others.
  one.addText("more\n");
  // The 1 is the number of dropped lines: "after" leaves the model as "more" comes in. The marked
  // trim that follows must not remove a second line.
  onWorker([&] { router.takeSessionLines(1, one, 1); });
  ConsoleEvent trim;
  trim.id = EVT_TRIM_SESSION_WINDOW;
  trim.sessionId = 1;
  trim.number = kDoneOnWorker;
  router.post(trim);
  send(EVT_SESSION_MESSAGE, 1);
  EXPECT_EQ(sessionText(), "more\n");

  // Another session shown: the first one's worker leaves the window alone.
  splitter->setSession(2);
  splitter->showSessionBuffer(two);
  one.addText("not shown\n");
  onWorker([&] { router.takeSessionLines(1, one, 0); });
  EXPECT_EQ(sessionText(), "hidden\n");
}

TEST_F(MessageSplitterTest, DroppedLineLeavesTheWindowToo) {
  for (int i = 0; i < 242; ++i) sessionWrites(1, "line " + std::to_string(i) + "\n");
  EXPECT_TRUE(sessionText().starts_with("line 1\n"));
  sessionWrites(1, "line 242\n");
  const std::string text = sessionText();
  EXPECT_TRUE(text.starts_with("line 2\n")) << text.substr(0, 20);
  EXPECT_TRUE(text.ends_with("line 242\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 241);
}

TEST_F(MessageSplitterTest, ClearAndTrimFollowTheShownSession) {
  sessionWrites(1, "a\nb\n");
  // Trim and clear for session 2 do nothing while session 1 is shown, but the ALWAYS trim removes
  // a line although it names session 2.
  send(EVT_TRIM_SESSION_WINDOW, 2);
  send(EVT_CLEAR_SESSION_MESSAGES, 2);
  EXPECT_EQ(sessionText(), "a\nb\n");
  send(EVT_TRIM_SESSION_WINDOW_ALWAYS, 2);
  EXPECT_EQ(sessionText(), "b\n");
  send(EVT_CLEAR_SESSION_MESSAGES, 1);
  EXPECT_EQ(sessionText(), "");
}

TEST_F(MessageSplitterTest, WaitingWorkerIsAnsweredWhateverTheSession) {
  // Covers the shown session, a hidden one and one without a buffer. Each record must be marked
  // posted, or a worker waiting on it would get no answer.
  for (const int session : {1, 2, -1}) {
    auto record = std::make_shared<SessionMessageRecord>();
    ConsoleEvent event;
    event.id = EVT_SESSION_MESSAGE;
    event.sessionId = session;
    event.record = record;
    router.post(event);
    router.processPendingEvents();
    EXPECT_TRUE(record->posted()) << session;
  }
}

TEST_F(MessageSplitterTest, HandlesOnlyTheMessageIds) {
  ConsoleEvent event;
  event.sessionId = 1;
  // A result of 0 means handled and 1 not handled. The loop walks every number between the two
  // ends, so an id added between them must be handled too.
  for (int id = EVT_GLOBAL_MESSAGE; id <= EVT_CLEAR_GLOBAL_MESSAGES; ++id) EXPECT_EQ(splitter->OnZKVEvent(id, event), 0);
  for (const int id : {int{EVT_OVERALL_PROGRESS}, int{EVT_TEST_PROGRESS}, int{EVT_DETAIL_TEXT}, 237})
    EXPECT_EQ(splitter->OnZKVEvent(id, event), 1);
}

TEST_F(MessageSplitterTest, ShownSessionComesFromTheStatusPanel) {
  auto* panel = new ScriptStatusPanel(frame, nullptr, &router);
  panel->addSession(1);
  panel->addSession(2);
  auto* listening = new MessageSplitter(frame, &host, &router, panel, 0);
  listening->SetSize(600, 400);
  panel->selectSession(2);
  sessionWrites(2, "for two\n");
  sessionWrites(1, "for one\n");
  listening->flushPendingText();
  EXPECT_EQ(listening->sessionWindow()->GetValue(), "for two\n");
  listening->Destroy();
}

TEST_F(MessageSplitterTest, MessagePanelFillsItselfWithTheSplitter) {
  // One window reads a session's buffer: the fixture's splitter goes.
  splitter->Destroy();
  auto* panel = new MessagePanel(frame, &host, &router, nullptr, 0);
  panel->SetSize(500, 301);
  panel->setSplitPercent(50);
  EXPECT_EQ(panel->splitter()->GetSize(), wxSize(500, 301));
  // Orientation 0 splits the height: 50 percent of 301 is 150.5, cut to 150, at full width.
  EXPECT_EQ(panel->splitter()->firstPane()->GetSize(), wxSize(500, 150));
  panel->setSession(1);
  sessionWrites(1, "x\n");
  panel->flushPendingText();
  EXPECT_EQ(panel->splitter()->sessionWindow()->GetValue(), "x\n");
  panel->clearSessionWindow();
  EXPECT_EQ(panel->splitter()->sessionWindow()->GetValue(), "");
}

class DropTargetTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    dir = std::filesystem::temp_directory_path() / ("zkv-gui-drop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "lib");
    // Only lib is on the search path; other.qx lies one level above it, where a plain name does
    // not lead.
    config.environmentPaths.push_back((dir / "lib").string());
    std::ofstream(dir / "lib" / "show.qx") << "print(1);\nquit(0);\n";
    std::ofstream(dir / "other.qx") << "secret\n";
    window = new wxTextCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    FrameTest::TearDown();
  }

  std::filesystem::path dir;
  ConsoleConfig config;
  wxTextCtrl* window = nullptr;
};

TEST_F(DropTargetTest, DroppedNameIsListedFromTheSearchPath) {
  // Kept on the stack and not set on the window, which would take ownership and delete it.
  GlobalWindowDropTarget target(window, FileFinder(config));
  window->AppendText("before\n");
  EXPECT_TRUE(target.OnDropText(0, 0, "show.qx"));
  EXPECT_EQ(window->GetValue(), "before\nprint(1);\nquit(0);\n");
  EXPECT_TRUE(target.OnDropText(0, 0, ""));
  EXPECT_EQ(window->GetValue(), "before\nprint(1);\nquit(0);\n");
}

TEST_F(DropTargetTest, MissingNamesAndPathsAreRefused) {
  GlobalWindowDropTarget target(window, FileFinder(config));
  EXPECT_FALSE(target.OnDropText(0, 0, "none.qx"));
  // This file exists, so it is the full path that gets refused; the same holds for ../other.qx,
  // which leads to it from lib.
  EXPECT_FALSE(target.OnDropText(0, 0, wxString::FromUTF8((dir / "other.qx").string())));
  EXPECT_FALSE(target.OnDropText(0, 0, "../other.qx"));
  EXPECT_EQ(window->GetValue(), "");
}

}  // namespace
