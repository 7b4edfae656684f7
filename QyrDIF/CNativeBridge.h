// The maker's native host adapters and their channels, and the channel base of the
// vendor-API channels.
//
//   CNativeHba           an adapter: owns the kernel transport over its device path
//   CScsiNativeChannel   a channel of a SCSI adapter (bridge kind 8)
//   CAtaNativeChannel    a channel of an ATA adapter (bridge kind 6): transfer modes,
//                        resets that read the registers back
//   CChannel             the vendor-API channel base (its driver exchange is the
//                        derived channel's)
//
// Adapter, channel and drive talk to the driver with driver I/O blocks of three
// kinds (adapter functions, channel functions, device requests; see
// platform/QyrKernelDriver.h). Open runs parents first: the adapter's open opens
// its transport, a channel's open asks its adapter for a channel handle, a
// target's open asks its channel for a device handle; close runs the other way.
//
// A channel keeps a pool of command records (blocks of its adapter's transport)
// for queued commands; a record is taken for each one and given back when its
// completion has run. The channel goes only once every record is back.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "QyrDIF/AtaRecords.h"
#include "QyrDIF/CBridge.h"
#include "QyrDIF/ScsiRecords.h"
#include "QyrDIF/WaitQueue.h"

namespace QyrDIF {

// The timing of a channel reset, in microseconds.
struct ResetTimes {
  std::uint32_t assertTime = 0;
  std::uint32_t pollDelay = 0;
  std::uint32_t pollInterval = 0;
};

inline constexpr ResetTimes kDefaultSoftResetTimes{5, 2000, 1};
inline constexpr ResetTimes kDefaultHardResetTimes{25, 2000, 1};

// A transport's result as a bridge code.
std::uint32_t transportToBridgeCode(std::uint32_t transportCode);

// Seconds as a block's milliseconds, saturating at 32 bits.
std::uint32_t secondsToBlockMilliseconds(std::uint32_t seconds);

class CNativeBridge : public CBridgePopulator {
 public:
  explicit CNativeBridge(CDeviceDescriptor* descriptor);
  ~CNativeBridge() override;

  // 0 for a block of size 392 and version 53, else 15.
  virtual std::uint32_t validateBlock(const DriverIoBlock& block);
  // Runs the caller's block: through its own transport (a transport block carries
  // it and its answers come back, also after a failure), or through the native
  // parent's (19 when there is none). Answers the transport's result as a bridge
  // code; the driver status stays in the block.
  virtual std::uint32_t submitBlock(DriverIoBlock& block);

  // The parent node as a native bridge; none when it is another kind or gone.
  std::shared_ptr<CNativeBridge> nativeParent() const;
};

class CNativeHba : public CNativeBridge {
 public:
  explicit CNativeHba(CDeviceDescriptor* descriptor);
  ~CNativeHba() override;

  // A cleared transport block for an adapter function.
  virtual void buildHbaBlock(DriverIoBlock& block, std::uint32_t function);
  virtual std::uint32_t getHbaName(std::string& out);
  // The number of channels.
  virtual std::uint32_t queryHba(std::uint32_t& channelCount);
  virtual std::uint32_t openChannel(std::uint32_t& handle, std::uint32_t channelNumber);
  virtual std::uint32_t closeChannel(std::uint32_t handle);

  std::uint32_t getDriverPriority() override;
  std::int32_t getBridgeApi() override;
  std::uint32_t getName(std::string& out) override;
  bool getInfo(std::string& name, std::int32_t& bridgeApi, std::uint32_t& transferKind, ChannelModeRecord& modes) override;

 private:
  // One adapter function on a transport block: the transport's result (2 without
  // a transport); the answer is copied to `answer`.
  std::uint32_t runFunction(std::uint32_t function, std::uint32_t parameter, DriverIoBlock& answer);
};

class CNativeChannel : public CNativeBridge {
 public:
  explicit CNativeChannel(CDeviceDescriptor* descriptor);
  // Waits until every command record is back, then closes the channel.
  ~CNativeChannel() override;

  // The number of devices on the channel.
  virtual std::uint32_t queryChannel(std::uint32_t& targetCount);
  // The channel's queue depth; non-zero when the channel cannot tell.
  virtual std::uint32_t getQueueDepth(std::int32_t& depth);
  // `flags` (when given) receives the driver's device flags (qyrkernel::kDeviceInUse).
  virtual std::uint32_t openDevice(std::uint32_t& handle, std::uint32_t address, std::uint32_t* flags = nullptr);
  virtual std::uint32_t closeDevice(std::uint32_t handle);

  std::uint32_t open(std::uint32_t mode) override;
  std::uint32_t close() override;

