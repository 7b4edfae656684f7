/*
 * Keeps the installed controller in one mutex-guarded pointer for the whole process; callers share
 * ownership, so a replaced one lives until its last user lets go.
 */
#include "platform/TavernockController.h"

#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex libraryMutex;
std::shared_ptr<TavernockController> installed;

}  // namespace

std::shared_ptr<TavernockController> loadTavernockController() {
  std::lock_guard lock(libraryMutex);
  return installed;
}

void installTavernockController(std::shared_ptr<TavernockController> library) {
  std::shared_ptr<TavernockController> previous;  // released outside the lock
  std::lock_guard lock(libraryMutex);
  previous = std::exchange(installed, std::move(library));
}

}  // namespace platform
