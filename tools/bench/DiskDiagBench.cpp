// The DiskDiag plug-in's LbaReadTest against the Diag entry function it calls, on
// the same lab drive in the same run: a script's read test of 1-block extents,
// timed by the script around the command, against Diag::RunLbaReadTest called
// straight with the same selector, options and extents. Goal: at least 0.90 of the
// commands per second. Prints the ratio and its goal; exits 1 when it is missed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Diag/DiagEntry.h"
#include "Diag/LbaSelector.h"
#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CScsiPassThrough.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"
#include "tests/ScriptRunner.h"

namespace {

constexpr std::uint32_t kExtents = 5000;
constexpr int kRounds = 15;
// Bit 0 and 1: FUA on reads and writes, as the command's default "-rc -wc".
constexpr std::uint32_t kOptions = 3;

const char* kLab = R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [{"type": "scsi", "blocks": 1048576}]}]})";

// The script's own time of the command, in microseconds.
const char* kScript =
    "use spti;\n"
    "LbaSelectorInitSequential(0, 0, 4999, 1, 1);\n"
    "uint32 result;\n"
    "startt(0);\n"
    "result = LbaReadTest(0, \"-rc -wc\", 0, 0);\n"
    "stopt(0);\n"
    "printf(\"%u %.0f\\n\", result, getusec(0));\n";

double scriptSeconds(const std::filesystem::path& script) {
  const zkvtest::RunResult run = zkvtest::runScript(script);
  unsigned result = 1;
  double micros = 0;
  const std::size_t line = run.session.rfind('\n', run.session.size() - 2);
  const std::string last = run.session.substr(line == std::string::npos ? 0 : line + 1);
  if (!run.global.empty() || std::sscanf(last.c_str(), "%u %lf", &result, &micros) != 2 || result != 0)
    throw std::runtime_error("the script's read test failed: " + run.global + run.session);
  return micros / 1e6;
}

}  // namespace

int main() {
  sim::LabReadResult read = sim::readLabText(kLab, "lab.json", std::filesystem::temp_directory_path());
  if (!read.lab) throw std::runtime_error(read.error.problem);
  auto lab = std::make_shared<const sim::LabModel>(std::move(*read.lab));
  sim::installLab(lab);
  zkvtest::useBuiltinPlugIns();

  COSDeviceDescriptor descriptor;
  descriptor.setNodeKind(QyrDIF::NODE_KIND_TARGET);
  descriptor.devicePath = "sim:" + lab->adapters[0].drives[0].key;
  QyrDIF::CScsiPassThrough target(descriptor);
  if (target.open(0) != 0 || target.identify(nullptr, 0) != 0) {
    std::fprintf(stderr, "the lab disk did not open\n");
    return 2;
  }
  const std::filesystem::path script =
      std::filesystem::temp_directory_path() / ("zkv_diskdiag_bench_" + std::to_string(::getpid()) + ".qx");
  std::ofstream(script) << kScript;

  const auto direct = [&] {
    auto selector = Diag::CreateSequentialSelector(0, kExtents - 1, 1, 1);
    const auto start = std::chrono::steady_clock::now();
    if (Diag::RunLbaReadTest(&target, selector.get(), {}, 0, kOptions) != 0)
      throw std::runtime_error("the direct read test failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // The median of rounds that time the two in turn, each first in every other round.
  std::vector<double> ratios;
  for (int i = 0; i < kRounds; ++i) {
    double peer = 0;
    double measured = 0;
    if (i % 2 == 0) {
      peer = direct();
      measured = scriptSeconds(script);
    } else {
      measured = scriptSeconds(script);
      peer = direct();
    }
    ratios.push_back(peer / measured);
  }
  std::filesystem::remove(script);
  std::nth_element(ratios.begin(), ratios.begin() + kRounds / 2, ratios.end());
  const double ratio = ratios[kRounds / 2];
  const double goal = 0.90;
  std::printf("%-52s %6.3f (goal >= %.2f)%s\n", "LbaReadTest, 1-block extents: commands/s vs direct", ratio, goal,
              ratio >= goal ? "" : "  MISSED");
  return ratio >= goal ? 0 : 1;
}
