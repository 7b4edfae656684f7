// The script tree: the *.qx and *.rqx files of the folder $ZKV_SCRIPT_PATH. A
// file opens in the user's editor from the context menu, and is dragged from here
// onto the device tree to run it.
#pragma once

#include <wx/treectrl.h>

#include <memory>
#include <string>

class SessionManager;
class wxMenu;

class ScriptTreeCtrl : public wxTreeCtrl {
 public:
  static constexpr int kEditId = 257;

  ScriptTreeCtrl(wxWindow* parent, wxWindow* mainWindow, wxWindowID id, SessionManager* sessions,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

  // Root: the folder and "/"; then its *.qx files, then its *.rqx files, in the
  // order the file system lists them.
  void fillTree();
  // The script folder: $ZKV_SCRIPT_PATH, empty when unset.
  static std::string scriptFolder();
  // The popup menu: "&Edit" alone.
  static std::unique_ptr<wxMenu> makeContextMenu();

  void onLeftDown(wxMouseEvent& event);
  void onContextMenu(wxContextMenuEvent& event);
  // Opens the selected script in the editor (not waiting for it).
  void openInEditor(wxCommandEvent& event);
  // Drags the names of the selected scripts as text.
  void onBeginDrag(wxTreeEvent& event);

 private:
  wxWindow* mainWindow_;
  SessionManager* sessions_;
};
