#include "console/gui/PluginTreeCtrl.h"

#include <wx/weakref.h>

#include "console/gui/ParameterDlg.h"
#include "console/gui/WxLatin1.h"

// clang-format off
wxBEGIN_EVENT_TABLE(PluginTreeCtrl, wxTreeCtrl)
  EVT_TREE_KEY_DOWN(PluginTreeCtrl::kId, PluginTreeCtrl::onKeyDown)
wxEND_EVENT_TABLE()
// clang-format on

PluginTreeCtrl::PluginTreeCtrl(wxWindow* parent, wxWindow* /*otherPane*/, SessionManager* sessions, wxWindowID id,
                               const wxPoint& pos, const wxSize& size)
    : wxTreeCtrl(parent, id, pos, size, wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT, wxDefaultValidator, "treeCtrl"),
      sessions_(sessions) {
  fill();
}

PluginTreeCtrl::~PluginTreeCtrl() {
  // A dialog still in its modal loop (its window closed under it) leaves the tree
  // first, so the children's teardown does not delete it inside the loop; the
  // opener destroys it once the loop has returned.
  if (dialog_ != nullptr && dialog_->IsModal()) {
    dialog_->detachFromTree();
    RemoveChild(dialog_);
    dialog_->EndModal(wxID_CANCEL);
  }
}

void PluginTreeCtrl::fill() {
  const wxTreeItemId root = AddRoot("Plugins");
  for (const PluginTreeModel::PlugInRow& row : model_.rows()) {
    const wxTreeItemId item = AppendItem(root, toWxString(row.shortName));
    for (const std::string& command : row.commands) AppendItem(item, toWxString(command));
  }
  Expand(root);
}

void PluginTreeCtrl::onKeyDown(wxTreeEvent& event) {
  const int key = event.GetKeyCode();
  if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
    openSelected();
    return;
  }
  event.Skip();
}

void PluginTreeCtrl::openSelected() {
  const wxTreeItemId item = GetSelection();
  if (!item.IsOk() || item == GetRootItem()) return;
  const wxTreeItemId parent = GetItemParent(item);
  lastPlugIn_ = toBytes(GetItemText(parent));
  if (parent == GetRootItem()) return;
  const wxString command = GetItemText(item);
  const auto rows = model_.dialogParameters(PluginTreeItem::kCommand, lastPlugIn_, toBytes(command));
  if (!rows) return;

  destroyDialog();
  auto* dialog = new ParameterDlg(this, sessions_, command, model_.shortNames(), lastPlugIn_);
  dialog_ = dialog;
  dialog->fillGrid(*rows);
  dialog->SetSize(ParameterDlg::kWidth, ParameterDlg::heightFor(static_cast<int>(rows->size())));
  dialog->CentreOnScreen();

  const wxWeakRef<PluginTreeCtrl> self(this);
  const int answer = dialog->ShowModal();
  if (!self) {
    // The tree went while the dialog ran; the dialog was left to us.
    dialog->Destroy();
    return;
  }
  if (answer == wxID_CANCEL) destroyDialog();
}

void PluginTreeCtrl::destroyDialog() {
  if (dialog_ == nullptr) return;
  dialog_->Destroy();
  dialog_ = nullptr;
}
