// The faults of one simulated drive, as its lab file lists them. Each command the
// drive receives is matched against them in list order; the first that matches
// fires, at most one per command, and a fault with a count is spent after that
// many. Fault kinds beyond the lab format's: "hang" (seconds): no answer at all
// for that long on the I/O clock, whatever the command's time-out (a port that
// is stuck), then the answer the command would have had; "no_answer" (tester
// drives): the command is never answered, until the tester resets the drive.
// Faults of either kind that list no opcodes spare the commands a not-ready
// fault spares.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/LabModel.h"

namespace sim {

// What the faults look at in a command.
struct FaultProbe {
  std::uint8_t opcode = 0;
  // The blocks the command addresses; none for a command without an LBA.
  std::optional<std::uint64_t> lba;
  std::uint64_t blocks = 0;
  bool readsMedium = false;
  bool writesMedium = false;
  // INQUIRY, REQUEST SENSE, REPORT LUNS, IDENTIFY DEVICE: spared by a not-ready
  // or no-answer fault that does not list opcodes.
  bool sparedByNotReady = false;
};

struct FiredFault {
  const LabFault* fault = nullptr;
  // A medium error's first LBA of the command inside the fault's range.
  std::uint64_t firstLba = 0;
  bool onWrite = false;
};

// Where a command meets the faults: as the tester takes it (only a tester_status
// fault "at" submit fires there, and only when it is the first that matches), or at
// the drive (every other fault).
enum class FaultStage { Submit, Drive };

class DriveFaults {
 public:
  explicit DriveFaults(std::vector<LabFault> faults);

  // The fault that fires for the command, counted; none when none matches. The
  // caller serialises (the drive's lock).
  std::optional<FiredFault> fire(const FaultProbe& probe, FaultStage stage = FaultStage::Drive);
  // How often each fault fired so far, in list order.
  const std::vector<std::uint64_t>& firedCounts() const { return fired_; }

 private:
  std::vector<LabFault> faults_;
  std::vector<std::uint64_t> fired_;
};

}  // namespace sim
