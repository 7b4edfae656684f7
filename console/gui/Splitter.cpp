/*
 * Lays out two sash panes from a split held by model_. A resize goes through relayout to
 * setSplitPercent, which asks the model for both pane sizes, stores them as default sizes and lets
 * layOut place the panes. A dragged sash comes in through onSashDragged: the model judges the drag
 * and may turn it into one new pane size, and layOut does the rest.
 */
#include "console/gui/Splitter.h"

// clang-format off
wxBEGIN_EVENT_TABLE(Splitter, wxPanel)
  EVT_SIZE(Splitter::relayout)
  EVT_SASH_DRAGGED_RANGE(Splitter::kFirstPaneId, Splitter::kSecondPaneId, Splitter::onSashDragged)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

constexpr long kPaneStyle = wxNO_BORDER | wxCLIP_CHILDREN | wxSW_3D;

}  // namespace

Splitter::Splitter(wxWindow* parent, int orientation, wxWindowID id, const wxPoint& pos, const wxSize& size,
                   long style)
    : wxPanel(parent, id, pos, size, style, "panel"), model_(orientation) {
  first_ = new wxSashLayoutWindow(this, kFirstPaneId, wxDefaultPosition, wxDefaultSize, kPaneStyle, "layoutWindow");
  second_ = new wxSashLayoutWindow(this, kSecondPaneId, wxDefaultPosition, wxDefaultSize, kPaneStyle, "layoutWindow");
  // The sash sits on the first pane's inner edge and the second pane's stays hidden, so one handle
  // moves the split. Any other orientation aligns neither pane, and layOut then gives both a size
  // of zero.
  if (orientation == SplitModel::kHorizontal) {
    first_->SetOrientation(wxLAYOUT_HORIZONTAL);
    first_->SetAlignment(wxLAYOUT_TOP);
    first_->SetSashVisible(wxSASH_BOTTOM, true);
    second_->SetOrientation(wxLAYOUT_HORIZONTAL);
    second_->SetAlignment(wxLAYOUT_BOTTOM);
    second_->SetSashVisible(wxSASH_TOP, false);
  } else if (orientation == SplitModel::kVertical) {
    first_->SetOrientation(wxLAYOUT_VERTICAL);
    first_->SetAlignment(wxLAYOUT_LEFT);
    first_->SetSashVisible(wxSASH_RIGHT, true);
    second_->SetOrientation(wxLAYOUT_VERTICAL);
    second_->SetAlignment(wxLAYOUT_RIGHT);
    second_->SetSashVisible(wxSASH_LEFT, false);
  }
}

void Splitter::layOut() {
  const int orientation = model_.orientation();
  if (orientation == SplitModel::kHorizontal || orientation == SplitModel::kVertical) {
    wxLayoutAlgorithm layout;
    layout.LayoutWindow(this);
  } else {
    // Unoriented panes take no part in the layout (the algorithm would hand the
    // last one the whole client area).
    first_->SetSize(0, 0, 0, 0);
    second_->SetSize(0, 0, 0, 0);
  }
  Refresh(true);
}

void Splitter::setSplitPercent(int percent) {
  const wxSize client = GetClientSize();
  const SplitLayout sizes = model_.apply(percent, client.GetWidth(), client.GetHeight());
  first_->SetDefaultSize(wxSize(sizes.first.width, sizes.first.height));
  second_->SetDefaultSize(wxSize(sizes.second.width, sizes.second.height));
  layOut();
}

void Splitter::relayout(wxSizeEvent& event) {
  // A virtual call, so a resize also runs an override such as UserViewPanel's, which refits its
  // child panels.
  setSplitPercent(model_.appliedPercent());
  event.Skip();
}

void Splitter::onSashDragged(wxSashEvent& event) {
  const wxSize client = GetClientSize();
  const wxRect rect = event.GetDragRect();
  const int pane = event.GetId() == kFirstPaneId ? 0 : 1;
  const auto drag = model_.drag(pane, event.GetDragStatus() == wxSASH_STATUS_OUT_OF_RANGE, rect.GetWidth(),
                                rect.GetHeight(), client.GetWidth(), client.GetHeight());
  if (!drag) return;
  wxSashLayoutWindow* target = pane == 0 ? first_ : second_;
  // Only the dragged pane gets a new default size; the layout algorithm gives the last pane what
  // is left of the client area.
  target->SetDefaultSize(wxSize(drag->size.width, drag->size.height));
  layOut();
}
