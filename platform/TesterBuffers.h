// The buffer calls of the tester communication library: physically contiguous
// memory the tester can move data to and from directly. The I/O buffer pool reaches
// them through this interface; without a tester library it works from the heap.
#pragma once

#include <cstdint>

namespace platform {

struct TesterBufferStats {
  std::uint32_t bufferCount = 0;
  std::uint32_t nextBufferSize = 0;  // the size of the next buffer the library can hand out; 0 when none is left
  std::uint32_t reserved[2] = {};
};

class TesterBufferLibrary {
 public:
  virtual ~TesterBufferLibrary() = default;
  // 1 on success.
  virtual std::uint32_t getStats(TesterBufferStats& stats) = 0;
  // 1 on success: the address of a buffer of that size, writable for its size.
  virtual std::uint32_t getBuffer(std::uint32_t size, std::uintptr_t& address) = 0;
  // Gives one buffer back.
  virtual void releaseBuffer(std::uintptr_t address) = 0;
};

}  // namespace platform
