// Drives a modal dialog from inside its own modal loop: while the driver lives, a
// timer looks for a shown modal dialog of type D and, the first time it finds one,
// calls the body with it. The body clicks, types and pumps like a user (the two
// helpers below); it must end the modal loop, or the driver reports a failure and
// ends it with wxID_CANCEL.
#pragma once

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <functional>
#include <utility>

#include "console/gui/tests/GuiTestSupport.h"

namespace gui_test {

// Moves the pointer onto the middle of a window and clicks it.
inline void click(wxWindow* window) {
  ASSERT_NE(window, nullptr);
  wxUIActionSimulator simulator;
  simulator.MouseMove(window->GetScreenRect().GetPosition() + wxPoint(window->GetSize().x / 2, window->GetSize().y / 2));
  pump(2);
  simulator.MouseClick();
  pump(3);
}

// Focuses the window (or a child of it, as the toolkit decides) and presses a key.
inline void pressOn(wxWindow* window, int key) {
  window->SetFocus();
  ASSERT_TRUE(pumpUntil([&] {
    wxWindow* focus = wxWindow::FindFocus();
    return focus != nullptr && (focus == window || window->IsDescendant(focus));
  })) << "no focus";
  wxUIActionSimulator().Char(key);
  pump(3);
}

template <class D>
class ModalDriver {
 public:
  explicit ModalDriver(std::function<void(D&)> body) : body_(std::move(body)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { tick(); });
    timer_.Start(50);
  }
  ~ModalDriver() { timer_.Stop(); }
  ModalDriver(const ModalDriver&) = delete;
  ModalDriver& operator=(const ModalDriver&) = delete;

  // The body has run to its end.
  bool finished() const { return finished_; }
  bool started() const { return started_; }

 private:
  void tick() {
    if (started_) return;
    for (wxWindow* window : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<D*>(window);
      if (dialog == nullptr || !dialog->IsShown() || !dialog->IsModal()) continue;
      started_ = true;
      const wxWeakRef<D> alive(dialog);
      body_(*dialog);
      if (alive && alive->IsModal()) {
        ADD_FAILURE() << "the dialog is still modal after the body";
        alive->EndModal(wxID_CANCEL);
      }
      finished_ = true;
      return;
    }
  }

  std::function<void(D&)> body_;
  wxTimer timer_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace gui_test
