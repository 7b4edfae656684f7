/*
 * Moves whole blocks to and from either a backing file or chunks of 64 blocks in a map, which come
 * into being when first written. The constructor settles which one: `backed_` stays true when the
 * file cannot be opened, so that accesses fail and do not fall back to memory.
 */
#include "sim/SimMedium.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// Moves all `bytes` at file offset `offset` with `move` (done so far, left, offset),
// resuming short transfers and interrupted calls.
template <class Move>
bool wholeTransfer(std::uint64_t bytes, std::uint64_t offset, Move move) {
  std::uint64_t done = 0;
  while (done < bytes) {
    const ssize_t n = move(done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the end of the file, so reading past the end of a short backing file fails.
    if (n <= 0) return false;
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

template <class Move>
bool SimMedium::whole(std::uint64_t bytes, std::uint64_t offset, Move move) {
  return fd_ >= 0 && wholeTransfer(bytes, offset, move);
}

SimMedium::SimMedium(std::uint64_t blocks, std::uint32_t blockSize, const std::filesystem::path& backing)
    : blocks_(blocks), blockSize_(blockSize) {
  if (backing.empty()) return;
  backed_ = true;
  // Opens without O_CREAT, so the file has to exist already.
  fd_ = ::open(backing.c_str(), O_RDWR | O_CLOEXEC);
}

SimMedium::~SimMedium() {
  if (fd_ >= 0) ::close(fd_);
}

bool SimMedium::read(std::uint64_t lba, std::uint64_t count, std::span<std::uint8_t> out) {
  const std::uint64_t bytes = count * blockSize_;
  if (bytes > out.size()) return false;
  if (backed_)
    return whole(bytes, lba * blockSize_, [&](std::uint64_t done, std::uint64_t left, off_t at) {
      return ::pread(fd_, out.data() + done, left, at);
    });
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t block = lba + i;
    std::uint8_t* target = out.data() + i * blockSize_;
    // Block 130 is in chunk 2 at index 2, which is byte 1024 of the chunk with 512-byte blocks.
    const auto it = chunks_.find(block / kChunkBlocks);
    if (it == chunks_.end())
      std::memset(target, 0, blockSize_);
    else
      std::memcpy(target, it->second.get() + (block % kChunkBlocks) * blockSize_, blockSize_);
  }
  return true;
}

bool SimMedium::write(std::uint64_t lba, std::uint64_t count, std::span<const std::uint8_t> in) {
  const std::uint64_t bytes = count * blockSize_;
  if (bytes > in.size()) return false;
  if (backed_)
    return whole(bytes, lba * blockSize_, [&](std::uint64_t done, std::uint64_t left, off_t at) {
      return ::pwrite(fd_, in.data() + done, left, at);
    });
  const std::uint64_t chunkBytes = kChunkBlocks * blockSize_;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t block = lba + i;
    auto& chunk = chunks_[block / kChunkBlocks];
    // Zeroing matters because the chunk's other blocks must still read as never written.
    if (!chunk) chunk = std::make_unique<std::uint8_t[]>(chunkBytes);  // zeroed
    std::memcpy(chunk.get() + (block % kChunkBlocks) * blockSize_, in.data() + i * blockSize_, blockSize_);
  }
  return true;
}

bool SimMedium::erase() {
  chunks_.clear();
  if (!backed_) return true;
  if (fd_ < 0) return false;
  const auto size = static_cast<off_t>(blocks_ * blockSize_);
  // Cutting to nothing drops the old data, and growing again gives a file of full size that reads
  // as zeros.
  return ::ftruncate(fd_, 0) == 0 && ::ftruncate(fd_, size) == 0;
}

}  // namespace sim
