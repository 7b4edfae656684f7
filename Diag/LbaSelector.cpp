/*
 * Turns a range, a block count and a repetition count into a run of extents for a drive test. Each
 * factory picks a selector class and a display name; bounds are resolved only in start, which
 * copies the configuration into a working range through setRange and resets the walk. Each call of
 * next then hands out one extent with the percentage done, and the caller stops at 100. Since next
 * relies on what start left behind, start has to come first.
 */
#include "Diag/LbaSelector.h"

#include <ctime>
#include <utility>

#include "QyrDIF/CDevice.h"

namespace Diag {

std::uint8_t percentOf(std::uint64_t done, std::uint64_t total) {
  if (total == 0 || done >= total) return 100;
  // Truncation keeps unfinished work below 100, which callers take as the end: 199 of 200 gives
  // 99.
  return static_cast<std::uint8_t>(static_cast<unsigned __int128>(done) * 100 / total);
}

namespace {

LbaSelectorConfig configOf(std::uint64_t start, std::uint64_t end, std::uint32_t blockCount,
                           std::uint64_t repetitions) {
  return LbaSelectorConfig{start, end, blockCount, repetitions};
}

}  // namespace

std::unique_ptr<LbaSelector> CreateRandomSelector(std::uint64_t start, std::uint64_t end, std::uint32_t blockCount,
                                                  std::uint64_t repetitions, std::uint32_t seed) {
  return std::make_unique<_Diag::LbaSelectorRandom>(configOf(start, end, blockCount, repetitions), "random", seed);
}

std::unique_ptr<LbaSelector> CreateSequentialSelector(std::uint64_t start, std::uint64_t end, std::uint32_t blockCount,
                                                      std::uint64_t repetitions) {
  return std::make_unique<_Diag::LbaSelectorSequential>(configOf(start, end, blockCount, repetitions), "sequential");
}

std::unique_ptr<LbaSelector> CreateLadderSelector(std::uint64_t start, std::uint64_t end, std::uint32_t blockCount,
                                                  std::uint64_t repetitions) {
  return std::make_unique<_Diag::LbaSelectorSequential>(configOf(start, end, blockCount, repetitions), "ladder");
}

std::unique_ptr<LbaSelector> CreateMinMaxSelector(std::uint32_t blockCount, std::uint64_t repetitions) {
  // The end stays all ones until setRange puts the target's last LBA in its place.
  return std::make_unique<_Diag::LbaSelectorSequential>(configOf(0, kLastLba, blockCount, repetitions), "min to max");
}

std::unique_ptr<LbaSelector> CreatePingPongSelector(std::uint64_t start, std::uint64_t end, std::uint32_t blockCount,
                                                    std::uint64_t repetitions) {
  return std::make_unique<_Diag::LbaSelectorPingPong>(configOf(start, end, blockCount, repetitions), "ping pong");
}

std::unique_ptr<LbaSelector> CreateThirdStrokeSelector(std::uint8_t third, std::uint32_t blockCount,
                                                       std::uint64_t repetitions) {
  static constexpr const char* kNames[] = {"third stroke (1/3)", "third stroke (2/3)", "third stroke (3/3)"};
  // Checked before kNames is indexed, which has entries for 0 to 2 only.
  if (third > 2) return nullptr;
  return std::make_unique<_Diag::LbaSelectorThirdStroke>(configOf(0, kLastLba, blockCount, repetitions),
                                                         kNames[third], third);
}

std::unique_ptr<LbaSelector> CreateButterflySelector(std::uint64_t step, std::uint64_t start, std::uint64_t end,
                                                     std::uint32_t blockCount, std::uint64_t repetitions) {
  // Neighbouring extents a step of 0 apart would never reach the ends.
  if (step == 0) return nullptr;
  return std::make_unique<_Diag::LbaSelectorButterfly>(configOf(start, end, blockCount, repetitions), "butterfly",
                                                       step);
}

}  // namespace Diag

