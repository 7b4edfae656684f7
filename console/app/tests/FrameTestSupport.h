// A main window per test, with session 0 started, and the helpers that drive it
// the way a user at the prompt would.
#pragma once

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "console/gui/CmdLineToolBar.h"
#include "console/gui/CommandPromptControl.h"
#include "console/gui/tests/GuiTestSupport.h"
#include "console/gui/MessagePanel.h"
#include "console/gui/MessageSplitter.h"
#include "console/app/MyFrame.h"
#include "console/core/SessionManager.h"
#include "console/gui/UserViewPanel.h"
#include "tests/support/ScratchFolder.h"

namespace frame_test {

// This process's own folder for the tests' scripts and files, removed at exit. Test
// runs side by side (another build's, the long-output run of this program) share
// the temporary folder: a script another run rewrites under a debugger page would
// ask whether to reload it.
inline const std::filesystem::path& testFolder() {
  static const zkvtest::ScratchFolder folder("zkv-frame-tests");
  return folder.path();
}

// Answers the script's "Pause" box as a user would, with Return, only while the box
// is in its modal loop: once more a second later should the key have come before the
// box had the focus, never after it closed (a Return then would reach the prompt).
class PauseBoxAnswerer : public wxModalDialogHook {
 public:
  PauseBoxAnswerer() {
    Register();
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { press(); });
    timer_.Start(100);
  }
  ~PauseBoxAnswerer() override {
    timer_.Stop();
    Unregister();
  }
  PauseBoxAnswerer(const PauseBoxAnswerer&) = delete;
  PauseBoxAnswerer& operator=(const PauseBoxAnswerer&) = delete;

  // Boxes that were shown and closed.
  int answered() const { return answered_; }
  // Called while the box is up, before its Return (a test's look at the window).
  std::function<void()> beforePress;

 protected:
  int Enter(wxDialog* dialog) override {
    if (dialog->GetTitle() == "Pause") {
      box_ = dialog;
      pressedAt_.reset();
    }
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    if (dialog != box_) return;
    box_ = nullptr;
    ++answered_;
  }

 private:
  void press() {
    const auto now = std::chrono::steady_clock::now();
    if (box_ == nullptr || (pressedAt_ && now - *pressedAt_ < std::chrono::seconds(1))) return;
    pressedAt_ = now;
    if (beforePress) beforePress();
    // The box is centred on the screen and takes Return for OK.
    wxUIActionSimulator simulator;
    simulator.MouseMove(wxGetDisplaySize().x / 2, wxGetDisplaySize().y / 2);
    simulator.Char(WXK_RETURN);
  }

  wxTimer timer_;
  wxDialog* box_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> pressedAt_;
  int answered_ = 0;
};

class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    frame = new MyFrame(nullptr, "ZKV     v" + wxString(versionText()), wxPoint(50, 50), wxSize(800, 600));
    frame->Show(true);
    ASSERT_TRUE(waitReady(0)) << "session 0 never became ready";
  }
  void TearDown() override {
    if (frame != nullptr) frame->Close(true);
    gui_test::pump(3);
  }

  // Session `id` waits for a command and its prompt takes input again.
  bool isReady(int id) const {
    return frame->sessionManager()->isWaiting(id) &&
           (id != frame->currentSession() || frame->promptBar()->prompt()->IsEnabled());
  }
  bool waitReady(int id, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    return gui_test::pumpUntil([&] { return isReady(id); }, limit);
  }
  // The same wait in the toolkit's own event loop (no pauses between rounds), for
  // runs that exchange many events with the worker.
  bool waitReadyInLoop(int id, std::chrono::milliseconds limit) {
    return gui_test::runLoopUntil([&] { return isReady(id); }, limit);
  }
  // Submits a line at the prompt of the current session and waits until it is done.
  bool run(const std::string& line) {
    frame->submitPromptLine(line);
    gui_test::pump(2);
    return waitReady(frame->currentSession());
  }
  // Writes a script into the test's own folder and returns its full path.
  std::string writeScript(const std::string& name, const std::string& text) {
    const std::filesystem::path path = testFolder() / name;
    std::ofstream(path) << text;
    return path.string();
  }
  // Runs a script at the prompt ("run <path>").
  bool runScript(const std::string& name, const std::string& text) {
    return run("run " + writeScript(name, text));
  }
  // What the session window's control shows once its pending batch is applied.
  std::string sessionText() const {
    frame->userView()->messagePanel()->flushPendingText();
    return frame->userView()->messagePanel()->splitter()->sessionWindow()->GetValue().ToStdString();
  }
  std::string globalText() const {
    return frame->userView()->messagePanel()->splitter()->globalWindow()->GetValue().ToStdString();
  }

  MyFrame* frame = nullptr;
};

}  // namespace frame_test
