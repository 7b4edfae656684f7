// The maker's kernel driver for the lab's native adapters (platform/QyrKernelDriver.h).
//
// Each native adapter of the lab is one driver device, opened by its device path
// "sim:<adapter key>"; the driver is built from the lab at the first open and
// belongs to the process, like the drives behind it. It answers:
//
//   adapter functions   channel count, open and close channel handles, the name
//                       (at most 19 bytes and a NUL), the kind (5 ata, 7 scsi), the
//                       priority, the adapter information (transfer kind, modes)
//   channel functions   device count (the highest present target + 1), open and
//                       close device handles, queue depth, highest modes, resets
//                       (they read back the channel's reset registers)
//   device requests     ATA task files (SimAtaDisk; a queued command reaches the
//                       drive as READ/WRITE DMA EXT) and SCSI CDBs (SimScsiDisk),
//                       transfer-mode query and set, BIST, presence
//
// Queued commands (protocol 9) run on the drive at once and are answered after the
// channel's latency, in its order; every request is answered within its block's
// time-out (driver status 4 then), and a queued one whose device or channel is
// closed first is answered at once (driver status 3). Data never move past the
// block's lengths, its allocations or the request's buffers.
//
// The lab's "driver_faults" of an adapter or channel make a function complete with
// their status; a drive's "driver_status" fault does the same for one command.
// An adapter whose "io_block_version" is not 53 answers every request with the
// version-mismatch status.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"
#include "platform/IoClock.h"
#include "platform/QyrKernelDriver.h"
#include "sim/LabModel.h"
#include "sim/SimScsiDisk.h"

namespace sim {

class SimAtaDisk;

// What the driver hands an ATA drive: one task file and its data.
struct AtaExchange {
  std::array<std::uint8_t, 16> registers{};  // AtaTaskFile order
  std::uint32_t protocol = 0;
  bool extended = false;  // the 48-bit register form
  DataDirection direction = DataDirection::None;
  std::span<std::uint8_t> data;  // the bytes to send, or room for those to receive
  std::uint32_t timeoutMs = 0;
};

struct AtaExchangeAnswer {
  std::array<std::uint8_t, 16> registers{};  // returned: status, error, LBA, count
  std::uint32_t transferred = 0;
  std::uint32_t durationMs = 0;
  bool timedOut = false;
  std::optional<std::uint32_t> driverStatus;  // a driver_status fault fired
};

// An ATA drive behind a native channel.
class NativeAtaDrive {
 public:
  virtual ~NativeAtaDrive() = default;
  virtual AtaExchangeAnswer execute(const AtaExchange& exchange) = 0;
  // A channel reset reached the drive.
  virtual void reset() = 0;
  // The simulated disk (tests read its log and medium).
  virtual std::shared_ptr<SimAtaDisk> disk() const = 0;
};

// The lab ATA drive's simulation behind the driver.
std::shared_ptr<NativeAtaDrive> makeNativeAtaDrive(const LabDrive& drive);

class SimQyrKernel : public std::enable_shared_from_this<SimQyrKernel> {
 public:
  explicit SimQyrKernel(std::shared_ptr<const LabModel> lab);
  ~SimQyrKernel();
  SimQyrKernel(const SimQyrKernel&) = delete;
  SimQyrKernel& operator=(const SimQyrKernel&) = delete;

  // Whether the key names a native adapter of the lab.
  bool ownsAdapter(const std::string& adapterKey) const;
  // The driver device of a native adapter; ENXIO for any other key.
  platform::OpenedDevice open(const std::string& adapterKey);

  // One request on an adapter's device (the handle calls it).
  std::uint32_t control(std::size_t adapter, DriverIoBlock& block, std::span<std::uint8_t> dataIn,
                        std::span<const std::uint8_t> dataOut);

  // The drives behind the native adapters, by drive key ("sim:" allowed).
  std::shared_ptr<SimScsiDisk> scsiDisk(const std::string& pathOrKey) const;
  std::shared_ptr<NativeAtaDrive> ataDrive(const std::string& pathOrKey) const;
  std::shared_ptr<SimAtaDisk> ataDisk(const std::string& pathOrKey) const;

  // Tests: while held, queued answers wait (time-outs and closes still end them).
  void holdQueued(bool hold);
  // Queued commands the driver holds now.
  std::size_t queuedInFlight() const;
  // Resets the channel saw, soft and hard (tests).
  std::uint32_t resetsSeen(std::size_t adapter, std::size_t channel) const;

 private:
  struct Drive {
    const LabDrive* lab = nullptr;
    std::shared_ptr<SimScsiDisk> scsi;
    std::shared_ptr<NativeAtaDrive> ata;
    // The transfer modes the driver set on the device.
    std::uint32_t pio = 0, mwdma = 0, udma = 0;
  };
  struct Channel {
    const LabChannel* lab = nullptr;
    std::map<std::uint32_t, Drive> drives;  // by target id, present drives only
    std::uint32_t resets = 0;
  };
  struct Adapter {
    const LabAdapter* lab = nullptr;
    std::vector<Channel> channels;
  };
  struct OpenDevice {
    std::size_t adapter = 0, channel = 0;
    std::uint32_t target = 0;
    std::uint32_t channelHandle = 0;
  };
  struct Queued;  // a queued answer the driver holds

  std::uint32_t adapterFunction(Adapter& adapter, std::size_t index, DriverIoBlock& block);
  std::uint32_t channelFunction(Adapter& adapter, std::size_t index, DriverIoBlock& block);
  std::uint32_t deviceRequest(DriverIoBlock& block, std::span<std::uint8_t> dataIn, std::span<const std::uint8_t> dataOut);
  std::uint32_t scsiCdb(Drive& drive, DriverIoBlock& block, std::span<std::uint8_t> dataIn,
                        std::span<const std::uint8_t> dataOut);
  std::uint32_t ataTaskFile(const OpenDevice& device, Drive& drive, DriverIoBlock& block,
                            std::span<std::uint8_t> dataIn, std::span<const std::uint8_t> dataOut);
  // Holds a queued command's answer until it is due, its time-out ran out or its
  // device was closed: the driver status to answer with.
  std::uint32_t holdAnswer(const OpenDevice& device, std::uint32_t deviceHandle, std::uint64_t started,
                           std::uint32_t timeoutMs);
  // Answers every held command of the device handle (or of every device of the
  // channel handle) at once.
  void cancelQueued(std::optional<std::uint32_t> deviceHandle, std::optional<std::uint32_t> channelHandle);
  void pokeQueued();

  Channel* channelOf(std::uint32_t channelHandle, std::size_t adapter);
  static std::optional<std::uint32_t> faultOf(const LabDriverFaults& faults, const char* function);

  std::shared_ptr<const LabModel> lab_;
  std::vector<Adapter> adapters_;
  std::map<std::string, std::size_t> adapterIndex_;

  mutable std::mutex mutex_;  // handles and the modes; never held across a drive's command
  std::uint32_t nextHandle_ = 0x10;
  std::map<std::uint32_t, std::pair<std::size_t, std::size_t>> channelHandles_;  // -> adapter, channel
  std::map<std::uint32_t, OpenDevice> deviceHandles_;

  mutable std::mutex queueMutex_;  // the held answers
  std::vector<Queued*> queued_;
  std::uint64_t queuedSerial_ = 0;
  bool hold_ = false;
};

}  // namespace sim
