// REASSIGN BLOCKS, RESERVE (6) and RELEASE (6), WRITE SAME (10) and WRITE AND
// VERIFY (10) of the simulated SCSI disk.
#include <algorithm>
#include <vector>

#include "sim/BigEndian.h"
#include "sim/ScsiCodes.h"
#include "sim/SimScsiDisk.h"

namespace sim {

using namespace scsi;

// The defect list: a 4-byte header whose bytes 2-3 give the list's length, then
// 4-byte LBAs, each appended to the grown list; medium errors no longer fire on it.
SimScsiDisk::Outcome SimScsiDisk::reassignBlocks(const ScsiCommand& command) {
  if (command.direction != DataDirection::ToDevice || command.data.size() < 4) return dataPhaseError();
  const std::uint64_t length = be(command.data, 2, 2);
  if (length % 4 != 0 || 4 + length > command.data.size()) return check(kIllegalRequest, 0x26, 0x00);
  std::vector<std::uint64_t> lbas;
  for (std::uint64_t at = 4; at < 4 + length; at += 4) {
    const std::uint64_t lba = be(command.data, static_cast<std::size_t>(at), 4);
    if (!onMedium(Blocks{lba, 1})) return check(kIllegalRequest, 0x21, 0x00);
    lbas.push_back(lba);
  }
  for (const std::uint64_t lba : lbas) {
    grownDefects_.push_back(lba);
    reassigned_.insert(lba);
  }
  Outcome outcome;
  outcome.transferred = static_cast<std::uint32_t>(4 + length);
  return outcome;
}

// The initiator's own reservation of the whole unit only: the third-party and
// extent forms are refused.
SimScsiDisk::Outcome SimScsiDisk::reserveRelease(const ScsiCommand& command) {
  if ((command.cdb[1] & 0x1F) != 0) return invalidField();
  return Outcome{};
}

// One block from the host written to each block of the range; a count of 0 (the
// rest of the medium) is refused, as by a drive whose block limits set WSNZ.
SimScsiDisk::Outcome SimScsiDisk::writeSame(const ScsiCommand& command) {
  const Blocks blocks{be(command.cdb, 2, 4), be(command.cdb, 7, 2)};
  if (blocks.count == 0) return invalidField();
  if (!onMedium(blocks)) return check(kIllegalRequest, 0x21, 0x00);
  if (command.direction != DataDirection::ToDevice || command.data.size() < blockSize_) return dataPhaseError();
  const auto block = command.data.first(blockSize_);
  for (std::uint64_t i = 0; i < blocks.count; ++i)
    if (!medium_->write(blocks.lba + i, 1, block)) return check(kHardwareError, 0x44, 0x00);
  longBlocks_.written(blocks.lba, blocks.count);
  counters_.bytesWritten += blocks.count * blockSize_;
  Outcome outcome;
  outcome.transferred = blockSize_;
  return outcome;
}

// A write whose blocks then read back as written: the verification (of the medium,
// or of the data sent with BYTCHK) always holds on the simulated medium.
SimScsiDisk::Outcome SimScsiDisk::writeAndVerify(const ScsiCommand& command) {
  if (((command.cdb[1] >> 1) & 0x03) > 1) return invalidField();
  return moveBlocks(command, true);
}

}  // namespace sim
