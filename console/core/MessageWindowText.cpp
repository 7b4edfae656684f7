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
