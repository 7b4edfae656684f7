// The maker's Tarnwell host-adapter driver, as its adapter class calls it: the
// adapter is opened by its device path, and every exchange is a series of control
// calls, each with a 4-byte phase word as input and a packet as its buffer:
//
//   0x222051  write a packet (the packet travels in the output buffer)
//   0x22204E  read a packet
//
// There is no such driver on this system: the simulated lab provides it (its
// adapters' enumerated paths, or "\\.\" and an adapter's name). Without a provider
// every open fails.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/DiskUse.h"

namespace platform {

inline constexpr std::uint32_t kTarnwellWritePacket = 0x222051;
inline constexpr std::uint32_t kTarnwellReadPacket = 0x22204E;

// An open adapter. It also answers the disk-in-use check for the drive behind it.
class TarnwellDriverHandle : public DiskHandle {
 public:
  ~TarnwellDriverHandle() override = default;
  // One control call: 0, or the system error code of a call that failed.
  virtual std::uint32_t control(std::uint32_t code, std::span<const std::uint8_t, 4> phaseWord,
                                std::span<std::uint8_t> packet) = 0;
  // Drops whatever exchange the handle has under way (CancelIo).
  virtual void cancel() {}
};

struct OpenedTarnwell {
  std::shared_ptr<TarnwellDriverHandle> handle;  // null when the open failed
  int error = 0;                                 // the errno then (EACCES: access denied)
};

class TarnwellDriverProvider {
 public:
  virtual ~TarnwellDriverProvider() = default;
  // `exclusive` refuses (EBUSY) while the adapter is open elsewhere.
  virtual OpenedTarnwell open(const std::string& path, bool exclusive) = 0;
};

// Replaces the provider (null removes it).
void installTarnwellDriver(std::shared_ptr<TarnwellDriverProvider> provider);
// ENOENT without a provider.
OpenedTarnwell openTarnwellDriver(const std::string& path, bool exclusive);

}  // namespace platform
