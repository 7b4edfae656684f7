/*
 * Builds a simulated disk for each drive it can present and hands out handles to them by path. The
 * constructor puts a drive behind a SCSI disk, a SCSI/ATA translator or a USB bridge, one of the
 * three per entry; open() copies that front into a SimDiskHandle, which routes SG requests and raw
 * CDB blocks to it. The table drives_ and its open counts are guarded by mutex_, while commands,
 * resets and power changes run on the disks without it. The handle's destructor gives the open
 * back through closed().
 */
#include "sim/SimDevices.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "sim/Lab.h"

namespace sim {

namespace {

// An open lab drive.
class SimDiskHandle final : public platform::IoHandle {
 public:
  // labDrive() already reads bridge_, ata_ and disk_ while use_ is initialised, so those three
  // must stay declared before use_. One of them is set; the other two are null.
  SimDiskHandle(std::shared_ptr<SimDevices> devices, std::string key, std::shared_ptr<SimScsiDisk> disk,
                std::shared_ptr<SimSatTranslator> ata, std::shared_ptr<SimUsbBridge> bridge, std::uint32_t bus,
                bool rawCdb, std::uint32_t hostNumber, std::uint32_t channel, bool exclusive)
      : devices_(std::move(devices)), key_(std::move(key)), disk_(std::move(disk)), ata_(std::move(ata)),
        bridge_(std::move(bridge)), use_(labDrive()), bus_(bus), rawCdb_(rawCdb), hostNumber_(hostNumber),
        channel_(channel), exclusive_(exclusive) {
    mayHang_ = std::ranges::any_of(labDrive().faults, [](const LabFault& fault) { return fault.kind == FaultKind::Hang; });
  }
  // devices_ is a shared owner, so the table still exists when a handle gives its open back.
  ~SimDiskHandle() override { devices_->closed(key_, exclusive_); }
  SimDiskHandle(const SimDiskHandle&) = delete;
  SimDiskHandle& operator=(const SimDiskHandle&) = delete;

  int sgIo(sg_io_hdr& header) override {
    if (bridge_) return bridge_->sgIo(header);
    if (ata_) return ata_->sgIo(header);
    return rawCdb_ ? ENOTTY : disk_->sgIo(header);
  }

  // A command is answered in the call that starts it, with the time it took; only a
  // hang lasts on the simulated clock, so a drive that may hang answers from the I/O
  // pool, where the hang waits.
  platform::SgStart sgStart(const std::shared_ptr<platform::SgCommand>& command, int& error) override {
    // Nothing has run yet when Blocking is returned, and `error` is untouched. A raw CDB handle
    // skips this, as its sgIo() refuses with ENOTTY and has no hang to wait for.
    if (mayHang_ && !rawCdb_) return platform::SgStart::Blocking;
    error = sgIo(command->header);
    return error == 0 ? platform::SgStart::Answered : platform::SgStart::Failed;
  }

  int scsiId(sg_scsi_id& id) override {
    if (rawCdb_) return ENOTTY;
    const LabDrive& drive = labDrive();
    id = sg_scsi_id{};
    id.host_no = static_cast<int>(hostNumber_);
    id.channel = static_cast<int>(disk_ ? drive.channel : channel_);
    id.scsi_id = static_cast<int>(drive.target);
    id.lun = static_cast<int>(drive.lun);
    id.scsi_type = 0;
    return 0;
  }

  std::uint32_t rawCdbControl(std::uint32_t code, RawCdbBlock& block, std::span<std::uint8_t> data) override {
    if (!rawCdb_ || !disk_) return platform::kErrorInvalidFunction;
    if (block.read(raw_cdb::kLength) != raw_cdb::kBlockBytes) return platform::kErrorInvalidParameter;
    switch (code) {
      case raw_cdb::kExecute: return execute(block, data);
      case raw_cdb::kResetDevice:
        disk_->reset(ResetKind::Device);
        break;
      case raw_cdb::kResetBus:
        devices_->resetBus(key_);
        break;
      default:
        return platform::kErrorInvalidFunction;
    }
    // Reached after a reset alone: kExecute returns with results of its own. The zeros replace
    // what the caller left in these fields.
    block.write(raw_cdb::kScsiStatus, 0);
    block.write(raw_cdb::kSenseLength, 0);
    block.write(raw_cdb::kTransferLength, 0);
    return platform::kErrorSuccess;
  }

