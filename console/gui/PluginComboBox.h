// The plug-in choice of the browser's parameter dialog. Like the command choice it
// takes no typing: Escape cancels the dialog, a character key only beeps.
#pragma once

#include <wx/combobox.h>

#include <string>
#include <vector>

class PluginComboBox : public wxComboBox {
 public:
  PluginComboBox(wxWindow* parent, wxWindowID id, const std::vector<std::string>& plugIns);

 private:
  void onKey(wxKeyEvent& event);

  wxDECLARE_EVENT_TABLE();
};

// The key rule of both choices of the dialog that holds `combo`.
void handleParameterComboKey(wxWindow* combo, wxKeyEvent& event);

// The text of a choice changes only by choosing from its list.
void refuseTyping(wxComboBox& combo);

// The names as choices of a combo box.
wxArrayString parameterComboChoices(const std::vector<std::string>& names);
