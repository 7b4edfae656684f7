#include "Diag/DataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace _Diag {

// An existing name that is not a regular file is refused before it is opened,
// and the descriptor is checked again in case the name changed in between;
// O_NONBLOCK keeps a FIFO from blocking the open.
DataFile openDataFile(const std::string& path, bool write) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return nullptr;
  const int flags = write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  if (const int status = ::fcntl(fd, F_GETFL); status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  std::FILE* stream = ::fdopen(fd, write ? "wb" : "rb");
  if (stream == nullptr) ::close(fd);
  return DataFile(stream);
}

}  // namespace _Diag
