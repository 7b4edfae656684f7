/*
 * Simulates a kernel driver that speaks to lab adapters through I/O blocks. The constructor builds
 * adapters, channels and drives from the lab model; `open` then hands out a device whose requests
 * reach `control`, which checks the block and routes it to an adapter, channel or device handler.
 * A client opens a channel first, then a device on it, and sends commands with the device handle;
 * closing either one cancels its waiting answers. `mutex_` guards handles, drive modes and reset
 * counts, while `queueMutex_` guards the queued answers; no path here holds both at once.
 */
#include "sim/SimQyrKernel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/SimAtaDisk.h"

namespace sim {

using namespace qyrkernel;

namespace {

// An open driver device of one adapter.
class KernelHandle final : public platform::IoHandle {
 public:
  // Shares ownership of the kernel, so the adapter index stays usable for as long as the device is
  // open, even if the caller drops its own reference.
  KernelHandle(std::shared_ptr<SimQyrKernel> kernel, std::size_t adapter, std::uint64_t openId)
      : kernel_(std::move(kernel)), adapter_(adapter), openId_(openId) {}
  ~KernelHandle() override;
  KernelHandle(const KernelHandle&) = delete;
  KernelHandle& operator=(const KernelHandle&) = delete;

  // The returned value only says whether the request reached the driver. How the request itself
  // went is in the block's driver status, so a caller has to look at both.
  std::uint32_t kernelDriverControl(std::uint32_t code, DriverIoBlock& block, std::span<std::uint8_t> dataIn,
                                    std::span<const std::uint8_t> dataOut) override {
    if (code != platform::kKernelDriverIoControl) return platform::kStatusInvalidDeviceRequest;
    return kernel_->control(adapter_, block, dataIn, dataOut);
  }
  // The adapter's driver device is no disk: whatever asks counts it as in use.

  std::uint64_t openId() const { return openId_; }

 private:
  std::shared_ptr<SimQyrKernel> kernel_;
  std::size_t adapter_;
  std::uint64_t openId_;
};

KernelHandle::~KernelHandle() = default;

// Least significant byte first: 0x00010203 is stored as 03 02 01 00. The caller must leave four
// bytes from `offset` on; nothing is checked here.
void putWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t getWord(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[offset + i]} << (8 * i);
  return value;
}

// Clears the whole result area, not just the first word, so stale bytes never reach the caller.
// Further words must therefore be put in after this call, as opening a device does.
void answerWord(DriverIoBlock& block, std::uint32_t value) {
  std::ranges::fill(block.resultData(), std::uint8_t{0});
  putWord(block.resultData(), 0, value);
}

// An absent mode can't be left out of a fixed-layout answer, so it goes out as the `none` word of
// its mode kind.
std::uint32_t modeWord(const std::optional<std::uint32_t>& mode, std::uint32_t none) { return mode ? *mode : none; }

// A lab ATA drive behind the driver. The driver speaks the drive's protocols; a
// queued (first-party DMA) command reaches the drive as the DMA command of its
// direction, its count taken from the features registers, and comes back with the
// registers of the queued command (its tag in the count register).
class SimAtaDrive final : public NativeAtaDrive {
 public:
  explicit SimAtaDrive(const LabDrive& drive) : disk_(std::make_shared<SimAtaDisk>(drive)) {}

