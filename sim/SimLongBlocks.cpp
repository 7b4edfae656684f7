/*
 * Keeps the long form of a block only while its check bytes disagree with its data; for a good
 * block the long form is rebuilt from the medium on demand. Reads and checks build that good form
 * and compare it with the kept bytes, which works because storing a bad long block leaves the
 * medium alone. A normal write to the medium has to be followed by written(), or the old kept
 * bytes would still shadow the new data.
 */
#include "sim/SimLongBlocks.h"

#include <zlib.h>

#include <algorithm>

namespace sim {

void SimLongBlocks::checkBytes(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) const {
  const auto crc =
      static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size())));
  // Two check bytes take the top half of the CRC; six take all four bytes and then two zeros.
  const std::uint8_t be[4] = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                              static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  std::copy_n(be, std::min<std::size_t>(4, out.size()), out.begin());
}

bool SimLongBlocks::goodLongBlock(SimMedium& medium, std::uint64_t lba, std::vector<std::uint8_t>& out) const {
  out.assign(longBlockSize(), 0);
  const std::span<std::uint8_t> bytes(out);
  if (!medium.read(lba, 1, bytes.first(blockSize_))) return false;
  checkBytes(bytes.first(blockSize_), bytes.subspan(blockSize_));
  return true;
}

bool SimLongBlocks::withinBurst(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint64_t bits) {
  std::optional<std::uint64_t> first, last;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<std::uint8_t>(a[i] ^ b[i]);
    if (x == 0) continue;
    // Bits count from the most significant bit of byte 0.
    int high = 7, low = 0;
    while ((x & (1u << high)) == 0) --high;
    while ((x & (1u << low)) == 0) ++low;
    // For i = 2 and x = 0x18, high is 4 and low is 3, so the differing bits are 19 and 20, a burst
    // of 2.
    if (!first) first = i * 8 + static_cast<std::uint64_t>(7 - high);
    last = i * 8 + static_cast<std::uint64_t>(7 - low);
  }
  return !first || *last - *first + 1 <= bits;
}

bool SimLongBlocks::write(SimMedium& medium, std::uint64_t lba, std::span<const std::uint8_t> in) {
  const std::span<const std::uint8_t> data = in.first(blockSize_);
  std::vector<std::uint8_t> own(eccBytes_);
  checkBytes(data, own);
  if (std::equal(own.begin(), own.end(), in.begin() + blockSize_)) {
    // The kept bytes go first, so they are gone even when the medium then fails to write.
    stored_.erase(lba);
    return medium.write(lba, 1, data);
  }
  stored_[lba].assign(in.begin(), in.begin() + longBlockSize());
  return true;
}

bool SimLongBlocks::read(SimMedium& medium, std::uint64_t lba, std::span<std::uint8_t> out, bool correct,
                         std::uint32_t spanBytes) const {
  std::vector<std::uint8_t> good;
  if (!goodLongBlock(medium, lba, good)) return false;
  const auto kept = stored_.find(lba);
  // A kept block differs from the good one in at least one bit, so a span of 0 corrects nothing.
  const std::vector<std::uint8_t>& bytes =
      kept == stored_.end() || (correct && withinBurst(kept->second, good, std::uint64_t{8} * spanBytes))
          ? good
          : kept->second;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return true;
}

SimLongBlocks::ReadCheck SimLongBlocks::check(SimMedium& medium, std::uint64_t lba, std::uint64_t count,
                                              std::uint32_t spanBytes) const {
  ReadCheck result;
  std::vector<std::uint8_t> good;
  // Subtracting `lba` from a key that is not below it cannot wrap, as lba + count could.
  for (auto kept = stored_.lower_bound(lba); kept != stored_.end() && kept->first - lba < count; ++kept) {
    // A failing medium is reported like a burst that is too long, at the same block.
    if (!goodLongBlock(medium, kept->first, good) ||
        !withinBurst(kept->second, good, std::uint64_t{8} * spanBytes)) {
      result.unrecoverable = kept->first;
      break;
    }
    result.corrected = true;
  }
  return result;
}

void SimLongBlocks::written(std::uint64_t lba, std::uint64_t count) {
  stored_.erase(stored_.lower_bound(lba), stored_.lower_bound(lba + count));
}

}  // namespace sim
