// Random generators: LcgRandom, a linear congruential generator over a range of
// values, and MersenneTwister (MT19937). Neither has a lock: each has one owner.
#pragma once

#include <array>
#include <cstdint>

// seed = seed x 3677 + 3; value = seed mod range + min; all modulo 2^32.
// The fields are public: owners read and write the seed directly.
struct LcgRandom {
  // The whole-span range: 4294967295 values, min .. min + 4294967294.
  static constexpr std::uint32_t kWholeSpan = 0xFFFFFFFFU;

  std::uint32_t min = 0;
  std::uint32_t range = kWholeSpan;  // number of values
  std::uint32_t seed = 0;

  // range = max - min + 1; 0 (the whole span) becomes kWholeSpan.
  void setMax(std::uint32_t max) noexcept;
  // Keeps the current maximum (min + range - 1) and recomputes the range.
  void setMin(std::uint32_t newMin) noexcept;
  std::uint32_t next() noexcept;
};

class MersenneTwister {
 public:
  static constexpr int kStateSize = 624;

  // Seeded with the reference default 5489; owners seed before use.
  MersenneTwister() noexcept { seed(5489U); }

  void seed(std::uint32_t s) noexcept;
  std::uint32_t nextUInt32() noexcept;
  // nextUInt32() / 2^32: a double in [0, 1) with 32 random bits.
  double nextReal() noexcept;

 private:
  void regenerate() noexcept;

  std::array<std::uint32_t, kStateSize> m_state{};
  std::int32_t m_index = kStateSize;
  // How nextReal assembles its double: 0 high word of a double second in memory
  // (little-endian), 1 high word first, 2 neither (scale by 2^-32 instead).
  std::int32_t m_mode = 0;
};
