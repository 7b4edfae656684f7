// The maker's native host adapters and channels, and the vendor-API channel base,
// as far as device discovery asks them: an adapter's channel count, a channel's
// target count and queue depth. The native and vendor-API layers derive their
// adapters and channels from these and answer through their drivers.
#pragma once

#include <cstdint>

#include "QyrDIF/CBridge.h"

namespace QyrDIF {

class CNativeBridge : public CBridgePopulator {
 public:
  using CBridgePopulator::CBridgePopulator;
};

class CNativeHba : public CNativeBridge {
 public:
  using CNativeBridge::CNativeBridge;
  // The number of the adapter's channels.
  virtual std::uint32_t queryHba(std::uint32_t& channelCount) = 0;
};

class CNativeChannel : public CNativeBridge {
 public:
  using CNativeBridge::CNativeBridge;
  // The number of devices on the channel.
  virtual std::uint32_t queryChannel(std::uint32_t& targetCount) = 0;
  // The channel's queue depth; non-zero when the channel cannot tell.
  virtual std::uint32_t getQueueDepth(std::int32_t& depth) = 0;
};

class CChannel : public CBridgePopulator {
 public:
  using CBridgePopulator::CBridgePopulator;
  // The number of targets on the channel.
  virtual std::uint32_t queryChannel(std::uint32_t& targetCount) = 0;
};

}  // namespace QyrDIF
