// Lets the user pick drives from a list and, in modes 1 and 2, a firmware file.
// The texts are the caller's: on Ok the drive text becomes the selected positions
// joined by "," and (modes 1 and 2) the file text the path field's text; Cancel
// leaves both as they were.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxButton;
class wxListBox;
class wxStaticText;
class wxTextCtrl;

class DriveSelectDlg : public wxDialog {
 public:
  enum : int {
    ID_SELECT_ALL = 1024,
    ID_CLEAR_ALL = 1025,
    ID_OK = 1026,
    ID_CANCEL = 1027,
    ID_SELECT_FILE = 1028,
  };

  DriveSelectDlg(std::string& driveText, std::string& fileText, int mode, std::string& fileFilter,
                 wxWindow* parent, wxWindowID id = wxID_ANY,
                 const wxString& title = "Select Drives and firmware for Download",
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(600, 425),
                 long style = wxDEFAULT_DIALOG_STYLE);

  wxListBox* listBox() const { return list_; }
  wxTextCtrl* fileField() const { return field_; }

 private:
  void onSelectAll(wxCommandEvent& event);
  void onClearAll(wxCommandEvent& event);
  void onSelectFile(wxCommandEvent& event);
  void onOk(wxCommandEvent& event);
  void onCancel(wxCommandEvent& event);

  std::string& driveText_;
  std::string& fileText_;
  int mode_;
  std::string& fileFilter_;
  wxListBox* list_ = nullptr;
  wxTextCtrl* field_ = nullptr;
  wxStaticText* label_ = nullptr;
};
