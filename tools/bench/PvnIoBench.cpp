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
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CScsiVokhalZOV.h"
#include "QyrDIF/TesterLibrary.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"

namespace {

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool kGoalsChecked = true;
#else
constexpr bool kGoalsChecked = false;
#endif

const char* kLab = R"({"zkv_lab": 1, "tester_library": {}, "adapters": [{"kind": "tester", "bus": "sas",
    "drives": [{"type": "scsi", "blocks": 1048576}]}]})";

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

volatile int g_sink = 0;

class NullLogger final : public PVNIntern::CStringLogger {
 public:
  void write(const char*) override {}
};

}  // namespace

int main() {
  sim::LabReadResult read = sim::readLabText(kLab, "lab.json", std::filesystem::temp_directory_path());
  if (!read.lab) {
    std::fprintf(stderr, "lab: %s\n", read.error.problem.c_str());
    return 1;
  }
  sim::installLab(std::make_shared<const sim::LabModel>(std::move(*read.lab)));
  if (!QyrDIF::loadTesterLibrary()) {
    std::fprintf(stderr, "no tester library\n");
    return 1;
  }
  QyrDIF::CDevDescModifier descriptor;
  descriptor.setNodeKind(QyrDIF::NODE_KIND_TARGET);
  descriptor.isProtected = false;
  auto tester = std::make_shared<COSScsiVokhalSAS>(descriptor, 0x1000);
  tester->open(0);

  constexpr std::uint32_t kMiB = 1 << 20;
  std::vector<std::uint8_t> rbuf(kMiB), wbuf(kMiB), sbuf(252), cdb(32);
  PVNTestInfo info;
  info.rbuf = rbuf.data();
  info.wbuf = wbuf.data();
  info.sbuf = sbuf.data();
  info.cdb_buf = cdb.data();
  info.bufsz = kMiB;
  info.sen_bufsz = 252;
  info.cdb_bufsz = 32;
  info.logger = std::make_unique<NullLogger>();
  info.fmt_buf = std::make_unique<std::array<char, OpenPVN::kFmtBufSize>>();
  Threadleton* key = RefCountPtr<Threadleton>().get();
  register_t_info(key, &info);
  PVNIntern::CQyrDIFTarget target(tester);
  register_target(key, &target);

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
      if (tester->execute(request) != 0) throw std::runtime_error("execute failed");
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
    const double execute = best(executeRound, 1);
    const double pvn = best(io10Round, 1);
    io10Time = std::min(io10Time, pvn);
    ratios.push_back(pvn / execute);
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  const double io10Ratio = ratios[ratios.size() / 2];
  goals.push_back({"io10 1-block READ (10) / the tester's execute", io10Ratio, 1.25});

  mt_mode();
  const double queuedTime = best([&] {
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
  const double peerTime = best([&] {
    for (int i = 0; i < kChecks; ++i) {
      std::memcpy(wbuf.data(), info.rnd_pattern.data.data(), kCheckBytes / 4);
      std::memcpy(wbuf.data() + kCheckBytes / 4, info.rnd_pattern.data.data(), kCheckBytes / 4);
      std::memcpy(wbuf.data() + kCheckBytes / 2, info.rnd_pattern.data.data(), kCheckBytes / 4);
      std::memcpy(wbuf.data() + 3 * kCheckBytes / 4, info.rnd_pattern.data.data(), kCheckBytes / 4);
      g_sink = g_sink + std::memcmp(wbuf.data(), rbuf.data(), kCheckBytes);
    }
  });
  const double checkTime = best([&] {
    for (int i = 0; i < kChecks; ++i)
      if (!OpenPVN::check_read_pattern(element, info)) throw std::runtime_error("the check failed");
  });
  goals.push_back({"rndhc check of 64 blocks / memcpy + memcmp", checkTime / peerTime, 2.0});

  register_target(key, nullptr);
  register_t_info(key, nullptr);
  info.release();
  tester.reset();
  QyrDIF::unloadTesterLibrary();
  sim::installLab(nullptr);

  int missed = 0;
  for (const Goal& goal : goals) {
    const bool met = goal.ratio <= goal.limit;
    if (!met) ++missed;
    std::printf("%-50s %6.2f  (goal <= %.2f)%s\n", goal.what.c_str(), goal.ratio, goal.limit, met ? "" : "  MISSED");
  }
  if (!kGoalsChecked) {
    std::printf("(not a release build: the goals are not checked)\n");
    return 0;
  }
  return missed == 0 ? 0 : 1;
}
