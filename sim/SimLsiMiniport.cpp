/*
 * Answers driver control calls in place, in the caller's buffer: the header is checked, then the
 * control code leads to the driver's name or to an MPI message, which reads a configuration page
 * or runs a CDB on a simulated disk. An adapter's state is built when it is first asked for and
 * then shared by its handles and the test lookups, so they see the same disks, fault counts and
 * call count. A handle holds the adapter's mutex for the whole call, so commands on one adapter
 * run one after another. The request and the reply frame overlap, so what is needed from the
 * request has to be read before a reply is written.
 */
#include "sim/SimLsiMiniport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/DeviceIo.h"

namespace sim {

namespace {

constexpr std::size_t kHeader = 28;
// Eight characters with the trailing spaces; the comparison in miniportControl leaves out the
// literal's NUL.
constexpr char kSignature[] = "4.00    ";

// Little-endian whatever the host's byte order, and without any need for alignment. The caller has
// to make sure that four bytes lie at `at`.
std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t read16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
void write32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void write16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// MPI functions and request fields (offsets in the request).
constexpr std::uint8_t kFunctionConfig = 0x04;
constexpr std::uint8_t kFunctionRaidPassThrough = 0x16;
constexpr std::size_t kFunction = 3;
constexpr std::size_t kContext = 8;
constexpr std::size_t kConfigAction = 0;
constexpr std::size_t kConfigHeader = 0x14;
constexpr std::size_t kIoPhysDisk = 0, kIoCdbLength = 4, kIoLun = 0x0C, kIoCdb = 0x18, kIoDataLength = 0x28;
// Reply fields (offsets in the reply frame).
constexpr std::size_t kReplyLength = 2, kReplyStatus = 0x0C, kReplyState = 0x0D, kReplyIocStatus = 0x0E,
                      kReplyLogInfo = 0x10, kReplyTransfer = 0x14, kReplySenseCount = 0x18;
constexpr std::uint16_t kIocInvalidFunction = 0x0001, kIocConfigInvalidPage = 0x0022, kIocNoDevice = 0x0043,
                        kIocDataUnderrun = 0x0045, kIocProtocolError = 0x0047, kIocTerminated = 0x0048;

}  // namespace

// What the handles of one adapter share. The `lab` pointers point into the lab model and own
// nothing, so the model has to stay alive while they are used.
struct SimLsiMiniport::Adapter {
  struct Disk {
    const LabDrive* lab = nullptr;
    std::shared_ptr<SimScsiDisk> disk;
  };
  const LabAdapter* lab = nullptr;
  std::vector<Disk> disks;  // in volume order
  // Runs parallel to lab->mpiFaults by index; an entry without a value never runs out.
  std::vector<std::optional<std::uint64_t>> faultsLeft;
  std::mutex mutex;
  std::uint64_t calls = 0;

  const Disk* find(std::uint32_t bus, std::uint32_t number) const {
    for (const Disk& d : disks)
      if (d.lab->channel == bus && d.lab->target == number) return &d;
    return nullptr;
  }

  // Picks the first fault in lab order that fits the opcode and is not used up, and takes one from
  // its count. An empty opcode list fits every opcode. With a fault of count 1 before an unlimited
  // one for the same opcode, the first command gets the first fault and the later ones get the
  // second.
  std::optional<LabMpiFault> takeFault(std::uint8_t opcode) {
    for (std::size_t i = 0; i < lab->mpiFaults.size(); ++i) {
      const LabMpiFault& fault = lab->mpiFaults[i];
      if (!fault.opcodes.empty() && std::find(fault.opcodes.begin(), fault.opcodes.end(), opcode) == fault.opcodes.end())
        continue;
      std::optional<std::uint64_t>& left = faultsLeft[i];
      if (left && *left == 0) continue;
      if (left) --*left;
      return fault;
    }
    return std::nullopt;
  }
};

namespace {

class MiniportHandle final : public platform::LsiMiniportHandle {
 public:
  explicit MiniportHandle(std::shared_ptr<SimLsiMiniport::Adapter> adapter) : adapter_(std::move(adapter)) {}

