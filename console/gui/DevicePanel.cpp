/*
 * Builds the nested splitters and the trees in their panes, handing the main window and session
 * manager down through the constructors. Every view is made with new and belongs to its wxWidgets
 * parent, so nothing is deleted here. A script dropped on the device tree comes back through
 * DeviceSplitter, which can reach the session tree beside it.
 */
#include "console/gui/DevicePanel.h"

#include <wx/treectrl.h>

#include "console/gui/DeviceTreeCtrl.h"
#include "console/gui/ScriptTreeCtrl.h"
#include "console/gui/SessionTreeCtrl.h"

ScriptSplitter::ScriptSplitter(wxWindow* parent, wxWindow* mainWindow, SessionManager* sessions, int orientation,
                               wxWindowID id, const wxPoint& pos, const wxSize& size)
    : Splitter(parent, orientation, id, pos, size, wxNO_BORDER) {
  scriptTree_ = new ScriptTreeCtrl(secondPane(), mainWindow, kScriptTreeId, sessions);
  scriptTree_->fillTree();
  deviceSplitter_ = new DeviceSplitter(firstPane(), mainWindow, sessions, SplitModel::kHorizontal);
  deviceSplitter_->setSplitPercent(30);
}

DeviceSplitter::DeviceSplitter(wxWindow* parent, wxWindow* mainWindow, SessionManager* sessions, int orientation,
                               wxWindowID id, const wxPoint& pos, const wxSize& size)
    : Splitter(parent, orientation, id, pos, size, wxNO_BORDER) {
  sessionTree_ = new SessionTreeCtrl(firstPane(), mainWindow, sessions);
  deviceTree_ = new DeviceTreeCtrl(secondPane(), mainWindow, sessions, this);
}

// Does nothing while the session tree has no root or no session item.
void DeviceSplitter::addDroppedScript(const wxString& text) {
  const wxTreeItemId root = sessionTree_->GetRootItem();
  if (!root.IsOk()) return;
  wxTreeItemIdValue cookie;
  const wxTreeItemId first = sessionTree_->GetFirstChild(root, cookie);
  // No running session, no session item to list it under.
  if (!first.IsOk()) return;
  // No search for an equal text comes first, so dropping the same name twice lists it twice.
  sessionTree_->AppendItem(first, text);
  sessionTree_->Expand(first);
}

DevicePanel::DevicePanel(wxWindow* parent, wxWindow* mainWindow, SessionManager* sessions, int orientation,
                         wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, wxID_ANY, pos, size, wxNO_BORDER, "panel") {
  // The id goes to the splitter, while the panel itself takes wxID_ANY.
  scriptSplitter_ = new ScriptSplitter(this, mainWindow, sessions, orientation, id, pos, size);
}

void DevicePanel::setSplitPercent(int percent) {
  // The splitter takes the panel's present client size first, so that the percentage is applied to
  // the area it now fills.
  scriptSplitter_->SetSize(GetClientSize());
  scriptSplitter_->setSplitPercent(percent);
}
