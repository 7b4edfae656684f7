// The TestBase buffer comparison against memcmp of the same bytes, measured in the
// same run: compareBuffer of two equal 1 MiB memory accessors must keep at least
// half of memcmp's rate. Prints the ratio and fails when the goal is missed; a
// sanitizer or debug build only prints it.
//   zkv_testbase_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Buffer/CBufferAccessMem.h"
#include "TestBase/source/Buffer/compare.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"

namespace {

// The best time of seven runs of `passes` calls of `work`, in seconds.
template <class Work>
double best(int passes, Work work) {
  double fastest = 1e30;
  for (int round = 0; round < 7; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i) work();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    fastest = std::min(fastest, spent.count());
  }
  return fastest;
}

volatile int g_sink = 0;  // keeps the comparisons

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool kGoalChecked = true;
#else
constexpr bool kGoalChecked = false;
#endif

}  // namespace

int main() {
  constexpr ui32 kMiB = 1 << 20;
  std::vector<ui8> a(kMiB, 0x5A), b(kMiB, 0x5A), sense(252);
  PVNTestInfo info;  // where a difference would be reported
  info.rbuf = a.data();
  info.wbuf = b.data();
  info.sbuf = sense.data();
  info.bufsz = kMiB;
  info.sen_bufsz = 252;
  Threadleton* key = RefCountPtr<Threadleton>().get();
  register_t_info(key, &info);

  const CBufferAccessMem left(kMiB, a.data(), ACCESS_READ_ONLY_e);
  const CBufferAccessMem right(kMiB, b.data(), ACCESS_READ_ONLY_e);
  constexpr int kPasses = 200;
  const double memcmpTime = best(kPasses, [&] { g_sink = g_sink + std::memcmp(a.data(), b.data(), kMiB); });
  const double compareTime = best(kPasses, [&] { g_sink = g_sink + compareBuffer(left, right); });
  register_t_info(key, nullptr);
  info.release();

  const double ratio = compareTime / memcmpTime;
  const bool met = ratio <= 2.0;
  std::printf("%-50s %6.2f  (goal <= 2.0)%s\n", "compareBuffer 1 MiB / memcmp", ratio, met ? "" : "  MISSED");
  if (!kGoalChecked) {
    std::printf("(not a release build: the goal is not checked)\n");
    return 0;
  }
  return met ? 0 : 1;
}
