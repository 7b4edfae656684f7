#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace platform {
namespace {

struct OpenMode {
  int flags = 0;
  const char* streamMode = nullptr;  // what fdopen is given
};

// The C library's reading of an fopen mode.
std::optional<OpenMode> parseMode(const std::string& mode) {
  if (mode.empty()) return std::nullopt;
  const bool update = mode.find('+', 1) != std::string::npos;
  const bool exclusive = mode.find('x', 1) != std::string::npos;
  switch (mode[0]) {
    case 'r':
      return OpenMode{update ? O_RDWR : O_RDONLY, update ? "r+" : "r"};
    case 'w':
      return OpenMode{(update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | (exclusive ? O_EXCL : 0),
                      update ? "w+" : "w"};
    case 'a':
      return OpenMode{(update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND, update ? "a+" : "a"};
    default:
      return std::nullopt;
  }
}

}  // namespace

// O_NONBLOCK keeps a FIFO that appeared after the check from blocking the open; it
// is cleared before the stream is used.
std::FILE* openDataFile(const std::string& path, const std::string& mode) {
  const std::optional<OpenMode> parsed = parseMode(mode);
  if (!parsed) {
    errno = EINVAL;
    return nullptr;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  const int fd = ::open(path.c_str(), parsed->flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return nullptr;
  }
  if (const int status = ::fcntl(fd, F_GETFL); status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  std::FILE* stream = ::fdopen(fd, parsed->streamMode);
  if (stream == nullptr) ::close(fd);
  return stream;
}

}  // namespace platform
