// The parameter dialog of one command, opened modally from the plug-in tree: the
// plug-in and command choices, the parameter grid with the default expressions,
// "Leave Dialog open" and the buttons Execute, Defaults, Cancel and Copy.
//
// Execute and Copy build the call from the title (the command name) and the Value
// cells; Execute runs it in the lowest running session. The dialog's command is the
// one the grid shows: choosing another command in the command choice makes it the
// title, and Defaults fills that command's defaults back in.
//
// Cancel, Escape and the close box end the modal loop with wxID_CANCEL; the opener
// destroys the dialog once the loop has returned. Execute without "Leave Dialog
// open" ends it with wxID_OK, which only hides the dialog.
#pragma once

#include <wx/dialog.h>

#include <string>
#include <vector>

#include "console/core/PluginTreeModel.h"

class CmdsComboBox;
class ParameterGrid;
class PluginComboBox;
class PluginTreeCtrl;
class SessionManager;
class wxButton;
class wxCheckBox;
class wxGridBagSizer;

class ParameterDlg : public wxDialog {
 public:
  enum : wxWindowID {
    ID_EXECUTE = 1012,
    ID_DEFAULTS = 1013,
    ID_CANCEL = 1014,
    ID_COPY = 1015,
    ID_LEAVE_OPEN = 1016,
    ID_PLUGINS = 1017,
    ID_CMDS = 1018,
  };
  // The argument Execute's command carries to the session.
  static constexpr int kExecuteArgument = 123456;
  static constexpr int kWidth = 500;
  // 17 pixels a parameter row above 220 for the rest.
  static int heightFor(int parameters) { return 17 * parameters + 220; }

  // `plugIns` are the tree's plug-in short names; `plugIn` names the plug-in of
  // `command`.
  ParameterDlg(PluginTreeCtrl* tree, SessionManager* sessions, const wxString& command,
               std::vector<std::string> plugIns, std::string plugIn);

  // Fills the grid with the rows, as opening the dialog does.
  void fillGrid(const std::vector<PluginParameterRow>& rows);
  // What Cancel does: ends the modal loop with wxID_CANCEL (nothing when not modal).
  void cancel();
  // The tree is going while the dialog runs: nothing is looked up in it any more.
  void detachFromTree() { tree_ = nullptr; }

  // The plug-in of the command the grid shows, and that command (the title).
  const std::string& plugInName() const { return gridPlugIn_; }
  std::string commandName() const;

  ParameterGrid* grid() const { return grid_; }
  PluginComboBox* pluginChoice() const { return plugins_; }
  CmdsComboBox* commandChoice() const { return cmds_; }
  wxCheckBox* leaveOpenBox() const { return leaveOpen_; }

 private:
  void onExecute(wxCommandEvent& event);
  void onDefaults(wxCommandEvent& event);
  void onCancel(wxCommandEvent& event);
  void onCopy(wxCommandEvent& event);
  void onPluginChosen(wxCommandEvent& event);
  void onCommandChosen(wxCommandEvent& event);
  void onKey(wxKeyEvent& event);

  wxButton* addButton(wxWindowID id, const wxString& label, int row);
  void placeGrid();

  PluginTreeCtrl* tree_;
  SessionManager* sessions_;
  std::vector<std::string> plugIns_;
  std::string gridPlugIn_;    // plug-in of the command the grid shows
  std::string chosenPlugIn_;  // the plug-in choice's text
  ParameterGrid* grid_ = nullptr;
  PluginComboBox* plugins_ = nullptr;
  CmdsComboBox* cmds_ = nullptr;
  wxCheckBox* leaveOpen_ = nullptr;
  wxGridBagSizer* layout_ = nullptr;

  wxDECLARE_EVENT_TABLE();
};
