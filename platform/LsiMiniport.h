// The LSI Fusion-MPT miniport driver, as the vendor-API channel calls it: the
// adapter is opened by its device path, and every request is one call
// (IOCTL_SCSI_MINIPORT) carrying a whole SRB_IO_CONTROL buffer in and out.
//
// The simulated lab provides it for its lsi adapters. Without a provider every
// open fails: this system offers no Fusion-MPT pass-through of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

inline constexpr std::uint32_t kIoctlScsiMiniport = 0x0004D008;

// System error codes a miniport call answers.
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;

class LsiMiniportHandle {
 public:
  virtual ~LsiMiniportHandle() = default;
  // One IOCTL_SCSI_MINIPORT call on the buffer, in place: 0, or a system error
  // code (ERROR_INSUFFICIENT_BUFFER, ERROR_IO_DEVICE, ...).
  virtual std::uint32_t miniportControl(std::span<std::uint8_t> buffer) = 0;
};

struct OpenedLsiMiniport {
  std::shared_ptr<LsiMiniportHandle> handle;  // null when the open failed
  int error = 0;                              // the errno then
};

class LsiMiniportProvider {
 public:
  virtual ~LsiMiniportProvider() = default;
  virtual OpenedLsiMiniport open(const std::string& path, bool exclusive) = 0;
};

void installLsiMiniport(std::shared_ptr<LsiMiniportProvider> provider);
// ENOENT without a provider.
OpenedLsiMiniport openLsiMiniport(const std::string& path, bool exclusive);

}  // namespace platform
