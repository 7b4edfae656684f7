/*
 * Keeps no state but one constant list of words. Column widths go from characters to pixels in
 * shareColumnWidths and back in widthsInCharacters; both raise charWidth to at least 1, so the
 * division back cannot be by zero. The other functions map a word, a choice or a position to its
 * value.
 */
#include "console/core/CommandHistoryLayout.h"

#include <algorithm>

namespace command_history {

std::vector<int> shareColumnWidths(const std::vector<CommandHistoryColumn>& columns, int charWidth, int panelHeight) {
  const int cw = std::max(charWidth, 1);
  std::vector<int> pixels;
  pixels.reserve(columns.size());
  long long sum = 0;
  long long totalWeight = 0;
  for (const CommandHistoryColumn& column : columns) {
    pixels.push_back(column.width * cw + 3);
    sum += pixels.back();
    if (column.stretch) totalWeight += std::max(column.weight, 0);
  }
  const long long room = panelHeight - kReservedHeight;
  if (sum < room && totalWeight > 0) {
    const long long spare = room - sum;
    // spare is a long long, which makes the product 64 bits wide. With 100 spare pixels and
    // weights 1 and 2 the columns get 33 and 66; the last pixel stays unused.
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i].stretch) pixels[i] += static_cast<int>(std::max(columns[i].weight, 0) * spare / totalWeight);
  }
  return pixels;
}

std::vector<int> widthsInCharacters(const std::vector<int>& pixels, int charWidth) {
  const int cw = std::max(charWidth, 1);
  std::vector<int> characters;
  characters.reserve(pixels.size());
  // A 10-character column at 8 pixels per character starts as 83 pixels; 83 / 8 gives 10 again, so
  // the extra 3 drop out.
  for (const int width : pixels) characters.push_back(width / cw);
  return characters;
}

SearchMode searchModeOf(std::string_view comparison) {
  if (comparison == "is greater than") return SearchMode::GreaterThan;
  if (comparison == "is less than") return SearchMode::LessThan;
  if (comparison == "is") return SearchMode::Is;
  return SearchMode::Contains;
}

int columnChoiceIndex(const std::vector<std::string>& choices, std::string_view chosen) {
  const auto it = std::find(choices.begin(), choices.end(), chosen);
  if (it == choices.end()) return -1;
  return static_cast<int>(it - choices.begin()) - 1;
}

DetailPlace detailPlace(std::size_t k) {
  // k = 5 gives row 1 and pair 1, so columns 2 and 3.
  const int pair = static_cast<int>(k % kPairsPerRow);
  return {static_cast<int>(k / kPairsPerRow), 2 * pair, 2 * pair + 1};
}

const std::vector<std::string>& comparisonChoices() {
  static const std::vector<std::string> kChoices = {"contains", "is", "is less than", "is greater than"};
  return kChoices;
}

}  // namespace command_history
