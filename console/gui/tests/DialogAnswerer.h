// Answers the modal dialogs a test's code opens, without showing them: each dialog
// that asks is recorded (its title and message) and gets the next canned answer;
// a text entry gets its text, a file dialog its path. With no answer left, the
// dialog is cancelled.
#pragma once

#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/numdlg.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

#include <deque>
#include <string>
#include <vector>

namespace gui_test {

class DialogAnswerer : public wxModalDialogHook {
 public:
  struct Answer {
    int button = wxID_OK;
    std::string text;  // a text entry's text, or a file dialog's path
  };
  struct Seen {
    std::string title;
    std::string message;
  };

  DialogAnswerer() { Register(); }
  ~DialogAnswerer() override { Unregister(); }

  void answer(int button, std::string text = {}) { answers_.push_back({button, std::move(text)}); }

  int Enter(wxDialog* dialog) override {
    Seen seen;
    seen.title = dialog->GetTitle().ToStdString();
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) seen.message = box->GetMessage().ToStdString();
    if (auto* file = dynamic_cast<wxFileDialog*>(dialog)) seen.message = file->GetMessage().ToStdString();
    // The toolkit's own entry dialogs show their message as static texts.
    if (dynamic_cast<wxTextEntryDialog*>(dialog) != nullptr || dynamic_cast<wxNumberEntryDialog*>(dialog) != nullptr)
      seen.message = staticTexts(dialog);
    dialogs.push_back(seen);
    if (answers_.empty()) return wxID_CANCEL;
    const Answer next = answers_.front();
    answers_.pop_front();
    if (auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog)) entry->SetValue(next.text);
    if (auto* file = dynamic_cast<wxFileDialog*>(dialog)) file->SetPath(next.text);
    return next.button;
  }
  void Exit(wxDialog*) override {}

  // The labels of a window's static texts, depth first, joined by line breaks.
  static std::string staticTexts(wxWindow* window) {
    std::string text;
    for (wxWindow* child : window->GetChildren()) {
      std::string part;
      if (auto* label = dynamic_cast<wxStaticText*>(child))
        part = label->GetLabel().ToStdString();
      else
        part = staticTexts(child);
      if (part.empty()) continue;
      if (!text.empty()) text += '\n';
      text += part;
    }
    return text;
  }

  std::vector<Seen> dialogs;

 private:
  std::deque<Answer> answers_;
};

}  // namespace gui_test
