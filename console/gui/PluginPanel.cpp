/*
 * Nests a plug-in tree in a splitter and the splitter in a panel, whose sizer keeps the splitter
 * at the panel's full size.
 */
#include "console/gui/PluginPanel.h"

#include <wx/sizer.h>

#include "console/gui/PluginTreeCtrl.h"

PluginSplitter::PluginSplitter(wxWindow* parent, wxWindow* /*mainWindow*/, SessionManager* sessions,
                               int orientation, wxWindowID id)
    : Splitter(parent, orientation, id, wxDefaultPosition, wxDefaultSize, wxNO_BORDER), sessions_(sessions) {
  // The tree is a child of the second pane; the first pane is only handed over.
  tree_ = new PluginTreeCtrl(secondPane(), firstPane(), sessions_, PluginTreeCtrl::kId);
}

PluginPanel::PluginPanel(wxWindow* parent, wxWindow* mainWindow, SessionManager* sessions, int orientation,
                         wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, id, pos, size, wxNO_BORDER, "panel") {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  splitter_ = new PluginSplitter(this, mainWindow, sessions, orientation, wxID_ANY);
  sizer->Add(splitter_, 1, wxEXPAND);
  SetSizer(sizer);
}

void PluginPanel::setSplitPercent(int percent) {
  // Sized directly, as the sizer may not have run yet when the percentage is applied.
  splitter_->SetSize(GetClientSize());
  splitter_->setSplitPercent(percent);
}

PluginTreeCtrl* PluginPanel::tree() const { return splitter_->tree(); }
