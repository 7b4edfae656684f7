#include "console/core/TextFinder.h"

#include <algorithm>

long TextFinder::find(std::string_view text, std::string_view needle, long caret) {
  lastFound_ = caret;
  searchText_ = needle;
  return findNext(text);
}

long TextFinder::findNext(std::string_view text) {
  // The last match (or the caret) plus the length of the search text; never before
  // the beginning, also after a failed search with an empty search text.
  const long start = std::max(0L, lastFound_ + static_cast<long>(searchText_.size()));
  const std::size_t at = static_cast<std::size_t>(start) <= text.size() ? text.find(searchText_, static_cast<std::size_t>(start))
                                                                        : std::string_view::npos;
  lastFound_ = at == std::string_view::npos ? kNotFound : static_cast<long>(at);
  return lastFound_;
}
