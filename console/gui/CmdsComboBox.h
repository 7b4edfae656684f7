// The command choice of the browser's parameter dialog, made once a plug-in is
// chosen. It builds a plug-in set of its own, in which the dialog looks up the
// parameters of the command chosen here. Keys as in PluginComboBox.
#pragma once

#include <wx/combobox.h>

#include <string>
#include <vector>

#include "console/core/PluginTreeModel.h"

class CmdsComboBox : public wxComboBox {
 public:
  CmdsComboBox(wxWindow* parent, wxWindowID id, const std::vector<std::string>& commands);

  const PluginTreeModel& model() const { return model_; }
  const std::string& commandName() const { return commandName_; }
  void setCommandName(std::string name) { commandName_ = std::move(name); }

 private:
  void onKey(wxKeyEvent& event);

  PluginTreeModel model_;
  std::string commandName_;

  wxDECLARE_EVENT_TABLE();
};
