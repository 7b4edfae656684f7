/*
 * Looks LabJack constants up by name, or error names by code, with linear scans of one table, and
 * keeps the process-wide library object behind a mutex. Installing swaps that object; readers get
 * their own shared reference.
 */
#include "platform/LabJackUd.h"

#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex libraryMutex;
std::shared_ptr<LabJackUd> installed;

}  // namespace

std::optional<std::int32_t> labJackConstant(std::string_view name) {
  for (const LabJackConstant& c : kLabJackConstants)
    if (name == c.name) return c.value;
  return std::nullopt;
}

std::optional<std::string_view> labJackErrorName(std::int32_t code) {
  // The prefix test is needed because numbers repeat: for 10, LJ_ioGET_AIN comes first and is
  // skipped, giving LJE_INVALID_PARAMETER.
  for (const LabJackConstant& c : kLabJackConstants)
    if (c.value == code && std::string_view(c.name).starts_with("LJE_")) return c.name;
  return std::nullopt;
}

void installLabJackUd(std::shared_ptr<LabJackUd> library) {
  std::shared_ptr<LabJackUd> previous;  // released outside the lock
  std::lock_guard lock(libraryMutex);
  previous = std::exchange(installed, std::move(library));
}

std::shared_ptr<LabJackUd> installedLabJackUd() {
  std::lock_guard lock(libraryMutex);
  return installed;
}

}  // namespace platform
