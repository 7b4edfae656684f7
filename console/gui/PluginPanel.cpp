#include "console/gui/PluginPanel.h"

#include <wx/sizer.h>

#include "PlugIns/framework/PlugInLoader.h"
#include "console/gui/Splitter.h"
#include "console/gui/WxLatin1.h"

namespace {

// The row of a plug-in tree item, kept as the item's data.
class PluginRowData : public wxTreeItemData {
 public:
  explicit PluginRowData(const BuiltinPlugInFactory& row) : row_(row) {}
  const BuiltinPlugInFactory& row() const { return row_; }

 private:
  BuiltinPlugInFactory row_;
};

}  // namespace

PluginPanel::PluginPanel(wxWindow* parent, wxWindow* /*mainWindow*/, SessionManager* /*sessions*/,
                         int orientation, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, id, pos, size, wxNO_BORDER, "panel") {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  splitter_ = new Splitter(this, orientation, wxID_ANY, wxDefaultPosition, size, wxNO_BORDER);
  sizer->Add(splitter_, 1, wxEXPAND);
  SetSizer(sizer);

  tree_ = new wxTreeCtrl(splitter_->firstPane(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                         wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE, wxDefaultValidator, "treeCtrl");
  details_ = new wxTextCtrl(splitter_->secondPane(), wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY | wxSUNKEN_BORDER, wxDefaultValidator, "text");

  // The static list every session's plug-in loader builds from; no session's
  // engine is touched from here.
  const wxTreeItemId root = tree_->AddRoot("Plug-ins");
  for (const BuiltinPlugInFactory& row : PlugInLoader::defaultPlugIns())
    tree_->AppendItem(root, toWxString(row.name != nullptr ? row.name : ""), -1, -1, new PluginRowData(row));
  tree_->Expand(root);
  tree_->Bind(wxEVT_TREE_SEL_CHANGED, &PluginPanel::onSelection, this);
}

void PluginPanel::setSplitPercent(int percent) {
  splitter_->SetSize(GetClientSize());
  splitter_->setSplitPercent(percent == 0 ? kDefaultSplit : percent);
}

void PluginPanel::onSelection(wxTreeEvent& event) {
  const auto* data = dynamic_cast<const PluginRowData*>(tree_->GetItemData(event.GetItem()));
  if (data == nullptr) {
    details_->Clear();
    return;
  }
  const BuiltinPlugInFactory& row = data->row();
  details_->SetValue(wxString::Format("Plug-in: %s\nVersion: %u\nInterface: %s\n",
                                      toWxString(row.name != nullptr ? row.name : ""), row.version,
                                      row.interfaceFlag != 0 ? "yes" : "no"));
}
