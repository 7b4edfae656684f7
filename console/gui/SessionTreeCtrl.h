// The tree "Sessions" in the device panel: one item per session that has a
// running worker. It is filled once, when the device panel is built.
#pragma once

#include <wx/treectrl.h>

class SessionManager;

class SessionTreeCtrl : public wxTreeCtrl {
 public:
  SessionTreeCtrl(wxWindow* parent, wxWindow* mainWindow, SessionManager* sessions, wxWindowID id = wxID_ANY,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

  // "Session <id>" for each running session, in ascending ids.
  void fillTree();

 private:
  wxWindow* mainWindow_;
  SessionManager* sessions_;
};
