/*
 * Settles each request once: the first of post() and decline() wins under the mutex, and waitFor()
 * and abandon() act on that outcome.
 */
#include "console/core/RequestRecord.h"

RequestRecord::~RequestRecord() = default;

void RequestRecord::post() {
  {
    std::lock_guard lock(mutex_);
    if (posted_ || declined_) return;
    posted_ = true;
  }
  answered_.notify_all();
}

void RequestRecord::decline() {
  {
    std::lock_guard lock(mutex_);
    if (posted_ || declined_) return;
    declined_ = true;
  }
  answered_.notify_all();
}

bool RequestRecord::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

bool RequestRecord::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

RequestRecord::WaitResult RequestRecord::waitFor(std::chrono::milliseconds step) {
  std::unique_lock lock(mutex_);
  // The predicate ignores spurious wake-ups and ends the wait at once when the answer came before
  // it.
  answered_.wait_for(lock, step, [this] { return posted_ || declined_; });
  if (posted_) return WaitResult::Answered;
  return declined_ ? WaitResult::Declined : WaitResult::TimedOut;
}

bool RequestRecord::abandon() {
  std::lock_guard lock(mutex_);
  if (posted_) return false;
  // Neither posted_ nor declined_ changes here, so a late post() still goes through.
  abandoned_ = true;
  return true;
}
