#include "console/core/ConsoleEventQueue.h"

#include <utility>

ConsoleEventQueue::~ConsoleEventQueue() { discardAll(); }

void ConsoleEventQueue::post(ConsoleEvent event) {
  std::function<void()> wakeUp;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    wakeUp = wakeUp_;
  }
  available_.notify_one();
  if (wakeUp) wakeUp();
}

void ConsoleEventQueue::setWakeUp(std::function<void()> wakeUp) {
  std::lock_guard lock(mutex_);
  wakeUp_ = std::move(wakeUp);
}

std::optional<ConsoleEvent> ConsoleEventQueue::take() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  ConsoleEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

std::optional<ConsoleEvent> ConsoleEventQueue::waitAndTake(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!available_.wait_for(lock, timeout, [this] { return !events_.empty(); })) return std::nullopt;
  ConsoleEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

std::vector<ConsoleEvent> ConsoleEventQueue::takeAll() {
  std::lock_guard lock(mutex_);
  std::vector<ConsoleEvent> all;
  all.reserve(events_.size());
  for (ConsoleEvent& event : events_) all.push_back(std::move(event));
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
