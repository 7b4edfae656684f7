/*
 * Hands out per-thread serials from one atomic counter, keeps a process-wide pinning switch, and
 * binds the calling thread to a processor; the switch is only stored and read here, so
 * pinThreadToLowestProcessor pins whatever it says.
 */
#include "platform/Thread.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>

namespace platform {
namespace {

std::atomic<std::uint32_t> g_nextSerial{1};

bool pinningFromEnvironment() {
  const char* value = std::getenv("ZKV_PIN_TIMER_THREADS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// The environment is read once, at the first use of the flag; a set call constructs the flag first
// and then overrides that value.
std::atomic<bool>& pinningFlag() {
  static std::atomic<bool> flag{pinningFromEnvironment()};
  return flag;
}

}  // namespace

std::uint32_t currentThreadSerial() noexcept {
  // The initializer runs at a thread's first call only; relaxed order is enough because the serial
  // orders no other memory.
  thread_local const std::uint32_t serial = g_nextSerial.fetch_add(1, std::memory_order_relaxed);
  return serial;
}

void setTimerAffinityPinning(bool enabled) noexcept { pinningFlag().store(enabled); }

bool timerAffinityPinning() noexcept { return pinningFlag().load(); }

bool pinThreadToLowestProcessor() noexcept {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return false;
  // With processors 2 and 3 allowed this binds to 2, and a repeated call then finds only 2.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      return pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
    }
  }
  return false;
}

}  // namespace platform
