/*
 * Drives the command prompt with simulated keys and checks what it shows and what it asks of its
 * host. The fixture puts a toolbar into a shown frame and gives it a PromptHost, which answers
 * from a real PromptHistory and a fixed declaration and records completion words and accepted
 * lines. Refusals surface as message boxes, which the catcher collects, so the tests compare the
 * prompt's text, the host's records and the caught boxes.
 */
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/gui/CmdLineToolBar.h"
#include "console/gui/CommandPromptControl.h"
#include "console/gui/CommandPromptHost.h"
#include "console/gui/tests/GuiTestSupport.h"
#include "console/gui/tests/ViewTestSupport.h"
#include "console/gui/PromptCommandCheck.h"
#include "console/core/PromptHistory.h"

namespace {

using gui_test::FrameTest;
using gui_test::MessageBoxCatcher;
using gui_test::pump;
using gui_test::pumpUntil;

// The main window's side: the history, the engine's completion and the check.
class PromptHost : public CommandPromptHost {
 public:
  void addPromptHistory(const std::string& line) override { history.add(line); }
  void resetPromptHistory() override { history.reset(); }
  PromptHistoryStep previousPromptHistory() override { return history.previous(); }
  PromptHistoryStep nextPromptHistory() override { return history.next(); }
  std::string completePromptWord(const std::string& word) override {
    asked.push_back(word);
    return declaration;
  }
  void submitPromptLine(const std::string& line) override {
    // A refused line leaves no entry in queued; accept reports it in a message box instead.
    if (PromptCommandCheck::accept(parent, line)) queued.push_back(line);
  }

  wxWindow* parent = nullptr;
  PromptHistory history;
  std::string declaration;
  std::vector<std::string> asked;
  std::vector<std::string> queued;
};

class CommandPromptTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    host.parent = frame;
    bar = new CmdLineToolBar(frame, &host);
    prompt = bar->prompt();
    frame->Show();
    // The prompt starts disabled and a disabled control takes no focus, so it is enabled before
    // focusPrompt. The pump lets the focus arrive before a test types.
    prompt->Enable();
    bar->focusPrompt();
    pump();
  }

  // Types into the prompt through the X server, as a user would.
  void type(const std::string& text) {
    // Simulated keys go to whichever window has the focus. A failed assertion here ends only this
    // helper, and the test itself goes on.
    ASSERT_TRUE(pumpUntil([this] { return wxWindow::FindFocus() == prompt; })) << "the prompt has no focus";
    wxUIActionSimulator sim;
    sim.Text(text.c_str());
    pump();
  }
  void key(int code) {
    wxUIActionSimulator sim;
    sim.Char(code);
    pump();
  }
  std::string shown() const { return prompt->GetValue().ToStdString(); }

  MessageBoxCatcher catcher;
  PromptHost host;
  CmdLineToolBar* bar = nullptr;
  CommandPromptControl* prompt = nullptr;
};

TEST_F(CommandPromptTest, StartsDisabledWithItsLabel) {
  auto* other = new CmdLineToolBar(frame, &host);
  EXPECT_FALSE(other->prompt()->IsEnabled());
  EXPECT_EQ(other->label()->GetLabel(), "CMD:");
  other->setText("run x.qx");
  EXPECT_EQ(other->prompt()->GetValue(), "run x.qx");
}

TEST_F(CommandPromptTest, InvalidLinesAreRefusedWithTheirMessages) {
  type("print(1)");
  key(WXK_RETURN);
  EXPECT_EQ(shown(), "print(1)");  // the main window clears the prompt, not the prompt itself
  prompt->ChangeValue("run a.qx; run b.qx");
  key(WXK_RETURN);
  ASSERT_EQ(catcher.boxes.size(), 2u);
  EXPECT_EQ(catcher.boxes[0].message, "ERROR - Invalid command");
  EXPECT_EQ(catcher.boxes[1].message, "';' is an invalid character");
  EXPECT_TRUE(catcher.boxes[0].style & wxICON_INFORMATION);
  EXPECT_TRUE(catcher.boxes[1].style & wxOK);
  EXPECT_TRUE(host.queued.empty());
  // Refused lines are still recorded.
  EXPECT_EQ(host.history.lines().back(), "run a.qx; run b.qx");
  // The two refused lines and the empty head line make 3.
  EXPECT_EQ(host.history.size(), 3u);
}

