// What the Diag tests share beyond the test frame: the caller's buffer record,
// the result codes and the byte readers of pages, sense data and logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Diag {

// A caller's buffer: `data` holds `capacity` bytes, of which `size` are in use.
// The caller vouches for the capacity; the tests never reach past it.
struct DataBuffer {
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  std::uint32_t capacity = 0;

  // Data present and the used bytes within the capacity.
  bool valid() const { return data != nullptr && size <= capacity; }
};

// The result of a test's Run (and of the entry functions). A test may also throw
// one: Diag::RunTest returns it as the result.
enum _eDiagError : std::int32_t {
  kDiagSuccess = 0,
  kDiagAborted = 1,
  kDiagMissingResult = 2,  // an entry function was given no place for its result
  kDiagInvalidConfiguration = 3,
  kDiagNoTestForTarget = 4,
  kDiagCommandFailed = 5,
  kDiagCompareMismatch = 6,
  kDiagFileError = 7,
  kDiagBufferTooSmall = 9,
  kDiagNotReady = 10,
  kDiagUndecided = 11,
};

// Values at a byte offset; 0 when the value does not lie wholly inside the bytes.
std::uint32_t getLE32(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t getBE32(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint16_t getBE16(std::span<const std::uint8_t> bytes, std::size_t offset);

}  // namespace Diag