  std::uint32_t miniportControl(std::span<std::uint8_t> buffer) override {
    std::lock_guard lock(adapter_->mutex);
    // Counted before the checks, so refused calls are in the number too.
    ++adapter_->calls;
    // At least 36 bytes, so the header fields up to +27 can be read and the subtraction of the
    // header's size below cannot wrap.
    if (buffer.size() < kHeader + 8) return platform::kErrorInsufficientBuffer;
    if (read32(buffer, 0) != kHeader || std::memcmp(buffer.data() + 4, kSignature, 8) != 0)
      return platform::kErrorInvalidParameter;
    if (read32(buffer, 24) > buffer.size() - kHeader) return platform::kErrorInsufficientBuffer;
    // Clears the header's ReturnCode. An MPI failure is told in the reply frame, while the control
    // call itself still returns success.
    write32(buffer, 20, 0);
    switch (read32(buffer, 16)) {
      case SimLsiMiniport::kControlDriverInfo: return driverInfo(buffer);
      case SimLsiMiniport::kControlMpiMessage: return message(buffer);
      default: return platform::kErrorInvalidFunction;
    }
  }

 private:
  std::uint32_t driverInfo(std::span<std::uint8_t> buffer) {
    const std::string& name = adapter_->lab->driver;
    // One byte more than the name, so the zeros filled in next leave it NUL-terminated.
    if (buffer.size() < 32 + name.size() + 1) return platform::kErrorInsufficientBuffer;
    std::fill(buffer.begin() + 32, buffer.end(), std::uint8_t{0});
    std::copy(name.begin(), name.end(), buffer.begin() + 32);
    return platform::kErrorSuccess;
  }

  std::uint32_t message(std::span<std::uint8_t> buffer) {
    if (buffer.size() < SimLsiMiniport::kDataOffset) return platform::kErrorInsufficientBuffer;
    const std::uint32_t dataSize = read32(buffer, 32);
    // The buffer is known to reach +100 here, so the subtraction cannot wrap. The pages and the
    // SCSI data rely on this bound when they take their part of the data area.
    if (dataSize > SimLsiMiniport::kMaxData || dataSize > buffer.size() - SimLsiMiniport::kDataOffset)
      return platform::kErrorInsufficientBuffer;
    const std::span<std::uint8_t> request = buffer.subspan(SimLsiMiniport::kRequestOffset, 64);
    const std::span<std::uint8_t> data = buffer.subspan(SimLsiMiniport::kDataOffset);
    switch (request[kFunction]) {
      case kFunctionConfig: return config(buffer, request, data.first(dataSize));
      // Gets the whole area behind the request and not just `dataSize` bytes, because sense data
      // may follow the data.
      case kFunctionRaidPassThrough: return scsiIo(buffer, request, data, dataSize);
      default: reply(buffer, request, kIocInvalidFunction); return platform::kErrorSuccess;
    }
  }

  // A reply frame from +28 with the request's function and context.
  static std::span<std::uint8_t> reply(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> request,
                                       std::uint16_t iocStatus) {
    // The frame covers +28 to +59 and the request begins at +36, so zeroing the frame wipes the
    // request's first 24 bytes. The fields that the reply repeats are therefore saved beforehand.
    std::array<std::uint8_t, 12> head{};
    std::copy_n(request.begin(), head.size(), head.begin());
    const std::span<std::uint8_t> frame = buffer.subspan(kHeader, 32);
    std::fill(frame.begin(), frame.end(), std::uint8_t{0});
    frame[0] = head[0];
    frame[kReplyLength] = 8;  // in 32-bit words
    frame[kFunction] = head[kFunction];
    frame[4] = head[4];
    frame[5] = head[5];
    std::copy_n(head.begin() + kContext, 4, frame.begin() + kContext);
    write16(frame, kReplyIocStatus, iocStatus);
    write32(frame, kReplyLogInfo, 0);
    return frame;
  }