  platform::DiskUse diskUse() const override { return use_.diskUse(); }
  std::uint32_t busType() const override { return bridge_ ? bus_ : use_.busType(); }

 private:
  const LabDrive& labDrive() const {
    if (bridge_) return bridge_->drive()->drive();
    return ata_ ? ata_->drive()->drive() : disk_->drive();
  }

  std::uint32_t execute(RawCdbBlock& block, std::span<std::uint8_t> data) {
    const auto cdbLength = static_cast<std::size_t>(block.read(raw_cdb::kCdbLength));
    if (cdbLength == 0 || cdbLength > 16) return platform::kErrorInvalidParameter;
    DataDirection direction = DataDirection::None;
    switch (block.read(raw_cdb::kRequestFlags)) {
      case raw_cdb::kFlagsDataIn: direction = DataDirection::FromDevice; break;
      case raw_cdb::kFlagsDataOut: direction = DataDirection::ToDevice; break;
      case raw_cdb::kFlagsNoData: break;
      default: return platform::kErrorInvalidParameter;
    }
    const auto length = static_cast<std::size_t>(block.read(raw_cdb::kTransferLength));
    // The span handed to the disk is cut from `data`, so the stated length must fit in it. A
    // request without data skips the test and its length is ignored.
    if (direction != DataDirection::None && data.size() < length) return platform::kErrorInvalidParameter;
    ScsiCommand command;
    command.cdb = block.view(raw_cdb::kCdb).first(cdbLength);
    command.direction = direction;
    if (direction != DataDirection::None) command.data = data.first(length);
    // The block holds seconds, the disk takes milliseconds: 60 becomes 60000. A product beyond 32
    // bits is capped at the largest value, since a plain cast would wrap to a shorter time-out.
    const std::uint64_t ms = block.read(raw_cdb::kTimeout) * 1000;
    command.timeoutMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
    const ScsiAnswer answer = disk_->execute(command);

    block.write(raw_cdb::kSenseLength, 0);
    std::ranges::fill(block.view(raw_cdb::kSense), std::uint8_t{0});
    if (answer.delivery != ScsiAnswer::Delivery::Answered || answer.hostStatus) {
      // Timed out, the data phase failed, or a host error the driver has no status
      // for: no status came back.
      block.write(raw_cdb::kScsiStatus, 0xFF);
      block.write(raw_cdb::kTransferLength, 0);
      return platform::kErrorIoDevice;
    }
    block.write(raw_cdb::kScsiStatus, answer.status);
    block.write(raw_cdb::kTransferLength, answer.transferred);
    // Cut to the room of the block's sense area; kSenseLength gets the cut count, so it matches
    // the bytes really copied.
    const std::size_t sense = std::min<std::size_t>(answer.senseLength, raw_cdb::kSenseBytes);
    std::copy_n(answer.sense.begin(), sense, block.view(raw_cdb::kSense).begin());
    block.write(raw_cdb::kSenseLength, sense);
    return platform::kErrorSuccess;
  }

