/*
 * Keeps the wall clock behind an atomic function pointer, so it can be replaced while other
 * threads read it.
 */
#include "platform/LocalTime.h"

#include <atomic>

namespace platform {
namespace {

std::time_t systemWallClock() noexcept { return std::time(nullptr); }

std::atomic<WallClockSource> g_wallClock{&systemWallClock};

}  // namespace

void setWallClockSource(WallClockSource source) noexcept {
  g_wallClock.store(source != nullptr ? source : &systemWallClock);
}

// A replaced source takes effect from the next reading.
std::time_t wallClockNow() noexcept { return g_wallClock.load()(); }

bool localTime(std::time_t time, std::tm& out) noexcept {
  std::tm broken{};
  if (localtime_r(&time, &broken) == nullptr) return false;
  out = broken;
  return true;
}

}  // namespace platform
