/*
 * Opens the lock file once, in the constructor, and takes or drops an flock on that descriptor;
 * when opening fails, fd_ stays negative and lock() answers false.
 */
#include "platform/NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/UserFolders.h"

namespace platform {

NamedLock::NamedLock(const std::string& name) {
  const std::optional<std::filesystem::path> folder = runtimeFolder(&problem_);
  if (!folder) return;
  const std::string path = (*folder / (name + ".lock")).string();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) problem_ = path + ": " + std::strerror(errno);
}

NamedLock::~NamedLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

bool NamedLock::lock(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  if (held_) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tried before the deadline is checked, so a time-out of zero still makes one attempt.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // With 3 ms left it sleeps 3 ms, not the full 5, then tries once more.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
  }
}

void NamedLock::unlock() {
  if (!held_) return;
  ::flock(fd_, LOCK_UN);
  held_ = false;
}

}  // namespace platform