  std::shared_ptr<SimDevices> devices_;
  std::string key_;
  std::shared_ptr<SimScsiDisk> disk_;
  std::shared_ptr<SimSatTranslator> ata_;  // an ATA drive behind the SCSI/ATA translation
  std::shared_ptr<SimUsbBridge> bridge_;   // an ATA drive behind a USB or 1394 bridge chip
  LabDiskHandle use_;
  std::uint32_t bus_;
  bool rawCdb_;
  std::uint32_t hostNumber_;
  std::uint32_t channel_;
  bool exclusive_;
  bool mayHang_ = false;
};

std::mutex installedMutex;
std::shared_ptr<SimDevices> installed;

}  // namespace

SimDevices::SimDevices(std::shared_ptr<const LabModel> lab) : lab_(std::move(lab)) {
  if (!lab_) return;
  // Each counter numbers its adapters from 0 on its own: a SCSI, an ATA and another SCSI adapter
  // get 0, 0 and 1. The number becomes the host number that scsiId() reports, and an adapter
  // without drives uses one up too.
  std::uint32_t scsiAdapter = 0;
  std::uint32_t ataController = 0;
  std::uint32_t usbAdapter = 0;
  for (const LabAdapter& adapter : lab_->adapters) {
    if (adapter.kind == AdapterKind::Usb) {
      for (const LabDrive& drive : adapter.drives) {
        Drive entry;
        entry.bridge = std::make_shared<SimUsbBridge>(std::make_shared<SimAtaDisk>(drive), drive.bridge);
        entry.bus = adapter.usbInterface == "1394" ? platform::kBus1394 : platform::kBusUsb;
        entry.adapterKey = adapter.key;
        entry.adapterIndex = usbAdapter;
        drives_.emplace(drive.key, std::move(entry));
      }
      ++usbAdapter;
      continue;
    }
    if (adapter.kind == AdapterKind::Ata) {
      for (std::size_t c = 0; c < adapter.channels.size(); ++c) {
        for (const LabDrive& drive : adapter.channels[c].drives) {
          Drive entry;
          entry.ata = std::make_shared<SimSatTranslator>(std::make_shared<SimAtaDisk>(drive));
          entry.adapterKey = adapter.key;
          entry.adapterIndex = ataController;
          entry.channel = static_cast<std::uint32_t>(c);
          drives_.emplace(drive.key, std::move(entry));
        }
      }
      ++ataController;
      continue;
    }
    const bool tester = adapter.kind == AdapterKind::Tester;
    if (adapter.kind != AdapterKind::Scsi && adapter.kind != AdapterKind::Lsi && !tester) continue;
    for (const LabDrive& drive : adapter.drives) {
      if (drive.type != DriveType::Scsi) continue;
      Drive entry;
      entry.disk = std::make_shared<SimScsiDisk>(drive);
      entry.adapterKey = adapter.key;
      entry.adapterIndex = scsiAdapter;
      entry.rawCdb = drive.attach == DriveAttach::RawCdb;
      entry.tester = tester;
      drives_.emplace(drive.key, std::move(entry));
    }
    // A tester adapter takes no number, so adding one to a lab leaves the host numbers of the SCSI
    // adapters after it as they were.
    if (!tester) ++scsiAdapter;
  }
}

platform::OpenedDevice SimDevices::open(const std::string& path, bool exclusive) {
  // Drops the four characters of the prefix: `sim:a0` looks up `a0`. The path must have at least
  // four, as substr() throws on a shorter one.
  const std::string key = path.substr(4);
  std::shared_ptr<SimScsiDisk> disk;
  std::shared_ptr<SimSatTranslator> ata;
  std::shared_ptr<SimUsbBridge> bridge;
  bool rawCdb = false;
  std::uint32_t host = 0, channel = 0, bus = 0;
  {
    std::lock_guard lock(mutex_);
    const auto it = drives_.find(key);
    if (it == drives_.end()) {
      // Made on first need and under mutex_, as in qyrKernel(), so whichever comes first, both use
      // the same kernel.
      if (!kernel_) kernel_ = std::make_shared<SimQyrKernel>(lab_);
      if (kernel_->ownsAdapter(key)) return kernel_->open(key);
      return {nullptr, ENXIO};
    }
    // A tester's drive is reached through the tester library alone.
    if (it->second.tester) return {nullptr, ENXIO};
    Drive& drive = it->second;
    // An exclusive open needs a drive nobody has open, and bars later opens until it is closed;
    // shared opens add up. The test and the count share one lock hold, so two threads cannot both
    // win an exclusive open.
    if (drive.exclusive || (exclusive && drive.opens != 0)) return {nullptr, EBUSY};
    ++drive.opens;
    drive.exclusive = exclusive;
    disk = drive.disk;
    ata = drive.ata;
    bridge = drive.bridge;
    bus = drive.bus;
    rawCdb = drive.rawCdb;
    host = drive.adapterIndex;
    channel = drive.channel;
  }
  // shared_from_this() needs this object to be owned by a shared_ptr. The open was counted above
  // with the same key and `exclusive` flag that the handle passes back to closed().
  return {std::make_shared<SimDiskHandle>(shared_from_this(), key, std::move(disk), std::move(ata), std::move(bridge),
                                          bus, rawCdb, host, channel, exclusive),
          0};
}

std::shared_ptr<SimQyrKernel> SimDevices::qyrKernel() {
  std::lock_guard lock(mutex_);
  if (!kernel_) kernel_ = std::make_shared<SimQyrKernel>(lab_);
  return kernel_;
}

void SimDevices::closed(const std::string& key, bool exclusive) {
  std::lock_guard lock(mutex_);
  const auto it = drives_.find(key);
  if (it == drives_.end()) return;
  if (it->second.opens != 0) --it->second.opens;
  if (exclusive) it->second.exclusive = false;
}

void SimDevices::resetBus(const std::string& key) {
  std::vector<std::shared_ptr<SimScsiDisk>> disks;
  {
    std::lock_guard lock(mutex_);
    const auto it = drives_.find(key);
    if (it == drives_.end()) return;
    // Collects the disks on the same adapter, the named one included, to reset them after the lock
    // is released. ATA and bridged entries contribute a null pointer, which the loop below skips.
    for (const auto& [otherKey, drive] : drives_)
      if (drive.adapterKey == it->second.adapterKey) disks.push_back(drive.disk);
  }
  for (const auto& disk : disks)
    if (disk) disk->reset(ResetKind::Bus);
}

const LabDrive* SimDevices::labDriveOf(const Drive& drive) {
  if (drive.ata) return &drive.ata->drive()->drive();
  if (drive.bridge) return &drive.bridge->drive()->drive();
  return drive.disk ? &drive.disk->drive() : nullptr;
}

const LabDrive* SimDevices::driveOfSerial(const std::string& serial) const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, drive] : drives_)
    if (const LabDrive* lab = labDriveOf(drive); lab != nullptr && lab->serial == serial) return lab;
  return nullptr;
}

