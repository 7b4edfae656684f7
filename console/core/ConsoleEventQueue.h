// A thread-safe queue of posted events, taken out and handled on the GUI thread:
// the pending events of the event router, and a main window stand-in where no
// window toolkit runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "console/core/ConsoleEventSink.h"

class ConsoleEventQueue : public ConsoleEventSink {
 public:
  ConsoleEventQueue() = default;
  // Discards what is still queued.
  ~ConsoleEventQueue() override;

  // Appends the event, wakes a waiting taker and calls the wake-up hook (on the
  // posting thread, outside the queue's lock).
  void post(ConsoleEvent event) override;

  // Called after every post; it must be callable from any thread. Set it before
  // events are posted.
  void setWakeUp(std::function<void()> wakeUp);

  // The oldest event, without waiting.
  std::optional<ConsoleEvent> take();
  // The oldest event, waiting up to the given time for one.
  std::optional<ConsoleEvent> waitAndTake(std::chrono::milliseconds timeout);
  // Every queued event, oldest first.
  std::vector<ConsoleEvent> takeAll();

  // Deletes every queued event without delivering it; a request record among them
  // is declined, so its worker does not wait for an answer that will not come.
  // The lock is released while each event is deleted. Returns the count.
  std::size_t discardAll();

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::deque<ConsoleEvent> events_;
  std::function<void()> wakeUp_;
};
