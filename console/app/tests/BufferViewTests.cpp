// Buffer windows in the running console: a script's edit request lists its buffer
// first and waits until the window closes, typed digits reach the script's bytes,
// the tools open the session's standard buffers, a finished command shows its new
// bytes, and a window whose buffer is gone touches nothing that was freed.
#include <wx/config.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "console/app/tests/FrameTestSupport.h"
#include "console/core/BufferViews.h"
#include "console/gui/BufferFrame.h"
#include "console/gui/MyBufferEditor.h"

namespace {

using frame_test::MainWindowTest;
using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

BufferFrame* findBufferWindow() {
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* buffer = dynamic_cast<BufferFrame*>(window); buffer != nullptr && !buffer->IsBeingDeleted())
      return buffer;
  return nullptr;
}

class BufferViewTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    wxConfigBase* config = wxConfigBase::Get();
    config->Write("/BufferEditor/bytemode", 1L);
    config->Write("/BufferEditor/index", 0L);
    config->Write("/BufferEditor/ansi", 1L);
  }
  BufferFrame* waitForWindow() {
    EXPECT_TRUE(gui_test::pumpUntil([] { return findBufferWindow() != nullptr; }, 10s));
    BufferFrame* window = findBufferWindow();
    if (window != nullptr) gui_test::pumpUntil([&] { return window->IsShownOnScreen(); });
    return window;
  }
  void menu(wxFrame* window, int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(window);
    window->ProcessWindowEvent(event);
    gui_test::pump(2);
  }
  // Clicks a byte's first digit and types.
  void typeAt(BufferFrame* window, std::uint32_t position, const char* text) {
    MyBufferEditor* editor = window->editor();
    wxUIActionSimulator simulator;
    simulator.MouseMove(editor->ClientToScreen(editor->digitPoint(position, false) + wxPoint(1, editor->charHeight() / 2)));
    gui_test::pump(1);
    simulator.MouseClick();
    gui_test::pumpUntil([&] { return wxWindow::FindFocus() == editor; });
    simulator.Text(text);
    gui_test::pump(3);
  }
  std::string status(BufferFrame* window) const { return window->GetStatusBar()->GetStatusText().ToStdString(); }
};

TEST_F(BufferViewTest, AScriptsWaitingEditListsItsBufferFirstAndGoesOnWhenTheWindowCloses) {
  // Sessions 1 and 2; the newest is the current one.
  ASSERT_TRUE(run("run " + writeScript("spawn2.qx", "Spawn();\nSpawn();\n")));
  ASSERT_TRUE(gui_test::pumpUntil([&] { return frame->sessionManager()->sessionCount() == 3; }));
  ASSERT_TRUE(waitReady(2));
  ASSERT_EQ(frame->currentSession(), 2);
  frame->submitPromptLine("run " + writeScript("edit.qx",
                                               "uint8 bytes[4];\nbytes[0] = 1;\nbytes[1] = 2;\nbytes[2] = 3;\nbytes[3] = 4;\n"
                                               "edit(bytes, \"bytes\", 512);\n"
                                               "printf(\"bytes %02X %02X %02X %02X\\n\", bytes[0], bytes[1], bytes[2], bytes[3]);\n"));
  BufferFrame* window = waitForWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->buffers().size(), 3U);
  EXPECT_EQ(window->GetTitle(), "Session # 2 - user buffer");
  EXPECT_EQ(window->buffers()[1].name, "wbuf");
  EXPECT_EQ(window->buffers()[2].name, "rbuf");
  EXPECT_EQ(window->editor()->bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4}));

  menu(window, window->commands().byte4);
  EXPECT_EQ(window->groupSize(), 4);
  EXPECT_EQ(window->editor()->layout().hexText(window->editor()->bytes(), 0), "04030201");
  typeAt(window, 0, "9");
  EXPECT_EQ(window->editor()->bytes()[3], 0x94);
  EXPECT_FALSE(contains(sessionText(), "bytes")) << "the script waits for the window";
  window->Close();  // as by the title bar
  ASSERT_TRUE(waitReady(2));
  EXPECT_TRUE(contains(sessionText(), "bytes 01 02 03 94")) << sessionText();
  EXPECT_EQ(frame->bufferViews()->count(), 0U);
}

