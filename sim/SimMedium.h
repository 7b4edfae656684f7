// The medium of a simulated drive: sparse memory where never-written blocks read
// as zeros, or a backing file inside the lab's folder where block n is at byte
// n × block size and writes land in the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>

namespace sim {

class SimMedium {
 public:
  // A backing file that cannot be opened leaves a medium whose every access fails.
  SimMedium(std::uint64_t blocks, std::uint32_t blockSize, const std::filesystem::path& backing);
  ~SimMedium();
  SimMedium(const SimMedium&) = delete;
  SimMedium& operator=(const SimMedium&) = delete;

  // `count` blocks from `lba` (inside the medium) into or out of the bytes; false
  // when the backing file failed.
  bool read(std::uint64_t lba, std::uint64_t count, std::span<std::uint8_t> out);
  bool write(std::uint64_t lba, std::uint64_t count, std::span<const std::uint8_t> in);
  // Every block zero again.
  bool erase();

  std::uint64_t blocks() const { return blocks_; }
  std::uint32_t blockSize() const { return blockSize_; }

 private:
  static constexpr std::uint64_t kChunkBlocks = 64;

  // A whole transfer with the backing file.
  template <class Move>
  bool whole(std::uint64_t bytes, std::uint64_t offset, Move move);

  std::uint64_t blocks_;
  std::uint32_t blockSize_;
  int fd_ = -1;
  bool backed_ = false;
  std::map<std::uint64_t, std::unique_ptr<std::uint8_t[]>> chunks_;  // sparse memory
};

}  // namespace sim
