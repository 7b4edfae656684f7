// A lock shared by name between processes, in place of a named mutex: an
// exclusive flock on "<name>.lock" in the per-user runtime folder.
//
// Each NamedLock holds a descriptor of its own, and flock excludes other open
// descriptions of the file, so two holders in one process exclude each other as
// holders in two processes do. The file is opened O_NOFOLLOW | O_CLOEXEC: a link
// planted in its place is refused. A wait for the lock polls LOCK_NB up to its
// time-out; a lock that its holder's process left goes with the process.
#pragma once

#include <chrono>
#include <string>

namespace platform {

class NamedLock {
 public:
  // Opens (creates) the lock file; isOpen() tells whether that worked.
  explicit NamedLock(const std::string& name);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // Why the file could not be opened.
  const std::string& problem() const { return problem_; }
  // Takes the lock, waiting at most `timeout`; false when it stayed taken (or the
  // file is not open). A lock already held by this object answers true.
  bool lock(std::chrono::milliseconds timeout);
  void unlock();
  bool held() const { return held_; }

  // How often a wait looks again.
  static constexpr std::chrono::milliseconds kPollInterval{5};

 private:
  int fd_ = -1;
  bool held_ = false;
  std::string problem_;
};

}  // namespace platform
