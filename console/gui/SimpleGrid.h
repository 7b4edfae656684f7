// A grid configured from a list of columns, with two alternating colour pairs for
// its cells, fixed fonts and per-column read-only cells. The colour pairs follow
// the main window's colour settings; the banding flag switches between colours
// that alternate from cell to cell and bands of two rows.
#pragma once

#include <wx/colour.h>
#include <wx/grid.h>
#include <wx/string.h>

#include <vector>

struct SimpleGridColumn {
  wxString title;
  int width = 0;
  bool editable = false;
};

class SimpleGrid : public wxGrid {
 public:
  // A grid with a column label row and one column per entry; rows are added later.
  SimpleGrid(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
             const std::vector<SimpleGridColumn>& columns);
  // A grid of fixed size without column labels; the columns share the width.
  SimpleGrid(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style, int rows,
             int columns);

  // Cell (row, k) becomes read-only exactly when listed column k is not editable.
  void applyColumnEditable(int row);
  // Appends rows one at a time, each with its columns' read-only state; the result
  // of the last append (false when count is not positive).
  bool appendRows(int count);
  // Recolours and realigns every cell.
  void applyColours();

  void setColour1Background(const wxColour& colour);
  void setColour1Text(const wxColour& colour);
  void setColour2Background(const wxColour& colour);
  void setColour2Text(const wxColour& colour);
  const wxColour& colour1Background() const { return colour1Background_; }
  const wxColour& colour1Text() const { return colour1Text_; }
  const wxColour& colour2Background() const { return colour2Background_; }
  const wxColour& colour2Text() const { return colour2Text_; }

  // 0: colours alternate from cell to cell; 1: every two rows. Recolours.
  int horizontalBanding() const { return horizontalBanding_; }
  void setHorizontalBanding(int flag);

  const std::vector<SimpleGridColumn>& columns() const { return columns_; }

 private:
  void configure(int columnLabelHeight);
  void colourChanged();

  int columnCount_ = 0;
  int evenColumnAlignment_ = wxALIGN_LEFT;
  int oddColumnAlignment_ = wxALIGN_RIGHT;
  wxColour colour1Background_{220, 220, 220};
  wxColour colour1Text_{0, 0, 0};
  wxColour colour2Background_{211, 211, 211};
  wxColour colour2Text_{0, 0, 0};
  int horizontalBanding_ = 0;
  std::vector<SimpleGridColumn> columns_;
};
