#include "engine/WorkerService.h"

#include <utility>

#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"

void WorkerService::setTask(std::function<void()> task) { task_ = std::move(task); }

void WorkerService::post(std::function<void()> job) {
  const std::lock_guard lock(postedMutex_);
  jobs_.push_back(std::move(job));
  posted_.store(true, std::memory_order_release);
}

void WorkerService::runPosted() {
  if (runningPosted_ || !posted_.load(std::memory_order_acquire)) return;
  runningPosted_ = true;
  for (;;) {
    std::function<void()> job;
    {
      const std::lock_guard lock(postedMutex_);
      if (jobs_.empty()) {
        posted_.store(false, std::memory_order_release);
        break;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
    }
  }
  runningPosted_ = false;
}

void WorkerService::serve() {
  runPosted();
  if (!requested_.exchange(false, std::memory_order_acq_rel) || !task_) return;
  try {
    task_();
  } catch (...) {
  }
}

bool WorkerService::whileQuiet(const std::function<void()>& read) {
  const std::lock_guard lock(quietMutex_);
  if (quiet_ == 0) return false;
  read();
  return true;
}

WorkerService::QuietScope::QuietScope() : QuietScope(RefCountPtr<Threadleton>()->workerService()) {}

WorkerService::QuietScope::QuietScope(WorkerService& service) : service_(service) {
  const std::lock_guard lock(service_.quietMutex_);
  ++service_.quiet_;
}

WorkerService::QuietScope::~QuietScope() {
  const std::lock_guard lock(service_.quietMutex_);
  --service_.quiet_;
}
