/*
 * Neither function keeps state or trims spaces; an empty text gives an empty list, and an empty
 * list an empty text.
 */
#include "console/core/CommaList.h"

std::vector<std::string> splitCommaList(std::string_view text) {
  std::vector<std::string> items;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find(',', begin);
    if (end == std::string_view::npos) end = text.size();
    // For "a,,b" the second pass has begin and end both at 2, so no item is added.
    if (end > begin) items.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return items;
}

std::string joinIndices(const std::vector<int>& indices) {
  std::string text;
  for (int index : indices) {
    if (!text.empty()) text += ',';
    text += std::to_string(index);
  }
  return text;
}
