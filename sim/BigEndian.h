// Big-endian fields of CDBs, pages and parameter lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

// Each step shifts the earlier bytes up, so 0x12, 0x34 gives 0x1234. The caller keeps offset +
// size inside the span.
inline std::uint64_t be(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = value << 8 | bytes[offset + i];
  return value;
}

inline void putBe(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = size; i > 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * (i - 1))));
}

// Fills from the last byte back; higher bits are dropped, so 0x1234 with size 1 leaves 0x34.
inline void setBe(std::span<std::uint8_t> bytes, std::size_t offset, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes[offset + size - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace sim
