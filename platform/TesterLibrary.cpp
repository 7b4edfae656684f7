/*
 * Stores the process-wide tester modules under a mutex; lookups return a shared copy that stays
 * valid when another set is installed or the current one removed.
 */
#include "platform/TesterLibrary.h"

#include <mutex>
#include <utility>

namespace platform {

namespace {
std::mutex modulesMutex;
std::shared_ptr<TesterModules> installed;
}  // namespace

void installTesterModules(std::shared_ptr<TesterModules> modules) {
  std::shared_ptr<TesterModules> previous;  // released outside the lock
  std::lock_guard lock(modulesMutex);
  previous = std::exchange(installed, std::move(modules));
}

std::shared_ptr<TesterModules> installedTesterModules() {
  std::lock_guard lock(modulesMutex);
  return installed;
}

}  // namespace platform
