/*
 * Builds a miniport request in one buffer, sends it and receives the answer in that same buffer.
 * Header and data are read and written byte by byte in little-endian order, whatever the host's
 * own order. The accessors check no bounds, so callers must keep offsets inside the buffer.
 */
#include "QyrDIF/CLsiFusionMpi.h"

#include <algorithm>
#include <cstring>

#include "platform/DeviceIo.h"

// The size must be at least 28, or stamping writes past the buffer and the length wraps.
CLsiFusionMpi::CLsiFusionMpi(std::size_t size, std::uint32_t controlCode)
    : buffer_(size, 0), second_(size, 0), controlCode_(controlCode) {
  stampHeader();
}

CLsiFusionMpi::~CLsiFusionMpi() = default;

void CLsiFusionMpi::stampHeader() {
  setWord(0, kHeaderBytes);
  // Copies exactly eight characters, leaving out the terminating zero that would spill into the
  // timeout at 12.
  std::memcpy(buffer_.data() + 4, "4.00    ", 8);
  setWord(12, 5);
  setWord(16, controlCode_);
  setWord(20, 0);
  // A driver info buffer of 708 bytes gives 680.
  setWord(24, static_cast<std::uint32_t>(buffer_.size() - kHeaderBytes));
}

bool CLsiFusionMpi::send(platform::LsiMiniportHandle& handle) {
  // Stamped again for each call, since the previous answer may have overwritten the header.
  stampHeader();
  const std::uint32_t answer = handle.miniportControl(buffer_);
  // Success leaves an earlier error code in place, so judge a call by the returned bool.
  if (answer == platform::kErrorSuccess) return true;
  setError(answer == platform::kErrorInsufficientBuffer ? 4 : answer == platform::kErrorIoDevice ? 15 : 18);
  return false;
}

std::uint32_t CLsiFusionMpi::word(std::size_t offset) const {
  // Widening before the shift keeps a top byte of 0x80 or more out of the sign bit of int.
  return std::uint32_t{buffer_[offset]} | std::uint32_t{buffer_[offset + 1]} << 8 | std::uint32_t{buffer_[offset + 2]} << 16 |
         std::uint32_t{buffer_[offset + 3]} << 24;
}

std::uint16_t CLsiFusionMpi::half(std::size_t offset) const {
  return static_cast<std::uint16_t>(buffer_[offset] | buffer_[offset + 1] << 8);
}

void CLsiFusionMpi::setWord(std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) buffer_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void CLsiFusionMpi::setHalf(std::size_t offset, std::uint16_t value) {
  buffer_[offset] = static_cast<std::uint8_t>(value);
  buffer_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Clears bytes 36 to 99 only; the header and the inline data from 100 on keep their contents.
std::uint32_t CLsiFusionMpiMessage::clear() {
  const std::span<std::uint8_t> request = getMessage();
  std::fill(request.begin(), request.end(), std::uint8_t{0});
  return 0;
}
