#include "platform/ClockSchedule.h"

#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/IoClock.h"

namespace platform {

namespace {

class Schedule;
std::atomic<Schedule*> made{nullptr};

class Schedule {
 public:
  Schedule() {
    // The clock outlives the schedule's thread.
    ioClock();
  }
  ~Schedule() {
    made.store(nullptr, std::memory_order_release);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.set();
    if (thread_.joinable()) thread_.join();
  }
  Schedule(const Schedule&) = delete;
  Schedule& operator=(const Schedule&) = delete;

  std::uint64_t add(std::uint64_t at, std::function<void()> action) {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = ++lastId_;
      events_.emplace(Key{at, id}, std::move(action));
      if (!thread_.joinable()) {
        // The clock waits for the thread to take part in it.
        starting_ = ClockHold(ioClock());
        serving_ = true;
        thread_ = std::thread(&Schedule::run, this);
      }
    }
    wake_.set();
    return id;
  }

  bool cancel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (auto it = events_.begin(); it != events_.end(); ++it)
      if (it->first.second == id) {
        events_.erase(it);
        return true;
      }
    return false;
  }

  void clockChanged() {
    {
      std::lock_guard lock(mutex_);
      // The new clock waits for the thread to take part in it, as at its start:
      // until then an event due on it would be passed over.
      if (serving_) starting_ = ClockHold(ioClock());
    }
    wake_.set();
  }

 private:
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // time, then the order scheduled

  void run() {
    for (;;) {
      // A participant of the clock it serves, from one wait to the next: the clock
      // does not move on between an event's time and its action.
      const std::shared_ptr<IoClock> clock = ioClock();
      const ClockParticipant taking(clock);
      {
        std::lock_guard lock(mutex_);
        if (starting_.clock() == clock) starting_.release();
      }
      for (;;) {
        std::vector<std::function<void()>> due;
        std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
        {
          std::lock_guard lock(mutex_);
          if (stopping_ || clock->waitsEnded()) {
            // The thread ends (the process does): no clock waits for it.
            serving_ = false;
            starting_.release();
            return;
          }
          wake_.reset();
          if (clock != ioClock()) break;
          const std::uint64_t now = clock->now();
          while (!events_.empty() && events_.begin()->first.first <= now) {
            due.push_back(std::move(events_.begin()->second));
            events_.erase(events_.begin());
          }
          if (!events_.empty()) next = events_.begin()->first.first;
        }
        if (due.empty()) {
          wake_.waitUntil(next);
          continue;
        }
        for (std::function<void()>& action : due) try {
            action();
          } catch (...) {
            // An action's failure is its own.
          }
      }
    }
  }

  std::mutex mutex_;
  std::map<Key, std::function<void()>> events_;
  std::uint64_t lastId_ = 0;
  bool stopping_ = false;
  bool serving_ = false;  // the thread runs
  ClockHold starting_;    // a clock waiting for the thread to take part in it
  ClockEvent wake_{ClockEvent::Internal{}};
  std::thread thread_;
};

Schedule& schedule() {
  static Schedule instance;
  made.store(&instance, std::memory_order_release);
  return instance;
}

}  // namespace

std::uint64_t scheduleAt(std::uint64_t at, std::function<void()> action) {
  return schedule().add(at, std::move(action));
}

std::uint64_t scheduleIn(std::uint64_t milliseconds, std::function<void()> action) {
  return scheduleAt(ioDeadlineAfter(millisecondsToTicks(milliseconds)), std::move(action));
}

bool cancelScheduled(std::uint64_t id) { return schedule().cancel(id); }

void scheduleClockChanged() {
  if (Schedule* existing = made.load(std::memory_order_acquire)) existing->clockChanged();
}

}  // namespace platform
