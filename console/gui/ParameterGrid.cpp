/*
 * Holds parameter names and values in a two-column wxGrid. fill() sets the row count and both
 * columns, the user edits column 1, and values() reads that column back; a value still in the open
 * editor is missing from it until closeEditor() has run.
 */
#include "console/gui/ParameterGrid.h"

#include "console/gui/WxLatin1.h"

// clang-format off
wxBEGIN_EVENT_TABLE(ParameterGrid, wxGrid)
  EVT_GRID_CELL_CHANGED(ParameterGrid::onCellChanged)
  EVT_KEY_DOWN(ParameterGrid::onKeyDown)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

constexpr int kValueColumn = 1;

}  // namespace

ParameterGrid::ParameterGrid(wxWindow* parent, int rows)
    : wxGrid(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS, "grid") {
  CreateGrid(rows, 2);
  SetColLabelValue(0, "Attribute");
  SetColLabelValue(kValueColumn, "Value");
  EnableEditing(true);
  SetRowLabelSize(0);
  SetColSize(0, kNameWidth);
  SetColSize(kValueColumn, kValueWidth);
}

void ParameterGrid::fill(const std::vector<PluginParameterRow>& rows, bool shadeNames) {
  const int count = static_cast<int>(rows.size());
  // At most one of the two steps does work: going from 5 rows to 3 deletes 2 rows from index 3 on,
  // going from 3 to 5 appends 2.
  if (GetNumberRows() < count) AppendRows(count - GetNumberRows());
  if (GetNumberRows() > count) DeleteRows(count, GetNumberRows() - count);
  for (int i = 0; i < count; ++i) {
    SetCellValue(i, 0, toWxString(rows[i].name));
    SetReadOnly(i, 0, true);
    if (shadeNames) SetCellBackgroundColour(i, 0, *wxLIGHT_GREY);
    SetCellValue(i, kValueColumn, toWxString(rows[i].defaultText));
  }
  ForceRefresh();
}

std::vector<std::string> ParameterGrid::values() const {
  std::vector<std::string> out;
  for (int i = 0; i < GetNumberRows(); ++i) out.push_back(toBytes(GetCellValue(i, kValueColumn)));
  return out;
}

void ParameterGrid::closeEditor() {
  if (IsCellEditControlEnabled()) DisableCellEditControl();
}

void ParameterGrid::onCellChanged(wxGridEvent& event) {
  ForceRefresh();
  event.Skip();
}

void ParameterGrid::onKeyDown(wxKeyEvent& event) {
  // Return is the grid's own: one row down (on the last row it closes the editor).
  if (event.GetKeyCode() != WXK_TAB || GetNumberRows() == 0) {
    event.Skip();
    return;
  }
  // Tab is handled here alone: the grid's own Tab would move the cursor again.
  const int row = GetGridCursorRow();
  // With 4 rows, Tab goes from row 1 to 2 and from row 3 to 0; a cursor row of -1, meaning no
  // current cell, also gives 0.
  const int next = row < 0 || row >= GetNumberRows() - 1 ? 0 : row + 1;
  SetGridCursor(next, kValueColumn);
  MakeCellVisible(next, kValueColumn);
  SelectRow(next);
  if (CanEnableCellControl()) EnableCellEditControl();
}
