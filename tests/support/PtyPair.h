// A pseudo-terminal pair for serial-port tests: the test holds the master and plays
// the peer; the code under test opens the slave by its path. The slave stays open
// here too (so the pair outlives the port's closes) and starts raw, so bytes the peer
// sends early arrive unchanged.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zkvtest {

class PtyPair {
 public:
  PtyPair() {
    std::array<char, 128> name{};
    if (::openpty(&master_, &slave_, name.data(), nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    slavePath_ = name.data();
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPair() {
    ::close(master_);
    ::close(slave_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  int master() const { return master_; }
  int slave() const { return slave_; }

  // The peer sends.
  void send(std::string_view bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        pollfd entry{master_, POLLOUT, 0};
        ::poll(&entry, 1, 100);
      }
    }
  }

  // What the peer receives until `count` bytes have come or `wait` has passed.
  std::string receive(std::size_t count, std::chrono::milliseconds wait = std::chrono::seconds(5)) const {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd entry{master_, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      std::array<char, 4096> chunk{};
      const ssize_t n = ::read(master_, chunk.data(), std::min(chunk.size(), count - got.size()));
      if (n > 0) got.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return got;
  }

  // How many descriptors of this process are open on the slave.
  std::size_t openSlaveDescriptors() const {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      std::error_code linkError;
      if (std::filesystem::read_symlink(entry.path(), linkError) == slavePath_) ++count;
    }
    return count;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace zkvtest
