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
  // posting thread, outside the queue's lock) unless a wake-up is still owed: the
  // hook runs once until the next take, however many events arrive meanwhile.
  void post(ConsoleEvent event) override;
  // All of them under one lock, with one wake-up.
  void postAll(std::vector<ConsoleEvent> events) override;

  // Called after a post that found no wake-up owed; it must be callable from any
  // thread. Set it before events are posted.
  void setWakeUp(std::function<void()> wakeUp);

  // The oldest event, without waiting.
  std::optional<ConsoleEvent> take();
  // The oldest event, waiting up to the given time for one.
  std::optional<ConsoleEvent> waitAndTake(std::chrono::milliseconds timeout);
  // Every queued event, oldest first.
  std::vector<ConsoleEvent> takeAll();
  // The taker stays awake: every queued event, or when there is none, those that
  // come within `gap`. Until release() posts skip the wake-up hook, since the taker
  // is there to see them.
  std::vector<ConsoleEvent> takeAllAwake(std::chrono::microseconds gap);
  // Ends a takeAllAwake stretch: every event still queued; later posts call the
  // wake-up hook again.
  std::vector<ConsoleEvent> release();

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
  bool wakeUpOwed_ = false;  // the hook ran and nothing was taken since
  bool takerAwake_ = false;  // between takeAllAwake and release
};
