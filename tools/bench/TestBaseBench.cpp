// The TestBase buffer comparison against memcmp of the same bytes, measured in the
// same run: compareBuffer of two equal 1 MiB memory accessors must keep at least
// half of memcmp's rate. The MODE SENSE reply parser against itself: a reply of 400
// pages may take at most 2.5 times one of 200 (the parse is linear). Prints the
// ratios and fails when a goal is missed; a sanitizer or debug build only prints
// them.
//   zkv_testbase_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Buffer/CBufferAccessMem.h"
#include "TestBase/source/Buffer/compare.h"
#include "TestBase/source/modepage/GetModeSenseData.h"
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

// A MODE SENSE (10) reply of `count` sub_page pages (page 01h-3Eh, subpages 1 on),
// 6 parameter bytes each, in the order a drive sends them.
std::vector<ui8> modeReply(ui32 count) {
  std::vector<ui8> reply(8, 0);
  for (ui32 i = 0; i < count; ++i) {
    const ui8 page = static_cast<ui8>(1 + i / 200), sub = static_cast<ui8>(1 + i % 200);
    for (ui8 b : {static_cast<ui8>(0x40 | page), sub, ui8{0}, ui8{6}, ui8{1}, ui8{2}, ui8{3}, ui8{4}, ui8{5}, ui8{6}})
      reply.push_back(b);
  }
  const ui32 length = static_cast<ui32>(reply.size() - 2);
  reply[0] = static_cast<ui8>(length >> 8);
  reply[1] = static_cast<ui8>(length);
  return reply;
}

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

  std::vector<ui8> small = modeReply(200), large = modeReply(400);
  const CBufferAccessMem smallReply(static_cast<ui32>(small.size()), small.data(), ACCESS_READ_ONLY_e);
  const CBufferAccessMem largeReply(static_cast<ui32>(large.size()), large.data(), ACCESS_READ_ONLY_e);
  const auto parse = [&](const CBufferAccess& reply) {
    ModeData_s md;
    g_sink = g_sink + GetModeSenseData_n::GetModeSenseData(reply, MS10_e, md) + md.pages.pageCount();
  };
  const double smallTime = best(20, [&] { parse(smallReply); });
  const double largeTime = best(20, [&] { parse(largeReply); });
  register_t_info(key, nullptr);
  info.release();

  const double ratio = compareTime / memcmpTime;
  const double growth = largeTime / smallTime;
  const bool met = ratio <= 2.0 && growth <= 2.5;
  std::printf("%-50s %6.2f  (goal <= 2.0)%s\n", "compareBuffer 1 MiB / memcmp", ratio, ratio <= 2.0 ? "" : "  MISSED");
  std::printf("%-50s %6.2f  (goal <= 2.5)%s\n", "GetModeSenseData 400 pages / 200 pages", growth,
              growth <= 2.5 ? "" : "  MISSED");
  if (!kGoalChecked) {
    std::printf("(not a release build: the goal is not checked)\n");
    return 0;
  }
  return met ? 0 : 1;
}
