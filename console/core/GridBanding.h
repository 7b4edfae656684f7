// The colouring rule of a console grid: two colour pairs alternate from cell to
// cell in reading order, or, with horizontal banding, in bands of two rows; even
// columns are left-aligned and odd ones right-aligned.
#pragma once

#include <cstddef>
#include <vector>

class GridBanding {
 public:
  // The pair (1 or 2) of every cell, rows first. The switch from one pair to the
  // other compares the current background with the first background, so when both
  // backgrounds are equal the first period uses pair 1 and every later cell pair 2.
  static std::vector<int> cellPairs(std::size_t rows, std::size_t columns, bool horizontalBanding,
                                    bool sameBackgrounds);

  // Cells in odd columns are right-aligned, the others left-aligned.
  static bool rightAligned(std::size_t column) { return column % 2 == 1; }
};
