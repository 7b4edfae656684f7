// The command prompt's history: the lines entered, oldest first, at most 200, with
// a cursor that steps through them circularly (through a reset position past the
// newest line). It starts with one empty line at its head, so it is never empty.
// Saved as one entry per line, each followed by a zero byte; the reader splits at
// line feeds (with or without a carriage return) and zero bytes, so files with
// or without the zero bytes read alike.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

// One step of the history cursor: the line it landed on, and whether it wrapped
// (back past the oldest line, or forward past the newest).
struct PromptHistoryStep {
  std::string line;
  bool wrapped = false;
};

class PromptHistory {
 public:
  static constexpr std::size_t kMaxLines = 200;

  PromptHistory();

  // Adds a line without its trailing white space, unless it equals the newest line;
  // the oldest line goes when there are more than 200. The cursor is reset.
  void add(std::string_view line);
  // Cursor to the reset position (past the newest line).
  void reset();
  // Back: from the reset position to the newest line; from the oldest line the step
  // wraps and lands on the newest line again.
  PromptHistoryStep previous();
  // Forward: past the newest line the step wraps and lands on the oldest line.
  PromptHistoryStep next();

  std::size_t size() const { return lines_.size(); }
  const std::deque<std::string>& lines() const { return lines_; }

  // Adds every non-empty piece of the file, in file order, through add(). False when
  // the file cannot be read (the history is then unchanged).
  bool load(const std::filesystem::path& path);
  // Writes every entry, oldest first, each as its characters, a zero byte and a line
  // feed. Only the empty head line is left out: once more than 200 lines have pushed
  // it out, the oldest entry is a real line and is saved too. False when the file
  // cannot be written.
  bool save(const std::filesystem::path& path) const;

 private:
  std::deque<std::string> lines_;
  std::size_t cursor_ = 0;  // == lines_.size() at the reset position
};
