/*
 * Assembles integers from single bytes, so neither alignment nor the host's byte order matters.
 */
#include "Diag/DataBuffer.h"

namespace Diag {

std::uint32_t getLE32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // Comparing the offset with the size first keeps the subtraction from wrapping. With 10 bytes,
  // offset 6 leaves 4 and is read; offset 7 leaves 3 and gives 0.
  if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
  return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 | std::uint32_t{bytes[offset + 2]} << 16 |
         std::uint32_t{bytes[offset + 3]} << 24;
}

std::uint32_t getBE32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
  return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
         std::uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

std::uint16_t getBE16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 2) return 0;
  return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

}  // namespace Diag
