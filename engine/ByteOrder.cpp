/*
 * Reverses the byte order of integers; swap64 swaps each 32-bit half with swap32 and exchanges the
 * halves, so 0x0102030405060708 becomes 0x0807060504030201.
 */
#include "engine/ByteOrder.h"

std::uint16_t CByteOrder::swap16(std::uint16_t value) const noexcept {
  return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

std::uint32_t CByteOrder::swap32(std::uint32_t value) const noexcept {
  return (value >> 24) | ((value >> 8) & 0x0000FF00U) | ((value << 8) & 0x00FF0000U) | (value << 24);
}

std::uint64_t CByteOrder::swap64(std::uint64_t value) const noexcept {
  return (static_cast<std::uint64_t>(swap32(static_cast<std::uint32_t>(value))) << 32) |
         swap32(static_cast<std::uint32_t>(value >> 32));
}

CByteOrder::~CByteOrder() = default;
