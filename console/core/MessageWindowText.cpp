/*
 * Applies sender prefixes and carriage returns to message text, and keeps a model of the session
 * window that gathers pending edits. Changes go into the stored lines and total_, then into
 * update_ as a replaced tail, a cut at the front or a complete refill. takeUpdate hands the edits
 * over and starts again from a window taken to be current, so each update has to reach the window
 * before the next.
 */
#include "console/core/MessageWindowText.h"

std::string MessageWindowText::globalText(int& lastSender, int sessionId, std::string_view text) {
  std::string out;
  if (sessionId == kConsoleSender) {
    out = "\n";
    // Recorded as a sender as well, so the next session message gets its prefix even if that
    // session wrote last before this.
    lastSender = kConsoleSender;
  } else if (sessionId != lastSender) {
    out = "S" + std::to_string(sessionId) + ": ";
    lastSender = sessionId;
  }
  out.append(text);
  return out;
}

std::string MessageWindowText::overwriteLine(std::string_view lastLine, std::string_view text) {
  std::string line(lastLine);
  bool first = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\r', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      if (first) {
        line.append(piece);  // the first piece is appended to what the line shows
        first = false;
      } else if (piece.size() >= line.size()) {
        line.assign(piece);
      } else {
        line.replace(0, piece.size(), piece);
      }
    }
    start = end + 1;
  }
  return line;
}

std::string MessageWindowText::sessionWindow(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += overwriteLine("", lines[i]);
  }
  return out;
}

void SessionWindowLines::replaceTail(std::uint64_t from, std::string_view text) {
  // The model starts dropFront characters into the window. With keep 100 and dropFront 10, a cut
  // at 85 falls on window position 95, so keep shrinks to 95 and the unsent text is discarded; a
  // cut at 120 falls on 130, and the first 30 unsent characters stay.
  const std::uint64_t at = from + update_.dropFront;  // in the window as last updated
  if (at >= update_.keep) {
    update_.text.resize(at - update_.keep);  // the cut lies in text the window lacks
  } else {
    update_.keep = at;
    update_.text.clear();
  }
  update_.text.append(text);
}

void SessionWindowLines::takeLines(const std::vector<std::string>& complete, std::string_view open) {
  std::string line = MessageWindowText::overwriteLine("", open);
  if (complete.empty() && line == last_) return;  // nothing new
  // The open line has no break after it, so it starts at total_ less its length; take this before
  // last_ and total_ change.
  const std::uint64_t from = total_ - last_.size();
  total_ = from;
  std::string text;
  for (const std::string& raw : complete) {
    std::string shown = MessageWindowText::overwriteLine("", raw);
    text += shown;
    text += '\n';
    total_ += shown.size() + 1;
    lines_.push_back(std::move(shown));
  }
  text += line;
  total_ += line.size();
  last_ = std::move(line);
  replaceTail(from, text);
}

void SessionWindowLines::overwriteLast(std::string_view text) {
  std::string line = MessageWindowText::overwriteLine(last_, text);
  if (line == last_) return;
  const std::uint64_t from = total_ - last_.size();
  total_ = from + line.size();
  last_ = std::move(line);
  replaceTail(from, last_);
}

void SessionWindowLines::dropFirst() {
  std::uint64_t length = 0;
  if (!lines_.empty()) {
    length = lines_.front().size() + 1;
    lines_.pop_front();
  } else {
    length = last_.size();
    last_.clear();
  }
  if (length == 0) return;
  total_ -= length;
  // With keep 20 and dropFront 15, the window holds only 5 characters of the model. Dropping a
  // line of 8 cuts the other 3 from the unsent text, which is then the model's whole text.
  if (update_.dropFront + length <= update_.keep) {
    update_.dropFront += length;
    return;
  }
  // The cut reaches text the window has not got yet: the window is filled anew.
  update_.text.erase(0, update_.dropFront + length - update_.keep);
  update_.replaceAll = true;
  update_.keep = update_.shown = update_.dropFront = 0;
}

void SessionWindowLines::clear() {
  lines_.clear();
  last_.clear();
  total_ = 0;
  update_ = Update{};
  update_.replaceAll = true;
}

void SessionWindowLines::reset(const std::vector<std::string>& lines) {
  clear();
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string shown = MessageWindowText::overwriteLine("", lines[i]);
    text += shown;
    if (i + 1 < lines.size()) {
      text += '\n';
      lines_.push_back(std::move(shown));
    } else {
      last_ = std::move(shown);
    }
  }
  total_ = text.size();
  update_.text = std::move(text);
}

SessionWindowLines::Update SessionWindowLines::takeUpdate() {
  Update update = std::move(update_);
  update_ = Update{};
  // With keep equal to shown nothing is to be removed, so the fresh update counts as empty.
  update_.keep = update_.shown = total_;
  return update;
}

std::string SessionWindowLines::text() const {
  std::string out;
  out.reserve(total_);
  for (const std::string& line : lines_) {
    out += line;
    out += '\n';
  }
  out += last_;
  return out;
}
