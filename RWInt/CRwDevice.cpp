/*
 * Keeps the user count of a shared device, reads packet headers for the trace and gives the drive
 * operations a default answer, which a device class replaces by overriding them. The count has a
 * mutex of its own, so taking or dropping a user does not wait for a running command.
 */
#include "RWInt/CRwDevice.h"

#include <algorithm>

CRwDevice::CRwDevice(QyrDIF::TargetRef target) : target_(std::move(target)) {
  // Locks target_, as the parameter has been moved from by now.
  if (const auto locked = target_.lock(); locked && locked->blockSize() != 0) blockSize_ = locked->blockSize();
}

CRwDevice::~CRwDevice() = default;

// Every operation a class does not implement.
#define ZKV_RW_DEFINE_OPERATION(name, Args) \
  std::uint8_t CRwDevice::name(RwCommand&, const Args&) { return RW_STATUS_COMMAND_NOT_SUPPORTED; }
ZKV_RW_OPERATIONS(ZKV_RW_DEFINE_OPERATION)
#undef ZKV_RW_DEFINE_OPERATION

std::uint8_t CRwDevice::acquire() {
  const std::lock_guard guard(useCountMutex_);
  if (useCount_ >= maxUsers_) return 0;
  return ++useCount_;
}

std::uint8_t CRwDevice::release() {
  const std::lock_guard guard(useCountMutex_);
  if (useCount_ == 0) return 0;
  return --useCount_;
}

std::uint8_t CRwDevice::useCount() const {
  const std::lock_guard guard(useCountMutex_);
  return useCount_;
}

bool CRwDevice::packetHeaderLength(const RwCommand& command, std::uint32_t& length) {
  const std::span<const std::uint8_t> data = command.data();
  // The length field ends at byte 7; a shorter buffer leaves the caller's length untouched.
  if (data.size() < 8) return false;
  length = std::uint32_t{data[4]} | std::uint32_t{data[5]} << 8 | std::uint32_t{data[6]} << 16 |
           std::uint32_t{data[7]} << 24;
  return true;
}

std::span<const std::uint8_t> CRwDevice::tracedPacket(const RwCommand& command, std::uint32_t length) {
  constexpr std::uint64_t kTracedPacketBytes = 64;
  const std::span<const std::uint8_t> data = command.data();
  // Summed in 64 bits, since a length near the 32-bit maximum would wrap. In a large enough buffer
  // a length of 20 gives 28 bytes and 100 gives 64.
  const std::uint64_t n = std::min<std::uint64_t>({std::uint64_t{length} + 8, kTracedPacketBytes, data.size()});
  return data.first(static_cast<std::size_t>(n));
}

std::string_view rwStatusName(std::uint32_t status) {
  switch (status) {
#define ZKV_RW_STATUS_NAME(name, value) \
  case value:                           \
    return #name;
    ZKV_RW_STATUS_CODES(ZKV_RW_STATUS_NAME)
#undef ZKV_RW_STATUS_NAME
    default:
      // An empty view marks a code the table does not list.
      return {};
  }
}
