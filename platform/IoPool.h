// The I/O pool: worker threads that run one device request each, first its
// exchange with the device and then its completion routine, in place of
// overlapped I/O whose completions run on the system thread pool.
//
// A worker is started whenever a request finds none idle, so a device that never
// answers holds one worker and delays no other request. Workers are joined when
// the pool shuts down; at process exit the process-wide pool ends the waits of the
// I/O clock first, so nothing waits out a stuck device then. A request takes part
// in the clock's time from posting until its completion ran: a virtual clock does
// not move on while it is queued or running (unless it waits on the clock).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/IoClock.h"

namespace platform {

class IoRequest {
 public:
  virtual ~IoRequest() = default;
  // Talks to the device; runs on a worker.
  virtual void runExchange() = 0;
  // Finishes the request; runs on the same worker right after the exchange.
  virtual void runCompletion() = 0;

 private:
  friend class IoPool;
  // Keeps the request alive from posting until its completion ran.
  std::shared_ptr<IoRequest> queuedSelf_;
  // Holds the clock still while the request is queued.
  ClockHold hold_;
  IoRequest* nextQueued_ = nullptr;
};

class IoPool {
 public:
  // The process-wide pool.
  static IoPool& instance();

  IoPool();
  ~IoPool();
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  // Hands the request to an idle worker, or to a new one. After shutdown the
  // request runs on the calling thread.
  void post(std::shared_ptr<IoRequest> request);
  // Ends the waits of the I/O clock when asked to, lets every worker finish what
  // it runs and what is queued, and joins them.
  void shutdown(bool endClockWaits);

  std::size_t workerCount() const;

 private:
  void work();
  void unlinkTail(IoRequest* raw);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  IoRequest* head_ = nullptr;
  IoRequest* tail_ = nullptr;
  std::size_t queued_ = 0;
  std::size_t idle_ = 0;  // workers waiting for a request
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace platform
