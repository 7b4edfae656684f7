// The recent text of one session's message window as a list of lines, wrapped at
// a fixed width and limited in number. The session's message manager adds text on
// the worker thread; the message window reads it on the GUI thread, line by line
// as text arrives or whole when it shows another session. Dropping the oldest line
// is reported to the owner, so that the window drops the same line.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

class MessageManager;

class MessageLineBuffer {
 public:
  static constexpr std::size_t kWrapWidth = 135;
  static constexpr std::size_t kMaxLines = 242;

  // The owner (may be null) hears of every dropped line through lineDropped().
  explicit MessageLineBuffer(MessageManager* owner = nullptr);
  MessageLineBuffer(const MessageLineBuffer&) = delete;
  MessageLineBuffer& operator=(const MessageLineBuffer&) = delete;

  // Adds text: a text without a line break continues the current line, a line
  // break closes it, and a line is cut at the wrap width. Takes the lock; the
  // owner is told of dropped lines after the lock is released.
  void addText(std::string_view text);

  // Back to one empty line, with the read cursor on it. Takes the lock (it is
  // recursive, so a caller that holds it may clear).
  void clear();

  // The line at the read cursor. When it is complete (not the current line) the
  // cursor moves on and complete is true; otherwise complete is false.
  std::string nextLine(bool& complete);

  // The line with that index (0 = oldest), moving the read cursor to it; "" when
  // the index is beyond the last line. A caller that reads several lines holds the
  // lock across them, so that the lines do not move in between.
  std::string lineAt(std::size_t index);

  // For a caller that reads several lines with lineAt and lineCount. The lock is
  // recursive: the operations above may be called while holding it.
  void lock();
  void unlock();

  std::size_t lineCount() const;
  std::size_t readCursor() const;

 private:
  // Returns the number of lines dropped.
  std::size_t addLocked(std::string_view text);

  mutable std::recursive_mutex mutex_;
  std::deque<std::string> lines_;  // never empty; the last one is the current line
  std::size_t readCursor_ = 0;
  MessageManager* owner_;
};
