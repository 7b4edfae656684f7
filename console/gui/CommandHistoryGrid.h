// The history grid of the command-history window: one row per request, and the
// panel shows the details of the row the user selects.
#pragma once

#include <vector>

#include "console/gui/SimpleGrid.h"

class CmdHistoryPanel;

class CommandHistoryGrid : public SimpleGrid {
 public:
  CommandHistoryGrid(CmdHistoryPanel* panel, wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                     long style, const std::vector<SimpleGridColumn>& columns);

  // A cell in another row than the one whose details are shown: that row's details
  // are shown; the event goes on to the grid.
  virtual void onSelectCell(wxGridEvent& event);

  int shownRow() const { return shownRow_; }
  void setShownRow(int row) { shownRow_ = row; }

 private:
  CmdHistoryPanel* panel_;
  int shownRow_ = 0;
};