  // Maps the exchange onto a plain ATA command, runs it on the disk and maps the answer back. A
  // protocol or opcode that doesn't fit is refused before the disk sees anything, so it has no
  // effect on the medium.
  AtaExchangeAnswer execute(const AtaExchange& exchange) override {
    AtaExchangeAnswer result;
    AtaCommand command;
    command.registers = exchange.registers;
    command.extend = exchange.extended;
    command.data = exchange.data;
    command.timeoutMs = exchange.timeoutMs;
    const bool in = exchange.direction == DataDirection::FromDevice;
    const bool queued = exchange.protocol == kProtocolFpdmaQueued;
    switch (exchange.protocol) {
      case 3: command.protocol = AtaProtocol::NonData; break;
      case 1: command.protocol = in ? AtaProtocol::PioIn : AtaProtocol::PioOut; break;
      case 2: case 6: case 8: case 9:
        command.protocol = AtaProtocol::Dma;
        command.dmaIn = in;
        break;
      default:
        result.driverStatus = kStatusInvalidProtocol;
        return result;
    }
    // Only READ FPDMA QUEUED (0x60) with data in and WRITE FPDMA QUEUED (0x61) without it pass.
    // Opcode 0x61 with data in gives false != true and is refused. The pair then becomes READ DMA
    // EXT (0x25) or WRITE DMA EXT (0x35).
    if (queued) {
      const std::uint8_t opcode = exchange.registers[ata_reg::kCommand];
      if ((opcode != 0x60 && opcode != 0x61) || (opcode == 0x60) != in) {
        result.driverStatus = kStatusInvalidProtocol;
        return result;
      }
      command.registers[ata_reg::kCommand] = opcode == 0x60 ? 0x25 : 0x35;
      // Queued commands carry the sector count in the features registers: features 0x08 with
      // extension 0x01 become count 0x0108, 264 sectors. The originals are read from `exchange`,
      // so overwriting `command` here loses nothing.
      command.registers[ata_reg::kCount] = exchange.registers[ata_reg::kFeatures];
      command.registers[ata_reg::kCountExt] = exchange.registers[ata_reg::kFeaturesExt];
      // Cleared because the DMA command would otherwise see the moved count as features.
      command.registers[ata_reg::kFeatures] = 0;
      command.registers[ata_reg::kFeaturesExt] = 0;
      // Sets the LBA bit alone; whatever else the caller had in the device register is dropped for
      // the disk and put back in the answer.
      command.registers[ata_reg::kDevice] = 0x40;
      // The EXT opcodes use 48-bit registers, so the extended form is forced whatever the exchange
      // said.
      command.extend = true;
    }
    const AtaAnswer answer = disk_->execute(command);
    result.registers = answer.registers;
    if (queued) {
      // The error register (index 1) is the drive's; the rest as queued.
      for (std::size_t r : {ata_reg::kFeaturesExt, ata_reg::kCount, ata_reg::kCountExt, ata_reg::kDevice})
        result.registers[r] = exchange.registers[r];
    }
    result.transferred = answer.transferred;
    result.durationMs = answer.durationMs;
    // Taken over before the delivery is looked at, because a refused delivery or data phase error
    // must override it. A time-out only sets its flag and leaves this status as it is.
    result.driverStatus = answer.driverStatus;
    switch (answer.delivery) {
      case AtaAnswer::Delivery::Answered: break;
      case AtaAnswer::Delivery::TimedOut: result.timedOut = true; break;
      case AtaAnswer::Delivery::Refused: result.driverStatus = kStatusInvalidProtocol; break;
      case AtaAnswer::Delivery::DataPhaseError: result.driverStatus = kStatusAborted; break;
    }
    return result;
  }
  // Leaves the disk untouched; a channel reset shows up only in the channel's count and in the
  // registers it answers.
  void reset() override {}
  std::shared_ptr<SimAtaDisk> disk() const override { return disk_; }

 private:
  std::shared_ptr<SimAtaDisk> disk_;
};

}  // namespace

std::shared_ptr<NativeAtaDrive> makeNativeAtaDrive(const LabDrive& drive) { return std::make_shared<SimAtaDrive>(drive); }

// One queued answer the driver holds.
struct SimQyrKernel::Queued {
  // An entry lives on the stack of the thread inside `holdAnswer`, and `queued_` only points to
  // it. It must leave the list before that function returns. The two handles are what
  // `cancelQueued` matches against.
  std::uint32_t deviceHandle = 0;
  std::uint32_t channelHandle = 0;
  std::size_t adapter = 0, channel = 0;
  // Grows with each queued answer and gives the arrival order that the reverse order is judged by.
  std::uint64_t serial = 0;
  std::uint64_t due = 0;       // I/O clock ticks
  std::uint64_t deadline = 0;  // the block's time-out
  // Set under `queueMutex_`, then acted on by the waiting thread itself once its event wakes it.
  bool cancelled = false;
  platform::ClockEvent event;
};

// Without a lab the kernel has no adapters and `open` finds none. Only native adapters and present
// drives are taken in, so an absent drive can't be opened later.
SimQyrKernel::SimQyrKernel(std::shared_ptr<const LabModel> lab) : lab_(std::move(lab)) {
  if (!lab_) return;
  for (const LabAdapter& adapter : lab_->adapters) {
    if (adapter.kind != AdapterKind::Native) continue;
    Adapter entry;
    // Points into the lab model; `lab_` holds it for the kernel's lifetime, which keeps this and
    // the channel and drive pointers valid.
    entry.lab = &adapter;
    for (const LabChannel& channel : adapter.channels) {
      Channel c;
      c.lab = &channel;
      for (const LabDrive& drive : channel.drives) {
        if (!drive.present) continue;
        Drive d;
        d.lab = &drive;
        if (drive.type == DriveType::Scsi)
          d.scsi = std::make_shared<SimScsiDisk>(drive);
        else
          d.ata = makeNativeAtaDrive(drive);
        // The current modes a mode query answers. PIO starts at the drive's highest and multiword
        // DMA likewise, while UDMA starts at its configured `udma`, which is separate from the
        // `maxUdma` that limits later changes.
        d.pio = drive.modes.maxPio;
        d.mwdma = modeWord(drive.modes.maxMwdma, kNoMwdmaMode);
        d.udma = modeWord(drive.modes.udma, kNoUdmaMode);
        c.drives.emplace(drive.target, std::move(d));
      }
      entry.channels.push_back(std::move(c));
    }
    // The size before the push is the position the entry is about to get, so the two lines must
    // stay in this order.
    adapterIndex_.emplace(adapter.key, adapters_.size());
    adapters_.push_back(std::move(entry));
  }
}

SimQyrKernel::~SimQyrKernel() = default;

