// LBA selectors: the sequences of extents (a start LBA and a block count) that an
// LBA test reads, writes, verifies, compares or seeks, with the percentage of the
// sequence done after each extent. A selector is started on the target the test
// runs on, so that bounds given as all ones become the drive's last LBA.
//
// Shapes: random, sequential (also named "ladder" and "min to max"), ping pong,
// third stroke and butterfly. Ranges are counted in 64 bits, so a drive of 2^32
// blocks or more is covered whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/Random.h"

namespace QyrDIF {
class CTarget;
}

namespace Diag {

inline constexpr std::uint64_t kLastLba = ~std::uint64_t{0};  // all ones: the target's last LBA

struct LbaSelectorConfig {
  std::uint64_t startLba = 0;
  std::uint64_t endLba = 0;
  std::uint32_t blockCount = 0;
  std::uint64_t repetitions = 0;  // extents (random) or round trips (ping pong)
};

struct LbaExtent {
  std::uint64_t lba = 0;
  std::uint32_t blockCount = 0;
};

class LbaSelector {
 public:
  virtual ~LbaSelector() = default;
  // Prepares the sequence on the target (borrowed); a non-zero repetitions value
  // replaces the configured one. Every start begins the same sequence again.
  virtual void start(QyrDIF::CTarget* target, std::uint64_t repetitions) = 0;
  // The next extent and the percentage done after it; 100 on the last.
  virtual std::uint8_t next(LbaExtent& extent) = 0;
  // Blocks per extent, once started.
  virtual std::uint32_t blockCount() const = 0;
};

// The factories; null when the configuration cannot make a sequence.
std::unique_ptr<LbaSelector> CreateRandomSelector(std::uint64_t start, std::uint64_t end, std::uint32_t blockCount,
                                                  std::uint64_t repetitions, std::uint32_t seed);
std::unique_ptr<LbaSelector> CreateSequentialSelector(std::uint64_t start, std::uint64_t end, std::uint32_t blockCount,
                                                      std::uint64_t repetitions);
std::unique_ptr<LbaSelector> CreateLadderSelector(std::uint64_t start, std::uint64_t end, std::uint32_t blockCount,
                                                  std::uint64_t repetitions);
std::unique_ptr<LbaSelector> CreateMinMaxSelector(std::uint32_t blockCount, std::uint64_t repetitions);
std::unique_ptr<LbaSelector> CreatePingPongSelector(std::uint64_t start, std::uint64_t end, std::uint32_t blockCount,
                                                    std::uint64_t repetitions);
// `third` 0, 1 or 2; anything else gives null.
std::unique_ptr<LbaSelector> CreateThirdStrokeSelector(std::uint8_t third, std::uint32_t blockCount,
                                                       std::uint64_t repetitions);
// A step of 0 gives null.
std::unique_ptr<LbaSelector> CreateButterflySelector(std::uint64_t step, std::uint64_t start, std::uint64_t end,
                                                     std::uint32_t blockCount, std::uint64_t repetitions);

// done × 100 / total, truncated, without overflow; 100 for a total of 0.
std::uint8_t percentOf(std::uint64_t done, std::uint64_t total);

}  // namespace Diag

namespace _Diag {

class LbaSelectorBase : public Diag::LbaSelector {
 public:
  LbaSelectorBase(const Diag::LbaSelectorConfig& config, std::string name) : config_(config), name_(std::move(name)) {}

  std::uint32_t blockCount() const override { return working_.blockCount; }
  // The common preparation of every start (see the shapes for `clamp`).
  virtual void setRange(QyrDIF::CTarget* target, std::uint64_t repetitions, bool clamp);
  virtual std::string name() const { return name_; }

  // The working range of the last start: tests check what their commands carry.
  const Diag::LbaSelectorConfig& working() const { return working_; }

 protected:
  Diag::LbaSelectorConfig config_;
  Diag::LbaSelectorConfig working_;
  bool reversed_ = false;  // the caller gave the end below the start
  QyrDIF::CTarget* target_ = nullptr;
  std::string name_;
  std::uint64_t position_ = 0;
  std::uint64_t rangeSize_ = 0;  // working end - working start + 1
  std::uint64_t randomModulus_ = 1;
};

class LbaSelectorRandom : public LbaSelectorBase {
 public:
  // A seed of 0 takes the calendar time of construction, so every start of one
  // selector replays the same sequence.
  LbaSelectorRandom(const Diag::LbaSelectorConfig& config, std::string name, std::uint32_t seed);
  void start(QyrDIF::CTarget* target, std::uint64_t repetitions) override;
  std::uint8_t next(Diag::LbaExtent& extent) override;

 private:
  MersenneTwister generator_;
  std::uint32_t seed_;
};

// Covers the range exactly once, walking down from the end when it was given
// reversed; the last extent is shortened to fit.
class LbaSelectorSequential : public LbaSelectorBase {
 public:
  using LbaSelectorBase::LbaSelectorBase;
  void start(QyrDIF::CTarget* target, std::uint64_t repetitions) override;
  std::uint8_t next(Diag::LbaExtent& extent) override;
};

// One third of the drive: thirds share their boundary LBAs.
class LbaSelectorThirdStroke : public LbaSelectorSequential {
 public:
  LbaSelectorThirdStroke(const Diag::LbaSelectorConfig& config, std::string name, std::uint8_t third);
  void start(QyrDIF::CTarget* target, std::uint64_t repetitions) override;

 private:
  std::uint8_t third_;
};

// Alternates between the named start and the other end; the far extent is at the
// end itself. Repetitions 0 gives one extent.
class LbaSelectorPingPong : public LbaSelectorBase {
 public:
  using LbaSelectorBase::LbaSelectorBase;
  void start(QyrDIF::CTarget* target, std::uint64_t repetitions) override;
  std::uint8_t next(Diag::LbaExtent& extent) override;

 private:
  std::uint64_t counter_ = 0;
};

// From the middle outwards to both ends, alternating sides, then inwards again.
class LbaSelectorButterfly : public LbaSelectorBase {
 public:
  LbaSelectorButterfly(const Diag::LbaSelectorConfig& config, std::string name, std::uint64_t step);
  void start(QyrDIF::CTarget* target, std::uint64_t repetitions) override;
  std::uint8_t next(Diag::LbaExtent& extent) override;

 private:
  std::uint64_t step_;
  bool visitMiddle_ = true;
  std::uint64_t middle_ = 0;
  std::uint64_t pairs_ = 0;   // q
  std::uint64_t pair_ = 0;    // k
  std::uint64_t counter_ = 0;
  std::uint64_t total_ = 0;
  int state_ = 0;
  bool highSide_ = true;
};

}  // namespace _Diag
