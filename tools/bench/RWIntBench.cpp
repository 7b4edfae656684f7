// The RWInt plug-in's command path against the transport's own read, measured in
// the same run: 10,000 one-block Read10 through RWInt and 10,000 one-block r10 of
// spti, each a script loop on a lab drive through a headless session engine (goal:
// RWInt within 1.3 times spti's time, engine set-up taken off both). Prints the
// ratio and fails when the goal is missed; a sanitizer or debug build only prints it.
//   zkv_rwint_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/IoClock.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"
#include "tests/ScriptRunner.h"

namespace {

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool kGoalsChecked = true;
#else
constexpr bool kGoalsChecked = false;
#endif

const char* kLab = R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [
    {"type": "scsi", "blocks": 1048576, "vpd_c3": {"behavior_code": 16}, "diagnostic": {}}]}]})";

// The best time of three runs of the commands, in seconds.
double best(const std::vector<std::string>& commands) {
  double fastest = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const zkvtest::RunResult result = zkvtest::runCommands(commands);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (!result.global.empty()) std::fprintf(stderr, "%s", result.global.c_str());
    fastest = std::min(fastest, spent.count());
  }
  return fastest;
}

}  // namespace

int main() {
  sim::LabReadResult read = sim::readLabText(kLab, "lab.json", std::filesystem::temp_directory_path());
  if (!read.lab) {
    std::fprintf(stderr, "lab: %s\n", read.error.problem.c_str());
    return 1;
  }
  sim::installLab(std::make_shared<const sim::LabModel>(std::move(*read.lab)));
  platform::ScopedIoClock clock(std::make_shared<platform::SteppedClock>());
  zkvtest::useBuiltinPlugIns();

  const double setUp = best({"use spti"});
  const double spti = best({"use spti", "uint32 i", "for (i = 0; i < 10000; i++) r10(FALSE, FALSE, FALSE, rbuf, 0, 1)"}) - setUp;
  const double rwint = best({"use spti", "uint32 i", "Init(FIRMWARE_TESK2, 0)",
                             "for (i = 0; i < 10000; i++) Read10(0, 1, 0, 0, 0, rbuf, 512, refbuf, 18, 0, 0)"}) -
                       setUp;
  const double ratio = rwint / std::max(spti, 1e-9);
  std::printf("10000 one-block reads: spti r10 %.3f s, RWInt Read10 %.3f s, ratio %.2f (goal at most 1.30)\n", spti,
              rwint, ratio);
  if (kGoalsChecked && ratio > 1.3) {
    std::printf("goal missed\n");
    return 1;
  }
  return 0;
}
