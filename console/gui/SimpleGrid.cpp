/*
 * Builds a wxGrid with a fixed look and paints its cells in two colour pairs. Both constructors
 * run configure before CreateGrid and then size the columns. Rows of the list-driven form come
 * later through appendRows, which sets their read-only state from the column list. The colour and
 * banding setters store a field and go through colourChanged to applyColours, which walks the
 * whole grid. Appended rows are not coloured on the way in; they wait for the next applyColours.
 */
#include "console/gui/SimpleGrid.h"

#include <wx/font.h>

#include <algorithm>

#include "console/core/GridBanding.h"

SimpleGrid::SimpleGrid(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                       const std::vector<SimpleGridColumn>& columns)
    : wxGrid(parent, id, pos, size, style, "grid"), columnCount_(static_cast<int>(columns.size())), columns_(columns) {
  configure(15);
  CreateGrid(0, columnCount_, wxGridSelectCells);
  for (int c = 0; c < columnCount_; ++c) {
    SetColLabelValue(c, columns_[static_cast<std::size_t>(c)].title);
    // A negative width becomes 0, which hides the column; passed on as -1 it would ask wxGrid to
    // fit the column to its label.
    SetColSize(c, std::max(columns_[static_cast<std::size_t>(c)].width, 0));
  }
}

SimpleGrid::SimpleGrid(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style, int rows,
                       int columns)
    : wxGrid(parent, id, pos, size, style, "grid"), columnCount_(std::max(columns, 0)) {
  configure(0);
  CreateGrid(std::max(rows, 0), columnCount_, wxGridSelectCells);
  // Keeps the division from meeting zero columns. A width of 210 shared by 4 columns gives (210 -
  // 10) / 4 = 50 each, with any remainder dropped.
  if (columnCount_ > 0) {
    // A default size has no width to share: the columns keep the grid's default.
    const int width = (size.GetWidth() - 10) / columnCount_;
    if (width >= 0)
      for (int c = 0; c < columnCount_; ++c) SetColSize(c, width);
  }
}

void SimpleGrid::configure(int columnLabelHeight) {
  SetRowLabelSize(0);
  // The grid as a whole stays editable, so a cell is locked by its own read-only flag.
  EnableEditing(true);
  SetDefaultCellBackgroundColour(wxColour(220, 220, 220));
  SetLabelFont(wxFont(7, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
  SetDefaultCellFont(wxFont(7, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
  SetDefaultRowSize(8, false);
  SetColLabelSize(columnLabelHeight);
}

void SimpleGrid::applyColumnEditable(int row) {
  if (row < 0 || row >= GetNumberRows()) return;
  const int listed = std::min(static_cast<int>(columns_.size()), GetNumberCols());
  for (int k = 0; k < listed; ++k) SetReadOnly(row, k, !columns_[static_cast<std::size_t>(k)].editable);
}

bool SimpleGrid::appendRows(int count) {
  bool result = false;
  for (int i = 0; i < count; ++i) {
    // The count before the append is the new row's index. If the append fails, that index equals
    // the row count and applyColumnEditable returns at once.
    const int row = GetNumberRows();
    result = AppendRows(1);
    applyColumnEditable(row);
  }
  return result;
}

void SimpleGrid::applyColours() {
  const int rows = GetNumberRows();
  const int columns = GetNumberCols();
  if (rows <= 0 || columns <= 0) return;
  const std::vector<int> pairs =
      GridBanding::cellPairs(static_cast<std::size_t>(rows), static_cast<std::size_t>(columns),
                             horizontalBanding_ == 1, colour1Background_ == colour2Background_);
  // Pairs are read row by row, one entry per cell: with 3 columns, row 1 column 2 is entry 1 * 3 +
  // 2 = 5.
  std::size_t cell = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c, ++cell) {
      const bool first = pairs[cell] == 1;
      const wxColour& background = first ? colour1Background_ : colour2Background_;
      const wxColour& text = first ? colour1Text_ : colour2Text_;
      // Writing a colour gives the cell an attribute of its own, so cells that already match are
      // left alone.
      if (GetCellBackgroundColour(r, c) != background) SetCellBackgroundColour(r, c, background);
      if (GetCellTextColour(r, c) != text) SetCellTextColour(r, c, text);
    }
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const int wanted = GridBanding::rightAligned(static_cast<std::size_t>(c)) ? oddColumnAlignment_
                                                                                : evenColumnAlignment_;
      int horizontal = 0;
      int vertical = 0;
      GetCellAlignment(r, c, &horizontal, &vertical);
      if (horizontal != wanted) SetCellAlignment(r, c, wanted, vertical);
    }
  }
}

void SimpleGrid::colourChanged() {
  applyColours();
  ForceRefresh();
}

void SimpleGrid::setColour1Background(const wxColour& colour) {
  colour1Background_ = colour;
  colourChanged();
}

void SimpleGrid::setColour1Text(const wxColour& colour) {
  colour1Text_ = colour;
  colourChanged();
}

void SimpleGrid::setColour2Background(const wxColour& colour) {
  colour2Background_ = colour;
  colourChanged();
}

void SimpleGrid::setColour2Text(const wxColour& colour) {
  colour2Text_ = colour;
  colourChanged();
}

void SimpleGrid::setHorizontalBanding(int flag) {
  horizontalBanding_ = flag;
  colourChanged();
}
