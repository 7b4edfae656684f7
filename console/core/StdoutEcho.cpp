#include "console/core/StdoutEcho.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <utility>

namespace {

constexpr std::array kEndingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::mutex activeMutex;
StdoutEcho* active = nullptr;  // the echo in effect

// What the signal handler may touch.
std::atomic<int> caughtSignal{0};
std::atomic<int> signalWakeFd{-1};
std::array<struct sigaction, kEndingSignals.size()> previousActions{};
std::array<bool, kEndingSignals.size()> replaced{};

void onEndingSignal(int signo) {
  const int saved = errno;
  caughtSignal.store(signo);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(signalWakeFd.load(), &one, sizeof one);
  errno = saved;
}

}  // namespace

StdoutEcho::StdoutEcho(std::FILE* out, bool flushOnSignals)
    : out_(out), handlesSignals_(flushOnSignals), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (handlesSignals_ && wakeFd_ >= 0) {
    signalWakeFd.store(wakeFd_);
    // Only signals that would end the program as they are: an ignored one (nohup)
    // or one with a handler of its own stays as it is.
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      struct sigaction current {};
      if (::sigaction(kEndingSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = &onEndingSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      replaced[i] = ::sigaction(kEndingSignals[i], &action, &previousActions[i]) == 0;
    }
  }
  flusher_ = std::thread([this] { run(); });
  std::lock_guard lock(activeMutex);
  active = this;
}

StdoutEcho::~StdoutEcho() {
  {
    std::lock_guard lock(activeMutex);
    if (active == this) active = nullptr;
  }
  stopping_.store(true);
  wake();
  flusher_.join();
  std::fflush(out_);
  if (handlesSignals_) {
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
      if (std::exchange(replaced[i], false)) ::sigaction(kEndingSignals[i], &previousActions[i], nullptr);
    signalWakeFd.store(-1);
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool StdoutEcho::write(std::string_view text) {
  std::lock_guard lock(activeMutex);
  std::FILE* out = active != nullptr ? active->out_ : stdout;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (active == nullptr) return std::fflush(out) == 0 && written;
  // The first line pending starts the flusher's delay; the others ride along.
  if (!active->pending_.exchange(true)) active->wake();
  return written;
}

void StdoutEcho::flush() {
  std::lock_guard lock(activeMutex);
  std::fflush(active != nullptr ? active->out_ : stdout);
}

void StdoutEcho::wake() {
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void StdoutEcho::waitForWake(int timeoutMs) {
  pollfd wait{wakeFd_, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&wait, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready > 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = ::read(wakeFd_, &count, sizeof count);
  }
}

void StdoutEcho::run() {
  if (wakeFd_ < 0) return;  // without a wake-up, lines go out at flush points only
  for (;;) {
    waitForWake(-1);
    // Lines keep gathering until the delay has passed; only a signal or the end
    // wakes the flusher sooner (pending lines wake nobody).
    if (pending_.load() && caughtSignal.load() == 0 && !stopping_.load())
      waitForWake(static_cast<int>(kFlushDelay.count()));
    pending_.store(false);
    std::fflush(out_);
    if (const int signo = caughtSignal.exchange(0); signo != 0) {
      // Flushed: the signal now does what it would have done.
      ::signal(signo, SIG_DFL);
      ::raise(signo);
    }
    if (stopping_.load()) return;
  }
}
