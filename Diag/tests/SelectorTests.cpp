// The LBA selectors: the sequences of every shape, their names, replay and the
// configurations that would divide by zero.
#include <gtest/gtest.h>

#include <functional>

#include "Diag/LbaSelector.h"
#include "DiagTestSupport.h"

using namespace Diag;
using diagtest::FakeScsi;

namespace {

// One call of next(): the extent it filled in and the percentage it returned. The defaulted
// comparison lets whole sequences be compared at once, and the stream operator below makes a
// mismatch readable.
struct Step {
  std::uint64_t lba;
  std::uint32_t blocks;
  int percent;
  bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Step& s) {
  return out << "(" << s.lba << "," << s.blocks << "," << s.percent << ")";
}

// Runs a started selector to its 100 (at most `limit` extents).
std::vector<Step> runToEnd(LbaSelector& selector, std::size_t limit = 100000) {
  std::vector<Step> steps;
  // The limit turns a selector that never reaches 100 into a failed comparison instead of an
  // endless loop.
  for (std::size_t i = 0; i < limit; ++i) {
    LbaExtent extent;
    const int percent = selector.next(extent);
    // Recorded before the check for 100, because the call that returns 100 can still deliver the
    // last extent. A selector with nothing to do thus yields one step too.
    steps.push_back({extent.lba, extent.blockCount, percent});
    if (percent == 100) break;
  }
  return steps;
}

// LBAs of single-block extents with their percentages, from a list of LBAs and
// the total the percentages count against (the last gives 100).
std::vector<Step> singles(std::vector<std::uint64_t> lbas, std::uint64_t total) {
  std::vector<Step> steps;
  // Percentages are cut to whole numbers: with a total of 24 the first entry gets 100 / 24 = 4 and
  // the 23rd gets 2300 / 24 = 95.
  for (std::size_t i = 0; i < lbas.size(); ++i)
    steps.push_back({lbas[i], 1, i + 1 == lbas.size() ? 100 : static_cast<int>((i + 1) * 100 / total)});
  return steps;
}

struct Drive {
  explicit Drive(std::uint64_t maxLba) : target(descriptor, "SEL", maxLba) { target.identify(nullptr, 0); }
  // Declared before target because target is constructed from it.
  COSDeviceDescriptor descriptor;
  FakeScsi target;
};

TEST(LbaSelector, EveryShapeGivesItsSequence) {
  struct Case {
    const char* what;
    // A function rather than a finished selector: the vector copies its cases out of the
    // initializer list, and a unique_ptr cannot be copied.
    std::function<std::unique_ptr<LbaSelector>()> make;
    std::uint64_t maxLba;
    std::vector<Step> want;
  };
  // Percentages count blocks for the ranges, so 4 of 10 blocks give 40, and extents for the ping
  // pong. Reversed ranges are walked from the top, with the short extent at the lowest LBA. The
  // butterfly opens in the middle, swings out in pairs and comes back: 0-100 gives 50, then 40 and
  // 60 out to 0 and 100, back to 40 and 60, then 50. 0-99 has no single middle block, so its pairs
  // start from 50 and 49.
  const std::vector<Case> cases = {
      {"sequential", [] { return CreateSequentialSelector(10, 19, 4, 0); }, 999,
       {{10, 4, 40}, {14, 4, 80}, {18, 2, 100}}},
      {"sequential reversed", [] { return CreateSequentialSelector(19, 10, 4, 0); }, 999,
       {{16, 4, 40}, {12, 4, 80}, {10, 2, 100}}},
      {"sequential block count beyond the range", [] { return CreateLadderSelector(10, 12, 10, 5); }, 999,
       {{10, 3, 100}}},
      {"min to max", [] { return CreateMinMaxSelector(400, 0); }, 999, {{0, 400, 40}, {400, 400, 80}, {800, 200, 100}}},
      {"ping pong", [] { return CreatePingPongSelector(100, 200, 8, 2); }, 999,
       {{100, 8, 25}, {200, 8, 50}, {100, 8, 75}, {200, 8, 100}}},
      {"ping pong reversed", [] { return CreatePingPongSelector(200, 100, 8, 2); }, 999,
       {{200, 8, 25}, {100, 8, 50}, {200, 8, 75}, {100, 8, 100}}},
      {"ping pong without repetitions", [] { return CreatePingPongSelector(100, 200, 8, 0); }, 999, {{100, 8, 100}}},
      {"random without repetitions", [] { return CreateRandomSelector(0, 999, 8, 0, 5); }, 999, {}},
      {"random block count filling the range", [] { return CreateRandomSelector(50, 59, 10, 3, 5); }, 999,
       {{50, 10, 33}, {50, 10, 66}, {50, 10, 100}}},
      {"random block count beyond the range", [] { return CreateRandomSelector(50, 59, 25, 2, 5); }, 999,
       {{50, 10, 50}, {50, 10, 100}}},
      {"butterfly 0-99 step 10", [] { return CreateButterflySelector(10, 0, 99, 1, 0); }, 999,
       singles({50, 50, 49, 40, 59, 30, 69, 20, 79, 10, 89, 0, 99, 10, 89, 20, 79, 30, 69, 40, 59, 50, 49, 50}, 24)},
      {"butterfly 0-100 step 10", [] { return CreateButterflySelector(10, 0, 100, 1, 0); }, 999,
       singles({50, 40, 60, 30, 70, 20, 80, 10, 90, 0, 100, 10, 90, 20, 80, 30, 70, 40, 60, 50}, 20)},
      {"butterfly 0-10 step 5", [] { return CreateButterflySelector(5, 0, 10, 1, 0); }, 999, singles({5, 0, 10, 5}, 4)},
  };
  for (const Case& c : cases) {
    Drive drive(c.maxLba);
    auto selector = c.make();
    ASSERT_NE(selector, nullptr) << c.what;
    selector->start(&drive.target, 0);
    const std::vector<Step> got = runToEnd(*selector);
    // An empty list means that the extent does not matter: the selector only has to report 100 on
    // its first call.
    if (c.want.empty()) {
      ASSERT_EQ(got.size(), 1u) << c.what;
      EXPECT_EQ(got[0].percent, 100) << c.what;
    } else {
      EXPECT_EQ(got, c.want) << c.what;
    }
  }
}

TEST(LbaSelector, AThirdStrokeCoversItsThirdAndSharesTheBoundaries) {
  Drive drive(2999);
  // Both ends are inclusive. LBAs 999 and 1999 each belong to two thirds, so the thirds hold 1000,
  // 1001 and 1001 blocks.
  const std::uint64_t bounds[3][2] = {{0, 999}, {999, 1999}, {1999, 2999}};
  for (std::uint8_t third = 0; third < 3; ++third) {
    auto selector = CreateThirdStrokeSelector(third, 100, 0);
    ASSERT_NE(selector, nullptr);
    selector->start(&drive.target, 0);
    const auto steps = runToEnd(*selector);
    EXPECT_EQ(steps.front().lba, bounds[third][0]);
    EXPECT_EQ(steps.back().lba + steps.back().blocks - 1, bounds[third][1]);
    std::uint64_t covered = 0;
    for (const Step& s : steps) covered += s.blocks;
    // The sum is compared as well as the two ends, so a gap or an overlap in between shows up.
    EXPECT_EQ(covered, bounds[third][1] - bounds[third][0] + 1);
  }
  auto second = CreateThirdStrokeSelector(1, 100, 0);
  second->start(&drive.target, 0);
  const auto steps = runToEnd(*second);
  // The second third has 1001 blocks: the first 100 are 9%, and after ten such extents one block
  // is left, at 999 + 1000 = 1999.
  EXPECT_EQ(steps.front(), (Step{999, 100, 9}));
  EXPECT_EQ(steps.back(), (Step{1999, 1, 100}));
  EXPECT_EQ(CreateThirdStrokeSelector(3, 100, 0), nullptr);
}

TEST(LbaSelector, ARandomSelectorReplaysItsSequenceOnEveryStart) {
  Drive drive(99999);
  auto a = CreateRandomSelector(1000, 1999, 16, 200, 42);
  auto b = CreateRandomSelector(1000, 1999, 16, 200, 42);
  a->start(&drive.target, 0);
  b->start(&drive.target, 0);
  const auto first = runToEnd(*a);
  EXPECT_EQ(first, runToEnd(*b));
  // Also keeps the loop below from passing on an empty sequence.
  ASSERT_EQ(first.size(), 200u);
  for (const Step& s : first) {
    EXPECT_GE(s.lba, 1000u);
    EXPECT_LE(s.lba, 1999u - 16u);  // start + range - block count - 1
    EXPECT_EQ(s.blocks, 16u);
  }
  // Starting again must rewind the generator rather than carry on from where the first run
  // stopped.
  a->start(&drive.target, 0);
  EXPECT_EQ(runToEnd(*a), first);
  // A non-zero start count replaces the configured one.
  a->start(&drive.target, 3);
  EXPECT_EQ(runToEnd(*a).size(), 3u);

  // Seed 0: the time of construction, the same on every start.
  auto timed = CreateRandomSelector(0, kLastLba, 1, 50, 0);
  timed->start(&drive.target, 0);
  const auto once = runToEnd(*timed);
  timed->start(&drive.target, 0);
  // The seed is not known in advance, so the two runs can only be compared with each other.
  EXPECT_EQ(runToEnd(*timed), once);
}

TEST(LbaSelector, ARangeBeyondThirtyTwoBitsIsCoveredOnce) {
  const std::uint64_t blocks = std::uint64_t{1} << 33;
  Drive drive(blocks - 1);
  auto selector = CreateMinMaxSelector(0x80000000u, 0);
  selector->start(&drive.target, 0);
  const auto steps = runToEnd(*selector);
  // 2^33 blocks in extents of 2^31 make four, and the second ends at exactly half. A position or
  // total kept in 32 bits would wrap here.
  ASSERT_EQ(steps.size(), 4u);
  std::uint64_t next = 0;
  for (const Step& s : steps) {
    EXPECT_EQ(s.lba, next);
    next += s.blocks;
  }
  EXPECT_EQ(next, blocks);
  EXPECT_EQ(steps[1].percent, 50);
  // The ping pong's far end is the drive's last LBA, all 33 bits of it.
  auto pingPong = CreatePingPongSelector(0, kLastLba, 1, 1);
  pingPong->start(&drive.target, 0);
  EXPECT_EQ(runToEnd(*pingPong).back().lba, blocks - 1);
}

TEST(LbaSelector, FactoriesNameTheirShapesAndRefuseAStepOfZero) {
  Drive drive(999);
  // Filled inside a lambda because the pairs hold unique_ptrs, which can be moved into the vector
  // but not copied from an initializer list.
  const std::vector<std::pair<std::unique_ptr<LbaSelector>, std::string>> named = [] {
    std::vector<std::pair<std::unique_ptr<LbaSelector>, std::string>> v;
    v.emplace_back(CreateRandomSelector(0, 9, 1, 1, 1), "random");
    v.emplace_back(CreateSequentialSelector(0, 9, 1, 1), "sequential");
    v.emplace_back(CreateLadderSelector(0, 9, 1, 1), "ladder");
    v.emplace_back(CreateMinMaxSelector(1, 1), "min to max");
    v.emplace_back(CreatePingPongSelector(0, 9, 1, 1), "ping pong");
    v.emplace_back(CreateThirdStrokeSelector(0, 1, 1), "third stroke (1/3)");
    v.emplace_back(CreateThirdStrokeSelector(2, 1, 1), "third stroke (3/3)");
    v.emplace_back(CreateButterflySelector(2, 0, 9, 1, 1), "butterfly");
    return v;
  }();
  for (const auto& [selector, name] : named) {
    // The factories return the public interface, while the name is asked of the internal base
    // class; a null result would mean a selector not derived from it.
    auto* base = dynamic_cast<_Diag::LbaSelectorBase*>(selector.get());
    ASSERT_NE(base, nullptr) << name;
    EXPECT_EQ(base->name(), name);
  }
  EXPECT_EQ(CreateButterflySelector(0, 0, 99, 1, 1), nullptr);
  // All ones on both ends: the drive's last LBA.
  auto last = CreateSequentialSelector(kLastLba, kLastLba, 8, 0);
  last->start(&drive.target, 0);
  EXPECT_EQ(runToEnd(*last), (std::vector<Step>{{999, 1, 100}}));
  // The extent was cut to the single block left, but blockCount() still reports the configured 8.
  EXPECT_EQ(last->blockCount(), 8u);
}

}  // namespace
