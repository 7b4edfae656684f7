/*
 * Offers a multiple-choice drive list and, where DriveSelection asks for it, a file field and a
 * chooser button. The constructor lets DriveSelection turn the incoming texts and mode into title,
 * items and controls. The handlers then write results straight into the caller's strings, which
 * are held by reference and must outlive the dialog. The caller learns of Ok or Cancel from the
 * ShowModal result.
 */
#include "console/gui/DriveSelectDlg.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "console/core/DriveSelection.h"
#include "console/gui/WxLatin1.h"

DriveSelectDlg::DriveSelectDlg(std::string& driveText, std::string& fileText, int mode, std::string& fileFilter,
                               wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog"),
      driveText_(driveText),
      fileText_(fileText),
      mode_(mode),
      fileFilter_(fileFilter) {
  // Set before the controls are made, because child windows take over their parent's font when
  // they are created.
  SetFont(wxSystemSettings::GetFont(wxSYS_ANSI_FIXED_FONT));
  list_ = new wxListBox(this, wxID_ANY, wxPoint(12, 25), wxSize(570, 160), 0, nullptr,
                        wxLB_MULTIPLE | wxLB_NEEDED_SB, wxDefaultValidator, "listBox");

  const DriveSelection selection(driveText_, fileText_, mode_);
  // A drive text without items keeps the dialog's own title.
  if (!selection.title().empty()) SetTitle(toWxString(selection.title()));
  for (const std::string& item : selection.items()) list_->Append(toWxString(item));

  // Without a file field, field_ and label_ stay null, which is why the handlers test field_
  // before using it.
  if (selection.showsFileField()) {
    label_ = new wxStaticText(this, wxID_ANY, toWxString(selection.fileLabel()), wxPoint(25, 200), wxDefaultSize,
                              0, "staticText");
    // The button depends on its own condition, so the path field can appear without it.
    if (selection.showsFileButton())
      new wxButton(this, ID_SELECT_FILE, wxGetTranslation("Select File"), wxPoint(250, 270), wxDefaultSize, 0,
                   wxDefaultValidator, "button");
    field_ = new wxTextCtrl(this, wxID_ANY, toWxString(selection.filePath()), wxPoint(25, 220), wxSize(540, 30), 0,
                            wxDefaultValidator, "text");
  }
  new wxButton(this, ID_SELECT_ALL, "Select All", wxPoint(25, 270), wxDefaultSize, 0, wxDefaultValidator, "button");
  new wxButton(this, ID_CLEAR_ALL, "Clear All", wxPoint(25, 330), wxDefaultSize, 0, wxDefaultValidator, "button");
  new wxButton(this, ID_OK, "Ok", wxPoint(480, 270), wxDefaultSize, 0, wxDefaultValidator, "button");
  new wxButton(this, ID_CANCEL, "Cancel", wxPoint(480, 330), wxDefaultSize, 0, wxDefaultValidator, "button");

  // ID_OK and ID_CANCEL are this dialog's own 1026 and 1027, not wxID_OK and wxID_CANCEL. The
  // built-in closing of wxDialog therefore does not apply to these buttons, and their handlers
  // must call EndModal.
  Bind(wxEVT_BUTTON, &DriveSelectDlg::onSelectAll, this, ID_SELECT_ALL);
  Bind(wxEVT_BUTTON, &DriveSelectDlg::onClearAll, this, ID_CLEAR_ALL);
  Bind(wxEVT_BUTTON, &DriveSelectDlg::onSelectFile, this, ID_SELECT_FILE);
  Bind(wxEVT_BUTTON, &DriveSelectDlg::onOk, this, ID_OK);
  Bind(wxEVT_BUTTON, &DriveSelectDlg::onCancel, this, ID_CANCEL);
}

void DriveSelectDlg::onSelectAll(wxCommandEvent& /*event*/) {
  // In a multiple-choice list SetSelection adds to the selection, so the loop ends with each entry
  // selected.
  for (unsigned i = 0; i < list_->GetCount(); ++i) list_->SetSelection(static_cast<int>(i), true);
}

void DriveSelectDlg::onClearAll(wxCommandEvent& /*event*/) { list_->DeselectAll(); }

void DriveSelectDlg::onSelectFile(wxCommandEvent& /*event*/) {
  // Takes in what was typed since the dialog opened, so the chooser starts in the folder of the
  // path now in the field.
  if (field_ != nullptr) fileText_ = toBytes(field_->GetValue());
  const wxString current = toWxString(fileText_);
  // An empty path starts in the working directory; otherwise the file name is cut off, so
  // /fw/a.bin starts in /fw.
  const wxString folder = current.empty() ? wxGetCwd() : wxFileName(current).GetPath();
  wxFileDialog chooser(this, "Choose a file", wxEmptyString, wxEmptyString, toWxString(fileFilter_), wxFD_OPEN,
                       wxDefaultPosition, wxDefaultSize, "filedlg");
  chooser.SetDirectory(folder);
  if (chooser.ShowModal() != wxID_OK) return;
  fileText_ = toBytes(chooser.GetPath());
  if (field_ != nullptr) field_->SetValue(chooser.GetPath());
}

// Stores the results before EndModal, so they are in place when ShowModal returns. List positions
// count from 0: the first and third entries reach selectionText as 0 and 2, and no selection as an
// empty vector.
void DriveSelectDlg::onOk(wxCommandEvent& /*event*/) {
  wxArrayInt selected;
  list_->GetSelections(selected);
  driveText_ = DriveSelection::selectionText(std::vector<int>(selected.begin(), selected.end()));
  // In mode 0 the caller's file text is not touched here.
  if (mode_ != 0 && field_ != nullptr) fileText_ = toBytes(field_->GetValue());
  EndModal(wxID_OK);
}

void DriveSelectDlg::onCancel(wxCommandEvent& /*event*/) { EndModal(wxID_CANCEL); }
