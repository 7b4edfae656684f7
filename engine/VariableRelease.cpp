/*
 * Keeps a process-wide list of observers, each tagged with the thread that registered it, and
 * passes a deletion on to those whose tag matches the deleting thread. One mutex guards the list.
 */
#include "engine/VariableRelease.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/Thread.h"

namespace {

struct Registration {
  VariableReleaseObserver* observer;
  std::uint32_t thread;
};

std::mutex& registryMutex() {
  // Created on first use, so registering works even while other static objects are being
  // initialised.
  static std::mutex mutex;
  return mutex;
}

std::vector<Registration>& registry() {
  static std::vector<Registration> registrations;
  return registrations;
}

}  // namespace

void addVariableReleaseObserver(VariableReleaseObserver* observer) {
  if (observer == nullptr) return;
  std::lock_guard lock(registryMutex());
  auto& all = registry();
  const bool known = std::any_of(all.begin(), all.end(), [&](const Registration& r) { return r.observer == observer; });
  // A repeated registration from another thread does not move the observer to that thread.
  if (!known) all.push_back({observer, platform::currentThreadSerial()});
}

void removeVariableReleaseObserver(VariableReleaseObserver* observer) {
  std::lock_guard lock(registryMutex());
  std::erase_if(registry(), [&](const Registration& r) { return r.observer == observer; });
}

void notifyVariableRelease(VarVariant* variable) {
  if (variable == nullptr) return;
  const std::uint32_t thread = platform::currentThreadSerial();
  // Copied out because an observer may add or remove observers in its callback, which would lock
  // the mutex twice and disturb the iteration.
  std::vector<VariableReleaseObserver*> observers;
  {
    std::lock_guard lock(registryMutex());
    for (const Registration& r : registry())
      if (r.thread == thread) observers.push_back(r.observer);
  }
  // Observers of this thread are removed on this thread or after it stopped
  // deleting, so calling them outside the lock is safe.
  for (VariableReleaseObserver* observer : observers) observer->variableReleased(variable);
}
