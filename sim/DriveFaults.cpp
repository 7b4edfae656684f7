/*
 * Finds the fault that hits a command by walking the list in order and passing over those whose
 * count, opcodes, block range or medium access do not fit. Only the fault that fire() returns has
 * its count raised.
 */
#include "sim/DriveFaults.h"

#include <algorithm>

namespace sim {

// faults_ is declared before fired_, so its size is read after the move has filled it.
DriveFaults::DriveFaults(std::vector<LabFault> faults) : faults_(std::move(faults)), fired_(faults_.size(), 0) {}

std::optional<FiredFault> DriveFaults::fire(const FaultProbe& probe, FaultStage stage) {
  for (std::size_t i = 0; i < faults_.size(); ++i) {
    const LabFault& fault = faults_[i];
    if (fault.count && fired_[i] >= *fault.count) continue;
    if (!fault.opcodes.empty()) {
      if (std::find(fault.opcodes.begin(), fault.opcodes.end(), probe.opcode) == fault.opcodes.end()) continue;
    } else if ((fault.kind == FaultKind::NotReady || fault.kind == FaultKind::NoAnswer) && probe.sparedByNotReady) {
      continue;
    }
    std::uint64_t firstLba = 0;
    if (fault.lba) {
      // Overlap of [lba, lba + blocks) with the command's blocks.
      if (!probe.lba || probe.blocks == 0) continue;
      // A fault on 10 blocks from 100 and a command for 10 blocks from 95 share 100 to 104, so
      // firstLba becomes 100.
      const std::uint64_t start = std::max(*probe.lba, *fault.lba);
      const std::uint64_t commandEnd = *probe.lba + probe.blocks;
      const std::uint64_t faultEnd = *fault.lba + fault.blocks;
      if (start >= std::min(commandEnd, faultEnd)) continue;
      firstLba = start;
    }
    bool onWrite = false;
    if (fault.kind == FaultKind::MediumError) {
      const bool reads = probe.readsMedium && fault.on != MediumAccess::Write;
      const bool writes = probe.writesMedium && fault.on != MediumAccess::Read;
      if (!reads && !writes) continue;
      // A command that matches as both read and write counts as a read.
      onWrite = !reads;
      if (!fault.lba) firstLba = probe.lba.value_or(0);
    }
    if (fault.atSubmit != (stage == FaultStage::Submit)) {
      if (stage == FaultStage::Submit) return std::nullopt;  // the first match acts at the drive
      continue;                                             // fired (or spent) as it was taken
    }
    ++fired_[i];
    // The pointer leads into faults_, so it must not outlive this object.
    return FiredFault{&fault, firstLba, onWrite};
  }
  return std::nullopt;
}

}  // namespace sim