bool SimQyrKernel::ownsAdapter(const std::string& adapterKey) const { return adapterIndex_.contains(adapterKey); }

// The kernel must itself be owned by a shared_ptr, or `shared_from_this` throws. An unknown key
// gives a null device and ENXIO.
platform::OpenedDevice SimQyrKernel::open(const std::string& adapterKey) {
  const auto it = adapterIndex_.find(adapterKey);
  if (it == adapterIndex_.end()) return {nullptr, ENXIO};
  return {std::make_shared<KernelHandle>(shared_from_this(), it->second, 0), 0};
}

// An empty result means the lab configures no fault for this function. Callers ask before they do
// the work, so a faulted function returns the configured status and changes nothing.
std::optional<std::uint32_t> SimQyrKernel::faultOf(const LabDriverFaults& faults, const char* function) {
  const auto it = faults.find(function);
  if (it == faults.end()) return std::nullopt;
  return it->second;
}

// Accepts a key with or without the prefix: "sim:disk0" and "disk0" find the same drive. The first
// drive with the key decides, so the key of an ATA drive answers null here.
std::shared_ptr<SimScsiDisk> SimQyrKernel::scsiDisk(const std::string& pathOrKey) const {
  const std::string key = pathOrKey.compare(0, 4, "sim:") == 0 ? pathOrKey.substr(4) : pathOrKey;
  for (const Adapter& adapter : adapters_)
    for (const Channel& channel : adapter.channels)
      for (const auto& [target, drive] : channel.drives)
        if (drive.lab->key == key) return drive.scsi;
  return nullptr;
}

std::shared_ptr<SimAtaDisk> SimQyrKernel::ataDisk(const std::string& pathOrKey) const {
  const std::shared_ptr<NativeAtaDrive> drive = ataDrive(pathOrKey);
  return drive ? drive->disk() : nullptr;
}

std::shared_ptr<NativeAtaDrive> SimQyrKernel::ataDrive(const std::string& pathOrKey) const {
  const std::string key = pathOrKey.compare(0, 4, "sim:") == 0 ? pathOrKey.substr(4) : pathOrKey;
  for (const Adapter& adapter : adapters_)
    for (const Channel& channel : adapter.channels)
      for (const auto& [target, drive] : channel.drives)
        if (drive.lab->key == key) return drive.ata;
  return nullptr;
}

// Returns success once the block has passed its checks, even if the request fails; the handler's
// status goes into the block instead.
std::uint32_t SimQyrKernel::control(std::size_t adapterIndex, DriverIoBlock& block, std::span<std::uint8_t> dataIn,
                                    std::span<const std::uint8_t> dataOut) {
  if (adapterIndex >= adapters_.size()) return platform::kStatusInvalidDeviceRequest;
  Adapter& adapter = adapters_[adapterIndex];
  // A driver of another block version refuses every request.
  if (block.getSize() != io_block::kBlockBytes || block.getVersion() != adapter.lab->ioBlockVersion ||
      adapter.lab->ioBlockVersion != io_block::kBlockVersion)
    return platform::kStatusIoBlockVersionMismatch;
  // Must come before the dispatch, because the command handlers compute the completion time from
  // the issue time.
  block.setIssueTime(static_cast<std::int64_t>(platform::ioNow()));
  block.setDriverStatus(kStatusOk);
  block.setBytesTransferred(0);
  // Stands when the request kind is none of the three below.
  std::uint32_t status = kStatusRequestRefused;
  switch (block.getRequestKind()) {
    case io_block::kAdapterFunction: status = adapterFunction(adapter, adapterIndex, block); break;
    case io_block::kChannelFunction: status = channelFunction(adapter, adapterIndex, block); break;
    case io_block::kDeviceRequest: status = deviceRequest(block, dataIn, dataOut); break;
    default: break;
  }
  block.setDriverStatus(status);
  // A handler that timed its command has left a completion at or after the issue time, and that is
  // kept. An earlier value, such as one the caller brought along, is replaced with the current
  // time.
  if (block.getCompletionTime() < block.getIssueTime())
    block.setCompletionTime(static_cast<std::int64_t>(platform::ioNow()));
  return platform::kErrorSuccess;
}

// Needs `mutex_` held, as it reads the handle table. A handle opened on another adapter counts as
// unknown. The pointer leads into the vectors filled by the constructor, not into the handle
// table, so callers go on using it after unlocking.
SimQyrKernel::Channel* SimQyrKernel::channelOf(std::uint32_t channelHandle, std::size_t adapter) {
  const auto it = channelHandles_.find(channelHandle);
  if (it == channelHandles_.end() || it->second.first != adapter) return nullptr;
  return &adapters_[adapter].channels[it->second.second];
}

