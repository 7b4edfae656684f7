// The rows of an information grid: one pair of columns (name, value) per
// information list, as many rows as the longest list. The model mirrors the grid's
// cell texts and tells, for a refresh, which rows to append, which cells to write
// (only those whose text changes, so an unchanged list causes no repaint) and from
// which row on to delete.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class InfoGridModel {
 public:
  struct Item {
    std::string name;
    std::string value;
  };
  using List = std::vector<Item>;

  struct CellWrite {
    std::size_t row = 0;
    std::size_t column = 0;
    std::string text;
    // A name cell (even column) of an item, or a value cell of an item; false for a
    // cleared cell, which keeps its font.
    bool nameFont = false;
    bool valueFont = false;
  };

  struct Update {
    std::size_t appendRows = 0;  // rows to append before the writes
    std::vector<CellWrite> writes;
    std::optional<std::size_t> deleteFrom;  // rows from this index on go
    std::size_t rows = 0;                   // row count afterwards

    bool empty() const { return appendRows == 0 && writes.empty() && !deleteFrom; }
  };

  explicit InfoGridModel(std::size_t listCount);

  std::size_t listCount() const { return listCount_; }
  std::size_t rows() const { return cells_.size(); }
  // The mirrored text of a cell ("" outside the grid).
  const std::string& cell(std::size_t row, std::size_t column) const;

  // Lists in column-pair order; a missing list stops the refresh there (the lists
  // before it are applied, no row is deleted). Applies the update to the mirror.
  Update refresh(const std::vector<std::optional<List>>& lists);

  // Column widths of a session grid whose usable width is the grid's width less the
  // row labels and a vertical scroll bar (20 when the system gives no width): the
  // name columns get 55 % and the value columns 45 % of a quarter each.
  static std::pair<int, int> columnWidths(int gridWidth, int rowLabelWidth, int scrollBarWidth);

 private:
  void write(Update& update, std::size_t row, std::size_t column, const std::string& text, bool name, bool value);

  std::size_t listCount_;
  std::vector<std::vector<std::string>> cells_;
};
