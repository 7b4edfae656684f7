// The arithmetic and look-ups of the command-history window, without a display:
// how the columns share the panel's spare room, which search mode a comparison
// word names, which column a Find choice means, and where a detail goes in the
// Details grid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/core/CCommandHistoryParser.h"

namespace command_history {

// Room the panel keeps for its boxes and labels: the columns share its height less this.
inline constexpr int kReservedHeight = 80;
// Name/value pairs per Details row.
inline constexpr int kPairsPerRow = 4;

// Pixel widths: each column width x charWidth + 3; when their sum is below the
// panel's height less 80, the stretch columns share the difference by weight
// (rounded down).
std::vector<int> shareColumnWidths(const std::vector<CommandHistoryColumn>& columns, int charWidth, int panelHeight);
// Pixel widths back in characters (rounded down).
std::vector<int> widthsInCharacters(const std::vector<int>& pixels, int charWidth);

// "is greater than", "is less than", "is"; any other word means "contains".
SearchMode searchModeOf(std::string_view comparison);

// The column a Find choice means: its position in the choices ("ALL" first) less
// one, so "ALL" and a choice that is not listed give -1 (all columns).
int columnChoiceIndex(const std::vector<std::string>& choices, std::string_view chosen);

// Where detail k goes: four pairs to a row, the name in column 2j and the value in
// column 2j + 1.
struct DetailPlace {
  int row = 0;
  int nameColumn = 0;
  int valueColumn = 1;
};
DetailPlace detailPlace(std::size_t k);

// The comparison words of the Find dialog, in their order.
const std::vector<std::string>& comparisonChoices();

}  // namespace command_history