std::uint32_t SimQyrKernel::adapterFunction(Adapter& adapter, std::size_t index, DriverIoBlock& block) {
  // Indexed by the function code, so the order of the names is tied to the codes: function 1 looks
  // up the fault "open_channel". The range check has to precede that lookup.
  static constexpr const char* kNames[] = {"query", "open_channel", "close_channel", "name", "bridge_api", "priority", "info"};
  const std::uint32_t function = block.getFunction();
  if (function >= std::size(kNames)) return kStatusNotSupported;
  if (const auto fault = faultOf(adapter.lab->driverFaults, kNames[function])) return *fault;
  const LabAdapter& lab = *adapter.lab;
  const std::uint32_t bridgeApi = lab.nativeBus == DriveType::Ata ? 5 : 7;
  switch (function) {
    case kAdapterQuery:
      answerWord(block, static_cast<std::uint32_t>(adapter.channels.size()));
      return kStatusOk;
    case kAdapterOpenChannel: {
      const std::uint32_t number = block.getSubFunction();
      if (number >= adapter.channels.size()) return kStatusBadChannelNumber;
      std::lock_guard lock(mutex_);
      // Channels and devices draw from the same counter, so a number doesn't name both a channel
      // and a device unless the counter wraps. Opening a channel twice gives two independent
      // handles.
      const std::uint32_t handle = nextHandle_++;
      channelHandles_[handle] = {index, number};
      answerWord(block, handle);
      return kStatusOk;
    }
    case kAdapterCloseChannel: {
      const std::uint32_t handle = block.getSubFunction();
      {
        std::lock_guard lock(mutex_);
        if (channelOf(handle, index) == nullptr) return kStatusBadChannelHandle;
        channelHandles_.erase(handle);
        // The devices opened through this handle go with it; those opened through another handle
        // of the same channel stay open.
        std::erase_if(deviceHandles_, [handle](const auto& entry) { return entry.second.channelHandle == handle; });
      }
      // Comes after the handles are erased. `holdAnswer` queues itself first and checks its handle
      // second, so a command racing with this close is caught either by that check or by this
      // call.
      cancelQueued(std::nullopt, handle);
      return kStatusOk;
    }
    case kAdapterName: {
      std::ranges::fill(block.resultData(), std::uint8_t{0});
      // Cut to one byte less than the field, so the zero fill before it always leaves a
      // terminator.
      std::copy_n(lab.name.begin(), std::min<std::size_t>(lab.name.size(), kInfoNameBytes - 1), block.resultData().begin());
      return kStatusOk;
    }
    case kAdapterBridgeApi:
      answerWord(block, bridgeApi);
      return kStatusOk;
    case kAdapterPriority:
      // Major in the upper half, minor in the lower: 2 and 3 answer 0x00020003.
      answerWord(block, (lab.priorityMajor << 16) | lab.priorityMinor);
      return kStatusOk;
    case kAdapterInfo: {
      std::span<std::uint8_t> result = block.resultData();
      std::ranges::fill(result, std::uint8_t{0});
      std::copy_n(lab.name.begin(), std::min<std::size_t>(lab.name.size(), kInfoNameBytes - 1), result.begin());
      putWord(result, kInfoBridgeApiOffset, bridgeApi);
      putWord(result, kInfoTransferKindOffset, lab.transfer == NativeTransfer::Sata ? kTransferSata : kTransferParallel);
      // Four words in a row: highest PIO, multiword DMA and UDMA modes, then the SATA speed, where
      // anything but 150 is reported as 300.
      putWord(result, kInfoModesOffset, lab.maxPio);
      putWord(result, kInfoModesOffset + 4, modeWord(lab.maxMwdma, kNoMwdmaMode));
      putWord(result, kInfoModesOffset + 8, modeWord(lab.maxUdma, kNoUdmaMode));
      putWord(result, kInfoModesOffset + 12, lab.sataSpeed == 150 ? kSataSpeed150 : kSataSpeed300);
      return kStatusOk;
    }
    default:
      return kStatusNotSupported;
  }
}