void SimDevices::setPowered(const std::string& serial, bool on) {
  // Copies share ownership of the disks, so they can be switched without mutex_ held. Each drive
  // with the serial is switched, not just the first found.
  std::vector<Drive> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, drive] : drives_)
      if (const LabDrive* lab = labDriveOf(drive); lab != nullptr && lab->serial == serial) matching.push_back(drive);
  }
  for (const Drive& drive : matching) {
    if (drive.ata)
      drive.ata->drive()->setPowered(on);
    else if (drive.bridge)
      drive.bridge->drive()->setPowered(on);
    else if (drive.disk)
      drive.disk->setPowered(on);
  }
}

std::shared_ptr<SimScsiDisk> SimDevices::scsiDisk(const std::string& pathOrKey) const {
  const std::string key = pathOrKey.compare(0, 4, "sim:") == 0 ? pathOrKey.substr(4) : pathOrKey;
  std::lock_guard lock(mutex_);
  const auto it = drives_.find(key);
  return it == drives_.end() ? nullptr : it->second.disk;
}

std::shared_ptr<SimAtaDisk> SimDevices::ataDisk(const std::string& pathOrKey) const {
  const std::string key = pathOrKey.compare(0, 4, "sim:") == 0 ? pathOrKey.substr(4) : pathOrKey;
  std::lock_guard lock(mutex_);
  const auto it = drives_.find(key);
  if (it == drives_.end()) return nullptr;
  // Both fronts hide a SimAtaDisk; a SCSI drive has neither and gives null.
  if (it->second.bridge) return it->second.bridge->drive();
  return it->second.ata ? it->second.ata->drive() : nullptr;
}

std::shared_ptr<SimDevices> labDevices() {
  std::lock_guard lock(installedMutex);
  return installed;
}

void installLabDevices(std::shared_ptr<SimDevices> devices) {
  platform::installDeviceProvider("lab", devices);
  // Declared before the lock, so it goes out of scope after it: if this was the last owner, the
  // old devices are destroyed with installedMutex free.
  std::shared_ptr<SimDevices> previous;
  std::lock_guard lock(installedMutex);
  previous = std::exchange(installed, std::move(devices));
}

}  // namespace sim
