// A Tesk2 diagnostic exchange against a plain read on the same lab device, in the
// same run: ReadLBA of 8 blocks (E0h then E1h through the drive's diagnostic engine)
// against Read10 of 8 blocks, both through the SCSI pass-through target. The two run
// in alternating short batches; the fastest batch of each counts. Prints the ratio
// and fails when it is above 2.5; a sanitizer or debug build only prints it.
//   zkv_tesk_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CScsiPassThrough.h"
#include "RWInt/CTesk2.h"
#include "platform/VendorSettings.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"

namespace {

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool kGoalChecked = true;
#else
constexpr bool kGoalChecked = false;
#endif
constexpr double kGoal = 2.5;
constexpr std::uint32_t kBlocks = 8;

// Seconds of one command of each side: its fastest batch. A failure makes it infinite.
std::pair<double, double> bestOfBatches(int batches, int commands, const std::function<bool(int)>& peer,
                                        const std::function<bool(int)>& ours) {
  double best[2] = {1e30, 1e30};
  int next = 0;
  for (int batch = 0; batch < batches; ++batch)
    for (int side = 0; side < 2; ++side) {
      const auto& work = side == 0 ? peer : ours;
      const auto start = std::chrono::steady_clock::now();
      bool good = true;
      for (int i = 0; i < commands && good; ++i) good = work(next++);
      const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
      best[side] = std::min(best[side], good ? spent.count() / commands : 1e30);
    }
  return {best[0], best[1]};
}

}  // namespace

int main() {
  sim::LabReadResult read = sim::readLabText(
      R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [
          {"type": "scsi", "blocks": 1048576, "vpd_c3": {"behavior_code": 16}, "diagnostic": {}}]}]})",
      "lab.json", std::filesystem::temp_directory_path());
  if (!read.lab) {
    std::printf("the lab did not read: %s\n", read.error.problem.c_str());
    return 1;
  }
  const auto lab = std::make_shared<const sim::LabModel>(std::move(*read.lab));
  sim::installLab(lab);
  platform::VendorSettings settings;
  settings.vtrpSignature = std::array<std::uint8_t, 2>{0x41, 0x42};
  platform::setVendorSettings(settings);

  COSDeviceDescriptor descriptor;
  descriptor.setNodeKind(QyrDIF::NODE_KIND_TARGET);
  descriptor.devicePath = "sim:" + lab->adapters[0].drives[0].key;
  const auto target = std::make_shared<QyrDIF::CScsiPassThrough>(descriptor);
  if (target->open(0) != 0) {
    std::printf("the lab disk did not open\n");
    return 1;
  }
  CTesk2 device{target};
  std::vector<std::uint8_t> data(512 + kBlocks * 512), sense(252), trace(1280);
  const auto lba = [](int i) { return static_cast<std::uint32_t>(i * kBlocks % 1000000); };
  const auto [peer, ours] = bestOfBatches(
      300, 20,
      [&](int i) {
        RwCommand command;
        command.setData(std::span(data).first(kBlocks * 512));
        command.setStatus(sense);
        command.setTrace(trace);
        return device.Read10(command, {.LBA = lba(i), .Len = kBlocks}) == RW_STATUS_NO_ERROR;
      },
      [&](int i) {
        RwCommand command;
        command.setData(data);
        command.setStatus(sense);
        command.setTrace(trace);
        return device.ReadLBA(command, {.LBA = lba(i), .Sectors = kBlocks}) == RW_STATUS_NO_ERROR;
      });
  const double ratio = ours / peer;
  const bool met = ratio <= kGoal;
  std::printf("%-55s %6.2f  (goal <= %.1f; peer %.2f us a command)%s\n", "CTesk2 ReadLBA / Read10, 8 blocks", ratio,
              kGoal, peer * 1e6, met ? "" : "  MISSED");
  sim::installLab(nullptr);
  if (!kGoalChecked) {
    std::printf("(not a release build: the goal is not checked)\n");
    return 0;
  }
  return met ? 0 : 1;
}
