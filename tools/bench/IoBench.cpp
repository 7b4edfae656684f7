// READ (10) commands per second on a lab disk, through the SCSI pass-through
// target (the I/O pool, SG_IO to the simulated drive, the completion and the
// command history) and through the raw-CDB target (a synchronous driver call).
//
// Then the RWInt carriers against the targets' own operations on the same lab
// drives, in the same run: a one-block READ (10) through CRwScsi against
// CScsi::read10, and READ DMA EXT through CRwAta against CAta::readDmaExt, each
// caller holding the target as every long-lived holder does (a weak reference,
// locked for each command), in interleaved batches, best of each. Prints each
// ratio and fails when one is above 1.2; a sanitizer or debug build only prints them.
//   zkv_io_bench [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/COSAtaPassThrough.h"
#include "QyrDIF/CScsiPassThrough.h"
#include "RWInt/CRwAta.h"
#include "RWInt/CRwScsi.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"

namespace {

const char* kLab = R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [
    {"type": "scsi", "blocks": 1048576},
    {"type": "scsi", "blocks": 1048576, "attach": "raw_cdb"}]},
  {"kind": "ata", "channels": [{"drives": [{"type": "ata", "blocks": 1048576}]}]}]})";

std::shared_ptr<const sim::LabModel> benchLab() {
  static const std::shared_ptr<const sim::LabModel> lab = [] {
    sim::LabReadResult result = sim::readLabText(kLab, "lab.json", std::filesystem::temp_directory_path());
    if (!result.lab) throw std::runtime_error(result.error.problem);
    auto model = std::make_shared<const sim::LabModel>(std::move(*result.lab));
    sim::installLab(model);
    return model;
  }();
  return lab;
}

