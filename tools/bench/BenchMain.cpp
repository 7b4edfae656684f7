// Runs each script named on the command line through a headless session engine and
// prints its run time in seconds, less the time a session with an empty command
// takes (building and dismantling the engine). "--output" also prints what the
// script wrote to the session; "--lab FILE" installs a lab first, as ZKV_LAB does
// for the console, and "--machine-devices" the machine's own devices (as the console
// does without a lab; otherwise scripts see no devices).
//
// "--bare-read10 N" instead runs N READ (10) commands of one block, each at the next
// LBA, through the SCSI pass-through target on the lab's first SCSI drive, below the
// engine and the plug-ins: the peer of a script's READ (10) loop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CScsiPassThrough.h"
#include "sim/Lab.h"
#include "tests/ScriptRunner.h"

namespace {

double secondsOf(const std::vector<std::string>& commands, zkvtest::RunResult& result) {
  const auto start = std::chrono::steady_clock::now();
  result = zkvtest::runCommands(commands);
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(end - start).count();
}

int bareRead10(std::uint64_t count) {
  const auto lab = sim::currentLab();
  const sim::LabDrive* drive = nullptr;
  if (lab)
    for (const sim::LabAdapter& adapter : lab->adapters)
      for (const sim::LabDrive& candidate : adapter.drives)
        if (drive == nullptr && candidate.type == sim::DriveType::Scsi) drive = &candidate;
  if (drive == nullptr) {
    std::fprintf(stderr, "zkv_bench: the lab has no SCSI drive\n");
    return 2;
  }
  COSDeviceDescriptor descriptor;
  descriptor.setNodeKind(QyrDIF::NODE_KIND_TARGET);
  descriptor.devicePath = "sim:" + drive->key;
  QyrDIF::CScsiPassThrough target(descriptor);
  if (target.open(0) != 0) {
    std::fprintf(stderr, "zkv_bench: the lab drive did not open\n");
    return 2;
  }
  std::vector<std::uint8_t> data(512), sense(252);
  std::uint64_t done = 0;
  for (std::uint64_t lba = 0; done < count; ++done, lba = (lba + 1) % drive->blocks) {
    QyrDIF::ScsiLbaCommandRecord record;
    record.dataBuffer = data;
    record.transferLength = record.dataAllocation = 512;
    record.senseBuffer = sense;
    record.senseAllocation = 252;
    record.lba = lba;
    record.blockCount = 1;
    if (target.read10(record, false, false, false) != 0) break;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(done));
  return done == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool showOutput = false;
  const char* lab = nullptr;
  bool machineDevices = false;
  const char* bare = nullptr;
  std::vector<std::string> scripts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--output") == 0)
      showOutput = true;
    else if (std::strcmp(argv[i], "--lab") == 0 && i + 1 < argc)
      lab = argv[++i];
    else if (std::strcmp(argv[i], "--machine-devices") == 0)
      machineDevices = true;
    else if (std::strcmp(argv[i], "--bare-read10") == 0 && i + 1 < argc)
      bare = argv[++i];
    else
      scripts.emplace_back(argv[i]);
  }
  if (lab != nullptr || machineDevices) {
    if (const auto refusal = sim::startLab(lab)) {
      std::fprintf(stderr, "%s\n", refusal->c_str());
      return 2;
    }
  }
  if (bare != nullptr) return bareRead10(std::strtoull(bare, nullptr, 10));
  if (scripts.empty()) {
    std::fprintf(stderr, "usage: zkv_bench [--lab FILE | --machine-devices] [--output] script.qx ... | --lab FILE --bare-read10 N\n");
    return 2;
  }
  zkvtest::RunResult result;
  const double baseline = secondsOf({""}, result);
  int failures = 0;
  for (const std::string& script : scripts) {
    const double seconds = secondsOf({"run \"" + script + "\""}, result);
    const bool failed = !result.loopEnded || !result.global.empty();
    if (failed) ++failures;
    std::printf("%s %.3f%s\n", script.c_str(), seconds > baseline ? seconds - baseline : 0.0,
                failed ? " (failed)" : "");
    if (showOutput || failed) std::printf("%s%s", result.global.c_str(), result.session.c_str());
  }
  return failures == 0 ? 0 : 1;
}
