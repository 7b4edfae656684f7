// The plug-in browser's panel in the left pane of the user view: the tree
// "Plug-ins" with the built-in plug-ins of every session, and beside it a text
// with what is known of the selected one.
#pragma once

#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

class SessionManager;
class Splitter;

class PluginPanel : public wxPanel {
 public:
  static constexpr int kDefaultSplit = 40;

  PluginPanel(wxWindow* parent, wxWindow* mainWindow, SessionManager* sessions, int orientation,
              wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

  // Fits the splitter to the panel and splits it: -1 re-applies the stored
  // percentage, 0 takes the panel's default (a 0 % split would hide the tree).
  virtual void setSplitPercent(int percent);

  wxTreeCtrl* tree() const { return tree_; }
  wxTextCtrl* details() const { return details_; }

 private:
  void onSelection(wxTreeEvent& event);

  Splitter* splitter_ = nullptr;
  wxTreeCtrl* tree_ = nullptr;
  wxTextCtrl* details_ = nullptr;
};
