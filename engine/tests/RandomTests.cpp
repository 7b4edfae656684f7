/*
 * Pins the exact output of two generators, because a changed formula would still look random. The
 * MersenneTwister tests compare against known values and std::mt19937, then check reseeding and
 * the scaling to reals. The LcgRandom tests set seed, range and min, directly or through setMin
 * and setMax, and follow how next() updates the seed and maps it into the range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "engine/Random.h"

namespace {

TEST(MersenneTwister, ReferenceOutputs) {
  MersenneTwister mt;
  mt.seed(5489);
  EXPECT_EQ(mt.nextUInt32(), 3499211612U);
  mt.seed(0);
  EXPECT_EQ(mt.nextUInt32(), 2357136044U);

  // The 10000th output after the default seed, the standard library's check value.
  MersenneTwister byDefault;
  std::uint32_t value = 0;
  for (int i = 0; i < 10000; ++i) value = byDefault.nextUInt32();
  EXPECT_EQ(value, 4123659995U);
}

TEST(MersenneTwister, MatchesStandardEngineAcrossRegenerations) {
  for (std::uint32_t seed : {0U, 1U, 5489U, 0x12345678U, 0xFFFFFFFFU}) {
    SCOPED_TRACE(seed);
    MersenneTwister mt;
    mt.seed(seed);
    std::mt19937 reference(seed);
    // The twister rebuilds its 624-word state after 624 outputs, so 2000 outputs cross several
    // rebuilds.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(mt.nextUInt32(), reference()) << "output " << i;
  }
}

TEST(MersenneTwister, ReseedRestartsTheSequence) {
  MersenneTwister mt;
  mt.seed(42);
  const std::uint32_t first = mt.nextUInt32();
  // 700 outputs go past the 624-word state, so seed() has to restore the read position as well as
  // the words.
  for (int i = 0; i < 700; ++i) mt.nextUInt32();
  mt.seed(42);
  EXPECT_EQ(mt.nextUInt32(), first);
}

TEST(MersenneTwister, NextRealIsTheOutputOverTwoToThe32) {
  constexpr double kTwo32 = 4294967296.0;
  MersenneTwister mt;
  mt.seed(0);
  // Exact comparison works: a 32-bit integer fits a double and dividing by a power of two loses
  // nothing.
  EXPECT_EQ(mt.nextReal(), 2357136044.0 / kTwo32);

  MersenneTwister reals, ints;
  reals.seed(7);
  ints.seed(7);
  // Two generators with one seed stay in step only if nextReal() takes exactly one output per
  // call.
  for (int i = 0; i < 1000; ++i) {
    const double r = reals.nextReal();
    ASSERT_EQ(r, static_cast<double>(ints.nextUInt32()) / kTwo32);
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
}

TEST(LcgRandom, SequenceAndRanges) {
  LcgRandom fresh;
  EXPECT_EQ(fresh.min, 0U);
  EXPECT_EQ(fresh.range, 4294967295U);
  fresh.seed = 1;
  EXPECT_EQ(fresh.next(), 3680U);
  EXPECT_EQ(fresh.seed, 3680U);
  EXPECT_EQ(fresh.next(), 3680U * 3677U + 3U);

  LcgRandom small;
  small.setMin(5);
  small.setMax(7);
  EXPECT_EQ(small.range, 3U);
  small.seed = 0;
  // The seed becomes 0 * 3677 + 3 = 3, and 3 mod 3 + 5 = 5. The seed keeps the value before the
  // reduction.
  EXPECT_EQ(small.next(), 5U);
  EXPECT_EQ(small.seed, 3U);

  // The seed wraps modulo 2^32; the whole span never yields 0xFFFFFFFF.
  LcgRandom wrap;
  wrap.seed = 0xFFFFFFFFU;
  // 0xFFFFFFFF acts as -1: -3677 + 3 = -3674, which is 4294963622 modulo 2^32.
  EXPECT_EQ(wrap.next(), 4294963622U);
}

TEST(LcgRandom, SetMinAndSetMax) {
  struct Row {
    const char* what;
    std::uint32_t firstMin, max, secondMin;
    std::uint32_t range, min;
  };
  const Row rows[] = {
      {"10..19 then min 15 keeps max", 10, 19, 15, 5, 15},
      {"10..100 then min 50", 10, 100, 50, 51, 50},
      {"lower min widens", 50, 60, 40, 21, 40},
      {"min 0 max 0xFFFFFFFF is the whole span", 0, 0xFFFFFFFFU, 0, 4294967295U, 0},
      {"max below min wraps to min = max + 1: whole span", 5, 4, 5, 4294967295U, 5},
      {"single value", 9, 9, 9, 1, 9},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    LcgRandom g;
    g.setMin(r.firstMin);
    g.setMax(r.max);
    // The range is max - min + 1: for 10..19 with min 15 it is 19 - 15 + 1 = 5. For 5 and 4 the
    // sum is 0, which shows as 4294967295.
    g.setMin(r.secondMin);
    EXPECT_EQ(g.range, r.range);
    EXPECT_EQ(g.min, r.min);
  }
}

TEST(LcgRandom, ValuesStayInRangeAndWrapPastTheTop) {
  LcgRandom g;
  g.setMin(10);
  g.setMax(19);
  for (int i = 0; i < 1000; ++i) {
    const std::uint32_t v = g.next();
    ASSERT_GE(v, 10U);
    ASSERT_LE(v, 19U);
  }

  // A span across 2^32: 0xFFFFFFF0 .. 0x0F, values wrap modulo 2^32.
  LcgRandom top;
  top.setMin(0xFFFFFFF0U);
  top.setMax(0x0FU);
  EXPECT_EQ(top.range, 0x20U);
  top.seed = 8;  // 8 * 3677 + 3 = 29419 = 0x72EB; mod 0x20 = 0x0B
  EXPECT_EQ(top.next(), 0xFFFFFFFBU);
  top.seed = 4;  // 14711 = 0x3977; mod 0x20 = 0x17 -> 0x17 + 0xFFFFFFF0 wraps to 7
  EXPECT_EQ(top.next(), 7U);

  // A range written as 0 counts as the whole span instead of dividing by zero.
  LcgRandom zero;
  zero.range = 0;
  zero.seed = 0xFFFFFFFFU;
  EXPECT_EQ(zero.next(), 4294963622U);
}

}  // namespace
