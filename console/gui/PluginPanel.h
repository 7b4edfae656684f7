// The plug-in browser's panel, a left-hand view of the main window:
//   PluginPanel -> PluginSplitter: (empty) | PluginTreeCtrl
// The first pane stays empty, so the 0 % split the view area applies gives the
// whole panel to the tree.
#pragma once

#include <wx/panel.h>

#include "console/gui/Splitter.h"

class PluginTreeCtrl;
class SessionManager;

class PluginSplitter : public Splitter {
 public:
  PluginSplitter(wxWindow* parent, wxWindow* mainWindow, SessionManager* sessions, int orientation,
                 wxWindowID id = wxID_ANY);

  PluginTreeCtrl* tree() const { return tree_; }

 private:
  SessionManager* sessions_;
  PluginTreeCtrl* tree_ = nullptr;
};

class PluginPanel : public wxPanel {
 public:
  PluginPanel(wxWindow* parent, wxWindow* mainWindow, SessionManager* sessions, int orientation,
              wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

  // Fits the splitter to the panel, then applies the percentage (-1: the stored one).
  virtual void setSplitPercent(int percent);

  PluginSplitter* splitter() const { return splitter_; }
  PluginTreeCtrl* tree() const;

 private:
  PluginSplitter* splitter_ = nullptr;
};
