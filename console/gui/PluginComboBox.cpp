#include "console/gui/PluginComboBox.h"

#include <wx/utils.h>

#include "console/gui/ParameterDlg.h"
#include "console/gui/WxLatin1.h"

// clang-format off
wxBEGIN_EVENT_TABLE(PluginComboBox, wxComboBox)
  EVT_KEY_DOWN(PluginComboBox::onKey)
wxEND_EVENT_TABLE()
// clang-format on

wxArrayString parameterComboChoices(const std::vector<std::string>& names) {
  wxArrayString choices;
  for (const std::string& name : names) choices.Add(toWxString(name));
  return choices;
}

void handleParameterComboKey(wxWindow* combo, wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_ESCAPE) {
    if (auto* dialog = dynamic_cast<ParameterDlg*>(wxGetTopLevelParent(combo))) dialog->cancel();
    return;
  }
  // Keys without a character (arrows, function keys, modifiers) and Tab keep their
  // meaning; a character is refused before the entry sees it.
  if (event.GetUnicodeKey() == WXK_NONE || event.GetKeyCode() == WXK_TAB) {
    event.Skip();
    return;
  }
  wxBell();
}

void refuseTyping(wxComboBox& combo) {
  // The key rule alone would let the entry's input method delete a selected text
  // before the character is dropped.
  combo.SetEditable(false);
}

PluginComboBox::PluginComboBox(wxWindow* parent, wxWindowID id, const std::vector<std::string>& plugIns)
    : wxComboBox(parent, id, "Plugins", wxDefaultPosition, wxDefaultSize, parameterComboChoices(plugIns), 0,
                 wxDefaultValidator, "comboBox") {
  refuseTyping(*this);
}

void PluginComboBox::onKey(wxKeyEvent& event) { handleParameterComboKey(this, event); }
