// Asks for a hexadecimal (mode 0) or decimal (mode 1) value: a message, the prefix
// "0x" or "Val:" before a filtering entry field, and OK and Cancel.
#pragma once

#include <wx/dialog.h>

class HexTextControl;

class wxHexEntryDialog : public wxDialog {
 public:
  static constexpr int kTextId = 106;

  wxHexEntryDialog(wxWindow* parent, int mode, const wxString& message, const wxString& caption,
                   const wxString& value = wxEmptyString, long style = wxOK | wxCANCEL | wxCENTRE,
                   const wxPoint& pos = wxDefaultPosition);

  // The initial value, and after OK the entered one.
  const wxString& GetValue() const { return value_; }
  HexTextControl* textControl() const { return text_; }
  int mode() const { return mode_; }

 private:
  HexTextControl* text_ = nullptr;
  wxString value_;
  long style_;
  int mode_;

  wxDECLARE_CLASS(wxHexEntryDialog);
};
