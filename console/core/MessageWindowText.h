// The text rules of the message windows, apart from the windows themselves: the
// sender prefix of the global window and the carriage-return overwrite of the
// session window, which shows a progress line the way a terminal does.
#pragma once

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
