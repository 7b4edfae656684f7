// Byte swapping of 16-, 32- and 64-bit values.
#pragma once

#include <cstdint>

class CByteOrder {
 public:
  CByteOrder() = default;
  virtual std::uint16_t swap16(std::uint16_t value) const noexcept;
  virtual std::uint32_t swap32(std::uint32_t value) const noexcept;
  virtual std::uint64_t swap64(std::uint64_t value) const noexcept;
  virtual ~CByteOrder();

  // The host is taken as little-endian: callers swap whenever this is false.
  bool isBigEndian() const noexcept { return m_bigEndian; }

 private:
  bool m_bigEndian = false;
};
