/*
 * Splits incoming text into wrapped lines, keeps the newest and hands them to a reader through a
 * cursor. Adding, reading and clearing share one recursive mutex, which guards both the lines and
 * the cursor. At least one line exists at any time, so the open line and the line at the cursor
 * are read without a check.
 */
#include "console/core/MessageLineBuffer.h"

#include "engine/MessageManager.h"

MessageLineBuffer::MessageLineBuffer(MessageManager* owner) : owner_(owner) { clear(); }

void MessageLineBuffer::addText(std::string_view text) {
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    dropped = addLocked(text);
  }
  if (owner_ != nullptr) {
    for (std::size_t i = 0; i < dropped; ++i) owner_->lineDropped();
  }
}

std::size_t MessageLineBuffer::addLocked(std::string_view text) {
  std::size_t dropped = 0;
  for (;;) {
    std::string& current = lines_.back();
    const std::size_t room = kWrapWidth - current.size();  // the current line never exceeds the width
    const std::size_t lineBreak = text.find('\n');
    std::string_view remainder;
    // The width cuts first when the break lies at or beyond the room left. On an empty line, 300
    // characters without a break become lines of 135, 135 and 30.
    if (lineBreak == std::string_view::npos || lineBreak >= room) {
      if (text.size() <= room) {
        current.append(text);
        return dropped;
      }
      current.append(text.substr(0, room));
      remainder = text.substr(room);
    } else {
      current.append(text.substr(0, lineBreak));
      remainder = text.substr(lineBreak + 1);
    }
    lines_.emplace_back();
    if (lines_.size() > kMaxLines) {
      // The cursor keeps pointing at the same line, or at the next one when its
      // line is the one that goes.
      if (readCursor_ > 0) --readCursor_;
      lines_.pop_front();
      ++dropped;
    }
    // Text ending in a break stops here with a fresh open line: "abc\n" leaves "abc" and "".
    if (remainder.empty()) return dropped;
    text = remainder;
  }
}

void MessageLineBuffer::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
  lines_.emplace_back();
  readCursor_ = 0;
}

std::string MessageLineBuffer::nextLine(bool& complete) {
  std::lock_guard lock(mutex_);
  std::string line = lines_[readCursor_];
  complete = readCursor_ + 1 < lines_.size();
  // On the open line the cursor stays, so the next call returns that line again in full, with what
  // was added.
  if (complete) ++readCursor_;
  return line;
}

std::string MessageLineBuffer::lineAt(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (index >= lines_.size()) return {};
  readCursor_ = index;
  return lines_[index];
}

void MessageLineBuffer::lock() { mutex_.lock(); }

void MessageLineBuffer::unlock() { mutex_.unlock(); }

std::size_t MessageLineBuffer::lineCount() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::size_t MessageLineBuffer::readCursor() const {
  std::lock_guard lock(mutex_);
  return readCursor_;
}