  std::uint32_t config(std::span<std::uint8_t> buffer, std::span<std::uint8_t> request, std::span<std::uint8_t> data) {
    const std::uint8_t number = request[kConfigHeader + 2];
    // The low four bits hold the page type; the attribute bits above them do not affect the
    // choice.
    const std::uint8_t type = request[kConfigHeader + 3] & 0x0F;
    if (type != 1 || (number != 2 && number != 3)) {
      reply(buffer, request, kIocConfigInvalidPage);
      return platform::kErrorSuccess;
    }
    std::vector<std::uint8_t> page = number == 2 ? page2() : page3();
    if (request[kConfigAction] == 0) {
      // The header includes the page's length in words, which the caller can then ask for with
      // action 1.
      std::copy_n(page.begin(), 4, request.begin() + kConfigHeader);
      return platform::kErrorSuccess;
    }
    if (request[kConfigAction] != 1) {
      reply(buffer, request, kIocConfigInvalidPage);
      return platform::kErrorSuccess;
    }
    // At most the length asked, and what the data area holds, in whole words.
    const std::size_t asked = std::size_t{request[kConfigHeader + 1]} * 4;
    // For a page of 20 bytes, 4 words asked and a data area of 15 bytes, the smallest is 15, cut
    // to 12, and the length byte becomes 3.
    const std::size_t n = std::min({page.size(), asked, data.size()}) / 4 * 4;
    page.resize(n);
    // The header has to tell the length delivered, not the full one. With nothing to deliver, the
    // page is empty and has no length byte to set.
    if (n >= 4) page[1] = static_cast<std::uint8_t>(n / 4);
    std::copy(page.begin(), page.end(), data.begin());
    return platform::kErrorSuccess;
  }

  // Twelve fixed bytes and eight for each volume: two volumes make 28 bytes, a length of 7 words.
  std::vector<std::uint8_t> page2() const {
    const auto& volumes = adapter_->lab->volumes;
    std::vector<std::uint8_t> page(12 + 8 * volumes.size(), 0);
    page[0] = 4;  // page version
    page[1] = static_cast<std::uint8_t>(page.size() / 4);
    page[2] = 2;
    page[3] = 1;  // IOC page
    write32(page, 4, 0x00000001);  // integrated mirroring
    page[8] = static_cast<std::uint8_t>(volumes.size());
    // The maximum of volumes is at least 2 and never below the number present.
    page[9] = static_cast<std::uint8_t>(std::max<std::size_t>(volumes.size(), 2));
    page[10] = static_cast<std::uint8_t>(adapter_->disks.size());
    page[11] = static_cast<std::uint8_t>(adapter_->disks.size());
    for (std::size_t v = 0; v < volumes.size(); ++v) {
      page[12 + 8 * v] = static_cast<std::uint8_t>(v);      // volume id
      page[12 + 8 * v + 3] = static_cast<std::uint8_t>(v);  // volume page number
      page[12 + 8 * v + 4] = 0;                             // integrated mirroring
    }
    return page;
  }

  // Eight fixed bytes and four for each disk: three disks make 20 bytes, a length of 5 words. The
  // bus and number given here are the pair by which scsiIo finds the disk again.
  std::vector<std::uint8_t> page3() const {
    const auto& disks = adapter_->disks;
    std::vector<std::uint8_t> page(8 + 4 * disks.size(), 0);
    page[0] = 0;
    page[1] = static_cast<std::uint8_t>(page.size() / 4);
    page[2] = 3;
    page[3] = 1;
    page[4] = static_cast<std::uint8_t>(disks.size());
    for (std::size_t d = 0; d < disks.size(); ++d) {
      page[8 + 4 * d] = static_cast<std::uint8_t>(d);                    // physical disk id
      page[8 + 4 * d + 1] = static_cast<std::uint8_t>(disks[d].lab->channel);  // bus
      page[8 + 4 * d + 3] = static_cast<std::uint8_t>(disks[d].lab->target);   // number
    }
    return page;
  }

