// What the benchmarks share: whether this build checks its goals, and their timing.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace bench {

// A sanitizer or debug build prints its ratios without checking the goals.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
inline constexpr bool kGoalsChecked = true;
#else
inline constexpr bool kGoalsChecked = false;
#endif

// Seconds one run of `work` takes.
inline double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best time of `rounds` runs of `work`, in seconds.
inline double best(const std::function<void()>& work, int rounds = 7) {
  double fastest = 1e30;
  for (int i = 0; i < rounds; ++i) fastest = std::min(fastest, seconds(work));
  return fastest;
}

}  // namespace bench
