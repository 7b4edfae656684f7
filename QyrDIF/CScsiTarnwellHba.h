// The maker's Tarnwell host adapter: the adapter (COSScsiTarnwellHba) with one
// channel bridge below it and the channel's target (CScsiTarnwell).
//
// The adapter's driver is reached through its device path with a packet exchange
// (platform/TarnwellDriver.h): a command packet is written, status packets are
// read, and long transfers continue in further phases the driver asks for. Every
// exchange holds the named lock "CorvaleBTMutex" that the maker's other programs
// take for the same adapter, and the adapter's own lock, so exchanges of two
// sessions, threads or processes never interleave.
//
// The adapter and channel functions of the bridges go to a Tarnwell parent, which
// the adapter does not have: they all answer 19.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "QyrDIF/CBridge.h"
#include "QyrDIF/ScsiRecords.h"
#include "platform/DriverIoBlock.h"
#include "platform/NamedLock.h"
#include "platform/TarnwellDriver.h"

namespace QyrDIF {

class CScsiTarnwellBridge : public CBridgePopulator {
 public:
  explicit CScsiTarnwellBridge(CDeviceDescriptor* descriptor);
  ~CScsiTarnwellBridge() override;

  // "Tarnwell".
  std::uint32_t getName(std::string& out) override;
  // Into a zeroed block: an adapter function (request kind 0) or a channel
  // function (request kind 1, the function in subFunction).
  virtual void buildAdapterBlock(DriverIoBlock& block, std::uint32_t function);
  virtual void buildChannelBlock(DriverIoBlock& block, std::uint32_t function);
  // The Tarnwell parent's submit; 19 without one.
  virtual std::uint32_t submitBlock(DriverIoBlock& block);

 protected:
  // The parent seen as a Tarnwell bridge; null when it is none.
  std::shared_ptr<CScsiTarnwellBridge> tarnwellParent() const;
  std::uint32_t timeoutMs() const;
};

class CScsiTarnwellHba : public CScsiTarnwellBridge {
 public:
  explicit CScsiTarnwellHba(CDeviceDescriptor* descriptor);
  ~CScsiTarnwellHba() override;

  // Function 0: the text is the result area's first 20 bytes (to the first NUL)
  // whatever the answer.
  virtual std::uint32_t getAdapterName(std::string& out);
  virtual std::uint32_t queryAdapter(std::uint32_t& out);
  virtual std::uint32_t openChannel(std::uint32_t& handle, std::uint32_t channel);
  virtual std::uint32_t closeChannel(std::uint32_t handle);
  // The base's values with the name "SCSI Tarnwell" and transfer kind 0.
  bool getInfo(std::string& name, std::int32_t& bridgeApi, std::uint32_t& transferKind, ChannelModeRecord& modes) override;
};

class CScsiTarnwellChannel : public CScsiTarnwellBridge {
 public:
  explicit CScsiTarnwellChannel(CDeviceDescriptor* descriptor);
  ~CScsiTarnwellChannel() override;

  virtual std::uint32_t getChannelHandle() const { return handle_; }
  virtual std::uint32_t queryChannel(std::uint32_t& out);
  virtual std::uint32_t setChannelValue(std::uint32_t& out, std::uint32_t value);
  virtual std::uint32_t channelFunction2(std::uint32_t value);
  // A held handle: 3; a Tarnwell adapter above: 0 without a driver call; else 5.
  std::uint32_t open(std::uint32_t mode) override;
  // No handle: 4; otherwise the adapter closes the channel handle (0 or 10).
  std::uint32_t close() override;

 private:
  std::uint32_t handle_ = 0;
};

}  // namespace QyrDIF

class COSScsiTarnwellHba : public QyrDIF::CScsiTarnwellHba {
 public:
  // Exchange results.
  enum : std::uint32_t {
    EXCHANGE_OK = 0,
    EXCHANGE_CALL_FAILED = 1,  // a control call failed, or the exchange broke its bounds
    EXCHANGE_NO_DATA = 2,      // the driver ended the command without data
    EXCHANGE_REFUSED = 3,      // the driver refused the command
  };
  static constexpr std::uint32_t kMaxLength = 127;
  static constexpr std::uint32_t kMaxPhases = 64;
  static constexpr std::size_t kResponseBytes = 600;
  static constexpr const char* kLockName = "CorvaleBTMutex";

  explicit COSScsiTarnwellHba(QyrDIF::CDeviceDescriptor* descriptor);
  ~COSScsiTarnwellHba() override;

  // Empty: 19. Otherwise the path becomes "\\.\" and the name, and the adapter
  // opens (mode 0): 0, else 19.
  virtual std::uint32_t setDevicePath(const std::string& name);
  virtual std::string getDevicePath() const { return devicePath_; }
  // One SCSI command over the exchange (command 22h). Fills no data, sense or
  // status of the request. Bridge codes.
  virtual std::uint32_t executeScsi(QyrDIF::ScsiRequest& request);

  // An empty path is taken from the descriptor; still empty: 2. 0, 7 for a denied
  // access, 1 otherwise. The disk behind decides safeToWrite.
  std::uint32_t open(std::uint32_t mode) override;
  // No handle: 4; otherwise 0.
  std::uint32_t close() override;

  // The packet exchange: `length` bytes of command data (at most 127), the answer
  // into `response` (at most its size, 600 for a command). Exchange results.
  std::uint32_t exchange(std::uint32_t length, std::span<const std::uint8_t> commandData, std::span<std::uint8_t> response,
                         std::uint8_t commandCode, std::uint32_t& outCount, std::uint8_t flags);

  bool isOpen() const { return handle_ != nullptr; }

 private:
  std::uint32_t runExchange(std::uint32_t length, std::span<const std::uint8_t> commandData,
                            std::span<std::uint8_t> response, std::uint8_t commandCode, std::uint32_t& outCount,
                            std::uint8_t flags);
  std::uint32_t call(std::uint32_t code, std::uint8_t phase, std::span<std::uint8_t> packet);

  std::string devicePath_;
  std::shared_ptr<platform::TarnwellDriverHandle> handle_;
  // For the exchange: the named lock of this open, and whether exchanges take it.
  std::unique_ptr<platform::NamedLock> namedLock_;
  bool serialise_ = false;
  // Threads sharing this adapter object take turns: one exchange at a time.
  std::mutex turnMutex_;
  std::condition_variable turnFree_;
  bool exchanging_ = false;
};