  std::uint32_t channelHandle() const { return channelHandle_; }
  // The adapter's transport (not owned); null without a native adapter above.
  CTransport* channelTransport() const;

  // The pool of command records for queued commands. take waits while the pool
  // is empty, until the deadline (I/O clock ticks) or until `stop` answers true:
  // null then.
  DriverIoBlock* takeRecord(std::uint64_t deadline, const WaitQueueStop& stop = {});
  void giveRecord(DriverIoBlock* record);
  std::size_t freeRecords() const { return records_.size(); }
  std::size_t recordCount() const { return recordCount_; }

 protected:
  // One common channel function on a transport block: the transport's result.
  std::uint32_t runFunction(std::uint32_t function, std::uint32_t option, std::uint32_t commandWord,
                            DriverIoBlock& answer);
  // A cleared block of the channel's own for the ATA functions and the resets.
  void buildOwnBlock(DriverIoBlock& block, std::uint32_t timeoutMs) const;

  std::uint32_t channelHandle_ = 0;

 private:
  std::weak_ptr<CDevice> adapter_;  // the node whose transport the channel uses
  WaitQueue<DriverIoBlock*> records_;
  std::size_t recordCount_ = 0;
};

class CScsiNativeChannel : public CNativeChannel {
 public:
  explicit CScsiNativeChannel(CDeviceDescriptor* descriptor);
  ~CScsiNativeChannel() override;

  virtual std::uint32_t softResetDefault(std::uint32_t& code, const ScsiCommandRecord& record);
  // The submit result when it is not 0, else the driver status; `code` the bridge
  // code (9 for driver status 24, 19 for another).
  virtual std::uint32_t softReset(std::uint32_t& code, const ResetTimes& times, const ScsiCommandRecord& record);
  virtual std::uint32_t hardResetDefault(std::uint32_t& code, const ScsiCommandRecord& record);
  virtual std::uint32_t hardReset(std::uint32_t& code, const ResetTimes& times, const ScsiCommandRecord& record);

 private:
  std::uint32_t reset(std::uint32_t& code, std::uint32_t kind, const ScsiCommandRecord& record);
};

class CAtaNativeChannel : public CNativeChannel {
 public:
  explicit CAtaNativeChannel(CDeviceDescriptor* descriptor);
  ~CAtaNativeChannel() override;

  // The channel's Ultra DMA setting, 8 on failure (its code in `code`).
  virtual std::uint32_t getUdmaSetting(std::uint32_t& code);
  virtual std::uint32_t softResetDefault(std::uint32_t& code, AtaCommandRecord& record);
  // As the SCSI resets; on success the registers read after the reset go to the
  // record's returned task-file block.
  virtual std::uint32_t softReset(std::uint32_t& code, const ResetTimes& times, AtaCommandRecord& record);
  virtual std::uint32_t hardResetDefault(std::uint32_t& code, AtaCommandRecord& record);
  virtual std::uint32_t hardReset(std::uint32_t& code, const ResetTimes& times, AtaCommandRecord& record);

  // The highest PIO, multiword DMA and Ultra DMA modes; starts as {0, 3, 7} and
  // stops at the first failure. The answer (also in `code`) is a device code.
  std::uint32_t getChannelTransferModes(ChannelModeRecord& modes, std::uint32_t timeout) override;

 private:
  std::uint32_t reset(std::uint32_t& code, std::uint32_t function, const ResetTimes& times, AtaCommandRecord& record);
  // One ATA channel function on a block of the channel's own.
  std::uint32_t runAtaFunction(std::uint32_t function, std::uint32_t option, std::uint32_t timeoutMs,
                               DriverIoBlock& block, std::uint32_t& code);
};

// The vendor-API channel base: its functions build their blocks on the stack and
// hand them to submitChannelBlock, which a derived channel runs on its driver.
class CChannel : public CBridgePopulator {
 public:
  explicit CChannel(CDeviceDescriptor* descriptor);
  ~CChannel() override;

  // Into a block the caller cleared: size, version, request kind 1, function 0,
  // the function in subFunction, the default time-out.
  virtual void buildChannelBlock(DriverIoBlock& block, std::uint32_t function);
  virtual std::uint32_t getChannelHandle();
  // 0 for a block of size 392 and version 53, else 1.
  virtual std::uint32_t validateBlock(const DriverIoBlock& block);
  virtual std::uint32_t queryChannel(std::uint32_t& targetCount);
  virtual std::uint32_t setChannelValue(std::uint32_t& out, std::uint32_t value);
  virtual std::uint32_t channelFunction2(std::uint32_t value);
  // The base only validates; a derived channel runs the exchange.
  virtual std::uint32_t submitChannelBlock(DriverIoBlock& block);

 protected:
  std::uint32_t channelHandle_ = 0;
};

}  // namespace QyrDIF
