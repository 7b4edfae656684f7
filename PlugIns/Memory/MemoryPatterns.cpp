// The data-pattern generators: LBA stamps, repeated values, bit-rotated values,
// digit patterns, random and incrementing bytes, over blocks of a write buffer.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "PlugIns/Memory/StringPlugIn.h"

namespace {

constexpr const char* kBitCountStep = "patrot:  Bit count must be evenly divisible by 4 and not > 64.\n";
constexpr const char* kBitCountSize = "patrot:  Bit count must be >= than size of value specified.\n";

// Fills the first block through `fillFirst`, then copies it into every further block.
template <class FillFirst>
void fillBlocks(std::span<unsigned char> bytes, std::uint32_t sectorSize, FillFirst fillFirst) {
  // The size must be a whole multiple of sectorSize, as patternBytes delivers it, or the last copy
  // would run past the end. A zero sectorSize would keep the loop below from advancing.
  if (bytes.empty() || sectorSize == 0) return;
  // The callback runs once, so a generator with state, as in patrand, advances for one block only
  // and all blocks come out identical.
  fillFirst(bytes.first(sectorSize));
  for (std::size_t at = sectorSize; at < bytes.size(); at += sectorSize)
    std::copy_n(bytes.data(), sectorSize, bytes.data() + at);
}

// The value's 8 bytes, least significant first, repeated over the bytes.
void repeatLittleEndian(std::span<unsigned char> bytes, std::uint64_t value) {
  // 0x0102030405060708 is written as 08 07 06 05 04 03 02 01 and then starts over; a length that
  // is no multiple of 8 cuts the last copy short.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * (i % 8)));
}

// Returns -1 for anything that is not a hex digit, which fillHexPattern uses to check the text
// before it packs digits.
int nibbleOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Shared bounds check of the generators: it yields the span of blocks * sectorSize bytes, or an
// error before anything is written. A zero total succeeds with an empty span, provided the buffer
// is named.
ePlugInError StringPlugIn::patternBytes(const Reference& buffer, std::uint32_t blocks, std::uint32_t sectorSize,
                                        std::span<unsigned char>& out) {
  const Bytes b = bytesAt(buffer);
  // For example, 8388608 blocks of 512 bytes make 4294967296, which 32 bits would reduce to 0 and
  // let through.
  const std::uint64_t total = std::uint64_t{blocks} * sectorSize;  // 64 bits: no wrap to a small size
  if (!b.named || total > b.size) return PLUGIN_RUNTIME_BOUNDARY;
  out = total != 0 ? std::span<unsigned char>(b.data, static_cast<std::size_t>(total)) : std::span<unsigned char>();
  return PLUGIN_NO_ERROR;
}

// Writes the digits as an endless repetition over dest. The text is checked even when bytes is 0,
// and a bare "0x" is refused because no digit remains.
ePlugInError StringPlugIn::fillHexPattern(std::string_view text, unsigned char* dest, std::uint64_t bytes) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return nibbleOf(c) >= 0; }))
    return PLUGIN_ILLEGAL_PARAMETER;
  // The digits twice in a row, packed high nibble first: as many bytes as digits, so
  // an odd number of digits still fills whole bytes.
  const std::size_t n = text.size();
  // "abc" gives the three bytes ab ca bc, and "1234" gives 12 34 12 34.
  std::vector<unsigned char> pattern(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t high = (2 * k) % n;
    const std::size_t low = (2 * k + 1) % n;
    pattern[k] = static_cast<unsigned char>((nibbleOf(text[high]) << 4) | nibbleOf(text[low]));
  }
  // The index counts from the start of the buffer and does not restart per block: with three
  // digits and 512-byte blocks, the second block begins at pattern byte 512 % 3 = 2.
  for (std::uint64_t i = 0; i < bytes; ++i) dest[i] = pattern[static_cast<std::size_t>(i % n)];
  return PLUGIN_NO_ERROR;
}

ePlugInError StringPlugIn::patlba(std::uint64_t lba, std::uint32_t byteOffset, Reference buffer, std::uint32_t blocks,
                                  std::uint32_t sectorSize) {
  std::span<unsigned char> bytes;
  if (const ePlugInError rc = patternBytes(buffer, blocks, sectorSize, bytes); rc != PLUGIN_NO_ERROR) return rc;
  // Zero blocks succeed before the stamp's position is looked at, so an offset that would not fit
  // does no harm then.
  if (blocks == 0) return PLUGIN_NO_ERROR;
  // The stamp must lie inside each block.
  if (std::uint64_t{byteOffset} + 8 > sectorSize) return PLUGIN_RUNTIME_BOUNDARY;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    const std::uint64_t stamp = lba + i;  // unsigned: wraps past the largest LBA
    // With lba 100, 512-byte blocks and offset 4, block 2 gets the value 102 at byte 1028. Bytes
    // outside the stamps keep their contents.
    unsigned char* at = bytes.data() + std::size_t{i} * sectorSize + byteOffset;
    // Most significant byte first, the opposite of the order pathex and fillhex use.
    for (int k = 0; k < 8; ++k) at[k] = static_cast<unsigned char>(stamp >> (8 * (7 - k)));
  }
  return PLUGIN_NO_ERROR;
}

ePlugInError StringPlugIn::pathex(std::uint64_t hexValue, Reference buffer, std::uint32_t blocks,
                                  std::uint32_t sectorSize) {
  std::span<unsigned char> bytes;
  if (const ePlugInError rc = patternBytes(buffer, blocks, sectorSize, bytes); rc != PLUGIN_NO_ERROR) return rc;
  // Each block starts again with the lowest byte, so with a sectorSize of 12 the value is cut
  // after its first four bytes at every block end.
  fillBlocks(bytes, sectorSize, [hexValue](std::span<unsigned char> first) { repeatLittleEndian(first, hexValue); });
  return PLUGIN_NO_ERROR;
}

