/*
 * Mirrors the grid's texts and turns a new set of lists into the edits that bring the grid in
 * line. A refresh grows the mirror, records the cells whose text differs, blanks leftovers below
 * shorter lists and trims surplus rows last. The mirror changes along with the update, so a caller
 * has to apply each update in turn, or later comparisons work from texts the grid does not show.
 */
#include "console/core/InfoGridModel.h"

#include <algorithm>

InfoGridModel::InfoGridModel(std::size_t listCount) : listCount_(listCount) {}

const std::string& InfoGridModel::cell(std::size_t row, std::size_t column) const {
  static const std::string none;
  if (row >= cells_.size() || column >= cells_[row].size()) return none;
  return cells_[row][column];
}

void InfoGridModel::write(Update& update, std::size_t row, std::size_t column, const std::string& text, bool name,
                          bool value) {
  std::string& current = cells_[row][column];
  if (current == text) return;
  current = text;
  update.writes.push_back(CellWrite{row, column, text, name, value});
}

InfoGridModel::Update InfoGridModel::refresh(const std::vector<std::optional<List>>& lists) {
  Update update;
  const std::size_t columns = listCount_ * 2;
  std::size_t longest = 0;
  bool complete = true;
  for (std::size_t i = 0; i < listCount_; ++i) {
    // A vector shorter than listCount_ counts as a missing list too. Without every length, longest
    // proves nothing, so the trim below is skipped.
    if (i >= lists.size() || !lists[i]) {
      complete = false;
      break;
    }
    const List& list = *lists[i];
    longest = std::max(longest, list.size());
    const std::size_t rowsBefore = cells_.size();
    if (rowsBefore < list.size()) {
      // Growth adds up over the lists: 3 and then 5 items on an empty mirror append 3 + 2 rows.
      update.appendRows += list.size() - rowsBefore;
      cells_.resize(list.size(), std::vector<std::string>(columns));
    }
    const std::size_t nameColumn = 2 * i;
    const std::size_t valueColumn = nameColumn + 1;
    for (std::size_t r = 0; r < list.size(); ++r) {
      write(update, r, nameColumn, list[r].name, true, false);
      write(update, r, valueColumn, list[r].value, false, true);
    }
    // Rows below the list keep older items until cleared; an empty name cell ends them.
    for (std::size_t r = list.size(); r < rowsBefore; ++r) {
      if (cells_[r][nameColumn].empty()) break;
      write(update, r, nameColumn, std::string(), false, false);
      write(update, r, valueColumn, std::string(), false, false);
    }
  }
  if (complete && longest < cells_.size()) {
    // With lists of 2 and 3 items over 5 old rows, rows 3 and 4 go, while row 2 stays with its
    // first pair blanked.
    update.deleteFrom = longest;
    cells_.resize(longest);
    // Cells of deleted rows need no writing.
    std::erase_if(update.writes, [&](const CellWrite& w) { return w.row >= longest; });
  }
  update.rows = cells_.size();
  return update;
}

std::pair<int, int> InfoGridModel::columnWidths(int gridWidth, int rowLabelWidth, int scrollBarWidth) {
  const int scrollBar = scrollBarWidth > 0 ? scrollBarWidth : 20;
  // A width of 1000 with labels of 40 and no scroll bar width leaves 940, giving 129 and 105 after
  // truncation.
  const double usable = static_cast<double>(gridWidth) - rowLabelWidth - scrollBar;
  // The shares are single-precision constants; the products are taken in double.
  const double even = usable * static_cast<double>(0.55f) * 0.25;
  const double odd = usable * static_cast<double>(0.45f) * 0.25;
  return {std::max(0, static_cast<int>(even)), std::max(0, static_cast<int>(odd))};
}
