// trkSectors against its peer, measured in the same run on one drive of the lab's
// tester: the bisection (about 32 translations) within 70 times one translation,
// a SEND DIAGNOSTIC and RECEIVE DIAGNOSTIC RESULTS pair of page 40h.
// Prints the ratio and fails when the goal is missed; a sanitizer or debug build
// only prints it.
//   zkv_trksectors_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CScsiVokhalZOV.h"
#include "QyrDIF/TesterLibrary.h"
#include "TestBase/source/cchs.h"
#include "TestBase/source/ctrans.h"
#include "TestBase/source/trksectors.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"

namespace {

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool kGoalChecked = true;
#else
constexpr bool kGoalChecked = false;
#endif

constexpr double kLimit = 70.0;
constexpr ui32 kSectors = 1000;

const char* kLab = R"({"zkv_lab": 1, "tester_library": {}, "adapters": [{"kind": "tester", "bus": "sas",
    "drives": [{"type": "scsi", "blocks": 1048576, "geometry": {"heads": 4, "sectors_per_track": 1000}}]}]})";

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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

  std::vector<std::uint8_t> rbuf(65536), wbuf(65536), sbuf(252), cdb(32);
  PVNTestInfo info;
  info.rbuf = rbuf.data();
  info.wbuf = wbuf.data();
  info.sbuf = sbuf.data();
  info.cdb_buf = cdb.data();
  info.bufsz = 65536;
  info.sen_bufsz = 252;
  info.cdb_bufsz = 32;
  info.logger = std::make_unique<NullLogger>();
  info.fmt_buf = std::make_unique<std::array<char, OpenPVN::kFmtBufSize>>();
  Threadleton* key = RefCountPtr<Threadleton>().get();
  register_t_info(key, &info);
  PVNIntern::CQyrDIFTarget target(tester);
  register_target(key, &target);

  // Rounds of each in turn, so that both see the same load; the median ratio.
  constexpr int kRounds = 41, kTracks = 5, kPairs = 100;
  std::vector<double> ratios;
  bool right = true;
  for (int round = 0; round < kRounds; ++round) {
    const double pair = seconds([&] {
      CTranslate translate;
      for (int i = 0; i < kPairs; ++i) {
        ui32 lba = 0;
        right = translate.translatePhysToLba(CCHS(1, 2, static_cast<ui32>(i)), lba) && right;
      }
    }) / kPairs;
    const double track = seconds([&] {
      for (int i = 0; i < kTracks; ++i) right = trkSectors(1, static_cast<ui8>(i % 4)) == kSectors && right;
    }) / kTracks;
    ratios.push_back(track / pair);
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  const double ratio = ratios[ratios.size() / 2];

  register_target(key, nullptr);
  register_t_info(key, nullptr);
  info.release();
  tester.reset();
  QyrDIF::unloadTesterLibrary();
  sim::installLab(nullptr);

  if (!right) {
    std::fprintf(stderr, "a translation or a track's count was wrong\n");
    return 1;
  }
  const bool met = ratio <= kLimit;
  std::printf("%-50s %6.2f  (goal <= %.1f)%s\n", "trkSectors / one SEND and RECEIVE DIAGNOSTIC pair", ratio, kLimit,
              met ? "" : "  MISSED");
  if (!kGoalChecked) {
    std::printf("(not a release build: the goal is not checked)\n");
    return 0;
  }
  return met ? 0 : 1;
}