ePlugInError StringPlugIn::patrot(std::uint64_t hexValue, std::uint32_t bits, Reference buffer, std::uint32_t blocks,
                                  std::uint32_t sectorSize) {
  std::span<unsigned char> bytes;
  if (const ePlugInError rc = patternBytes(buffer, blocks, sectorSize, bytes); rc != PLUGIN_NO_ERROR) return rc;
  if (blocks == 0) return PLUGIN_NO_ERROR;
  // One hex digit stands for 4 bits, so the width has to be a whole number of digits.
  if (bits % 4 != 0 || bits > 64) {
    printGlobalMessage(kBitCountStep);
    return PLUGIN_ILLEGAL_PARAMETER;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  // The body runs at least once, so the value 0 yields the digit "0". A width of 0 bits is
  // therefore refused below as too small.
  do {
    digits.insert(digits.begin(), kDigits[hexValue & 0xF]);
    hexValue >>= 4;
  } while (hexValue != 0);
  const std::size_t width = bits / 4;
  if (digits.size() > width) {
    printGlobalMessage(kBitCountSize);
    return PLUGIN_ILLEGAL_PARAMETER;
  }
  // Leading zeros are part of the rotation: 0x1f at 12 bits becomes "01f" and fills 01 f0 1f.
  digits.insert(0, width - digits.size(), '0');
  return fillHexPattern(digits, bytes.data(), bytes.size());
}

ePlugInError StringPlugIn::patstr(Reference string, Reference buffer, std::uint32_t blocks,
                                  std::uint32_t sectorSize) {
  std::span<unsigned char> bytes;
  if (const ePlugInError rc = patternBytes(buffer, blocks, sectorSize, bytes); rc != PLUGIN_NO_ERROR) return rc;
  std::string_view text;
  // The target range is checked before the text is read, so its error wins when both are bad.
  if (const ePlugInError rc = textAt(bytesAt(string), text, false); rc != PLUGIN_NO_ERROR) return rc;
  // The text is copied first: the pattern may be written over its own bytes.
  const std::string pattern(text);
  return fillHexPattern(pattern, bytes.data(), bytes.size());
}

ePlugInError StringPlugIn::patrand(std::uint32_t seed, Reference buffer, std::uint32_t blocks,
                                   std::uint32_t sectorSize) {
  std::span<unsigned char> bytes;
  if (const ePlugInError rc = patternBytes(buffer, blocks, sectorSize, bytes); rc != PLUGIN_NO_ERROR) return rc;
  // The seed is stored in the plug-in and stays in effect afterwards: a later fillrand continues
  // this sequence. A failed bounds check leaves it unchanged.
  random_.seed = seed;
  fillBlocks(bytes, sectorSize, [this](std::span<unsigned char> first) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
      // One word supplies four bytes, lowest first. When the block size is no multiple of 4, the
      // rest of the last word is dropped.
      if (i % 4 == 0) word = random_.next();
      first[i] = static_cast<unsigned char>(word >> (8 * (i % 4)));
    }
  });
  return PLUGIN_NO_ERROR;
}

ePlugInError StringPlugIn::patinc(std::uint8_t startValue, Reference buffer, std::uint32_t blocks,
                                  std::uint32_t sectorSize) {
  std::span<unsigned char> bytes;
  if (const ePlugInError rc = patternBytes(buffer, blocks, sectorSize, bytes); rc != PLUGIN_NO_ERROR) return rc;
  fillBlocks(bytes, sectorSize, [startValue](std::span<unsigned char> first) {
    // The cast wraps past 255: a start of 0xFE gives FE FF 00 01. Each block starts again at
    // startValue.
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<unsigned char>(startValue + i);
  });
  return PLUGIN_NO_ERROR;
}

ePlugInError StringPlugIn::fillhex(Reference buffer, std::uint64_t hexValue, std::uint32_t count) {
  std::span<unsigned char> bytes;
  // count is in 8-byte values, so it is passed as the number of blocks with a block size of 8.
  if (const ePlugInError rc = patternBytes(buffer, count, 8, bytes); rc != PLUGIN_NO_ERROR) return rc;
  repeatLittleEndian(bytes, hexValue);
  return PLUGIN_NO_ERROR;
}

ePlugInError StringPlugIn::fillrand(Reference buffer, std::uint32_t /*seed*/, std::uint32_t count) {
  // The generator goes on from its current seed; the seed argument is not used.
  std::span<unsigned char> bytes;
  if (const ePlugInError rc = patternBytes(buffer, count, 4, bytes); rc != PLUGIN_NO_ERROR) return rc;
  // count is in 32-bit words, so the size is a multiple of 4 and the inner loop stays inside.
  // Unlike patrand, this draws a new word for each four bytes and repeats no block.
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = random_.next();
    for (int k = 0; k < 4; ++k) bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
  }
  return PLUGIN_NO_ERROR;
}

ePlugInError StringPlugIn::fillinc(Reference buffer, std::uint8_t startValue, std::uint32_t count) {
  std::span<unsigned char> bytes;
  if (const ePlugInError rc = patternBytes(buffer, count, 1, bytes); rc != PLUGIN_NO_ERROR) return rc;
  // count is in bytes here, and the run goes on through the whole range, wrapping after 255, with
  // no restart at block borders as in patinc.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(startValue + i);
  return PLUGIN_NO_ERROR;
}
