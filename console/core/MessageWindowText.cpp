#include "console/core/MessageWindowText.h"

std::string MessageWindowText::globalText(int& lastSender, int sessionId, std::string_view text) {
  std::string out;
  if (sessionId == kConsoleSender) {
    out = "\n";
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

SessionWindowLines::Edit SessionWindowLines::takeLines(const std::vector<std::string>& complete, std::string_view open) {
  Edit edit;
  std::string line = MessageWindowText::overwriteLine("", open);
  if (complete.empty() && line == last_) return edit;  // nothing new
  edit.from = total_ - last_.size();
  edit.to = total_;
  total_ = edit.from;
  for (const std::string& text : complete) {
    const std::string shown = MessageWindowText::overwriteLine("", text);
    edit.text += shown;
    edit.text += '\n';
    lengths_.push_back(static_cast<std::uint32_t>(shown.size() + 1));
    total_ += shown.size() + 1;
  }
  edit.text += line;
  total_ += line.size();
  last_ = std::move(line);
  return edit;
}

SessionWindowLines::Edit SessionWindowLines::overwriteLast(std::string_view text) {
  Edit edit;
  std::string line = MessageWindowText::overwriteLine(last_, text);
  if (line == last_) return edit;
  edit.from = total_ - last_.size();
  edit.to = total_;
  edit.text = line;
  total_ = edit.from + line.size();
  last_ = std::move(line);
  return edit;
}

SessionWindowLines::Edit SessionWindowLines::dropFirst() {
  Edit edit;
  if (!lengths_.empty()) {
    edit.to = lengths_.front();
    lengths_.pop_front();
  } else {
    edit.to = last_.size();
    last_.clear();
  }
  total_ -= edit.to;
  return edit;
}

void SessionWindowLines::clear() {
  lengths_.clear();
  last_.clear();
  total_ = 0;
}

std::string SessionWindowLines::reset(const std::vector<std::string>& lines) {
  clear();
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string shown = MessageWindowText::overwriteLine("", lines[i]);
    text += shown;
    if (i + 1 < lines.size()) {
      text += '\n';
      lengths_.push_back(static_cast<std::uint32_t>(shown.size() + 1));
    } else {
      last_ = shown;
    }
  }
  total_ = text.size();
  return text;
}
