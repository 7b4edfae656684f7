// What the command prompt needs of the main window, which owns the prompt history
// and checks and queues the lines: history steps, the completion of a word by the
// current session's engine, and the hand-over of an entered line.
#pragma once

#include <string>

#include "console/core/PromptHistory.h"

class CommandPromptHost {
 public:
  virtual ~CommandPromptHost() = default;
  virtual void addPromptHistory(const std::string& line) = 0;
  virtual void resetPromptHistory() = 0;
  virtual PromptHistoryStep previousPromptHistory() = 0;
  virtual PromptHistoryStep nextPromptHistory() = 0;
  // The declaration text of the command or script function the word names or
  // begins; "" when there is none or no session worker.
  virtual std::string completePromptWord(const std::string& word) = 0;
  // Checks the line and queues it in the current session.
  virtual void submitPromptLine(const std::string& line) = 0;
};
