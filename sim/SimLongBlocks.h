// The long blocks of a simulated drive, as READ LONG and WRITE LONG see them: a
// block's data, then `ecc_bytes` check bytes, the data's CRC-32 (BE) cut or padded
// with zeros. WRITE LONG stores the bytes as given; a block is good when its check
// bytes are those of its data. A block that is not good keeps its stored bytes
// here, while the medium keeps its last good data (the last normal write, zeros
// when never written); a read compares the two long blocks and corrects a burst of
// differing bits no longer than eight times the drive's correction span, in bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "sim/SimMedium.h"

namespace sim {

class SimLongBlocks {
 public:
  // How a normal read of some blocks fares. The medium holds the good data of every
  // block, so the blocks before an unrecoverable one read from it as they are.
  struct ReadCheck {
    bool corrected = false;                     // a block not good was corrected
    std::optional<std::uint64_t> unrecoverable; // the first block whose burst is beyond the span
  };

  SimLongBlocks(std::uint32_t blockSize, std::uint32_t eccBytes) : blockSize_(blockSize), eccBytes_(eccBytes) {}

  std::uint32_t longBlockSize() const { return blockSize_ + eccBytes_; }

  // WRITE LONG of one block from `in` (a long block): a good one goes to the
  // medium, another is kept. False when the medium failed.
  bool write(SimMedium& medium, std::uint64_t lba, std::span<const std::uint8_t> in);
  // READ LONG of one block into `out` (a long block): the stored bytes, or with
  // `correct` the good ones when the burst is within the span. False when the
  // medium failed.
  bool read(SimMedium& medium, std::uint64_t lba, std::span<std::uint8_t> out, bool correct,
            std::uint32_t spanBytes) const;
  ReadCheck check(SimMedium& medium, std::uint64_t lba, std::uint64_t count, std::uint32_t spanBytes) const;
  // A normal write of the blocks makes them good; so does a format, of all.
  void written(std::uint64_t lba, std::uint64_t count);
  void clear() { stored_.clear(); }

 private:
  // The block's data from the medium with its own check bytes.
  bool goodLongBlock(SimMedium& medium, std::uint64_t lba, std::vector<std::uint8_t>& out) const;
  void checkBytes(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) const;
  // Whether the differing bits of the two long blocks lie within `bits` consecutive ones.
  static bool withinBurst(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint64_t bits);

  std::uint32_t blockSize_;
  std::uint32_t eccBytes_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> stored_;  // the blocks that are not good
};

}  // namespace sim
