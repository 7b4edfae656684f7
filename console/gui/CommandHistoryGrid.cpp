/*
 * Turns a cell selection into a request to the panel for that row's details.
 */
#include "console/gui/CommandHistoryGrid.h"

#include "console/gui/CmdHistoryPanel.h"

CommandHistoryGrid::CommandHistoryGrid(CmdHistoryPanel* panel, wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                       const wxSize& size, long style, const std::vector<SimpleGridColumn>& columns)
    : SimpleGrid(parent, id, pos, size, style, columns), panel_(panel) {
  Bind(wxEVT_GRID_SELECT_CELL, &CommandHistoryGrid::onSelectCell, this);
}

void CommandHistoryGrid::onSelectCell(wxGridEvent& event) {
  const int row = event.GetRow();
  // Moving from column 2 to column 5 of row 7 asks for nothing again. Row 0 counts as shown from
  // the start.
  if (row != shownRow_ && panel_ != nullptr) {
    panel_->showDetails(row);
    shownRow_ = row;
  }
  event.Skip();
}
