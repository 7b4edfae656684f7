// READ (10) commands per second on a lab disk, through the SCSI pass-through
// target (the I/O pool, SG_IO to the simulated drive, the completion and the
// command history) and through the raw-CDB target (a synchronous driver call).
//   zkv_io_bench [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CScsiPassThrough.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"

namespace {

const char* kLab = R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [
    {"type": "scsi", "blocks": 1048576},
    {"type": "scsi", "blocks": 1048576, "attach": "raw_cdb"}]}]})";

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

}  // namespace

BENCHMARK_MAIN();
