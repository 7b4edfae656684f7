// Fixed-size little-endian exchange blocks, read and written field by field at
// their offsets, so the layout is exactly what a driver expects on any compiler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

struct BlockField {
  std::size_t offset;
  std::size_t size;
};

// Whether the fields cover `total` bytes in order without gaps.
template <std::size_t N>
constexpr bool fieldsArePacked(const BlockField (&fields)[N], std::size_t total) {
  std::size_t next = 0;
  for (const BlockField& field : fields) {
    if (field.offset != next) return false;
    next += field.size;
  }
  return next == total;
}

template <std::size_t N>
struct LittleEndianBlock {
  std::array<std::uint8_t, N> bytes{};

  // Integer fields of up to 8 bytes.
  std::uint64_t read(BlockField field) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < field.size && i < 8; ++i) value |= std::uint64_t{bytes[field.offset + i]} << (8 * i);
    return value;
  }
  void write(BlockField field, std::uint64_t value) {
    for (std::size_t i = 0; i < field.size && i < 8; ++i) bytes[field.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  std::span<std::uint8_t> view(BlockField field) { return std::span(bytes).subspan(field.offset, field.size); }
  std::span<const std::uint8_t> view(BlockField field) const { return std::span(bytes).subspan(field.offset, field.size); }
  std::span<const std::uint8_t, N> all() const { return bytes; }
  std::span<std::uint8_t, N> all() { return bytes; }
  void clear() { bytes.fill(0); }
};

}  // namespace platform
