/*
 * Reads and writes the fields of a SCSI command block held as raw bytes. The command length
 * selects a Place, a first byte and a size, and readField and writeField move big-endian values
 * through it; 6-byte LBAs are packed by hand. Setters cut off what does not fit, so the fits
 * functions are there to be asked first.
 */
#include "QyrDIF/CCdb.h"

#include <algorithm>

namespace QyrDIF {

namespace {
constexpr std::uint8_t kInquiry = 0x12;
}

CCdb::CCdb(std::span<const std::uint8_t, 16> bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }

// The top three bits of the opcode give its group: 0x28 is group 1, 10 bytes; 0x88 is group 4, 16
// bytes. Both 0 and 255 mean that no usable length is known, and the place functions then return
// an empty Place.
std::uint32_t CCdb::lengthForOpcode(std::uint32_t opcode) const {
  if (opcode > 0xFF) return 255;
  switch (opcode >> 5) {
    case 0: return 6;
    case 1:
    case 2: return 10;
    case 3: return 0;
    case 4: return 16;
    case 5: return 12;
    case 6: return 255;
    default: return opcode == 0xE0 || opcode == 0xE1 ? 10 : 255;
  }
}

void CCdb::setByte(std::uint32_t index, std::uint8_t value) {
  if (index < bytes_.size()) bytes_[index] = value;
}

std::uint8_t CCdb::getByte(std::uint32_t index) const { return index < bytes_.size() ? bytes_[index] : 0; }

CCdb::Place CCdb::lbaPlace() const {
  switch (length()) {
    case 10:
    case 12: return {2, 4};
    case 16: return {2, 8};
    default: return {};  // 6-byte LBAs share byte 1, handled apart
  }
}

CCdb::Place CCdb::transferLengthPlace() const {
  switch (length()) {
    // INQUIRY has a two-byte length in bytes 3-4, where other 6-byte commands use byte 4 alone.
    case 6: return opcode() == kInquiry ? Place{3, 2} : Place{4, 1};
    case 10: return opcode() == 0xE0 || opcode() == 0xE1 ? Place{1, 4} : Place{7, 2};
    case 12: return {6, 4};
    case 16: return {10, 4};
    default: return {};
  }
}

std::uint64_t CCdb::readField(Place place) const {
  std::uint64_t value = 0;
  for (std::uint32_t i = 0; i < place.size; ++i) value = value << 8 | bytes_[place.first + i];
  return value;
}

void CCdb::writeField(Place place, std::uint64_t value) {
  // Fills from the last byte backwards: 0x1234 at {7, 2} puts 0x34 in byte 8, then 0x12 in byte 7.
  // There is no bounds check, so a Place must lie inside the block; an empty one writes nothing.
  for (std::uint32_t i = place.size; i > 0; --i) {
    bytes_[place.first + i - 1] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

std::uint64_t CCdb::lba() const {
  if (length() == 6) return std::uint64_t{bytes_[1] & 0x1Fu} << 16 | std::uint64_t{bytes_[2]} << 8 | bytes_[3];
  return readField(lbaPlace());
}

void CCdb::setLba(std::uint64_t lba) {
  if (length() == 6) {
    // Only the low five bits belong to the 21-bit LBA; the upper three are kept.
    bytes_[1] = static_cast<std::uint8_t>((bytes_[1] & 0xE0) | ((lba >> 16) & 0x1F));
    bytes_[2] = static_cast<std::uint8_t>(lba >> 8);
    bytes_[3] = static_cast<std::uint8_t>(lba);
    return;
  }
  writeField(lbaPlace(), lba);
}

std::uint32_t CCdb::transferLength() const { return static_cast<std::uint32_t>(readField(transferLengthPlace())); }

void CCdb::setTransferLength(std::uint32_t value) { writeField(transferLengthPlace(), value); }

bool CCdb::fitsLba(std::uint64_t lba) const {
  switch (length()) {
    case 6: return lba < (1ULL << 21);
    case 10:
    case 12: return lba <= 0xFFFFFFFFULL;
    case 16: return true;
    default: return lba == 0;
  }
}

bool CCdb::fitsTransferLength(std::uint64_t value) const {
  const Place place = transferLengthPlace();
  if (place.size == 0) return value == 0;
  // Keeps the shift below 64 bits, beyond which it would be undefined.
  if (place.size >= 8) return true;
  return value < (1ULL << (8 * place.size));
}

std::uint64_t CCdb::transferBytes(std::uint32_t blockSize) const {
  const std::uint64_t n = transferLength();
  // Other commands already give their length in bytes.
  if (!isBlockTransfer()) return n;
  // In a 6-byte read or write a count of 0 means 256 blocks: 131072 bytes at 512 per block. In the
  // longer forms 0 moves nothing.
  if (length() == 6 && n == 0) return 256ULL * blockSize;
  return n * blockSize;
}

bool CCdb::hasStandardLayout() const {
  const std::uint32_t n = length();
  return n == 6 || n == 10 || n == 12;
}

bool CCdb::isBlockTransferOpcode(std::uint8_t opcode) const {
  switch (opcode) {
    case 0x08: case 0x0A: case 0x28: case 0x2A: case 0xA8: case 0xAA: case 0x88: case 0x8A: return true;
    default: return false;
  }
}

void CCdb::setBufferFields(const BufferRecord& record) {
  bytes_[1] = static_cast<std::uint8_t>((bytes_[1] & 0xE0) | (record.mode & 0x1F));
  bytes_[2] = static_cast<std::uint8_t>(record.bufferId);
  // Offset and length are 24-bit fields in bytes 3-5 and 6-8; higher bits are dropped.
  writeField({3, 3}, record.offset);
  writeField({6, 3}, record.length);
}

}  // namespace QyrDIF
