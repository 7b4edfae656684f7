/*
 * Builds a two-level tree: the root is added first because fillTree hangs one item per listed
 * session under it. Without a session manager the root stays alone.
 */
#include "console/gui/SessionTreeCtrl.h"

#include <vector>

#include "console/core/SessionManager.h"

SessionTreeCtrl::SessionTreeCtrl(wxWindow* parent, wxWindow* mainWindow, SessionManager* sessions, wxWindowID id,
                                 const wxPoint& pos, const wxSize& size)
    : wxTreeCtrl(parent, id, pos, size, wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT, wxDefaultValidator, "treeCtrl"),
      mainWindow_(mainWindow),
      sessions_(sessions) {
  const wxTreeItemId root = AddRoot("Sessions");
  fillTree();
  Expand(root);
}

void SessionTreeCtrl::fillTree() {
  std::vector<int> ids;
  if (sessions_ != nullptr) sessions_->listSessions(ids);
  const wxTreeItemId root = GetRootItem();
  // Old items go first, so a repeated call lists no session twice.
  DeleteChildren(root);
  for (const int id : ids) AppendItem(root, wxString::Format("Session %d", id));
}
