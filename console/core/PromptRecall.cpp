/*
 * Turns history steps into prompt text, searching by prefix for typed text.
 */
#include "console/core/PromptRecall.h"

std::string PromptRecall::up(std::string_view text, bool recalled, const Step& previous) {
  PromptHistoryStep chosen = previous();
  if (!recalled) {
    PromptHistoryStep candidate = chosen;
    while (!candidate.line.starts_with(text)) {
      candidate = previous();
      // A wrapped line is not taken even if it matches; the cursor stays where the search ended.
      if (candidate.wrapped) break;
    }
    if (candidate.line.starts_with(text) && !candidate.wrapped) chosen = std::move(candidate);
  }
  std::string line = std::move(chosen.line);
  if (!line.empty() && line.back() != ' ') line += ' ';
  return line;
}

std::string PromptRecall::down(const Step& next) { return next().line + ' '; }
