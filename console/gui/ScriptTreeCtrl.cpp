/*
 * Lists script files under a root item and turns a chosen item back into a file name, for the
 * editor or for a drag. The item's text is the single link to the file: no path is stored with it,
 * so the folder is read from the environment again when the editor needs a path. A left press
 * selects the item first, and a drag then works on that selection.
 */
#include "console/gui/ScriptTreeCtrl.h"

#include <wx/dataobj.h>
#include <wx/dnd.h>
#include <wx/log.h>
#include <wx/menu.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "console/core/EditorCommand.h"
#include "console/core/ProgramLauncher.h"
#include "console/gui/WxLatin1.h"

namespace {

// The regular files of a folder whose names end in the extension, in listing order.
std::vector<std::string> filesWithExtension(const std::string& folder, std::string_view extension) {
  std::vector<std::string> names;
  std::error_code error;
  // An empty folder means the file system root, in step with the root label and the editor path,
  // which both add "/" to the empty text.
  const std::filesystem::path where = folder.empty() ? std::filesystem::path("/") : std::filesystem::path(folder);
  // With the error code form a missing or unreadable folder gives an empty list instead of an
  // exception.
  std::filesystem::directory_iterator it(where, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    std::string name = it->path().filename().string();
    // The match respects case and the dot: "a.rqx" does not end in ".qx", so it is listed once,
    // under ".rqx".
    if (std::string_view(name).ends_with(extension)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

ScriptTreeCtrl::ScriptTreeCtrl(wxWindow* parent, wxWindow* mainWindow, wxWindowID id, SessionManager* sessions,
                               const wxPoint& pos, const wxSize& size)
    : wxTreeCtrl(parent, id, pos, size, wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT, wxDefaultValidator, "treeCtrl"),
      mainWindow_(mainWindow),
      sessions_(sessions) {
  Bind(wxEVT_LEFT_DOWN, &ScriptTreeCtrl::onLeftDown, this);
  Bind(wxEVT_CONTEXT_MENU, &ScriptTreeCtrl::onContextMenu, this);
  Bind(wxEVT_MENU, &ScriptTreeCtrl::openInEditor, this, kEditId);
  Bind(wxEVT_TREE_BEGIN_DRAG, &ScriptTreeCtrl::onBeginDrag, this, id);
}

std::string ScriptTreeCtrl::scriptFolder() {
  const char* value = std::getenv("ZKV_SCRIPT_PATH");
  return value != nullptr ? value : "";
}

void ScriptTreeCtrl::fillTree() {
  DeleteAllItems();
  // The whole value is one folder, also when it holds several paths.
  const std::string folder = scriptFolder();
  const wxTreeItemId root = AddRoot(toWxString(folder + "/"));
  for (const std::string_view extension : {std::string_view(".qx"), std::string_view(".rqx")})
    for (const std::string& name : filesWithExtension(folder, extension)) AppendItem(root, toWxString(name));
  Expand(root);
}

std::unique_ptr<wxMenu> ScriptTreeCtrl::makeContextMenu() {
  auto menu = std::make_unique<wxMenu>();
  menu->Append(kEditId, "&Edit", "Edit the Script");
  return menu;
}

void ScriptTreeCtrl::onLeftDown(wxMouseEvent& event) {
  int flags = 0;
  const wxTreeItemId item = HitTest(event.GetPosition(), flags);
  // Selecting on the press lets a drag that starts from it find the item selected; a press beside
  // the items leaves the selection alone here.
  if (item.IsOk()) SelectItem(item);
  event.Skip();
}

void ScriptTreeCtrl::onContextMenu(wxContextMenuEvent& /*event*/) {
  const std::unique_ptr<wxMenu> menu = makeContextMenu();
  PopupMenu(menu.get());
}

void ScriptTreeCtrl::openInEditor(wxCommandEvent& /*event*/) {
  // Only a script item names a file; the root names the folder.
  const wxTreeItemId item = GetSelection();
  if (!item.IsOk() || item == GetRootItem()) return;
  const std::string path = scriptFolder() + "/" + toBytes(GetItemText(item));
  // A failure to start the editor is not reported.
  ProgramLauncher::shared().startArguments(editorCommand(std::getenv("VISUAL"), std::getenv("EDITOR"), path));
}

void ScriptTreeCtrl::onBeginDrag(wxTreeEvent& /*event*/) {
  const wxTreeItemId root = GetRootItem();
  wxString text;
  if (root.IsOk()) {
    wxTreeItemIdValue cookie;
    // The tree is made without multiple selection, so at most one name is taken and no separator
    // is needed. A drag of the root leaves the text empty.
    for (wxTreeItemId child = GetFirstChild(root, cookie); child.IsOk(); child = GetNextChild(root, cookie))
      if (IsSelected(child)) text += GetItemText(child);
  }
  if (text.empty()) {
    wxLogMessage("What happened, no data selected for drag!");
    return;
  }
  wxTextDataObject data(text);
  wxDropSource source(data, this);
  // Blocks until the drag ends, so the data object on the stack lives long enough.
  source.DoDragDrop(wxDrag_AllowMove);
  Expand(root);
}
