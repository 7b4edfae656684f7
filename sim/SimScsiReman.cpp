// Remanufacturing, the maker's diagnostic page 90h (`reman`): SEND DIAGNOSTIC with
// the page stores a test set-up (state 3: activate all heads, or depop the heads of
// a mask), starts it (state 1) or stops the one running (state 2); the running one
// lasts `reman.seconds` on the simulated clock. RECEIVE DIAGNOSTIC RESULTS reports
// it, and READ CAPACITY gives the share of the blocks the active heads keep.
#include <algorithm>
#include <bit>

#include "platform/IoClock.h"
#include "sim/BigEndian.h"
#include "sim/ScsiCodes.h"
#include "sim/SimScsiDisk.h"

namespace sim {

using namespace scsi;

namespace {

constexpr std::uint8_t kStart = 1, kStop = 2, kSetUp = 3;
constexpr std::uint8_t kActivate = 1, kDepop = 2;
constexpr std::size_t kPageBytes = 12;

// Bit i set for the heads from `heads` to 7, which the drive does not have.
std::uint8_t absentHeads(std::uint32_t heads) {
  std::uint8_t mask = 0;
  for (std::uint32_t head = heads; head < 8; ++head) mask |= static_cast<std::uint8_t>(1u << head);
  return mask;
}

}  // namespace

std::uint64_t SimScsiDisk::capacityBlocks() const {
  if (!drive_.reman) return blocks_;
  const std::uint32_t heads = drive_.geometry.heads;
  const auto depopped =
      static_cast<std::uint32_t>(std::popcount(static_cast<std::uint8_t>(reman_.depopped & ~absentHeads(heads))));
  const std::uint32_t active = heads > depopped ? heads - depopped : 0;
  // At least one block, so that the last LBA stays a number.
  return std::max<std::uint64_t>(1, blocks_ * active / heads);
}

SimScsiDisk::Outcome SimScsiDisk::remanufacturingPage(std::span<const std::uint8_t> page) {
  if (!drive_.reman) return invalidField();
  Outcome outcome;
  outcome.transferred = static_cast<std::uint32_t>(page.size());
  switch (page[1]) {
    case kSetUp:
      if (page.size() < kPageBytes || be(page, 2, 2) != 8 || (page[4] != kActivate && page[4] != kDepop))
        return check(kIllegalRequest, 0x26, 0x00);
      reman_.operation = page[4];
      reman_.mask = page[8];
      return outcome;
    case kStart: {
      if (reman_.operation == 0 || reman_.running != 0) return check(kIllegalRequest, 0x26, 0x00);
      reman_.running = reman_.operation;
      reman_.runningMask = reman_.mask;
      reman_.operation = 0;
      reman_.aborted = false;
      reman_.end = platform::ioNow() + platform::millisecondsToTicks(std::uint64_t{drive_.reman->seconds} * 1000);
      // A depop reports the enclosure degraded at once (RECOVERED ERROR, 0Bh/02h).
      if (reman_.running == kDepop) {
        Outcome degraded = check(kRecoveredError, 0x0B, 0x02);
        degraded.transferred = outcome.transferred;
        return degraded;
      }
      return outcome;
    }
    case kStop:
      if (reman_.running != 0) {
        reman_.running = 0;
        reman_.aborted = true;
      }
      return outcome;
    default:
      return check(kIllegalRequest, 0x26, 0x00);
  }
}

void SimScsiDisk::endRemanufacturing() {
  if (reman_.running == kDepop) {
    reman_.depopped |= reman_.runningMask;
    reman_.dataLost = drive_.reman->dataLost;
  } else {
    reman_.depopped = 0;
  }
  reman_.running = 0;
}

SimScsiDisk::Outcome SimScsiDisk::remanufacturingReport(const ScsiCommand& command) const {
  if (!drive_.reman) return invalidField();
  std::vector<std::uint8_t> page(kPageBytes, 0);
  page[0] = 0x90;
  page[3] = 8;
  page[4] = static_cast<std::uint8_t>((reman_.aborted ? 0x02 : 0) | (reman_.dataLost ? 0x01 : 0));
  if (reman_.running != 0) {
    page[5] = 0x84;
    page[6] = 0x02;
  } else {
    switch (drive_.reman->result) {
      case RemanResult::Complete: page[6] = 0x03; break;
      case RemanResult::Failed: page[5] = 0x5D, page[6] = 0x03; break;
      case RemanResult::Download: break;
    }
  }
  page[7] = drive_.reman->fru;
  page[8] = static_cast<std::uint8_t>(reman_.depopped | absentHeads(drive_.geometry.heads));
  return dataIn(command, page, static_cast<std::uint32_t>(be(command.cdb, 3, 2)));
}

}  // namespace sim
