// A panel with two panes separated by a draggable sash. The split is kept as a
// percentage of the client height (orientation 0, panes above each other) or width
// (orientation 1, side by side), so resizing the panel keeps the proportion. Base
// of every split view; derived classes put one child view into each pane.
#pragma once

// wx/defs.h first: the sash headers test its feature switches before including it.
#include <wx/defs.h>
#include <wx/panel.h>
#include <wx/sashwin.h>
#include <wx/laywin.h>

#include "console/core/SplitModel.h"

class Splitter : public wxPanel {
 public:
  static constexpr wxWindowID kFirstPaneId = 1500;
  static constexpr wxWindowID kSecondPaneId = 1501;

  // Creates both panes; the first size event sizes them.
  Splitter(wxWindow* parent, int orientation, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
           const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);

  // Applies a whole percentage; -1 re-applies the stored one (truncated).
  virtual void setSplitPercent(int percent);
  // Size event: re-applies the stored percentage.
  virtual void relayout(wxSizeEvent& event);
  // Takes the percentage from a dragged sash.
  virtual void onSashDragged(wxSashEvent& event);

  wxSashLayoutWindow* firstPane() const { return first_; }
  wxSashLayoutWindow* secondPane() const { return second_; }
  int orientation() const { return model_.orientation(); }
  double splitPercent() const { return model_.percent(); }

 private:
  void layOut();

  SplitModel model_;
  wxSashLayoutWindow* first_ = nullptr;
  wxSashLayoutWindow* second_ = nullptr;

  wxDECLARE_EVENT_TABLE();
};
