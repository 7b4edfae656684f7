#include "platform/IoPool.h"

#include <system_error>

#include "platform/IoClock.h"

namespace platform {

IoPool& IoPool::instance() {
  // At process exit nothing waits out a stuck device: the clock's waits end first.
  struct ProcessPool {
    IoPool pool;
    ~ProcessPool() { pool.shutdown(true); }
  };
  static ProcessPool processPool;
  return processPool.pool;
}

IoPool::IoPool() {
  // The clock outlives the pool: its waits are ended when the pool shuts down.
  ioClock();
}

IoPool::~IoPool() { shutdown(false); }

void IoPool::post(std::shared_ptr<IoRequest> request) {
  IoRequest* raw = request.get();
  if (raw == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      // A request in progress holds the clock still, from now until its completion ran.
      raw->hold_ = ClockHold(ioClock());
      raw->queuedSelf_ = std::move(request);
      raw->nextQueued_ = nullptr;
      if (tail_ != nullptr)
        tail_->nextQueued_ = raw;
      else
        head_ = raw;
      tail_ = raw;
      ++queued_;
      // Idle workers woken for earlier requests still count as idle until they
      // take theirs, so more queued than idle means this one has nobody.
      if (queued_ <= idle_) {
        wake_.notify_one();
        return;
      }
      try {
        workers_.emplace_back(&IoPool::work, this);
        return;
      } catch (const std::system_error&) {
        // No thread to be had: a busy worker takes the request when it is done.
        if (!workers_.empty()) return;
      }
      // No worker at all: take the request back (it is the last one queued) and
      // run it here.
      request = std::move(raw->queuedSelf_);
      unlinkTail(raw);
      raw->hold_.release();
    }
  }
  raw->runExchange();
  raw->runCompletion();
}

void IoPool::unlinkTail(IoRequest* raw) {
  --queued_;
  if (head_ == raw) {
    head_ = tail_ = nullptr;
    return;
  }
  IoRequest* before = head_;
  while (before->nextQueued_ != raw) before = before->nextQueued_;
  before->nextQueued_ = nullptr;
  tail_ = before;
}

void IoPool::work() {
  for (;;) {
    std::shared_ptr<IoRequest> request;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, [this] { return head_ != nullptr || stopping_; });
      --idle_;
      if (head_ == nullptr) return;  // stopping, nothing left
      IoRequest* raw = head_;
      head_ = raw->nextQueued_;
      if (head_ == nullptr) tail_ = nullptr;
      --queued_;
      request = std::move(raw->queuedSelf_);
    }
    // The worker takes over the request's hold on the clock.
    const ClockParticipant taking(request->hold_.clock());
    request->hold_.release();
    try {
      request->runExchange();
    } catch (...) {
      // The completion reports what the exchange left.
    }
    try {
      request->runCompletion();
    } catch (...) {
    }
  }
}

void IoPool::shutdown(bool endClockWaits) {
  if (endClockWaits) ioClock()->endWaits();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (std::thread& worker : workers) worker.join();
}

std::size_t IoPool::workerCount() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

}  // namespace platform
