// trkSectors against its peer, measured in the same run on one drive of the lab's
// tester: the bisection (about 32 translations) within 70 times one translation,
// a SEND DIAGNOSTIC and RECEIVE DIAGNOSTIC RESULTS pair of page 40h.
// Prints the ratio and fails when the goal is missed; a sanitizer or debug build
// only prints it.
//   zkv_trksectors_bench
#include <algorithm>
#include <cstdio>
#include <vector>

#include "TestBase/source/cchs.h"
#include "TestBase/source/ctrans.h"
#include "TestBase/source/trksectors.h"
#include "tools/bench/BenchSupport.h"
#include "tools/bench/PvnLabTester.h"

namespace {

constexpr double kLimit = 70.0;
constexpr ui32 kSectors = 1000;

const char* kLab = R"({"zkv_lab": 1, "tester_library": {}, "adapters": [{"kind": "tester", "bus": "sas",
    "drives": [{"type": "scsi", "blocks": 1048576, "geometry": {"heads": 4, "sectors_per_track": 1000}}]}]})";

}  // namespace

int main() {
  bench::PvnLabTester session(kLab, 65536);
  if (!session.error().empty()) {
    std::fprintf(stderr, "%s\n", session.error().c_str());
    return 1;
  }

  // Rounds of each in turn, so that both see the same load; the median ratio.
  constexpr int kRounds = 41, kTracks = 5, kPairs = 100;
  std::vector<double> ratios;
  bool right = true;
  for (int round = 0; round < kRounds; ++round) {
    const double pair = bench::seconds([&] {
      CTranslate translate;
      for (int i = 0; i < kPairs; ++i) {
        ui32 lba = 0;
        right = translate.translatePhysToLba(CCHS(1, 2, static_cast<ui32>(i)), lba) && right;
      }
    }) / kPairs;
    const double track = bench::seconds([&] {
      for (int i = 0; i < kTracks; ++i) right = trkSectors(1, static_cast<ui8>(i % 4)) == kSectors && right;
    }) / kTracks;
    ratios.push_back(track / pair);
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  const double ratio = ratios[ratios.size() / 2];

  if (!right) {
    std::fprintf(stderr, "a translation or a track's count was wrong\n");
    return 1;
  }
  const bool met = ratio <= kLimit;
  std::printf("%-50s %6.2f  (goal <= %.1f)%s\n", "trkSectors / one SEND and RECEIVE DIAGNOSTIC pair", ratio, kLimit,
              met ? "" : "  MISSED");
  if (!bench::kGoalsChecked) {
    std::printf("(not a release build: the goal is not checked)\n");
    return 0;
  }
  return met ? 0 : 1;
}
