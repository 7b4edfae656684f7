// The Diag LBA tests against what they do, sent straight to a lab disk through the
// SCSI pass-through target, measured in the same run:
//   - kind 5 (read and compare) over 1 MiB extents: bytes/s against READ (10)
//     plus memcmp of the same extents (goal: at least 0.90);
//   - its compare step: memcmp against memcpy of 1 MiB (goal: at least 0.50);
//   - kind 1 (read) over 1-block extents: commands/s against a bare READ (10)
//     loop (goal: at least 0.90).
// Prints each ratio and its goal; exits 1 when a goal is missed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Diag/LbaTest.h"
#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CScsiPassThrough.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"

namespace {

constexpr std::uint64_t kBlocks = 1 << 20;
constexpr std::uint32_t kMiBBlocks = 2048;
constexpr std::uint32_t kExtentsLarge = 64;
constexpr std::uint32_t kExtentsSmall = 2000;
constexpr int kRounds = 31;

const char* kLab = R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [{"type": "scsi", "blocks": 1048576}]}]})";

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peer time over measured time: the median of rounds that time the two in turn,
// so that each pair sees the same machine despite its other work.
double ratio(const std::function<void()>& peer, const std::function<void()>& measured) {
  std::vector<double> ratios;
  for (int i = 0; i < kRounds; ++i) {
    const double peerSeconds = seconds(peer);
    ratios.push_back(peerSeconds / seconds(measured));
  }
  std::nth_element(ratios.begin(), ratios.begin() + kRounds / 2, ratios.end());
  return ratios[kRounds / 2];
}

bool report(const char* what, double ratio, double goal) {
  std::printf("%-52s %6.3f (goal >= %.2f)%s\n", what, ratio, goal, ratio >= goal ? "" : "  MISSED");
  return ratio >= goal;
}

}  // namespace

int main() {
  sim::LabReadResult read = sim::readLabText(kLab, "lab.json", std::filesystem::temp_directory_path());
  if (!read.lab) throw std::runtime_error(read.error.problem);
  auto lab = std::make_shared<const sim::LabModel>(std::move(*read.lab));
  sim::installLab(lab);
  COSDeviceDescriptor descriptor;
  descriptor.setNodeKind(QyrDIF::NODE_KIND_TARGET);
  descriptor.devicePath = "sim:" + lab->adapters[0].drives[0].key;
  QyrDIF::CScsiPassThrough target(descriptor);
  if (target.open(0) != 0 || target.identify(nullptr, 0) != 0) {
    std::fprintf(stderr, "the lab disk did not open\n");
    return 2;
  }

  std::vector<std::uint8_t> expected(kMiBBlocks * 512, 0), data(kMiBBlocks * 512), sense(252);
  const auto readTen = [&](std::uint64_t lba, std::uint32_t blocks) {
    QyrDIF::ScsiLbaCommandRecord record;
    record.dataBuffer = data;
    record.transferLength = record.dataAllocation = blocks * 512;
    record.senseBuffer = sense;
    record.senseAllocation = record.senseLength = 18;
    record.lba = lba;
    record.blockCount = blocks;
    return target.read10(record, false, false, false);
  };
  const auto lbaTest = [&](std::uint32_t kind, std::uint32_t blocks, std::uint64_t extents) {
    auto selector = Diag::CreateSequentialSelector(0, std::uint64_t{blocks} * extents - 1, blocks, 0);
    selector->start(&target, 0);
    Diag::DataBuffer buffer{expected.data(), kind == 1 ? 0 : blocks * 512u, static_cast<std::uint32_t>(expected.size())};
    _Diag::ScsiLbaTest test(&target, selector.get(), 0, kind, buffer, {});
    if (test.Run() != 0) throw std::runtime_error("the LBA test failed");
  };

  bool met = true;
  const double large = ratio(
      [&] {
        for (std::uint64_t i = 0; i < kExtentsLarge; ++i) {
          if (readTen(i * kMiBBlocks, kMiBBlocks) != 0) throw std::runtime_error("READ (10) failed");
          if (std::memcmp(expected.data(), data.data(), data.size()) != 0) throw std::runtime_error("miscompare");
        }
      },
      [&] { lbaTest(5, kMiBBlocks, kExtentsLarge); });
  met &= report("kind 5, 1 MiB extents: bytes/s vs READ (10) + memcmp", large, 0.90);

  std::vector<std::uint8_t> copy(data.size());
  volatile int sink = 0;
  const double compare = ratio(
      [&] {
        for (int i = 0; i < 200; ++i) {
          std::memcpy(copy.data(), data.data(), data.size());
          sink = sink + copy[i];
        }
      },
      [&] {
        for (int i = 0; i < 200; ++i) sink = sink + std::memcmp(expected.data(), data.data(), data.size());
      });
  met &= report("compare step: bytes/s vs memcpy", compare, 0.50);

  const double small = ratio(
      [&] {
        for (std::uint64_t i = 0; i < kExtentsSmall; ++i)
          if (readTen(i, 1) != 0) throw std::runtime_error("READ (10) failed");
      },
      [&] { lbaTest(1, 1, kExtentsSmall); });
  met &= report("kind 1, 1-block extents: commands/s vs READ (10)", small, 0.90);
  static_assert(kBlocks >= kExtentsSmall && kBlocks >= kExtentsLarge * kMiBBlocks);
  return met ? 0 : 1;
}