  // Runs the CDB with the caller's own buffer as its data area, so no data is copied here. The
  // request is refused for a bad length, then for an unknown disk; after that a lab fault may
  // answer, and only then does the disk run the command. Every outcome except full success writes
  // a reply frame.
  std::uint32_t scsiIo(std::span<std::uint8_t> buffer, std::span<std::uint8_t> request, std::span<std::uint8_t> area,
                       std::uint32_t dataSize) {
    // This word lies where the reply frame begins, so it has to be read before any reply.
    const std::uint16_t direction = read16(buffer, 28);
    const std::uint32_t length = read32(request, kIoDataLength);
    // A longer length is cut to the 16 bytes that `cdb` holds.
    const std::size_t cdbLength = std::min<std::size_t>(request[kIoCdbLength], 16);
    if (length > dataSize || cdbLength == 0) {
      reply(buffer, request, kIocProtocolError);
      return platform::kErrorSuccess;
    }
    const SimLsiMiniport::Adapter::Disk* disk = adapter_->find(request[kIoLun + 1], request[kIoPhysDisk]);
    if (disk == nullptr) {
      reply(buffer, request, kIocNoDevice);
      return platform::kErrorSuccess;
    }
    std::array<std::uint8_t, 16> cdb{};
    std::copy_n(request.begin() + kIoCdb, cdbLength, cdb.begin());
    // Asked only once the disk is found, so a request to a missing disk uses up no fault. The disk
    // does not see a command that a fault answers.
    if (const std::optional<LabMpiFault> fault = adapter_->takeFault(cdb[0])) {
      const std::span<std::uint8_t> frame = reply(buffer, request, fault->iocStatus);
      frame[kReplyStatus] = fault->scsiStatus;
      frame[kReplyState] = fault->scsiState;
      write32(frame, kReplyTransfer, fault->transferCount);
      return platform::kErrorSuccess;
    }
    ScsiCommand command;
    command.cdb = std::span<const std::uint8_t>(cdb).first(cdbLength);
    command.direction = direction == 0x4000 ? DataDirection::FromDevice
                        : direction == 0x4001 ? DataDirection::ToDevice
                                              : DataDirection::None;
    // `length` was checked against `dataSize`, so it fits the area.
    if (command.direction != DataDirection::None) command.data = area.first(length);
    command.timeoutMs = 15000;
    const ScsiAnswer answer = disk->disk->execute(command);
    if (answer.delivery == ScsiAnswer::Delivery::TimedOut) {
      reply(buffer, request, kIocTerminated);
      return platform::kErrorSuccess;
    }
    if (answer.delivery == ScsiAnswer::Delivery::DataPhaseError) {
      reply(buffer, request, kIocProtocolError);
      return platform::kErrorSuccess;
    }
    // A good status with a short count does not end here; it goes on to an underrun reply.
    if (answer.status == 0 && answer.transferred == length) return platform::kErrorSuccess;
    // The sense goes behind the data, as far as the buffer reaches.
    const std::size_t senseAt = std::size_t{length};
    // With 512 bytes of data in an area of 520 and 18 bytes of sense, 8 bytes are copied, and the
    // sense count in the frame says 8.
    const std::size_t sense = std::min<std::size_t>(answer.senseLength, area.size() - std::min(area.size(), senseAt));
    std::copy_n(answer.sense.begin(), sense, area.begin() + static_cast<std::ptrdiff_t>(senseAt));
    // A bad SCSI status travels with IOCStatus 0, since the message itself was carried out. A good
    // status can only get here when the transfer count differs from the length asked.
    const std::span<std::uint8_t> frame =
        reply(buffer, request, answer.status == 0 ? kIocDataUnderrun : std::uint16_t{0});
    frame[kReplyStatus] = answer.status;
    frame[kReplyState] = answer.senseLength != 0 ? 0x01 : 0x00;
    write32(frame, kReplyTransfer, answer.transferred);
    write32(frame, kReplySenseCount, static_cast<std::uint32_t>(sense));
    return platform::kErrorSuccess;
  }

