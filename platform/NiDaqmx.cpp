/*
 * Holds the one installed DAQ library behind a mutex and hands out shared copies that outlive a
 * replacement.
 */
#include "platform/NiDaqmx.h"

#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex libraryMutex;
std::shared_ptr<NiDaqmx> installed;

}  // namespace

void installNiDaqmx(std::shared_ptr<NiDaqmx> library) {
  // Declared before the lock, so it is destroyed after the unlock.
  std::shared_ptr<NiDaqmx> previous;  // released outside the lock
  std::lock_guard lock(libraryMutex);
  previous = std::exchange(installed, std::move(library));
}

std::shared_ptr<NiDaqmx> installedNiDaqmx() {
  std::lock_guard lock(libraryMutex);
  return installed;
}

}  // namespace platform