TEST_F(CommandPromptTest, AcceptedLinesAreQueued) {
  for (const char* line : {"rescan", "d=3", "run a.qx"}) {
    prompt->ChangeValue(line);
    key(WXK_RETURN);
  }
  EXPECT_TRUE(catcher.boxes.empty());
  EXPECT_EQ(host.queued, (std::vector<std::string>{"rescan", "d=3", "run a.qx"}));
}

TEST_F(CommandPromptTest, UpSearchesForTheTypedBeginning) {
  for (const char* line : {"rescan", "run a.qx", "d=2"}) host.history.add(line);
  // The typed beginning guides only the first Up, which skips d=2 and finds run a.qx. The second
  // Up steps to the line before, though rescan does not begin with ru. Recalled lines are shown
  // with one space added.
  type("ru");
  key(WXK_UP);
  EXPECT_EQ(shown(), "run a.qx ");
  EXPECT_TRUE(prompt->recalled());
  EXPECT_EQ(prompt->GetInsertionPoint(), prompt->GetLastPosition());
  key(WXK_UP);
  EXPECT_EQ(shown(), "rescan ");
  key(WXK_ESCAPE);
  EXPECT_EQ(shown(), "");
  EXPECT_FALSE(prompt->recalled());
  // Escape has also restarted the walk, so Up begins again at the newest line.
  key(WXK_UP);
  EXPECT_EQ(shown(), "d=2 ");
  key(WXK_DOWN);
  EXPECT_EQ(shown(), " ");  // past the newest line: the empty head line
}

TEST_F(CommandPromptTest, TabCompletesTheLastWord) {
  host.declaration = "int32 Inquiry(int dev, ...)";
  // The word to complete begins after the ';'. Of the declaration the prompt takes the name and
  // its opening parenthesis, without return type or parameters.
  type("x;Inq");
  key(WXK_TAB);
  EXPECT_EQ(shown(), "x;Inquiry(");
  EXPECT_EQ(host.asked, (std::vector<std::string>{"Inq"}));
  EXPECT_EQ(wxWindow::FindFocus(), prompt);  // Tab stays in the prompt
  // With a space after the ';' the host is not asked, so asked still holds one word.
  prompt->ChangeValue("x; Inq");
  key(WXK_TAB);
  EXPECT_EQ(shown(), "x; Inq");
  EXPECT_EQ(host.asked.size(), 1u);
}

TEST_F(CommandPromptTest, HistoryRoundTripThroughItsFile) {
  for (const char* line : {"run a.qx", "d=3", "run a.qx  ", "rescan"}) {
    prompt->ChangeValue(line);
    key(WXK_RETURN);
  }
  const std::filesystem::path file = std::filesystem::path(wxGetHomeDir().ToStdString()) / "history.qx";
  ASSERT_TRUE(host.history.save(file));

  PromptHost reloaded;
  ASSERT_TRUE(reloaded.history.load(file));
  EXPECT_EQ(reloaded.history.lines(), host.history.lines());
  auto* other = new CmdLineToolBar(frame, &reloaded);
  other->prompt()->Enable();
  // The key event goes straight to the handler, so this second prompt needs no focus.
  wxKeyEvent up(wxEVT_KEY_DOWN);
  up.m_keyCode = WXK_UP;
  other->prompt()->onKeyDown(up);
  EXPECT_EQ(other->prompt()->GetValue(), "rescan ");
  other->prompt()->onKeyDown(up);
  // Entered with two trailing spaces, this line comes back with the single one that recalled lines
  // carry.
  EXPECT_EQ(other->prompt()->GetValue(), "run a.qx ");
}

}  // namespace