TEST_F(BufferViewTest, ReadBufferToolListsRbufThenWbufAndAFinishedCommandShowsItsBytes) {
  wxCommandEvent tool(wxEVT_TOOL, BufferViews::kReadBufferTool);
  tool.SetEventObject(frame);
  frame->ProcessWindowEvent(tool);
  BufferFrame* window = waitForWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->buffers().size(), 2U);
  EXPECT_EQ(window->GetTitle(), "Read Buffer (rbuf), Session # 0");
  EXPECT_EQ(window->buffers()[1].caption, "Write Buffer (wbuf), Session # 0");
  menu(window, window->commands().switchWrite);
  EXPECT_EQ(window->GetTitle(), "Write Buffer (wbuf), Session # 0");
  ASSERT_FALSE(window->editor()->bytes().empty());
  ASSERT_TRUE(run("run " + writeScript("fill.qx", "wbuf[0] = 0x5A;\nwbuf[1] = 0xA5;\n")));
  EXPECT_EQ(window->editor()->bytes()[0], 0x5A);
  EXPECT_EQ(window->editor()->bytes()[1], 0xA5);
  // Typed while the session waits for a command: the script sees it.
  typeAt(window, 2, "7E");
  ASSERT_TRUE(runScript("w2.qx", "printf(\"w2 %X\\n\", wbuf[2]);\n"));
  EXPECT_TRUE(contains(sessionText(), "w2 7E")) << sessionText();
}

TEST_F(BufferViewTest, EditsWhileACommandRunsAreRefused) {
  wxCommandEvent tool(wxEVT_TOOL, BufferViews::kWriteBufferTool);
  tool.SetEventObject(frame);
  frame->ProcessWindowEvent(tool);
  BufferFrame* window = waitForWindow();
  ASSERT_NE(window, nullptr);
  const std::uint8_t before = window->editor()->bytes()[0];
  // A pause keeps the command running while its box is up.
  frame->submitPromptLine("run " + writeScript("hold.qx", "pause();\n"));
  ASSERT_TRUE(gui_test::pumpUntil([&] { return !frame->sessionManager()->isWaiting(0); }));
  frame_test::PauseBoxAnswerer pauseBox;
  bool typed = false;  // the file's byte, offered while the box is up
  std::string seen;
  pauseBox.beforePress = [&] {
    if (typed) return;
    typed = true;
    const std::uint8_t value = before == 0x11 ? 0x22 : 0x11;
    EXPECT_FALSE(window->loadFile(writeScript("one.bin", std::string(1, static_cast<char>(value)))));
    seen = status(window);
  };
  ASSERT_TRUE(waitReady(0));
  EXPECT_EQ(pauseBox.answered(), 1);
  EXPECT_TRUE(typed);
  EXPECT_EQ(seen, BufferFrame::kBusyText);
  EXPECT_EQ(window->editor()->bytes()[0], before);
}

// The window of a run-time function's local keeps the bytes it was shown; once the
// function's command has ended it neither paints nor writes freed memory.
TEST_F(BufferViewTest, ALocalsWindowOutlivesTheLocalWithoutTouchingIt) {
  ASSERT_TRUE(run("run " + writeScript("local.qx",
                                       "runtime void showLocal() {\n  uint8 local[16];\n  local[0] = 0x42;\n"
                                       "  asyncedit(local, \"local\", 512);\n}\nshowLocal();\n")));
  BufferFrame* window = waitForWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->GetTitle(), "Session # 0 - user buffer");
  ASSERT_EQ(window->editor()->bytes().size(), 16U);
  EXPECT_EQ(window->editor()->bytes()[0], 0x42);
  ASSERT_TRUE(gui_test::pumpUntil([&] { return status(window) == BufferFrame::kGoneText; }));
  // Another command may reuse the freed memory; the window goes on showing its copy.
  ASSERT_TRUE(run("run " + writeScript("reuse.qx", "uint8 other[16];\nother[0] = 7;\n")));
  window->Refresh();
  window->Update();
  typeAt(window, 0, "1");
  EXPECT_EQ(status(window), BufferFrame::kGoneText);
  EXPECT_EQ(window->editor()->bytes()[0], 0x42);
  window->refreshView();
  EXPECT_EQ(window->editor()->bytes()[0], 0x42);
}

TEST_F(BufferViewTest, ClosingTheMainWindowReleasesAWaitingScript) {
  frame->submitPromptLine("run " + writeScript("waits.qx", "uint8 bytes[2];\nedit(bytes, \"bytes\", 512);\n"));
  ASSERT_NE(waitForWindow(), nullptr);
  frame->Close(true);
  frame = nullptr;
  EXPECT_TRUE(gui_test::pumpUntil([] { return findBufferWindow() == nullptr; }));
}

}  // namespace
