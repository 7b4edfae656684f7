/*
 * Holds one process-wide buffer library behind a mutex and hands out shared copies, null while
 * none is installed.
 */
#include "platform/TesterBuffers.h"

#include <mutex>
#include <utility>

namespace platform {

namespace {
std::mutex libraryMutex;
std::shared_ptr<TesterBufferLibrary> installed;
}  // namespace

void installTesterBufferLibrary(std::shared_ptr<TesterBufferLibrary> library) {
  // Declared before the lock, so it is destroyed after the unlock.
  std::shared_ptr<TesterBufferLibrary> previous;  // released outside the lock
  std::lock_guard lock(libraryMutex);
  previous = std::exchange(installed, std::move(library));
}

std::shared_ptr<TesterBufferLibrary> testerBufferLibrary() {
  std::lock_guard lock(libraryMutex);
  return installed;
}

}  // namespace platform