namespace _Diag {

void LbaSelectorBase::setRange(QyrDIF::CTarget* target, std::uint64_t repetitions, bool clamp) {
  // Copying config_ afresh lets a selector be started again, even on another target, with no trace
  // of earlier bounds, clamping or repetitions.
  working_ = config_;
  position_ = 0;
  reversed_ = false;
  target_ = target;
  if (target != nullptr) {
    if (working_.startLba == Diag::kLastLba) working_.startLba = target->maxLba();
    if (working_.endLba == Diag::kLastLba) working_.endLba = target->maxLba();
  }
  // Compared after the all-ones bounds are resolved: a start of all ones and an end of 0 become,
  // on a drive whose last LBA is 999, the range 0 to 999 with reversed_ set.
  if (working_.endLba < working_.startLba) {
    std::swap(working_.startLba, working_.endLba);
    reversed_ = true;
  }
  if (repetitions != 0) working_.repetitions = repetitions;
  // The whole 64-bit span counts as 2^64 - 1 blocks.
  rangeSize_ = working_.endLba - working_.startLba + 1;
  if (rangeSize_ == 0) rangeSize_ = ~std::uint64_t{0};
  // A block count that fills the range leaves a single place: modulus 1.
  randomModulus_ = working_.blockCount >= rangeSize_ ? 1 : rangeSize_ - working_.blockCount;
  // With clamp, endLba becomes the last LBA where a whole extent can begin: range 0 to 99 with 8
  // blocks gives 92, while rangeSize_ stays 100. An oversized count is cut first so that endLba
  // cannot fall below startLba; a count of 0 is skipped because 0 - 1 would wrap.
  if (clamp) {
    if (working_.blockCount > rangeSize_) working_.blockCount = static_cast<std::uint32_t>(rangeSize_);
    if (working_.blockCount != 0) working_.endLba -= working_.blockCount - 1;
  }
}

// ---- random ---------------------------------------------------------------------------

LbaSelectorRandom::LbaSelectorRandom(const Diag::LbaSelectorConfig& config, std::string name, std::uint32_t seed)
    : LbaSelectorBase(config, std::move(name)),
      seed_(seed != 0 ? seed : static_cast<std::uint32_t>(std::time(nullptr))) {}

void LbaSelectorRandom::start(QyrDIF::CTarget* target, std::uint64_t repetitions) {
  setRange(target, repetitions, true);
  // Without this a second start would go on from where the generator stopped.
  generator_.seed(seed_);
}

std::uint8_t LbaSelectorRandom::next(Diag::LbaExtent& extent) {
  // Separate statements fix which draw becomes the low half; within one expression the order of
  // the two calls would be unspecified.
  const std::uint64_t low = generator_.nextUInt32();
  const std::uint64_t high = generator_.nextUInt32();
  // Range 0 to 99 with 8 blocks has modulus 92, so offsets run from 0 to 91 and the extent stays
  // inside the range.
  extent.lba = working_.startLba + (high << 32 | low) % randomModulus_;
  extent.blockCount = working_.blockCount;
  ++position_;
  // Repetitions of 0 still give one extent, answered with 100 at once.
  return position_ < working_.repetitions ? Diag::percentOf(position_, working_.repetitions) : 100;
}

// ---- sequential -----------------------------------------------------------------------

void LbaSelectorSequential::start(QyrDIF::CTarget* target, std::uint64_t repetitions) {
  // No clamp: next shortens the last extent itself and needs the true end of the range.
  setRange(target, repetitions, false);
}

// position_ is the offset already covered. Range 0 to 99 with 32 blocks gives offsets 0, 32, 64
// and 96, the last with 4 blocks, and percentages 32, 64, 96 and 100. Repetitions play no part.
std::uint8_t LbaSelectorSequential::next(Diag::LbaExtent& extent) {
  const std::uint64_t old = position_;
  extent.blockCount = working_.blockCount;
  std::uint8_t result = 0;
  // Comparing with what is left avoids an overflow of old + blockCount, and it guarantees that the
  // remainder fits the 32-bit cast.
  if (working_.blockCount >= rangeSize_ - old) {
    extent.blockCount = static_cast<std::uint32_t>(rangeSize_ - old);
    position_ = rangeSize_;
    result = 100;
  } else {
    position_ = old + working_.blockCount;
    result = Diag::percentOf(position_, rangeSize_);
  }
  // Needs the shortened count: downwards over 0 to 99 with 32 blocks, extents begin at 68, 36, 4
  // and finally, with 4 blocks, at 0.
  extent.lba = reversed_ ? working_.endLba - extent.blockCount - old + 1 : working_.startLba + old;
  return result;
}

// Bounds in the passed configuration are ignored; the thirds are cut from the whole drive.
LbaSelectorThirdStroke::LbaSelectorThirdStroke(const Diag::LbaSelectorConfig& config, std::string name,
                                               std::uint8_t third)
    : LbaSelectorSequential(Diag::LbaSelectorConfig{0, Diag::kLastLba, config.blockCount, config.repetitions},
                            std::move(name)),
      third_(third) {}

void LbaSelectorThirdStroke::start(QyrDIF::CTarget* target, std::uint64_t repetitions) {
  setRange(target, repetitions, false);
  const std::uint64_t last = working_.endLba;
  // E × 2 / 3 without overflow for any 64-bit E.
  const std::uint64_t twoThirds = static_cast<std::uint64_t>(static_cast<unsigned __int128>(last) * 2 / 3);
  // A last LBA of 299 gives 0 to 99, 99 to 199 and 199 to 299.
  switch (third_) {
    case 0: working_.endLba = last / 3; break;
    case 1: working_.startLba = last / 3; working_.endLba = twoThirds; break;
    default: working_.startLba = twoThirds; break;
  }
  // setRange sized the whole drive, but next ends its walk by rangeSize_, so the size must follow
  // the new bounds.
  rangeSize_ = working_.endLba - working_.startLba + 1;
  if (rangeSize_ == 0) rangeSize_ = ~std::uint64_t{0};
}

// ---- ping pong ------------------------------------------------------------------------

void LbaSelectorPingPong::start(QyrDIF::CTarget* target, std::uint64_t repetitions) {
  setRange(target, repetitions, false);
  // Each round trip is two extents; none at all still makes one extent.
  constexpr std::uint64_t kMost = ~std::uint64_t{0};
  const std::uint64_t trips = working_.repetitions;
  // Three round trips become 6 extents; a count whose double would wrap saturates instead.
  working_.repetitions = trips == 0 ? 1 : trips > kMost / 2 ? kMost : trips * 2;
  counter_ = 0;
  // Here position_ is the next LBA itself, not an offset as in the sequential walk.
  position_ = reversed_ ? working_.endLba : working_.startLba;
}

std::uint8_t LbaSelectorPingPong::next(Diag::LbaExtent& extent) {
  extent.lba = position_;
  extent.blockCount = working_.blockCount;
  position_ = position_ == working_.startLba ? working_.endLba : working_.startLba;
  ++counter_;
  return counter_ >= working_.repetitions ? 100 : Diag::percentOf(counter_, working_.repetitions);
}

// ---- butterfly ------------------------------------------------------------------------

LbaSelectorButterfly::LbaSelectorButterfly(const Diag::LbaSelectorConfig& config, std::string name,
                                           std::uint64_t step)
    : LbaSelectorBase(config, std::move(name)), step_(step) {}

// Plans the walk: pairs_ is how many steps inward from the ends the two sides go, and the middle
// comes first and last unless the innermost pair is already close together. LBAs 0 to 100, one
// block, step 10: 50, then 40, 60, 30, 70 and so on out to 0, 100, back from 10, 90 to 40, 60, and
// 50 again.
void LbaSelectorButterfly::start(QyrDIF::CTarget* target, std::uint64_t repetitions) {
  setRange(target, repetitions, true);
  const std::uint64_t s = working_.startLba;
  const std::uint64_t e = working_.endLba;
  const std::uint64_t r = rangeSize_;  // before the clamp
  middle_ = s + r / 2;
  state_ = 0;
  visitMiddle_ = true;
  counter_ = 0;
  // Doubling a step of 2^63 or more would overflow 64 bits.
  const unsigned __int128 twoSteps = static_cast<unsigned __int128>(step_) * 2;
  pairs_ = static_cast<std::uint64_t>(r / twoSteps);
  const unsigned __int128 rest = r % twoSteps;
  // In the 0 to 100 example r is 101 and five pairs leave a rest of 1; the fifth would put both
  // sides on the middle, so it is dropped.
  if (rest == 1) {
    if (pairs_ != 0) --pairs_;
  } else {
    // Unsigned: a negative difference wraps to a huge value and never satisfies this.
    const unsigned __int128 covered = twoSteps * pairs_;
    // The distance between the two innermost LBAs. Range 0 to 109, one block, step 10: five pairs,
    // innermost 50 and 59, gap 9, so the middle is left out and the walk opens on the high side at
    // 59.
    const std::uint64_t gap = static_cast<std::uint64_t>((e - s) - covered);
    if (step_ >= gap) {
      visitMiddle_ = false;
      state_ = 1;
    }
  }
  // With the middle, pairs_ + 1 pairs go outwards and pairs_ come back, plus two middle visits: 4
  // × 4 + 2 + 2 = 20 for 0 to 100.
  total_ = 4 * pairs_ + (visitMiddle_ ? 2 : 0) + 2;
  pair_ = pairs_;
  highSide_ = true;
}

std::uint8_t LbaSelectorButterfly::next(Diag::LbaExtent& extent) {
  const std::uint64_t s = working_.startLba;
  const std::uint64_t e = working_.endLba;
  const std::uint64_t offset = pair_ * step_;
  // State 0 is the opening middle, 1 the way out with falling pair_, 2 the way back with rising
  // pair_, 3 the closing middle. pair_ changes only after a high-side extent, so a low extent and
  // the high one after it share an offset.
  switch (state_) {
    case 0:
      extent.lba = middle_;
      state_ = 1;
      break;
    case 1:
      if (highSide_) {
        extent.lba = e - offset;
        if (pair_ == 0) {
          state_ = 2;
          // Offset 0 has just been visited, so the way back begins one step in.
          pair_ = 1;
        } else {
          --pair_;
        }
      } else {
        extent.lba = s + offset;
      }
      break;
    case 2:
      if (highSide_) {
        extent.lba = e - offset;
        if (pair_ == pairs_) state_ = 3;
        else ++pair_;
      } else {
        extent.lba = s + offset;
      }
      break;
    default:
      // Cleared so that the check below ends the sequence on this extent.
      visitMiddle_ = false;
      extent.lba = middle_;
      break;
  }
  extent.blockCount = working_.blockCount;
  highSide_ = !highSide_;
  // Ends a walk without a middle on its last high-side extent, whatever the count: for 0 to 109
  // that is the 21st extent, while total_ is 22.
  if (state_ == 3 && !visitMiddle_) return 100;
  ++counter_;
  return Diag::percentOf(counter_, total_);
}

}  // namespace _Diag
