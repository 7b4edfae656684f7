/*
 * Builds the Find dialog and hands out its three values as byte strings. Each control has a
 * validator bound to a wxString member: the toolkit copies the members into the controls when the
 * dialog opens and the controls back into the members on OK. The getters read the members, not the
 * controls, so they are of use only after ShowModal has returned wxID_OK.
 */
#include "console/gui/CommandHistorySearch.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include "console/core/CommandHistoryLayout.h"
#include "console/gui/WxLatin1.h"

namespace {

wxArrayString texts(const std::vector<std::string>& items) {
  wxArrayString out;
  for (const std::string& item : items) out.Add(toWxString(item));
  return out;
}

}  // namespace

CommandHistorySearch::CommandHistorySearch(wxWindow* parent, const std::vector<std::string>& columnChoices)
    : wxDialog(parent, wxID_ANY, "Find", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(this, wxID_ANY, "Please enter your search criteria"), 0, wxALL, 5);

  auto* criteria = new wxBoxSizer(wxHORIZONTAL);
  // The validator keeps the address of column_, so the string has to live as long as the control;
  // the same holds for the other two.
  columnChoice_ = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(kChoiceWidth, -1), texts(columnChoices), 0,
                               wxGenericValidator(&column_));
  comparisonChoice_ = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(kChoiceWidth, -1),
                                   texts(command_history::comparisonChoices()), 0, wxGenericValidator(&comparison_));
  textField_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                              wxGenericValidator(&text_));
  criteria->Add(columnChoice_, 0, wxALL, 5);
  criteria->Add(comparisonChoice_, 0, wxALL, 5);
  criteria->Add(textField_, 1, wxALL, 5);
  sizer->Add(criteria, 0, wxEXPAND);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  // The standard ids let wxDialog itself handle both buttons: OK validates, transfers the values
  // and closes, Cancel closes without a transfer.
  buttons->Add(new wxButton(this, wxID_OK, "&OK"), 0, wxALL, 5);
  buttons->Add(new wxButton(this, wxID_CANCEL, "&Cancel"), 0, wxALL, 5);
  sizer->Add(buttons, 0, wxALIGN_CENTER);
  SetSizerAndFit(sizer);
  // Centred only after the fit, because the position depends on the final size.
  Centre();
}

std::string CommandHistorySearch::columnText() const { return toBytes(column_); }
std::string CommandHistorySearch::comparison() const { return toBytes(comparison_); }
std::string CommandHistorySearch::searchText() const { return toBytes(text_); }
