// What the command prompt shows when the user steps through its history with the
// arrow keys. Up on a typed text searches back for a line that begins with it;
// Up on a recalled line just steps back. The steps come from the history's cursor
// (the main window owns the history).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "console/core/PromptHistory.h"

class PromptRecall {
 public:
  using Step = std::function<PromptHistoryStep()>;

  // Up. When the text was typed (not recalled), steps back until a line begins with
  // it (case-sensitive; an empty text matches any line) or a step wraps past the
  // oldest line; without a match the first line stepped to is used. A line that is
  // not empty and does not end with a blank gets one blank appended.
  static std::string up(std::string_view text, bool recalled, const Step& previous);
  // Down: one step forward; the line always gets one blank appended.
  static std::string down(const Step& next);
};
