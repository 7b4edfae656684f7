// A modeless dialog of buttons built from title,label,label,... for a waiting
// script: the labels answer 0, 1, ... and the last button "Exit" answers their
// count. The dialog answers the request itself, once: when a button is pressed,
// when it is closed by its title bar (the cancel answer), and when it is destroyed
// unanswered (the give-up answer). Every button dialog opens where the user left
// the last one that was answered.
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <deque>
#include <string>
#include <vector>

#include "console/core/ConsoleEvent.h"

class wxButton;

class ButtonDlg : public wxDialog {
 public:
  // The answer of a dialog closed by its title bar: the cancel id less the first button's.
  static constexpr int kClosedAnswer = wxID_CANCEL - 1031;
  // The answer of a dialog destroyed before the user chose.
  static constexpr int kGiveUpAnswer = -1;

  ButtonDlg(const ConsoleEvent& requestEvent, const std::string& labelText, wxWindow* parent,
            wxWindowID id = wxID_ANY, const wxString& title = "Initial Text", const wxPoint& pos = sharedPosition(),
            const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);
  ~ButtonDlg() override;

  // Where the next button dialog opens.
  static wxPoint sharedPosition();

  // Answers with the give-up value unless answered already; the dialog stays.
  void answerGiveUp();

  const std::deque<wxButton*>& buttons() const { return buttons_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }

 private:
  void onButton(wxCommandEvent& event);
  void onClose(wxCloseEvent& event);
  void onWatch(wxTimerEvent& event);
  // Writes the choice and posts the record unless the worker already let it go.
  void answer(int choice);

  ConsoleEvent requestEvent_;
  std::string labelText_;
  std::vector<std::string> labels_;
  std::deque<wxButton*> buttons_;
  int columns_ = 0;
  int rows_ = 0;
  int pressedId_ = 0;
  bool answered_ = false;
  wxTimer watch_;  // notices a worker that stopped waiting
};
