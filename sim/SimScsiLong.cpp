// READ LONG (10) and WRITE LONG (10) of the simulated SCSI disk, and what a normal
// read makes of the blocks WRITE LONG left not good.
#include <algorithm>

#include "sim/BigEndian.h"
#include "sim/ScsiCodes.h"
#include "sim/SimScsiDisk.h"

namespace sim {

using namespace scsi;

// Gives nullopt when the read may go on as usual. An unrecoverable block is looked at first, so it
// decides the answer even when other blocks in the range were corrected. Without `moves` the
// transfer count stays 0.
std::optional<SimScsiDisk::Outcome> SimScsiDisk::longBlockRead(std::uint64_t lba, std::uint64_t count, bool moves) {
  const SimLongBlocks::ReadCheck read = longBlocks_.check(*medium_, lba, count, correctionSpan_);
  if (read.unrecoverable) {
    ++counters_.readErrors;
    Outcome failed = check(kMediumError, 0x11, 0x00);
    // INFORMATION carries the LBA of the bad block, and its distance from `lba` is the count of
    // good blocks ahead of it: a read from 100 that fails at 103 with 512-byte blocks moved 3 *
    // 512 = 1536 bytes.
    failed.sense->information = *read.unrecoverable;
    // The blocks before it moved.
    if (moves) failed.transferred = static_cast<std::uint32_t>((*read.unrecoverable - lba) * blockSize_);
    return failed;
  }
  const ModePage* recovery = modePage(0x01, 0);
  // PER is bit 2 of byte 2. A lab page may replace the built one and be shorter, hence the size
  // check; without PER the correction goes unreported.
  const bool per = recovery != nullptr && recovery->current.size() > 2 && (recovery->current[2] & 0x04) != 0;
  if (!read.corrected || !per) return std::nullopt;
  Outcome recovered = check(kRecoveredError, 0x18, 0x00);
  if (moves) recovered.transferred = static_cast<std::uint32_t>(count * blockSize_);
  return recovered;
}

SimScsiDisk::Outcome SimScsiDisk::readLong(const ScsiCommand& command) {
  return longTransfer(command, false);
}

SimScsiDisk::Outcome SimScsiDisk::writeLong(const ScsiCommand& command) {
  return longTransfer(command, true);
}

SimScsiDisk::Outcome SimScsiDisk::longTransfer(const ScsiCommand& command, bool write) {
  const std::uint64_t lba = be(command.cdb, 2, 4);
  if (!onMedium({lba, 1})) return check(kIllegalRequest, 0x21, 0x00);
  const std::uint32_t length = static_cast<std::uint32_t>(be(command.cdb, 7, 2));
  const std::uint32_t longBlock = longBlocks_.longBlockSize();
  if (length != longBlock) {
    // The difference in INFORMATION, as a 32-bit two's complement.
    Outcome wrong = invalidField();
    // The unsigned subtraction wraps to the wanted form: 512 asked of a 552-byte long block gives
    // -40, FFFFFFD8h.
    wrong.sense->information = static_cast<std::uint32_t>(length - longBlock);
    wrong.sense->ili = true;
    return wrong;
  }
  const DataDirection way = write ? DataDirection::ToDevice : DataDirection::FromDevice;
  if (command.direction != way || command.data.size() < longBlock) return dataPhaseError();
  // CORRCT matters to the read alone; a write ignores it.
  const bool correct = (command.cdb[1] & 0x02) != 0;
  const bool moved = write ? longBlocks_.write(*medium_, lba, command.data.first(longBlock))
                           : longBlocks_.read(*medium_, lba, command.data.first(longBlock), correct, correctionSpan_);
  if (!moved) return check(kHardwareError, 0x44, 0x00);
  Outcome outcome;
  outcome.transferred = longBlock;
  return outcome;
}

}  // namespace sim
