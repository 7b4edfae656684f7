// The Find dialog of the command-history window: a column ("ALL" or one title), a
// comparison and a search text. Built anew for every Find, with nothing chosen.
#pragma once

#include <wx/dialog.h>

#include <string>
#include <vector>

class wxChoice;
class wxTextCtrl;

class CommandHistorySearch : public wxDialog {
 public:
  static constexpr int kChoiceWidth = 80;

  CommandHistorySearch(wxWindow* parent, const std::vector<std::string>& columnChoices);

  // The values the controls gave when the dialog ended with OK.
  std::string columnText() const;
  std::string comparison() const;
  std::string searchText() const;

  wxChoice* columnChoice() const { return columnChoice_; }
  wxChoice* comparisonChoice() const { return comparisonChoice_; }
  wxTextCtrl* textField() const { return textField_; }

 private:
  wxString column_;
  wxString comparison_;
  wxString text_;
  wxChoice* columnChoice_ = nullptr;
  wxChoice* comparisonChoice_ = nullptr;
  wxTextCtrl* textField_ = nullptr;
};