// Finds the channel handle in a place that depends on the group: a SCSI reset has it in the
// sub-function, the others in the driver handle or the option.
std::uint32_t SimQyrKernel::channelFunction(Adapter& adapter, std::size_t index, DriverIoBlock& block) {
  const std::uint32_t group = block.getFunction();
  const std::uint32_t function = block.getSubFunction();
  if (group == kChannelGroupScsiReset) {
    // The channel handle in subFunction, soft (0) or hard (1) in option.
    Channel* channel = nullptr;
    {
      std::lock_guard lock(mutex_);
      channel = channelOf(function, index);
    }
    if (channel == nullptr) return kStatusBadChannelHandle;
    if (adapter.lab->nativeBus != DriveType::Scsi || block.getOption() > 1) return kStatusNotSupported;
    // Looked up on the channel, not the adapter, so one channel's resets can be made to fail while
    // its neighbours still work. A faulted reset neither reaches the drives nor counts.
    if (const auto fault = faultOf(channel->lab->driverFaults, block.getOption() == 0 ? "soft_reset" : "hard_reset"))
      return *fault;
    for (auto& [target, drive] : channel->drives) drive.scsi->reset(ResetKind::Bus);
    std::lock_guard lock(mutex_);
    ++channel->resets;
    return kStatusOk;
  }

  // The driver handle wins; only when it is zero does the option name the channel.
  const std::uint32_t channelHandle = block.getDriverHandle() != 0 ? block.getDriverHandle() : block.getOption();
  Channel* channel = nullptr;
  {
    std::lock_guard lock(mutex_);
    channel = channelOf(channelHandle, index);
  }
  if (channel == nullptr) return kStatusBadChannelHandle;
  const LabChannel& lab = *channel->lab;

  if (group == kChannelGroupCommon) {
    switch (function) {
      case kChannelQuery: {
        if (const auto fault = faultOf(lab.driverFaults, "query")) return *fault;
        // One past the highest target, not the number of drives: drives at targets 0 and 3 answer
        // 4, so a scan from 0 to the count reaches both. An empty channel answers 0.
        const std::uint32_t count = channel->drives.empty() ? 0 : channel->drives.rbegin()->first + 1;
        answerWord(block, count);
        return kStatusOk;
      }
      case kChannelOpenDevice: {
        if (const auto fault = faultOf(lab.driverFaults, "open_device")) return *fault;
        // The target number travels in the first word of the command bytes.
        const std::uint32_t target = getWord(block.command(), 0);
        if (!channel->drives.contains(target)) return kStatusNoDevice;
        std::lock_guard lock(mutex_);
        const std::uint32_t handle = nextHandle_++;
        const auto& [adapterAt, channelAt] = channelHandles_.at(channelHandle);
        // Remembers the channel handle as well as the place, because closing a device or channel
        // matches on the handle it was opened through.
        deviceHandles_[handle] = OpenDevice{adapterAt, channelAt, target, channelHandle};
        answerWord(block, handle);
        // The second result word carries the in-use flag. A drive in use is still opened; the flag
        // only informs the caller.
        putWord(block.resultData(), 4, channel->drives.at(target).lab->inUse ? kDeviceInUse : 0);
        return kStatusOk;
      }
      case kChannelCloseDevice: {
        if (const auto fault = faultOf(lab.driverFaults, "close_device")) return *fault;
        // The option is taken by the device handle here, so the channel handle has to come in the
        // driver handle; with that at zero, the device handle would be looked up as a channel.
        const std::uint32_t handle = block.getOption();
        {
          std::lock_guard lock(mutex_);
          const auto it = deviceHandles_.find(handle);
          if (it == deviceHandles_.end() || it->second.channelHandle != channelHandle) return kStatusBadDeviceHandle;
          deviceHandles_.erase(it);
        }
        // Wakes commands still waiting on this device; they come back as cancelled. It runs after
        // the erase for the same reason as when a channel closes.
        cancelQueued(handle, std::nullopt);
        return kStatusOk;
      }
      case kChannelQueueDepth:
        if (const auto fault = faultOf(lab.driverFaults, "queue_depth")) return *fault;
        // A channel without a configured depth answers as if the driver didn't know the function.
        if (!lab.queueDepth) return kStatusNotSupported;
        answerWord(block, *lab.queueDepth);
        return kStatusOk;
      default:
        return kStatusNotSupported;
    }
  }

  if (group == kChannelGroupAta && adapter.lab->nativeBus == DriveType::Ata) {
    switch (function) {
      case kAtaChannelHighestMode: {
        if (const auto fault = faultOf(lab.driverFaults, "highest_mode")) return *fault;
        switch (block.getOption()) {
          case kModePio: answerWord(block, lab.maxPio); return kStatusOk;
          case kModeMwdma: answerWord(block, modeWord(lab.maxMwdma, kNoMwdmaMode)); return kStatusOk;
          case kModeUdma: answerWord(block, modeWord(lab.maxUdma, kNoUdmaMode)); return kStatusOk;
          default: return kStatusRequestRefused;
        }
      }
      case kAtaChannelUdmaSetting:
        if (const auto fault = faultOf(lab.driverFaults, "udma_setting")) return *fault;
        if (block.getOption() != kModeUdma) return kStatusRequestRefused;
        answerWord(block, modeWord(lab.maxUdma, kNoUdmaMode));
        return kStatusOk;
      case kAtaChannelSoftReset:
      case kAtaChannelHardReset: {
        if (const auto fault = faultOf(lab.driverFaults, function == kAtaChannelSoftReset ? "soft_reset" : "hard_reset"))
          return *fault;
        std::span<std::uint8_t> result = block.resultData();
        std::ranges::fill(result, std::uint8_t{0});
        // The registers answered after a reset come from the lab's configuration, not from the
        // drives.
        std::ranges::copy(lab.resetRegisters, result.begin());
        for (auto& [target, drive] : channel->drives)
          if (drive.ata) drive.ata->reset();
        std::lock_guard lock(mutex_);
        ++channel->resets;
        return kStatusOk;
      }
      default:
        return kStatusNotSupported;
    }
  }
  return kStatusNotSupported;
}

