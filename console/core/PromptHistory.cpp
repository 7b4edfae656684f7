#include "console/core/PromptHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view withoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The history file is used only when it is a regular file: a FIFO or a device at its
// path would block the start (or the close) of the console. The open itself does not
// wait, and the type is checked on what was opened.
class RegularFile {
 public:
  RegularFile(const std::filesystem::path& path, int flags)
      : fd_(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644)) {
    struct stat status {};
    if (fd_ >= 0 && (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  bool readAll(std::string& out) const {
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got == 0) return true;
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      out.append(chunk, static_cast<std::size_t>(got));
    }
  }
  bool writeAll(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }

 private:
  int fd_;
};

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
  const RegularFile file(path, O_RDONLY);
  std::string content;
  if (!file.isOpen() || !file.readAll(content)) return false;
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
  // O_TRUNC empties only a regular file; a FIFO or device is left as it is.
  const RegularFile file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!file.isOpen()) return false;
  std::string bytes;
  auto it = lines_.begin();
  if (it != lines_.end() && it->empty()) ++it;
  for (; it != lines_.end(); ++it) {
    bytes += *it;
    bytes += '\0';
    bytes += '\n';
  }
  return file.writeAll(bytes);
}
