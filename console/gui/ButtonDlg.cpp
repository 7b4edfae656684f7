/*
 * Builds a grid of buttons from a comma-separated text and carries the user's choice back to a
 * waiting worker through the request's record. A button, the title bar, the watch timer and the
 * destructor all end in one answer method, which acts only the first time.
 */
#include "console/gui/ButtonDlg.h"

#include <wx/button.h>

#include "console/core/ButtonGrid.h"
#include "console/core/CommaList.h"
#include "console/gui/WxLatin1.h"

namespace {

// Shared by all button dialogs; a dialog that gives up does not change it.
wxPoint lastAnsweredPosition = wxDefaultPosition;

}  // namespace

wxPoint ButtonDlg::sharedPosition() { return lastAnsweredPosition; }

ButtonDlg::ButtonDlg(const ConsoleEvent& requestEvent, const std::string& labelText, wxWindow* parent, wxWindowID id,
                     const wxString& title, const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog"),
      requestEvent_(requestEvent),
      labelText_(labelText),
      labels_(splitCommaList(labelText)),
      watch_(this) {
  const ButtonGrid grid(labelText_);
  columns_ = grid.columns();
  rows_ = grid.rows();
  SetSize(grid.width(), grid.height());
  if (!labels_.empty()) SetTitle(toWxString(grid.title()));
  for (const ButtonGrid::Button& cell : grid.buttons())
    buttons_.push_back(new wxButton(this, cell.id, toWxString(cell.label), wxPoint(cell.x, cell.y),
                                    wxSize(cell.width, cell.height), 0, wxDefaultValidator, "button"));

  Bind(wxEVT_BUTTON, &ButtonDlg::onButton, this);
  Bind(wxEVT_CLOSE_WINDOW, &ButtonDlg::onClose, this);
  Bind(wxEVT_TIMER, &ButtonDlg::onWatch, this);
  watch_.Start(250);
}

ButtonDlg::~ButtonDlg() {
  watch_.Stop();
  // Does nothing after an earlier answer; otherwise it keeps the worker from waiting for a dialog
  // that no longer exists.
  answer(kGiveUpAnswer);
}

void ButtonDlg::answer(int choice) {
  if (answered_) return;
  answered_ = true;
  const auto record = requestEvent_.recordAs<ButtonDialogRecord>();
  if (record) {
    // An abandoned record keeps its old choice, but it is still posted.
    if (!record->abandoned()) record->choice = choice;
    record->post();
  } else if (requestEvent_.record) {
    requestEvent_.record->post();
  }
}

void ButtonDlg::onButton(wxCommandEvent& event) {
  if (answered_) return;
  pressedId_ = event.GetId();
  lastAnsweredPosition = GetPosition();
  // The first button's id gives 0, the next one 1.
  answer(pressedId_ - ButtonGrid::kFirstButtonId);
  Destroy();
}

void ButtonDlg::onClose(wxCloseEvent& /*event*/) {
  if (!answered_) {
    lastAnsweredPosition = GetPosition();
    answer(kClosedAnswer);
  }
  Destroy();
}

void ButtonDlg::answerGiveUp() { answer(kGiveUpAnswer); }

void ButtonDlg::onWatch(wxTimerEvent& /*event*/) {
  if (requestEvent_.record && requestEvent_.record->abandoned()) {
    watch_.Stop();
    answerGiveUp();
    Destroy();
  }
}
