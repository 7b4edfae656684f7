#include "console/core/PromptHistory.h"

#include <fstream>
#include <iterator>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view withoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

PromptHistory::PromptHistory() : lines_{std::string()}, cursor_(1) {}

void PromptHistory::add(std::string_view line) {
  const std::string_view trimmed = withoutTrailingBlanks(line);
  if (lines_.empty() || trimmed != withoutTrailingBlanks(lines_.back())) {
    lines_.emplace_back(trimmed);
    if (lines_.size() > kMaxLines) lines_.pop_front();
  }
  reset();
}

void PromptHistory::reset() { cursor_ = lines_.size(); }

PromptHistoryStep PromptHistory::previous() {
  if (lines_.empty()) return {std::string(), true};
  bool wrapped = false;
  if (cursor_ == 0) {
    wrapped = true;
    cursor_ = lines_.size();
  }
  --cursor_;
  return {lines_[cursor_], wrapped};
}

PromptHistoryStep PromptHistory::next() {
  if (lines_.empty()) return {std::string(), true};
  bool wrapped = false;
  ++cursor_;
  if (cursor_ >= lines_.size()) {
    wrapped = true;
    cursor_ = 0;
  }
  return {lines_[cursor_], wrapped};
}

bool PromptHistory::load(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file.is_open()) return false;
  const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return false;
  std::size_t start = 0;
  while (start <= content.size()) {
    // A file written in text mode on Windows ends its lines with CR LF.
    std::size_t end = content.find_first_of(std::string_view("\n\0\r", 3), start);
    if (end == std::string::npos) end = content.size();
    if (end > start) add(std::string_view(content).substr(start, end - start));
    start = end + 1;
  }
  return true;
}

bool PromptHistory::save(const std::filesystem::path& path) const {
  std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!file.is_open()) return false;
  auto it = lines_.begin();
  if (it != lines_.end() && it->empty()) ++it;
  for (; it != lines_.end(); ++it) {
    file << *it;
    file.put('\0');
    file.put('\n');
  }
  file.flush();
  return file.good();
}
