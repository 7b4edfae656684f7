/*
 * Keeps the current time source in an atomic pointer, so switching and reading it need no lock.
 */
#include "platform/PerformanceCounterSource.h"

#include <atomic>

#include "platform/Clock.h"

namespace platform {
namespace {

constexpr PerformanceCounterSource kMonotonicSource{&readCounter, &counterFrequency, &sleepMilliseconds};

std::atomic<const PerformanceCounterSource*> g_source{&kMonotonicSource};

}  // namespace

void setPerformanceCounterSource(const PerformanceCounterSource* source) noexcept {
  // Null becomes the default here, so performanceCounterSource can dereference without a check.
  g_source.store(source != nullptr ? source : &kMonotonicSource);
}

const PerformanceCounterSource& performanceCounterSource() noexcept { return *g_source.load(); }

}  // namespace platform