std::uint32_t SimQyrKernel::deviceRequest(DriverIoBlock& block, std::span<std::uint8_t> dataIn,
                                          std::span<const std::uint8_t> dataOut) {
  OpenDevice device;
  {
    std::lock_guard lock(mutex_);
    const auto it = deviceHandles_.find(block.getDriverHandle());
    if (it == deviceHandles_.end()) return kStatusBadDeviceHandle;
    // Copied out so the request can run without the lock; a close in the meantime doesn't pull the
    // entry away from under it.
    device = it->second;
  }
  Channel& channel = adapters_[device.adapter].channels[device.channel];
  // The target is known to exist, since opening the device checked it.
  Drive& drive = channel.drives.at(device.target);
  const LabDriverFaults& faults = channel.lab->driverFaults;

  if (block.getFunction() == io_block::kFunctionScsiCdb) {
    if (!drive.scsi) return kStatusNotSupported;
    return scsiCdb(drive, block, dataIn, dataOut);
  }
  if (block.getFunction() != io_block::kFunctionAtaTaskFile) return kStatusNotSupported;

  switch (block.getOption()) {
    case kDeviceTaskFile:
      if (!drive.ata) return kStatusNotSupported;
      return ataTaskFile(device, drive, block, dataIn, dataOut);
    case kDevicePresence:
      if (const auto fault = faultOf(faults, "presence")) return *fault;
      std::ranges::fill(block.resultData(), std::uint8_t{0});
      // An absent drive never gets a handle, so a valid handle is enough to answer 1.
      block.resultData()[0] = 1;
      return kStatusOk;
    case kDeviceBist:
      if (const auto fault = faultOf(faults, "bist")) return *fault;
      return drive.ata ? kStatusOk : kStatusNotSupported;
    case kDeviceQueryMode:
    case kDeviceSetMode: {
      if (!drive.ata) return kStatusNotSupported;
      const bool set = block.getOption() == kDeviceSetMode;
      if (const auto fault = faultOf(faults, set ? "set_mode" : "query_mode")) return *fault;
      const std::uint32_t kind = getWord(block.command(), 0);
      const std::uint32_t value = getWord(block.command(), 4);
      const LabAtaModes& modes = drive.lab->modes;
      const LabChannel& lab = *channel.lab;
      // Held from here through the store, so a query never sees a mode while another thread is
      // changing it.
      std::lock_guard lock(mutex_);
      std::uint32_t* current = nullptr;
      // The lower of what drive and channel can do: with a drive at UDMA 6 on a channel at 5,
      // setting 5 works and 6 is refused. It stays empty if either side lacks the mode kind; then
      // each set is refused, while a query still answers the current value.
      std::optional<std::uint32_t> highest;
      switch (kind) {
        case kModePio:
          current = &drive.pio;
          highest = std::min(modes.maxPio, lab.maxPio);
          break;
        case kModeMwdma:
          current = &drive.mwdma;
          if (modes.maxMwdma && lab.maxMwdma) highest = std::min(*modes.maxMwdma, *lab.maxMwdma);
          break;
        case kModeUdma:
          current = &drive.udma;
          if (modes.maxUdma && lab.maxUdma) highest = std::min(*modes.maxUdma, *lab.maxUdma);
          break;
        default:
          return kStatusRequestRefused;
      }
      if (!set) {
        answerWord(block, *current);
        return kStatusOk;
      }
      if (!highest || value > *highest) return kStatusModeRefused;
      *current = value;
      return kStatusOk;
    }
    default:
      return kStatusNotSupported;
  }
}

// Runs the command block on the drive at once and reports its simulated duration through the
// completion time; there is no wait here. Bad lengths or directions are refused before the drive
// is touched.
std::uint32_t SimQyrKernel::scsiCdb(Drive& drive, DriverIoBlock& block, std::span<std::uint8_t> dataIn,
                                    std::span<const std::uint8_t> dataOut) {
  const std::uint32_t cdbLength = block.getCommandLength();
  if (cdbLength == 0 || cdbLength > 16) return kStatusRequestRefused;
  ScsiCommand command;
  command.cdb = block.command().first(cdbLength);
  command.timeoutMs = block.getTimeoutMs();
  // Declared outside the switch because `command.data` only views it and is used until the end of
  // the function.
  std::vector<std::uint8_t> out;
  switch (block.getDirection()) {
    case io_block::kDirectionNone: break;
    case io_block::kDirectionIn: {
      // The length has to fit both the allocation stated in the block and the buffer really passed
      // in; checking just the block would let `first` run past the buffer.
      if (block.getDataInLength() > block.getDataInAllocation() || block.getDataInLength() > dataIn.size())
        return kStatusRequestRefused;
      command.direction = DataDirection::FromDevice;
      command.data = dataIn.first(block.getDataInLength());
      break;
    }
    case io_block::kDirectionOut: {
      if (block.getDataOutLength() > block.getDataOutAllocation() || block.getDataOutLength() > dataOut.size())
        return kStatusRequestRefused;
      // The drive reads its data from a buffer of its own.
      out.assign(dataOut.begin(), dataOut.begin() + block.getDataOutLength());
      command.direction = DataDirection::ToDevice;
      command.data = out;
      break;
    }
    default:
      return kStatusRequestRefused;
  }
  const ScsiAnswer answer = drive.scsi->execute(command);
  block.setCompletionTime(block.getIssueTime() +
                          static_cast<std::int64_t>(platform::millisecondsToTicks(answer.durationMs)));
  // Result bytes and sense length are cleared before the failure returns, so a command without a
  // SCSI status can't show sense from an earlier use of the block.
  std::ranges::fill(block.resultData(), std::uint8_t{0});
  block.setSenseLength(0);
  if (answer.driverStatus) {
    // Marks that no SCSI status came back; the reason is in the driver status.
    block.setScsiStatus(0xFF);
    return *answer.driverStatus;
  }
  if (answer.delivery == ScsiAnswer::Delivery::TimedOut) {
    block.setScsiStatus(0xFF);
    return kStatusTimedOut;
  }
  if (answer.delivery == ScsiAnswer::Delivery::DataPhaseError) {
    block.setScsiStatus(0xFF);
    return kStatusAborted;
  }
  block.setScsiStatus(answer.status);
  const std::size_t sense = std::min<std::size_t>(answer.senseLength, block.resultData().size());
  std::copy_n(answer.sense.begin(), sense, block.resultData().begin());
  block.setSenseLength(static_cast<std::uint32_t>(sense));
  // Never more than the buffer holds: a drive reporting 512 bytes for a 256-byte buffer gives 256.
  block.setBytesTransferred(std::min<std::uint32_t>(answer.transferred, static_cast<std::uint32_t>(command.data.size())));
  // A status other than good is a completed command, so its sense data and byte count stay in the
  // block beside the error.
  return answer.status == 0 ? kStatusOk : kStatusNotGood;
}

