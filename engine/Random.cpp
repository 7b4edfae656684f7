/*
 * Two independent generators whose output depends only on their seed. One steps its seed with
 * wrapping 32-bit arithmetic and folds it into a range. The other expands its seed into a block of
 * 624 words, hands them out one by one with their bits mixed, and rebuilds the block once it is
 * used up.
 */
#include "engine/Random.h"

#include <cstring>

// LcgRandom

namespace {

std::uint32_t rangeOrWholeSpan(std::uint32_t range) noexcept { return range == 0 ? LcgRandom::kWholeSpan : range; }

}  // namespace

// Min 5 and max 10 give range 6; min 0 and max 0xFFFFFFFF wrap to 0, which becomes kWholeSpan.
void LcgRandom::setMax(std::uint32_t max) noexcept { range = rangeOrWholeSpan(max - min + 1U); }

void LcgRandom::setMin(std::uint32_t newMin) noexcept {
  // Taken before min changes: min 5 and range 6 give max 10, so setMin(8) leaves range 3.
  const std::uint32_t max = min + range - 1U;
  min = newMin;
  range = rangeOrWholeSpan(max - min + 1U);
}

std::uint32_t LcgRandom::next() noexcept {
  seed = seed * 3677U + 3U;
  // A range written as 0 by an owner counts as the whole span instead of dividing by zero.
  return seed % rangeOrWholeSpan(range) + min;
}

// MersenneTwister

void MersenneTwister::seed(std::uint32_t s) noexcept {
  m_state[0] = s;
  for (std::uint32_t i = 1; i < static_cast<std::uint32_t>(kStateSize); ++i) {
    const std::uint32_t prev = m_state[i - 1];
    m_state[i] = 1812433253U * (prev ^ (prev >> 30)) + i;
  }
  // Marks the block as used up, so the next draw regenerates it first.
  m_index = kStateSize;

  // Where the high word (0x3FF00000) of the double 1.0 lies in memory.
  const double one = 1.0;
  std::uint32_t words[2];
  static_assert(sizeof(words) == sizeof(one));
  std::memcpy(words, &one, sizeof(words));
  if (words[1] == 0x3FF00000U && words[0] == 0)
    m_mode = 0;
  else if (words[0] == 0x3FF00000U && words[1] == 0)
    m_mode = 1;
  else
    m_mode = 2;
}

void MersenneTwister::regenerate() noexcept {
  constexpr int kMiddle = 397;
  constexpr std::uint32_t kMatrix = 0x9908B0DFU;
  constexpr std::uint32_t kUpper = 0x80000000U;
  constexpr std::uint32_t kLower = 0x7FFFFFFFU;
  for (int i = 0; i < kStateSize; ++i) {
    const std::uint32_t y = (m_state[i] & kUpper) | (m_state[(i + 1) % kStateSize] & kLower);
    // From i = 227 on, (i + 397) % 624 reads words already renewed in this pass, so the order must
    // stay ascending and in place.
    m_state[i] = m_state[(i + kMiddle) % kStateSize] ^ (y >> 1) ^ ((y & 1U) != 0 ? kMatrix : 0U);
  }
  m_index = 0;
}

std::uint32_t MersenneTwister::nextUInt32() noexcept {
  if (m_index >= kStateSize || m_index < 0) regenerate();
  std::uint32_t y = m_state[static_cast<std::size_t>(m_index)];
  ++m_index;
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680U;
  y ^= (y << 15) & 0xEFC60000U;
  y ^= y >> 18;
  return y;
}

double MersenneTwister::nextReal() noexcept {
  const std::uint32_t y = nextUInt32();
  if (m_mode == 2) return static_cast<double>(y) * (1.0 / 4294967296.0);
  // 1.0 with y as the top 32 bits of its 52-bit mantissa, minus 1.0: y / 2^32.
  const std::uint32_t high = 0x3FF00000U | (y >> 12);
  // Holds the low 12 bits of y. For y = 0x80000000 high is 0x3FF80000 and low 0, the double 1.5,
  // so 0.5 is returned.
  const std::uint32_t low = y << 20;
  const std::uint32_t words[2] = {m_mode == 0 ? low : high, m_mode == 0 ? high : low};
  double value = 0.0;
  std::memcpy(&value, words, sizeof(value));
  return value - 1.0;
}
