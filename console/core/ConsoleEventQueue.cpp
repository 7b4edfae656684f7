/*
 * Passes events from posting threads to a taker through one deque guarded by one mutex. A taker
 * that blocks is woken by the condition variable, one that sleeps elsewhere by the hook.
 * wakeUpOwed_ and takerAwake_ hold the hook back while a wake-up is outstanding or the taker is
 * known to be looking.
 */
#include "console/core/ConsoleEventQueue.h"

#include <iterator>
#include <utility>

ConsoleEventQueue::~ConsoleEventQueue() { discardAll(); }

void ConsoleEventQueue::post(ConsoleEvent event) {
  std::function<void()> wakeUp;
  bool wasEmpty = false;
  {
    std::lock_guard lock(mutex_);
    wasEmpty = events_.empty();
    events_.push_back(std::move(event));
    if (!wakeUpOwed_ && !takerAwake_ && wakeUp_) {
      // Copied under the lock and called after it is released: a hook that took from the queue at
      // once would otherwise block on the mutex its own thread holds.
      wakeUp = wakeUp_;
      wakeUpOwed_ = true;
    }
  }
  // Takers wait only for an empty queue to fill.
  if (wasEmpty) available_.notify_all();
  if (wakeUp) wakeUp();
}

void ConsoleEventQueue::postAll(std::vector<ConsoleEvent> events) {
  if (events.empty()) return;
  std::function<void()> wakeUp;
  bool wasEmpty = false;
  {
    std::lock_guard lock(mutex_);
    wasEmpty = events_.empty();
    for (ConsoleEvent& event : events) events_.push_back(std::move(event));
    if (!wakeUpOwed_ && !takerAwake_ && wakeUp_) {
      wakeUp = wakeUp_;
      wakeUpOwed_ = true;
    }
  }
  if (wasEmpty) available_.notify_all();
  if (wakeUp) wakeUp();
}

void ConsoleEventQueue::setWakeUp(std::function<void()> wakeUp) {
  std::lock_guard lock(mutex_);
  wakeUp_ = std::move(wakeUp);
}

std::optional<ConsoleEvent> ConsoleEventQueue::take() {
  std::lock_guard lock(mutex_);
  // One hook call may stand for many events, so a taker woken by it has to repeat take() until it
  // gets nullopt; events left behind cause no further call by themselves.
  wakeUpOwed_ = false;
  if (events_.empty()) return std::nullopt;
  ConsoleEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

std::optional<ConsoleEvent> ConsoleEventQueue::waitAndTake(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!available_.wait_for(lock, timeout, [this] { return !events_.empty(); })) return std::nullopt;
  wakeUpOwed_ = false;
  ConsoleEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

std::vector<ConsoleEvent> ConsoleEventQueue::takeAll() {
  std::lock_guard lock(mutex_);
  wakeUpOwed_ = false;
  std::vector<ConsoleEvent> all;
  all.reserve(events_.size());
  for (ConsoleEvent& event : events_) all.push_back(std::move(event));
  events_.clear();
  return all;
}

std::vector<ConsoleEvent> ConsoleEventQueue::takeAllAwake(std::chrono::microseconds gap) {
  std::unique_lock lock(mutex_);
  // Set before the wait, which releases the mutex: a post during the gap must already see it and
  // skip the hook.
  takerAwake_ = true;
  wakeUpOwed_ = false;
  // The wait ends at the first event, not after the whole gap; on a timeout the result is empty.
  available_.wait_for(lock, gap, [this] { return !events_.empty(); });
  std::vector<ConsoleEvent> all(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  return all;
}

std::vector<ConsoleEvent> ConsoleEventQueue::release() {
  std::lock_guard lock(mutex_);
  // The flag falls and the rest is taken under the same lock, so an event is either in this result
  // or posted later with the hook active again.
  takerAwake_ = false;
  wakeUpOwed_ = false;
  std::vector<ConsoleEvent> all(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  return all;
}

std::size_t ConsoleEventQueue::discardAll() {
  std::size_t count = 0;
  for (;;) {
    std::optional<ConsoleEvent> event = take();
    if (!event) return count;
    if (event->record) event->record->decline();
    ++count;
    // The event and its share of the record go here, outside the lock.
  }
}

std::size_t ConsoleEventQueue::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}