template <class Target>
void readTenLoop(benchmark::State& state, std::size_t drive) {
  const auto lab = benchLab();
  COSDeviceDescriptor descriptor;
  descriptor.setNodeKind(QyrDIF::NODE_KIND_TARGET);
  descriptor.devicePath = "sim:" + lab->adapters[0].drives[drive].key;
  Target target(descriptor);
  if (target.open(0) != 0) {
    state.SkipWithError("the lab disk did not open");
    return;
  }
  const auto blocks = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::uint8_t> data(blocks * 512), sense(252);
  std::uint64_t lba = 0;
  for (auto _ : state) {
    QyrDIF::ScsiLbaCommandRecord record;
    record.dataBuffer = data;
    record.transferLength = record.dataAllocation = static_cast<std::uint32_t>(data.size());
    record.senseBuffer = sense;
    record.senseAllocation = 252;
    record.lba = lba;
    record.blockCount = blocks;
    if (target.read10(record, false, false, false) != 0) {
      state.SkipWithError("READ (10) failed");
      break;
    }
    lba = (lba + blocks) % (1048576 - blocks);
  }
  state.counters["commands/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

void BM_Read10PassThrough(benchmark::State& state) { readTenLoop<QyrDIF::CScsiPassThrough>(state, 0); }
void BM_Read10RawCdb(benchmark::State& state) { readTenLoop<COSScsiRawCdb>(state, 1); }

BENCHMARK(BM_Read10PassThrough)->Arg(1)->Arg(8)->Arg(128)->UseRealTime();
BENCHMARK(BM_Read10RawCdb)->Arg(1)->Arg(8)->Arg(128)->UseRealTime();

// ---- the RWInt carriers against the targets ------------------------------------------

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool kGoalsChecked = true;
#else
constexpr bool kGoalsChecked = false;
#endif
constexpr double kCarrierGoal = 1.2;
// Each side runs in short batches, the two sides' batches alternating; the fastest
// batch of each counts, so a burst of load on the machine weighs on neither.

class BenchScsi final : public CRwScsi {
 public:
  explicit BenchScsi(QyrDIF::TargetRef target) : CRwDevice(target), CRwScsi(target) {}
  std::uint8_t IsScsiDevice() const override { return 1; }
  std::uint8_t* buildPacketHeader(RwCommand&, std::uint32_t) override { return nullptr; }
};

class BenchAta final : public CRwAta {
 public:
  explicit BenchAta(QyrDIF::TargetRef target) : CRwDevice(target), CRwAta(target) {}
  std::uint8_t IsScsiDevice() const override { return 0; }
  std::uint8_t* buildPacketHeader(RwCommand&, std::uint32_t) override { return nullptr; }
};

// Seconds of one command on each side: its fastest batch of `commands`. A command
// that fails makes the side's time infinite.
std::pair<double, double> bestOfBatches(int batches, int commands, const std::function<bool(int)>& peer,
                                        const std::function<bool(int)>& ours) {
  double best[2] = {1e30, 1e30};
  int next = 0;
  for (int batch = 0; batch < batches; ++batch) {
    for (int side = 0; side < 2; ++side) {
      const auto& work = side == 0 ? peer : ours;
      const auto start = std::chrono::steady_clock::now();
      bool good = true;
      for (int i = 0; i < commands && good; ++i) good = work(next++);
      const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
      best[side] = std::min(best[side], good ? spent.count() / commands : 1e30);
    }
  }
  return {best[0], best[1]};
}

struct Goal {
  std::string what;
  double ratio;
  double peerMicroseconds;  // one command of the peer
};

// The carriers' cost over the targets' for one-block reads; false when a goal was missed.
bool compareCarriers() {
  const auto lab = benchLab();
  std::vector<Goal> goals;
  std::vector<std::uint8_t> data(512), sense(252), trace(1280);
  const auto lba = [](int i) { return static_cast<std::uint32_t>(i % 1000000); };

  COSDeviceDescriptor scsiDescriptor;
  scsiDescriptor.setNodeKind(QyrDIF::NODE_KIND_TARGET);
  scsiDescriptor.devicePath = "sim:" + lab->adapters[0].drives[0].key;
  const auto scsi = std::make_shared<QyrDIF::CScsiPassThrough>(scsiDescriptor);
  const std::weak_ptr<QyrDIF::CScsi> scsiRef = scsi;
  BenchScsi scsiCarrier{scsi};
  if (scsi->open(0) == 0) {
    const auto [peer, ours] = bestOfBatches(
        300, 20, [&](int i) {
          QyrDIF::ScsiLbaCommandRecord record;
          record.dataBuffer = data;
          record.transferLength = record.dataAllocation = 512;
          record.senseBuffer = sense;
          record.senseLength = record.senseAllocation = 252;
          record.lba = lba(i);
          record.blockCount = 1;
          const auto target = scsiRef.lock();
          return target && target->read10(record, false, false, false) == 0;
        },
        [&](int i) {
          RwCommand command;
          command.setData(data);
          command.setStatus(sense);
          command.setTrace(trace);
          return scsiCarrier.Read10(command, {.LBA = lba(i), .Len = 1}) == RW_STATUS_NO_ERROR;
        });
    goals.push_back({"CRwScsi Read10 / CScsi::read10, one block", ours / peer, peer * 1e6});
  } else {
    goals.push_back({"CRwScsi Read10: the lab disk did not open", 1e30, 0});
  }

  COSDeviceDescriptor ataDescriptor;
  ataDescriptor.setNodeKind(QyrDIF::NODE_KIND_TARGET);
  ataDescriptor.devicePath = "sim:" + lab->adapters[1].channels[0].drives[0].key;
  const auto ata = std::make_shared<COSAtaPassThrough>(ataDescriptor);
  const std::weak_ptr<QyrDIF::CAta> ataRef = ata;
  BenchAta ataCarrier{ata};
  QyrDIF::AtaRegisters sent{}, returned{};
  if (ata->open(0) == 0) {
    const auto [peer, ours] = bestOfBatches(
        2000, 200, [&](int i) {
          QyrDIF::AtaBlockRecord record;
          record.dataBuffer = data;
          record.transferLength = record.bufferSize = 512;
          record.sentTaskFile = sent;
          record.returnedTaskFile = returned;
          record.lba = lba(i);
          record.blockCount = 1;
          const auto target = ataRef.lock();
          return target && target->readDmaExt(record) == 0;
        },
        [&](int i) {
          RwCommand command;
          command.setData(data);
          command.setStatus(std::span<std::uint8_t>(sense).first(16));
          command.setTrace(trace);
          return ataCarrier.AtaReadDmaExt(command, {.lba = lba(i), .blockCount = 1}) == RW_STATUS_NO_ERROR;
        });
    goals.push_back({"CRwAta AtaReadDmaExt / CAta::readDmaExt, one block", ours / peer, peer * 1e6});
  } else {
    goals.push_back({"CRwAta AtaReadDmaExt: the lab disk did not open", 1e30, 0});
  }

  int missed = 0;
  for (const Goal& goal : goals) {
    const bool met = goal.ratio <= kCarrierGoal;
    if (!met) ++missed;
    std::printf("%-55s %6.2f  (goal <= %.1f; peer %.2f us a command)%s\n", goal.what.c_str(), goal.ratio, kCarrierGoal,
                goal.peerMicroseconds, met ? "" : "  MISSED");
  }
  if (!kGoalsChecked) {
    std::printf("(not a release build: the goals are not checked)\n");
    return true;
  }
  return missed == 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return compareCarriers() ? 0 : 1;
}
