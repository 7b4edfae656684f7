// The one-line input of the command prompt: Up and Down recall earlier lines (Up on
// a typed text searches for a line that begins with it), Escape empties it, Tab
// completes a command or function name, and Enter hands the line to the main window.
#pragma once

#include <wx/textctrl.h>

class CommandPromptHost;

class CommandPromptControl : public wxTextCtrl {
 public:
  CommandPromptControl(wxWindow* parent, CommandPromptHost* mainWindow, wxWindowID id = wxID_ANY);

  // True while the text shows a line recalled from the history.
  bool recalled() const { return recalled_; }

  void onChar(wxKeyEvent& event);
  void onKeyDown(wxKeyEvent& event);
  void onEnter(wxCommandEvent& event);

 private:
  void show(const std::string& line);

  CommandPromptHost* mainWindow_;
  bool recalled_ = false;
};
