// The PVN library against its peers, measured in the same run: fills, copies and
// compares of the 1 MiB buffers against memset, memcpy and memcmp of the same bytes,
// and a stamped logp line against handing its three pieces to the same sink (the
// session's message manager, writing to standard output, here /dev/null). Prints
// each ratio and fails when a goal is missed; a sanitizer or debug build only prints
// them, since its instrumentation weighs on the two sides unequally.
//   zkv_pvn_bench
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "tests/support/StandaloneMessageManager.h"

namespace {

// The best time of `rounds` runs of `work`, in seconds.
double best(const std::function<void()>& work, int rounds = 7) {
  double fastest = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    fastest = std::min(fastest, spent.count());
  }
  return fastest;
}

// Keeps the optimiser from dropping a comparison whose result is unused.
volatile int g_sink = 0;

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool kGoalsChecked = true;
#else
constexpr bool kGoalsChecked = false;
#endif

struct Goal {
  std::string what;
  double ratio;  // the library's cost / the peer's
  double limit;
};

}  // namespace

int main() {
  constexpr std::uint32_t kMiB = 1 << 20;
  std::vector<std::uint8_t> rbuf(kMiB, 1), wbuf(kMiB, 1), sbuf(252);
  StandaloneMessageManager manager;
  PVNTestInfo info;
  info.rbuf = rbuf.data();
  info.wbuf = wbuf.data();
  info.sbuf = sbuf.data();
  info.bufsz = kMiB;
  info.sen_bufsz = 252;
  info.logger = std::make_unique<PVNIntern::CZKVLogger>(&manager);
  info.fmt_buf = std::make_unique<std::array<char, OpenPVN::kFmtBufSize>>();
  Threadleton* key = RefCountPtr<Threadleton>().get();
  register_t_info(key, &info);

  std::vector<Goal> goals;
  constexpr int kPasses = 50;
  const double memsetTime = best([&] {
    for (int i = 0; i < kPasses; ++i) std::memset(rbuf.data(), 0x5A + i, kMiB);
  });
  const double fillTime = best([&] {
    for (int i = 0; i < kPasses; ++i) fillbyte(static_cast<std::uint8_t>(0x5A + i), 0, 0);
  });
  goals.push_back({"fillbyte 1 MiB / memset", fillTime / memsetTime, 2.0});
  const double memcpyTime = best([&] {
    for (int i = 0; i < kPasses; ++i) std::memcpy(wbuf.data(), rbuf.data(), kMiB);
  });
  const double copyTime = best([&] {
    for (int i = 0; i < kPasses; ++i) copybuf("RW", 0, 0);
  });
  goals.push_back({"copybuf 1 MiB / memcpy", copyTime / memcpyTime, 2.0});
  const double memcmpTime = best([&] {
    for (int i = 0; i < kPasses; ++i) g_sink = g_sink + std::memcmp(wbuf.data(), rbuf.data(), kMiB);
  });
  const double compareTime = best([&] {
    for (int i = 0; i < kPasses; ++i) g_sink = g_sink + compwr(0, 0);
  });
  goals.push_back({"compwr 1 MiB / memcmp", compareTime / memcmpTime, 2.0});

  // The log line, with standard output on /dev/null while it is measured.
  std::fflush(stdout);
  const int console = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  constexpr int kLines = 20000;
  const std::string text(40, 't');
  const std::string stamp = std::string(19, ' ') + " 08-03-07 11:14:55";
  PVNIntern::CStringLogger& sink = *info.logger;
  const double piecesTime = best([&] {
    for (int i = 0; i < kLines; ++i) {
      sink.write("\n");
      sink.write(text.c_str());
      sink.write(stamp.c_str());
    }
  });
  const double logpTime = best([&] {
    for (int i = 0; i < kLines; ++i) logp("%s", text.c_str());
  });
  std::fflush(stdout);
  ::dup2(console, STDOUT_FILENO);
  ::close(null);
  ::close(console);
  goals.push_back({"stamped logp line / its three pieces to the sink", logpTime / piecesTime, 2.0});

  register_t_info(key, nullptr);
  info.release();

  int missed = 0;
  for (const Goal& goal : goals) {
    const bool met = goal.ratio <= goal.limit;
    if (!met) ++missed;
    std::printf("%-50s %6.2f  (goal <= %.1f)%s\n", goal.what.c_str(), goal.ratio, goal.limit, met ? "" : "  MISSED");
  }
  if (!kGoalsChecked) {
    std::printf("(not a release build: the goals are not checked)\n");
    return 0;
  }
  return missed == 0 ? 0 : 1;
}
