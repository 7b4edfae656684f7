/*
 * Fills a combo box with the given command names and leaves its typing and key handling to helper
 * functions; the model and command name are not touched here.
 */
#include "console/gui/CmdsComboBox.h"

#include "console/gui/PluginComboBox.h"

// clang-format off
wxBEGIN_EVENT_TABLE(CmdsComboBox, wxComboBox)
  EVT_KEY_DOWN(CmdsComboBox::onKey)
wxEND_EVENT_TABLE()
// clang-format on

CmdsComboBox::CmdsComboBox(wxWindow* parent, wxWindowID id, const std::vector<std::string>& commands)
    : wxComboBox(parent, id, "Cmds", wxPoint(150, 5), wxSize(200, 20), parameterComboChoices(commands), 0,
                 wxDefaultValidator, "comboBox") {
  refuseTyping(*this);
}

void CmdsComboBox::onKey(wxKeyEvent& event) { handleParameterComboKey(this, event); }
