// The command prompt panel at the top of the main window: the label "CMD:" and the
// one-line CommandPromptControl. The prompt starts disabled; the main window
// enables it when the current session is ready.
#pragma once

#include <wx/panel.h>
#include <wx/stattext.h>

#include <string>

class CommandPromptControl;
class CommandPromptHost;

class CmdLineToolBar : public wxPanel {
 public:
  CmdLineToolBar(wxWindow* parent, CommandPromptHost* mainWindow, wxWindowID id = wxID_ANY,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

  void setText(const std::string& text);
  void focusPrompt();

  CommandPromptControl* prompt() const { return prompt_; }
  wxStaticText* label() const { return label_; }

 private:
  wxStaticText* label_ = nullptr;
  CommandPromptControl* prompt_ = nullptr;
};
