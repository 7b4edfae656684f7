// The plug-in browser's tree: root "Plugins", one item per plug-in of its own
// plug-in set in list order, under each its commands in command-map order. Enter
// on a command with parameters opens its parameter dialog modally.
//
// The tree keeps the last dialog it opened. A dialog ended by Execute is only
// hidden; one ended by Cancel or Escape is destroyed once its modal loop has
// returned, and opening the next dialog destroys a hidden one.
#pragma once

#include <wx/treectrl.h>

#include <string>

#include "console/core/PluginTreeModel.h"

class ParameterDlg;
class SessionManager;

class PluginTreeCtrl : public wxTreeCtrl {
 public:
  static constexpr wxWindowID kId = 1010;

  // `otherPane` is the splitter's empty first pane.
  PluginTreeCtrl(wxWindow* parent, wxWindow* otherPane, SessionManager* sessions, wxWindowID id = kId,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
  ~PluginTreeCtrl() override;

  // What Enter does: opens the dialog of the selected command and returns once the
  // dialog has ended; nothing for the root, a plug-in item or a command without
  // parameters.
  void openSelected();

  const PluginTreeModel& model() const { return model_; }
  SessionManager* sessions() const { return sessions_; }
  // The dialog opened last, while it is kept (hidden after Execute); else null.
  ParameterDlg* dialog() const { return dialog_; }
  // The plug-in name taken from the parent of the item Enter was pressed on.
  const std::string& lastPlugIn() const { return lastPlugIn_; }

 private:
  void fill();
  void onKeyDown(wxTreeEvent& event);
  void destroyDialog();

  SessionManager* sessions_;
  PluginTreeModel model_;
  std::string lastPlugIn_;
  ParameterDlg* dialog_ = nullptr;

  wxDECLARE_EVENT_TABLE();
};
