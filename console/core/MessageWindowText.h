// The text rules of the message windows, apart from the windows themselves: the
// sender prefix of the global window and the carriage-return overwrite of the
// session window, which shows a progress line the way a terminal does.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

class MessageWindowText {
 public:
  // Session id of the console's own global messages.
  static constexpr int kConsoleSender = -2;

  // What the global window appends for a message from `sessionId`: the console's own
  // messages start on a new line; a session's message is preceded by "S<id>: " when
  // another sender wrote last. Updates the last sender.
  static std::string globalText(int& lastSender, int sessionId, std::string_view text);

  // The session window's last line after `text` is appended to it: the text is cut
  // at "\r" (empty pieces are dropped) and every piece after the first overwrites
  // the beginning of the line so far, so "abcdef\rXY" reads "XYcdef".
  static std::string overwriteLine(std::string_view lastLine, std::string_view text);

  // The whole session window for a session's buffered lines (the last one is the
  // current, still open line): the lines joined by line breaks, each with its
  // carriage returns applied.
  static std::string sessionWindow(const std::vector<std::string>& lines);
};

// What the session window holds, kept beside it so the window never has to be read
// back: the length of every complete line and the text of the last, open one. Each
// operation says how to bring the window along: remove the characters from `from`
// to `to` (none when equal), then append `text`. Positions count one character per
// byte, as the window shows the bytes as Latin-1, and one for each line break.
class SessionWindowLines {
 public:
  struct Edit {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::string text;
    bool empty() const { return from == to && text.empty(); }
  };

  // Appends the lines taken from the session's buffer in one wake-up: every complete
  // line closes with a line break; `open`, the current line, replaces what the last
  // line showed. Carriage returns are applied within each line.
  Edit takeLines(const std::vector<std::string>& complete, std::string_view open);
  // The last line overwritten by `text` (carriage returns as on a terminal).
  Edit overwriteLast(std::string_view text);
  // The first line goes, with its line break (the whole text when there is only one).
  Edit dropFirst();
  // The window emptied, or filled anew with a buffer's lines (the last one open).
  void clear();
  std::string reset(const std::vector<std::string>& lines);

  std::size_t completeLines() const { return lengths_.size(); }
  const std::string& lastLine() const { return last_; }
  std::uint64_t size() const { return total_; }

 private:
  std::deque<std::uint32_t> lengths_;  // of the complete lines, their line breaks included
  std::string last_;
  std::uint64_t total_ = 0;
};
