// The entry field of the value entry dialog: takes only the characters of its mode
// (hexadecimal or decimal digits), whether typed or pasted. Keys that produce no
// character (arrows, Delete, function keys) and control characters (Back, Tab,
// Return, Ctrl combinations) work as in any text field.
#pragma once

#include <wx/textctrl.h>

class HexTextControl : public wxTextCtrl {
 public:
  HexTextControl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos, const wxSize& size,
                 long style, const wxValidator& validator, const wxString& name);

  int mode() const { return mode_; }
  void setMode(int mode) { mode_ = mode; }

 private:
  void onChar(wxKeyEvent& event);
  void onPaste(wxClipboardTextEvent& event);

  int mode_ = 0;
};
