/*
 * Builds a modal entry dialog as a grid of three rows by two columns: message, prefix with entry
 * field, and buttons, with blank labels filling the left cells. The field's validator is bound to
 * value_, so wxWidgets' OK handling writes the text back there for GetValue to return.
 */
#include "console/gui/wxHexEntryDialog.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/valtext.h>

#include "console/gui/HexTextControl.h"

wxIMPLEMENT_CLASS(wxHexEntryDialog, wxDialog);

wxHexEntryDialog::wxHexEntryDialog(wxWindow* parent, int mode, const wxString& message, const wxString& caption,
                                   const wxString& value, long style, const wxPoint& pos)
    : wxDialog(parent, wxID_ANY, caption, pos, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog"),
      value_(value),
      style_(style),
      mode_(mode) {
  wxBusyCursor busy;

  auto* sizer = new wxFlexGridSizer(4, 2, 0, 0);
  sizer->Add(new wxStaticText(this, wxID_ANY, wxEmptyString), 0, wxALL, 10);
  sizer->Add(new wxStaticText(this, wxID_ANY, message), 0, wxALL, 10);
  sizer->Add(new wxStaticText(this, wxID_ANY, mode == 0 ? "0x" : "Val:"), 0, wxALL, 10);

  // The button and centring bits of style_ serve the dialog itself; the remaining bits go to the
  // field.
  text_ = new HexTextControl(this, kTextId, value_, wxDefaultPosition, wxSize(200, -1),
                             style_ & ~(wxOK | wxCANCEL | wxCENTRE), wxTextValidator(wxFILTER_NONE, &value_), "text");
  text_->setMode(mode_);
  sizer->Add(text_, 0, wxEXPAND | wxLEFT | wxRIGHT, 15);
  sizer->Add(new wxStaticText(this, wxID_ANY, wxEmptyString), 0, wxALL, 10);
  if (wxSizer* buttons = CreateButtonSizer(style_ & (wxOK | wxCANCEL)); buttons != nullptr)
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 10);

  SetSizer(sizer);
  sizer->SetSizeHints(this);
  sizer->Fit(this);
  if ((style_ & wxCENTRE) != 0) Centre(wxBOTH | wxCENTRE_ON_SCREEN);

  // Selects the whole initial value, so typing replaces it.
  text_->SetSelection(-1, -1);
  text_->SetFocus();
}