  std::shared_ptr<SimLsiMiniport::Adapter> adapter_;
};

std::mutex installedMutex;
std::shared_ptr<SimLsiMiniport> installed;

}  // namespace

SimLsiMiniport::SimLsiMiniport(std::shared_ptr<const LabModel> lab) : lab_(std::move(lab)) {}

SimLsiMiniport::~SimLsiMiniport() = default;

// Takes either the "sim:" path or the adapter's plain name, and skips adapters of other kinds.
// Gives null without a lab or a match.
std::shared_ptr<SimLsiMiniport::Adapter> SimLsiMiniport::adapter(const std::string& pathOrName) {
  if (!lab_) return nullptr;
  for (const LabAdapter& candidate : lab_->adapters) {
    if (candidate.kind != AdapterKind::Lsi) continue;
    if (pathOrName != "sim:" + candidate.key && pathOrName != candidate.name) continue;
    // The lab is constant and is searched without the lock. The lock covers the map, so two first
    // calls at once cannot build the same adapter twice.
    std::lock_guard lock(mutex_);
    std::shared_ptr<Adapter>& entry = adapters_[candidate.key];
    if (!entry) {
      entry = std::make_shared<Adapter>();
      entry->lab = &candidate;
      // A disk's place in this order becomes its physical disk id in page 3.
      for (const LabVolume& volume : candidate.volumes)
        for (const LabDrive& drive : volume.disks) entry->disks.push_back({&drive, std::make_shared<SimScsiDisk>(drive)});
      for (const LabMpiFault& fault : candidate.mpiFaults) entry->faultsLeft.push_back(fault.count);
    }
    return entry;
  }
  return nullptr;
}

platform::OpenedLsiMiniport SimLsiMiniport::open(const std::string& path, bool) {
  // adapter() would accept a plain name as well, so paths without the prefix are turned away
  // first.
  if (path.compare(0, 4, "sim:") != 0) return {nullptr, ENOENT};
  const std::shared_ptr<Adapter> found = adapter(path);
  if (!found) return {nullptr, ENOENT};
  return {std::make_shared<MiniportHandle>(found), 0};
}

std::shared_ptr<SimScsiDisk> SimLsiMiniport::disk(const std::string& adapterName, std::uint32_t bus, std::uint32_t number) {
  const std::shared_ptr<Adapter> found = adapter(adapterName);
  if (!found) return nullptr;
  // The disk list does not change once adapter() has built it, so the search needs no adapter
  // lock.
  const Adapter::Disk* disk = found->find(bus, number);
  return disk != nullptr ? disk->disk : nullptr;
}

// Asking about an adapter that was not opened yet builds its state and gives 0, the same as for an
// unknown name.
std::uint64_t SimLsiMiniport::calls(const std::string& adapterName) {
  const std::shared_ptr<Adapter> found = adapter(adapterName);
  if (!found) return 0;
  std::lock_guard lock(found->mutex);
  return found->calls;
}

std::shared_ptr<SimLsiMiniport> labLsiMiniport() {
  std::lock_guard lock(installedMutex);
  return installed;
}

void installLabLsiMiniport(std::shared_ptr<SimLsiMiniport> miniport) {
  // Passes a copy of the pointer, because the original is moved from below.
  platform::installLsiMiniport(miniport);
  // Declared before the lock, so it is destroyed after the lock is released; if this was the last
  // owner, the old miniport's destructor runs without the mutex held.
  std::shared_ptr<SimLsiMiniport> previous;
  std::lock_guard lock(installedMutex);
  previous = std::exchange(installed, std::move(miniport));
}

}  // namespace sim
