// What a device node asks of the transport through which it reaches its driver:
// opening, closing and running one driver I/O block. The transport layer derives
// its operating-system transports from it and adds their pools of request blocks.
#pragma once

#include <cstdint>
#include <string>

struct DriverIoBlock;

namespace QyrDIF {

// Results of every transport operation.
enum : std::uint32_t {
  TRANSPORT_OK = 0,
  TRANSPORT_TIMED_OUT = 1,
  TRANSPORT_NOT_OPEN = 2,
  TRANSPORT_OPEN_FAILED = 3,
  TRANSPORT_NO_PATH = 4,
  TRANSPORT_ALREADY_OPEN = 5,
  TRANSPORT_NOT_OPEN_ON_CLOSE = 6,
  TRANSPORT_INVALID_PARAMETER = 7,
  TRANSPORT_NOT_BOUND = 8,
  TRANSPORT_ACCESS_DENIED = 9,
  TRANSPORT_VERSION_MISMATCH = 12,
  TRANSPORT_BAD_BLOCK = 13,
  TRANSPORT_FAILURE = 15,
};

class CTransport {
 public:
  explicit CTransport(std::string devicePath = {}) : devicePath_(std::move(devicePath)) {}
  virtual ~CTransport() = default;
  CTransport(const CTransport&) = delete;
  CTransport& operator=(const CTransport&) = delete;

  // mode 1: exclusive, 0: shared.
  virtual std::uint32_t open(std::uint32_t accessMode) = 0;
  // An empty path answers 4; otherwise the path is stored and open (0) runs.
  virtual std::uint32_t openPath(const std::string& path) {
    if (path.empty()) return TRANSPORT_NO_PATH;
    devicePath_ = path;
    return open(0);
  }
  virtual std::uint32_t close() = 0;
  virtual std::uint32_t submit(DriverIoBlock& block) = 0;

  const std::string& devicePath() const { return devicePath_; }

 protected:
  std::string devicePath_;
};

}  // namespace QyrDIF
