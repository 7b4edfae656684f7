/*
 * Shows up to three levels of devices under one root and turns a script name dropped on the tree
 * into a run command. deviceTreeLayout decides which items appear and which are open; fillTree
 * only copies that into the control. The drop target checks the name before it lists it in the
 * session tree or sends it to a session.
 */
#include "console/gui/DeviceTreeCtrl.h"

#include <string>
#include <vector>

#include "console/gui/DevicePanel.h"
#include "console/core/DeviceTreeLayout.h"
#include "console/core/DroppedScriptName.h"
#include "console/core/SessionManager.h"
#include "console/gui/WxLatin1.h"

DeviceTreeCtrl::DeviceTreeCtrl(wxWindow* parent, wxWindow* mainWindow, SessionManager* sessions,
                               DeviceSplitter* splitter, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxTreeCtrl(parent, id, pos, size, wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT, wxDefaultValidator, "treeCtrl"),
      mainWindow_(mainWindow),
      sessions_(sessions),
      splitter_(splitter) {
  // The root must exist before fillTree, which fetches it with GetRootItem and hangs the items
  // under it.
  const wxTreeItemId root = AddRoot("Devices");
  fillTree(guiThreadDeviceRoot());
  SetDropTarget(new DnDDropTarget(this, splitter, sessions));  // the tree owns it
  Expand(root);
}

void DeviceTreeCtrl::fillTree(const DeviceDescriptorView* root) {
  const wxTreeItemId top = GetRootItem();
  // The old items go first, so a repeated call replaces the tree instead of adding to it.
  DeleteChildren(top);
  for (const DeviceTreeNode& first : deviceTreeLayout(root)) {
    const wxTreeItemId firstItem = AppendItem(top, toWxString(first.name));
    for (const DeviceTreeNode& second : first.children) {
      const wxTreeItemId secondItem = AppendItem(firstItem, toWxString(second.name));
      for (const DeviceTreeNode& third : second.children) AppendItem(secondItem, toWxString(third.name));
      // Follows the loop over the children, since an item without children has nothing to expand.
      if (second.expanded) Expand(secondItem);
    }
    if (first.expanded) Expand(firstItem);
  }
}

DnDDropTarget::DnDDropTarget(DeviceTreeCtrl* tree, DeviceSplitter* splitter, SessionManager* sessions)
    : tree_(tree), splitter_(splitter), sessions_(sessions) {}

// Returns false only for a name that fails the check. A drop beside the items, an empty text or a
// lack of sessions returns true with no command sent.
bool DnDDropTarget::OnDropText(wxCoord x, wxCoord y, const wxString& text) {
  int flags = 0;
  if (!tree_->HitTest(wxPoint(x, y), flags).IsOk()) return true;
  if (text.empty()) return true;
  const std::string name = toBytes(text);
  // Any program can drop text here, and it becomes part of a command.
  if (!isPlainScriptName(name)) return false;
  if (splitter_ != nullptr) splitter_->addDroppedScript(text);
  std::vector<int> ids;
  if (sessions_ != nullptr) sessions_->listSessions(ids);
  // Also covers a null session manager, which leaves the list empty, so sessions_ can be used
  // below.
  if (ids.empty()) return true;
  sessions_->executeCommand(ids.front(), "run \"" + name + "\"", 0, true);
  return true;
}
