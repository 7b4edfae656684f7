// The PVN command path against its peers, measured in the same run:
//   - a synchronous 1-block READ (10) through io10 against the same request run
//     with the tester target's own execute, on a drive of the lab's tester (goal:
//     at least 80% of its rate); 32 queued READs through the MT table are reported;
//   - the check of a 64-block "rndhc" read against memcpy plus memcmp of its bytes
//     (goal: at least half their rate).
// Prints each ratio and fails when a goal is missed; a sanitizer or debug build only
// prints them.
//   zkv_pvn_io_bench
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "tools/bench/BenchSupport.h"
#include "tools/bench/PvnLabTester.h"

namespace {

const char* kLab = R"({"zkv_lab": 1, "tester_library": {}, "adapters": [{"kind": "tester", "bus": "sas",
    "drives": [{"type": "scsi", "blocks": 1048576}]}]})";

volatile int g_sink = 0;

}  // namespace

int main() {
  constexpr std::uint32_t kMiB = 1 << 20;
  bench::PvnLabTester session(kLab, kMiB);
  if (!session.error().empty()) {
    std::fprintf(stderr, "%s\n", session.error().c_str());
    return 1;
  }
  std::vector<std::uint8_t>& rbuf = session.rbuf;
  std::vector<std::uint8_t>& wbuf = session.wbuf;
  std::vector<std::uint8_t>& sbuf = session.sbuf;
  PVNTestInfo& info = session.info;
  COSScsiVokhalSAS& tester = *session.tester;

  struct Goal {
    std::string what;
    double ratio;  // the library's cost / the peer's
    double limit;
  };
  std::vector<Goal> goals;

  // ---- 1-block READ (10): the target's own execute, then io10, taken in turns so
  // that both see the same load of the machine --------------------------------------
  constexpr int kCommands = 500;
  const auto executeRound = [&] {
    for (int i = 0; i < kCommands; ++i) {
      QyrDIF::ScsiRequest request;
      request.size = QyrDIF::kScsiRequestSize;
      request.direction = QyrDIF::SCSI_DIRECTION_IN;
      request.record.dataBuffer = std::span<std::uint8_t>(rbuf).first(512);
      request.record.transferLength = request.record.dataAllocation = 512;
      request.record.senseBuffer = sbuf;
      request.record.senseLength = request.record.senseAllocation = 252;
      request.record.timeoutSeconds = 10;
      request.cdbLength = 10;
      const std::uint8_t bytes[10] = {0x28, 0, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i),
                                      0, 0, 1, 0};
      std::copy(std::begin(bytes), std::end(bytes), request.cdb);
      if (tester.execute(request) != 0) throw std::runtime_error("execute failed");
    }
  };
  const auto io10Round = [&] {
    for (int i = 0; i < kCommands; ++i)
      if (io10(0x28, 0, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0, 0, 1, 0) != 0)
        throw std::runtime_error("io10 failed");
  };
  // The median of the rounds' ratios: a round's two halves ran side by side.
  std::vector<double> ratios;
  double io10Time = 1e30;
  for (int round = 0; round < 41; ++round) {
    const double execute = bench::best(executeRound, 1);
    const double pvn = bench::best(io10Round, 1);
    io10Time = std::min(io10Time, pvn);
    ratios.push_back(pvn / execute);
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  const double io10Ratio = ratios[ratios.size() / 2];
  goals.push_back({"io10 1-block READ (10) / the tester's execute", io10Ratio, 1.25});

  mt_mode();
  const double queuedTime = bench::best([&] {
    for (int round = 0; round < kCommands / 32; ++round) {
      for (int i = 0; i < 32; ++i) io10(0x28, 0, 0, 0, 0, static_cast<std::uint8_t>(i), 0, 0, 1, 0);
      if (mt_term() != 0) throw std::runtime_error("mt_term failed");
    }
  });
  std::printf("%-50s %10.0f commands/s (32 queued), %10.0f synchronous\n", "io10 1-block READ (10)",
              kCommands / queuedTime, kCommands / io10Time);

  // ---- the check of a 64-block "rndhc" read --------------------------------------
  blk_size(512);
  xfermode("rndhc", 12345);
  constexpr std::uint32_t kCheckBytes = 64 * 512;
  MTElement element;
  element.cmd = {0x28, 0, 0, 0, 0x10, 0, 0, 0, 64, 0};
  element.cdb_len = 10;
  element.region = CMD_DIR_IN;
  element.rd_mode = 5;
  element.data_ptr = 0;
  element.xfer_len = element.data_xferd_cnt = kCheckBytes;
  // What the drive would have sent.
  OpenPVN::generateREP(element, info, info.rnd_pattern, std::span<std::uint8_t>(rbuf).first(kCheckBytes));
  constexpr int kChecks = 2000;
  const double peerTime = bench::best([&] {
    for (int i = 0; i < kChecks; ++i) {
      std::memcpy(wbuf.data(), info.rnd_pattern.data.data(), kCheckBytes / 4);
      std::memcpy(wbuf.data() + kCheckBytes / 4, info.rnd_pattern.data.data(), kCheckBytes / 4);
      std::memcpy(wbuf.data() + kCheckBytes / 2, info.rnd_pattern.data.data(), kCheckBytes / 4);
      std::memcpy(wbuf.data() + 3 * kCheckBytes / 4, info.rnd_pattern.data.data(), kCheckBytes / 4);
      g_sink = g_sink + std::memcmp(wbuf.data(), rbuf.data(), kCheckBytes);
    }
  });
  const double checkTime = bench::best([&] {
    for (int i = 0; i < kChecks; ++i)
      if (!OpenPVN::check_read_pattern(element, info)) throw std::runtime_error("the check failed");
  });
  goals.push_back({"rndhc check of 64 blocks / memcpy + memcmp", checkTime / peerTime, 2.0});

  int missed = 0;
  for (const Goal& goal : goals) {
    const bool met = goal.ratio <= goal.limit;
    if (!met) ++missed;
    std::printf("%-50s %6.2f  (goal <= %.2f)%s\n", goal.what.c_str(), goal.ratio, goal.limit, met ? "" : "  MISSED");
  }
  if (!bench::kGoalsChecked) {
    std::printf("(not a release build: the goals are not checked)\n");
    return 0;
  }
  return missed == 0 ? 0 : 1;
}
