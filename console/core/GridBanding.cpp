/*
 * Fills the list by counting cells, or whole rows with banding, and switches pairs when the count
 * reaches the period.
 */
#include "console/core/GridBanding.h"

std::vector<int> GridBanding::cellPairs(std::size_t rows, std::size_t columns, bool horizontalBanding,
                                        bool sameBackgrounds) {
  std::vector<int> pairs;
  pairs.reserve(rows * columns);
  const std::size_t period = horizontalBanding ? 2 : 1;
  int current = 1;
  std::size_t k = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      if (k == period) {
        k = 0;
        current = (current == 1 || sameBackgrounds) ? 2 : 1;
      }
      pairs.push_back(current);
      // The count runs on across row ends, so three columns give 1 2 1, then 2 1 2.
      if (!horizontalBanding) ++k;
    }
    if (horizontalBanding) ++k;
  }
  return pairs;
}
