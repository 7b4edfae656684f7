#include "platform/SgNodeQueue.h"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/IoPool.h"

namespace platform {

class LateAnswerReader final : public IoRequest {
 public:
  explicit LateAnswerReader(std::shared_ptr<SgNodeQueue> queue) : queue_(std::move(queue)) {}
  void runExchange() override { queue_->readLateAnswers(); }
  void runCompletion() override { queue_.reset(); }

 private:
  std::shared_ptr<SgNodeQueue> queue_;
};

SgNodeQueue::~SgNodeQueue() { ::close(fd_); }

SgStart SgNodeQueue::start(const std::shared_ptr<SgCommand>& command, int& error) {
  command->header.usr_ptr = command.get();
  {
    std::lock_guard lock(mutex_);
    inFlight_[command.get()] = command;
  }
  // The node takes a copy of the header in the call; its answer may be read back (on
  // another thread, into the command's header) before the call returns, so the call
  // is given a copy of its own to read.
  const sg_io_hdr request = command->header;
  ssize_t written = 0;
  do {
    written = ::write(fd_, &request, sizeof request);
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(sizeof(sg_io_hdr))) return SgStart::Started;
  error = written < 0 ? errno : EIO;
  std::lock_guard lock(mutex_);
  inFlight_.erase(command.get());
  return SgStart::Failed;
}

void SgNodeQueue::readAnswers(const SgCommand* until) {
  for (;;) {
    sg_io_hdr answer{};
    const ssize_t got = ::read(fd_, &answer, sizeof answer);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof answer)) return;  // none left (EAGAIN), or the node failed
    std::shared_ptr<SgCommand> command;
    {
      std::lock_guard lock(mutex_);
      const auto it = inFlight_.find(answer.usr_ptr);
      if (it == inFlight_.end()) continue;
      command = std::move(it->second);
      inFlight_.erase(it);
    }
    // The answer's fields; sense and data went where the header names them.
    command->header = answer;
    if (command->deliver(0)) {
      std::lock_guard lock(mutex_);
      --abandoned_;
    }
    if (command.get() == until) return;
  }
}

bool SgNodeQueue::wait(SgCommand& command, std::uint64_t deadline, int& error) {
  for (;;) {
    if (command.answered(error)) return true;
    bool readable = false;
    const bool woken = command.arrival().waitReadable(fd_, deadline, readable);
    if (readable) readAnswers(&command);
    if (!woken && !readable) {
      // An answer that is there when the time runs out still counts.
      readAnswers(&command);
      return command.answered(error);
    }
  }
}

bool SgNodeQueue::abandon(const std::shared_ptr<SgNodeQueue>& self, SgCommand& command) {
  bool startReader = false;
  {
    // Counted before its answer can be handed on: the reader counts it down.
    std::lock_guard lock(mutex_);
    if (!command.abandon()) return false;
    ++abandoned_;
    startReader = !std::exchange(lateReader_, true);
  }
  if (startReader) IoPool::instance().post(std::make_shared<LateAnswerReader>(self));
  return true;
}

void SgNodeQueue::readLateAnswers() {
  ClockEvent wake;  // never set: the wait ends when there is an answer, or the clock's waits end
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (abandoned_ == 0 || ioClock()->waitsEnded()) {
        lateReader_ = false;
        return;
      }
    }
    bool readable = false;
    wake.waitReadable(fd_, std::numeric_limits<std::uint64_t>::max(), readable);
    if (readable) readAnswers();
  }
}

std::size_t SgNodeQueue::inFlight() const {
  std::lock_guard lock(mutex_);
  return inFlight_.size();
}

}  // namespace platform