// Builds the exchange from the block, runs it on the drive and fills in registers, byte count and
// times. A queued command that succeeded then waits in `holdAnswer` before it returns, blocking
// the calling thread.
std::uint32_t SimQyrKernel::ataTaskFile(const OpenDevice& device, Drive& drive, DriverIoBlock& block,
                                        std::span<std::uint8_t> dataIn, std::span<const std::uint8_t> dataOut) {
  AtaExchange exchange;
  std::copy_n(block.command().begin(), 16, exchange.registers.begin());
  exchange.protocol = block.getProtocol();
  // The register form: the 32-bit word over commandLength and the bytes behind it.
  exchange.extended = (block.getCommandLength() | (std::uint32_t{block.view({45, 1})[0]} << 8)) == 2;
  exchange.timeoutMs = block.getTimeoutMs();
  std::vector<std::uint8_t> out;
  switch (block.getDirection()) {
    case io_block::kDirectionNone: break;
    case io_block::kDirectionIn:
      if (block.getDataInLength() > block.getDataInAllocation() || block.getDataInLength() > dataIn.size())
        return kStatusRequestRefused;
      exchange.direction = DataDirection::FromDevice;
      exchange.data = dataIn.first(block.getDataInLength());
      break;
    case io_block::kDirectionOut:
      if (block.getDataOutLength() > block.getDataOutAllocation() || block.getDataOutLength() > dataOut.size())
        return kStatusRequestRefused;
      out.assign(dataOut.begin(), dataOut.begin() + block.getDataOutLength());
      exchange.direction = DataDirection::ToDevice;
      exchange.data = out;
      break;
    default:
      return kStatusRequestRefused;
  }
  // Refused here without touching the result area; protocols the drive doesn't know but that are 9
  // or below are refused by the drive instead.
  if (exchange.protocol > 9) return kStatusInvalidProtocol;
  const bool queued = exchange.protocol == kProtocolFpdmaQueued;
  // Taken before the drive runs, so the time spent in the drive counts towards both the queued
  // latency and the time-out.
  const std::uint64_t started = platform::ioNow();

  const AtaExchangeAnswer answer = drive.ata->execute(exchange);
  std::span<std::uint8_t> result = block.resultData();
  std::ranges::fill(result, std::uint8_t{0});
  // The registers are copied whatever the outcome, so a caller can still read them after a
  // failure.
  std::ranges::copy(answer.registers, result.begin());
  block.setBytesTransferred(std::min<std::uint32_t>(answer.transferred, static_cast<std::uint32_t>(exchange.data.size())));
  block.setCompletionTime(block.getIssueTime() +
                          static_cast<std::int64_t>(platform::millisecondsToTicks(answer.durationMs)));
  std::uint32_t status = kStatusOk;
  if (answer.driverStatus)
    status = *answer.driverStatus;
  else if (answer.timedOut)
    status = kStatusTimedOut;
  // The drive has already carried out the command by now. A time-out or cancel during the wait
  // changes what is reported, not what is on the disk.
  if (queued && status == kStatusOk) status = holdAnswer(device, block.getDriverHandle(), started, exchange.timeoutMs);
  if (status != kStatusOk) block.setBytesTransferred(0);
  // Replaces the computed time above, since a queued answer ends when its wait does, however long
  // the drive's own duration was.
  if (queued) block.setCompletionTime(static_cast<std::int64_t>(platform::ioNow()));
  return status;
}

