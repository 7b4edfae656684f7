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

// The session window's model: its complete lines and the open last line, kept
// beside the window so the window never has to be read back. The window is brought
// up to date from it in batches: the model gathers what changed since the last
// update and takeUpdate() says how to bring the window along in at most three edits
// (remove a tail, remove a head, append), whatever happened meanwhile. Positions
// count one character per byte, as the window shows the bytes as Latin-1, and one
// for each line break.
class SessionWindowLines {
 public:
  struct Update {
    // The window's text is replaced by `text` as a whole.
    bool replaceAll = false;
    // Otherwise: remove from `keep` to `shown` (the window's end), then the first
    // `dropFront` characters, then append `text`.
    std::uint64_t keep = 0;
    std::uint64_t shown = 0;
    std::uint64_t dropFront = 0;
    std::string text;
    bool empty() const { return !replaceAll && keep == shown && dropFront == 0 && text.empty(); }
  };

  // Appends the lines taken from the session's buffer in one wake-up: every complete
  // line closes with a line break; `open`, the current line, replaces what the last
  // line showed. Carriage returns are applied within each line.
  void takeLines(const std::vector<std::string>& complete, std::string_view open);
  // The last line overwritten by `text` (carriage returns as on a terminal).
  void overwriteLast(std::string_view text);
  // The first line goes, with its line break (the whole text when there is only one).
  void dropFirst();
  // The window emptied, or filled anew with a buffer's lines (the last one open).
  void clear();
  void reset(const std::vector<std::string>& lines);

  // Whether the window lags behind the model.
  bool pending() const { return !update_.empty(); }
  // What brings the window up to date; from then on the window counts as up to date.
  Update takeUpdate();

  std::size_t completeLines() const { return lines_.size(); }
  const std::string& lastLine() const { return last_; }
  std::uint64_t size() const { return total_; }
  // The whole text the window shows once it is up to date.
  std::string text() const;

 private:
  // From model position `from` on, the text becomes `text`.
  void replaceTail(std::uint64_t from, std::string_view text);

  std::deque<std::string> lines_;  // the complete lines, without their line breaks
  std::string last_;
  std::uint64_t total_ = 0;
  // The model's text is the window's characters from dropFront to keep (both window
  // positions as of the last update), followed by update_.text; with replaceAll the
  // window counts as empty and the model's text is update_.text alone.
  Update update_;
};
