/*
 * Lays out a grid of buttons from a comma list: the first item becomes the title, the others
 * become labels, and an Exit button takes the last place.
 */
#include "console/core/ButtonGrid.h"

#include "console/core/CommaList.h"

ButtonGrid::ButtonGrid(const std::string& labelText) {
  const std::vector<std::string> items = splitCommaList(labelText);
  // A text without any item still gets its "Exit" button (and no title).
  const int count = items.empty() ? 1 : static_cast<int>(items.size());
  do {
    ++columns_;
    width_ += 185;
    // Rounds up: 5 buttons in 2 columns need 3 rows, giving height 170. Columns are added until
    // the width reaches the height.
    rows_ = (count + columns_ - 1) / columns_;
    height_ = 40 * rows_ + 50;
  } while (width_ < height_);

  if (!items.empty()) title_ = items.front();
  for (int row = 0; row < rows_; ++row) {
    for (int column = 0; column < columns_; ++column) {
      const int k = static_cast<int>(buttons_.size());
      Button button;
      button.x = 10 + 185 * column;
      button.y = 10 + 40 * row;
      button.id = kFirstButtonId + k;
      const bool last = static_cast<std::size_t>(k) + 1 >= items.size();
      button.label = last ? "Exit" : items[static_cast<std::size_t>(k) + 1];
      buttons_.push_back(button);
      if (last) return;
    }
  }
}