// Keeps a finished queued command back until its latency has passed, its turn has come and no hold
// is set, or until it is cancelled or times out. Each waiting thread judges its own entry; others
// only set flags and wake it.
std::uint32_t SimQyrKernel::holdAnswer(const OpenDevice& device, std::uint32_t deviceHandle, std::uint64_t started,
                                       std::uint32_t timeoutMs) {
  const LabChannel& lab = *adapters_[device.adapter].channels[device.channel].lab;
  Queued self;
  self.deviceHandle = deviceHandle;
  self.channelHandle = device.channelHandle;
  self.adapter = device.adapter;
  self.channel = device.channel;
  // Either moment may come first. With a latency of 20 ms and a time-out of 10 ms the command
  // times out at 10 ms and never answers.
  self.due = started + platform::millisecondsToTicks(lab.queuedLatencyMs);
  self.deadline = started + platform::millisecondsToTicks(timeoutMs);
  {
    std::lock_guard lock(queueMutex_);
    self.serial = ++queuedSerial_;
    // Must happen before the handle check below. In the other order, a close falling between the
    // two would miss this entry and leave it waiting.
    queued_.push_back(&self);
  }
  bool closed = false;
  {
    // Closed while the drive ran it: a close after this finds it queued.
    std::lock_guard lock(mutex_);
    closed = !deviceHandles_.contains(deviceHandle);
  }
  if (closed) {
    std::lock_guard lock(queueMutex_);
    self.cancelled = true;
  }
  std::uint32_t status = kStatusOk;
  for (;;) {
    std::uint64_t wakeAt = 0;
    {
      std::lock_guard lock(queueMutex_);
      // Reset under the lock before the state is read. Whoever changes the state sets the event
      // afterwards under the same lock, so a change after this check still ends the wait below.
      self.event.reset();
      const std::uint64_t now = platform::ioNow();
      // The order matters: a cancel beats a time-out, and a time-out beats an answer that is due
      // at the same moment.
      if (self.cancelled) {
        status = kStatusCancelled;
        break;
      }
      if (now >= self.deadline) {
        status = kStatusTimedOut;
        break;
      }
      // In reverse order an answer waits while a later one is queued on its channel, so serials 1,
      // 2, 3 come back as 3, 2, 1. Other channels don't count.
      const bool later = lab.queuedOrder == QueuedOrder::Reverse &&
                         std::ranges::any_of(queued_, [&](const Queued* other) {
                           return other->adapter == self.adapter && other->channel == self.channel &&
                                  other->serial > self.serial;
                         });
      if (!hold_ && now >= self.due && !later) break;
      // Once due, or while held, time alone can't release the answer, so only the deadline is
      // waited for and the event brings earlier news. Before that, the nearer of due time and
      // deadline is the next moment worth checking.
      wakeAt = hold_ || now >= self.due ? self.deadline : std::min(self.due, self.deadline);
    }
    // When the clock has ended its waits, nothing would wake this thread later, so the command
    // ends as cancelled. In other cases the loop goes round and looks at the state again.
    if (!self.event.waitUntil(wakeAt) && platform::ioClock()->waitsEnded()) {
      status = kStatusCancelled;
      break;
    }
  }
  {
    std::lock_guard lock(queueMutex_);
    // The list points to this stack frame, so the entry has to go before the return on every way
    // out of the loop.
    std::erase(queued_, &self);
    // The others are woken because this entry may have been the later one that held them back.
    for (Queued* other : queued_) other->event.set();
  }
  return status;
}

// Matches on whichever handle is given. The entries stay in the list; each waiting thread removes
// its own when it wakes.
void SimQyrKernel::cancelQueued(std::optional<std::uint32_t> deviceHandle, std::optional<std::uint32_t> channelHandle) {
  std::lock_guard lock(queueMutex_);
  for (Queued* queued : queued_)
    if ((deviceHandle && queued->deviceHandle == *deviceHandle) ||
        (channelHandle && queued->channelHandle == *channelHandle)) {
      queued->cancelled = true;
      queued->event.set();
    }
}

// Changes no state; it makes each waiting thread check its conditions again, for instance after a
// change to the hold.
void SimQyrKernel::pokeQueued() {
  std::lock_guard lock(queueMutex_);
  for (Queued* queued : queued_) queued->event.set();
}

// While held, even due answers stay back, but time-outs and cancels still end them.
void SimQyrKernel::holdQueued(bool hold) {
  {
    std::lock_guard lock(queueMutex_);
    hold_ = hold;
  }
  // Called outside the block above because it takes `queueMutex_` itself.
  pokeQueued();
}

// Counts a cancelled or timed-out command too until its thread has taken it off the list.
std::size_t SimQyrKernel::queuedInFlight() const {
  std::lock_guard lock(queueMutex_);
  return queued_.size();
}

// Counts the resets that got past their faults, soft and hard together. An index out of range
// throws.
std::uint32_t SimQyrKernel::resetsSeen(std::size_t adapter, std::size_t channel) const {
  std::lock_guard lock(mutex_);
  return adapters_.at(adapter).channels.at(channel).resets;
}

}  // namespace sim
