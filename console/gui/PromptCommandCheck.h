// The main window's check of a line for the command prompt (and its rescan tool):
// a refused line is reported in a message box and never reaches the session.
#pragma once

#include <wx/window.h>

#include <string>

class PromptCommandCheck {
 public:
  // True when the line may be queued; otherwise the refusal ("ERROR - Invalid
  // command" or "';' is an invalid character") is shown in a message box with an
  // empty caption, an OK button and the information icon.
  static bool accept(wxWindow* parent, const std::string& line);
};
