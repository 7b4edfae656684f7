// Find and Find Next of the debugger's source pages, on the page's text. A new
// search starts the length of the search text past the caret; Find Next continues
// the length of the search text past the last match, so overlapping occurrences
// are skipped; after a failed search it starts again near the beginning. The search
// is exact and case-sensitive. Positions are character positions of the text.
#pragma once

#include <string>
#include <string_view>

class TextFinder {
 public:
  static constexpr long kNotFound = -1;

  // A new search for `needle` from the caret: its match, or kNotFound.
  long find(std::string_view text, std::string_view needle, long caret);
  // The next match of the last search text, or kNotFound.
  long findNext(std::string_view text);

  long lastFound() const { return lastFound_; }
  const std::string& searchText() const { return searchText_; }

 private:
  std::string searchText_;
  long lastFound_ = kNotFound;
};
