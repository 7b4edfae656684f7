/*
 * Simulates packet-exchange host adapters in memory: open() finds or builds the shared Adapter of
 * a lab entry and wraps it in a Handle, whose control() runs a small state machine. A phase-0
 * write starts an exchange, answer() queues status packets and leftover data, and later phase-1
 * and phase-3 reads hand these out until the last status ends the exchange. The exchange's state
 * lives in the Handle; open count, remaining faults, active marker, counters and call log live in
 * the Adapter under its mutex. The driver's own mutex guards the adapter map and the serial
 * counter, and the two mutexes are never held together.
 */
#include "sim/SimTarnwellDriver.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <utility>

#include "platform/DeviceIo.h"
#include "sim/Lab.h"

namespace sim {

namespace {

constexpr std::size_t kPacket = 32;
constexpr std::size_t kInline = 28;       // command data bytes in the command packet
constexpr std::size_t kStatusData = 27;   // data bytes in a status packet
constexpr std::size_t kCallLogLimit = 512;
constexpr std::size_t kDataRoom = 4096;   // data in a SCSI command may bring
constexpr std::size_t kAnswerHead = 23;   // status, sense length, flag and sense before the data

using StatusPacket = std::array<std::uint8_t, kPacket>;

// The data go in behind the five head bytes, cut to the 27 that fit (5 + 27 = 32), while count is
// sent as given. So a count of 40 with 40 bytes carries the first 27 here and tells the reader
// that 13 more wait.
StatusPacket statusPacket(std::uint8_t status, std::uint8_t nextPhase, std::uint8_t count,
                          std::span<const std::uint8_t> data = {}) {
  StatusPacket packet{};
  packet[0] = status;
  packet[1] = nextPhase;
  packet[4] = count;
  std::copy_n(data.begin(), std::min(data.size(), kStatusData), packet.begin() + 5);
  return packet;
}

// The CDB length an operation code's group gives.
std::size_t cdbLengthOf(std::uint8_t opcode) {
  // The group is the top three bits: 28h >> 5 is 1 and gives 10, 88h >> 5 is 4 and gives 16.
  switch (opcode >> 5) {
    case 0: return 6;
    case 4: return 16;
    case 5: return 12;
    default: return 10;
  }
}

}  // namespace

struct SimTarnwellDriver::Adapter {
  const LabAdapter* lab = nullptr;
  std::shared_ptr<SimScsiDisk> disk;
  std::mutex mutex;
  std::vector<std::optional<std::uint64_t>> faultsLeft;  // per lab fault; none: unlimited
  std::uint32_t opens = 0;
  bool exclusive = false;
  std::uint32_t active = 0;  // the handle whose exchange is under way, 0 for none
  std::uint64_t interleavings = 0;
  std::uint64_t exchanges = 0;
  std::deque<Call> calls;

  // The fault for the next exchange, spent by one.
  std::optional<LabExchangeFault> takeFault() {
    // The first fault with uses left wins, and one without a limit never gives way to those behind
    // it. With counts {2, none}, two exchanges take the first fault and the later ones take the
    // second.
    for (std::size_t i = 0; i < lab->exchangeFaults.size(); ++i) {
      std::optional<std::uint64_t>& left = faultsLeft[i];
      if (left && *left == 0) continue;
      if (left) --*left;
      return lab->exchangeFaults[i];
    }
    return std::nullopt;
  }
};

class SimTarnwellDriver::Handle final : public platform::TarnwellDriverHandle {
 public:
  Handle(std::shared_ptr<Adapter> adapter, std::uint32_t serial, bool exclusive)
      : adapter_(std::move(adapter)), use_(*adapter_->lab->drives.data()), serial_(serial), exclusive_(exclusive) {}

  // Closing in mid-exchange frees the active marker; otherwise the calls of other handles would go
  // on counting as interleavings.
  ~Handle() override {
    std::lock_guard lock(adapter_->mutex);
    if (adapter_->active == serial_) adapter_->active = 0;
    if (adapter_->opens != 0) --adapter_->opens;
    if (exclusive_) adapter_->exclusive = false;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Unless a scripted failure strikes, the code and the phase byte together pick the step: phases
  // 0 and 2 are writes, 1 and 3 are reads, and other pairs answer an invalid parameter. An unknown
  // code returns before it touches the exchange or the log.
  std::uint32_t control(std::uint32_t code, std::span<const std::uint8_t, 4> phaseWord,
                        std::span<std::uint8_t> packet) override {
    std::lock_guard lock(adapter_->mutex);
    const std::uint8_t phase = phaseWord[0];
    const bool write = code == platform::kTarnwellWritePacket;
    if (!write && code != platform::kTarnwellReadPacket) return platform::kErrorInvalidFunction;
    if (write && phase == 0 && packet.size() >= kPacket) begin();
    // Runs after begin(), so a handle that starts while another is active is counted from its
    // first packet. The marker stays with the earlier handle, and each further call made meanwhile
    // adds one more.
    if (adapter_->active != 0 && adapter_->active != serial_) ++adapter_->interleavings;

    std::uint32_t answer = platform::kErrorSuccess;
    // failed_ limits the scripted failure to one call of an exchange; begin() arms it again.
    if (fault_ && fault_->kind == ExchangeFaultKind::FailingCall && fault_->phase == phase && !failed_) {
      failed_ = true;
      answer = platform::kErrorGenFailure;
      // A failed command or status call ends the exchange for its user; a failed
      // continuation is followed by the last status.
      if (phase <= 1) finish();
      if (phase == 2) {
        awaitingContinuation_ = false;
        pending_.assign(1, statusPacket(0x80, 0x80, 0));
      }
    } else if (write && phase == 0) {
      if (packet.size() >= kPacket) {
        command(packet);
      } else {
        answer = platform::kErrorInvalidParameter;
      }
    } else if (write) {
      answer = phase == 2 ? continuation(packet) : platform::kErrorInvalidParameter;
    } else {
      answer = phase == 1 ? readStatus(packet) : phase == 3 ? readData(packet) : platform::kErrorInvalidParameter;
    }
    log(code, phase, packet, answer != platform::kErrorSuccess);
    return answer;
  }

  void cancel() override {
    std::lock_guard lock(adapter_->mutex);
    finish();
  }

  platform::DiskUse diskUse() const override { return use_.diskUse(); }
  std::uint32_t busType() const override { return use_.busType(); }

 private:
  // A phase-0 write drops whatever this handle had left unfinished and takes the fault for the
  // whole exchange, so a limited fault is spent per exchange and not per call. The adapter is
  // claimed only when no other handle holds it.
  void begin() {
    finish();
    adapter_->active = adapter_->active == 0 ? serial_ : adapter_->active;
    ++adapter_->exchanges;
    fault_ = adapter_->takeFault();
    failed_ = false;
    continuations_ = 0;
    endless_ = fault_ && fault_->kind == ExchangeFaultKind::Endless;
    started_ = true;
  }

  // With started_ off, status and data reads answer an invalid parameter until the next phase-0
  // write. Another handle's claim on the adapter is left alone.
  void finish() {
    if (adapter_->active == serial_) adapter_->active = 0;
    started_ = false;
    pending_.clear();
    data_.clear();
    awaitingContinuation_ = false;
    endless_ = false;
  }

  // The command packet: what it asks, and the answer queued for the status reads.
  void command(std::span<const std::uint8_t> packet) {
    code_ = packet[0];
    length_ = (std::size_t{packet[2]} << 8) | packet[3];
    commandData_.assign(packet.begin() + 4, packet.begin() + 4 + std::min(length_, kInline));
    if (length_ > kInline) {
      awaitingContinuation_ = true;
      pending_.assign(1, statusPacket(0x00, 0x01, 0));
      return;
    }
    answer(false);
  }

  // A single write completes the command: bytes beyond the announced length are ignored, and a
  // shorter packet is taken as it is, so commandData_ may end up shorter than length_.
  std::uint32_t continuation(std::span<std::uint8_t> packet) {
    if (!started_ || !awaitingContinuation_) return platform::kErrorInvalidParameter;
    const std::size_t rest = length_ - kInline;
    commandData_.insert(commandData_.end(), packet.begin(), packet.begin() + std::min(rest, packet.size()));
    awaitingContinuation_ = false;
    answer(true);
    return platform::kErrorSuccess;
  }

  // Queues the status packets (and the phase-3 data) of the command's answer.
  void answer(bool afterContinuation) {
    pending_.clear();
    data_.clear();
    if (fault_ && fault_->kind == ExchangeFaultKind::Refused) {
      pending_.push_back(statusPacket(fault_->status, 0x01, 0));
      return;
    }
    if (fault_ && fault_->kind == ExchangeFaultKind::NoData) {
      pending_.push_back(statusPacket(0x81, 0x80, 0));
      return;
    }
    std::vector<std::uint8_t> response;
    // The SCSI command needs exactly 28 bytes, because runScsi() reads fixed offsets up to byte 18
    // without further checks. With another length it ends in the refusal below.
    if (code_ == kCommandScsi && length_ == kInline) {
      response = runScsi();
    } else if (code_ == kCommandEcho) {
      response = commandData_;
    } else {
      pending_.push_back(statusPacket(0xA1, 0x01, 0));
      return;
    }
    const bool viaLoop = fault_ && (fault_->kind == ExchangeFaultKind::OversizedCount || endless_);
    if (afterContinuation) {
      // The user keeps the first status packet's count: the rest fits one packet.
      response.resize(std::min(response.size(), kStatusData));
      pending_.push_back(statusPacket(0x80, 0x80, static_cast<std::uint8_t>(response.size()), response));
      return;
    }
    // An oversized-count or endless fault has to reach the phase-3 path even with a short answer,
    // so the data are padded with zeros to at least 28 bytes. A 10-byte echo then goes out with
    // count 28: 27 bytes in this packet and one through data_.
    const std::size_t total = viaLoop ? std::max(response.size(), kStatusData + 1) : response.size();
    response.resize(total);
    if (total <= kStatusData) {
      pending_.push_back(statusPacket(0x80, 0x80, static_cast<std::uint8_t>(total), response));
      return;
    }
    pending_.push_back(statusPacket(0x00, 0x02, static_cast<std::uint8_t>(total), response));
    data_.assign(response.begin() + kStatusData, response.end());
    const std::uint8_t lastCount = fault_ && fault_->kind == ExchangeFaultKind::OversizedCount ? fault_->value : 0;
    if (!endless_) pending_.push_back(statusPacket(0x80, 0x80, lastCount));
  }

  std::vector<std::uint8_t> runScsi() {
    std::array<std::uint8_t, 16> cdb{};
    std::copy_n(commandData_.begin() + 5, 10, cdb.begin());
    cdb[10] = commandData_[17];
    cdb[11] = commandData_[18];
    std::vector<std::uint8_t> response(kAnswerHead, 0);
    response[0] = kCommandScsi;
    const std::size_t cdbLength = cdbLengthOf(cdb[0]);
    if (cdbLength > 12) {  // the block carries twelve CDB bytes
      response[1] = 0xFF;
      response[4] = 1;
      return response;
    }
    std::vector<std::uint8_t> room(kDataRoom);
    ScsiCommand scsi;
    scsi.cdb = std::span<const std::uint8_t>(cdb).first(cdbLength);
    scsi.direction = DataDirection::FromDevice;
    scsi.data = room;
    scsi.timeoutMs = 15000;
    const ScsiAnswer answer = adapter_->disk->execute(scsi);
    // When the drive did not answer, status FFh goes out without sense or data, whatever the drive
    // left in those fields.
    const bool delivered = answer.delivery == ScsiAnswer::Delivery::Answered;
    response[1] = delivered ? answer.status : 0xFF;
    response[4] = delivered && answer.status == 0 ? 0 : 1;
    const std::size_t sense = delivered ? std::min<std::size_t>(answer.senseLength, 18) : 0;
    response[2] = static_cast<std::uint8_t>(sense);
    std::copy_n(answer.sense.begin(), sense, response.begin() + 5);
    // A transfer of 512 bytes is cut to 232, since head and data together must fit the one-byte
    // count.
    const std::size_t data = delivered ? std::min<std::size_t>(answer.transferred, 255 - kAnswerHead) : 0;
    response.insert(response.end(), room.begin(), room.begin() + data);
    return response;
  }

  std::uint32_t readStatus(std::span<std::uint8_t> packet) {
    if (!started_ || packet.size() < kPacket) return platform::kErrorInvalidParameter;
    // An endless exchange refills its queue one continuation packet at a time. The count reaches
    // 64 with the 64th made-up packet, which is still delivered before the exchange ends.
    if (pending_.empty() && endless_) {
      if (++continuations_ > kMaxContinuations) {
        finish();
        return platform::kErrorInvalidParameter;
      }
      pending_.push_back(statusPacket(0x00, 0x02, 0));
    }
    if (pending_.empty()) return platform::kErrorInvalidParameter;
    const StatusPacket status = pending_.front();
    pending_.pop_front();
    std::copy(status.begin(), status.end(), packet.begin());
    std::fill(packet.begin() + kPacket, packet.end(), std::uint8_t{0});
    // Reading the last queued status ends the exchange and clears data_, so a phase-3 read has to
    // come before it. While a continuation is awaited the queue also runs empty, but the exchange
    // must stay open for the phase-2 write.
    if (pending_.empty() && !awaitingContinuation_ && !endless_) finish();
    if (endless_ && continuations_ >= kMaxContinuations) finish();
    return platform::kErrorSuccess;
  }

  // Answers a copy and leaves data_ in place, so a repeated read gives the same bytes. With
  // nothing left over, the packet is zeros throughout.
  std::uint32_t readData(std::span<std::uint8_t> packet) {
    if (!started_) return platform::kErrorInvalidParameter;
    std::fill(packet.begin(), packet.end(), std::uint8_t{0});
    std::copy_n(data_.begin(), std::min(data_.size(), packet.size()), packet.begin());
    return platform::kErrorSuccess;
  }

  void log(std::uint32_t code, std::uint8_t phase, std::span<const std::uint8_t> packet, bool failed) {
    Call call;
    call.handle = serial_;
    call.code = code;
    call.phase = phase;
    call.packet.assign(packet.begin(), packet.end());
    call.failed = failed;
    adapter_->calls.push_back(std::move(call));
    if (adapter_->calls.size() > kCallLogLimit) adapter_->calls.pop_front();
  }

  friend class SimTarnwellDriver;

  std::shared_ptr<Adapter> adapter_;
  LabDiskHandle use_;
  std::uint32_t serial_;
  bool exclusive_;
  // The exchange under way.
  bool started_ = false;
  std::optional<LabExchangeFault> fault_;
  bool failed_ = false;
  bool endless_ = false;
  std::uint32_t continuations_ = 0;
  std::uint8_t code_ = 0;
  std::size_t length_ = 0;
  std::vector<std::uint8_t> commandData_;
  bool awaitingContinuation_ = false;
  std::deque<StatusPacket> pending_;
  std::vector<std::uint8_t> data_;
};

SimTarnwellDriver::SimTarnwellDriver(std::shared_ptr<const LabModel> lab) : lab_(std::move(lab)) {}

SimTarnwellDriver::~SimTarnwellDriver() = default;

std::shared_ptr<SimTarnwellDriver::Adapter> SimTarnwellDriver::adapter(const std::string& pathOrName) {
  if (!lab_) return nullptr;
  for (const LabAdapter& candidate : lab_->adapters) {
    // An entry without exactly one drive is passed over, because Handle and the disk below take
    // the first drive without a check.
    if (candidate.kind != AdapterKind::Tarnwell || candidate.drives.size() != 1) continue;
    if (pathOrName != "sim:" + candidate.key && pathOrName != "\\\\.\\" + candidate.name && pathOrName != candidate.name)
      continue;
    // Built under the lock and kept in the map, so later lookups share one Adapter with its disk,
    // fault counts and log; closing the handles does not reset them.
    std::lock_guard lock(mutex_);
    std::shared_ptr<Adapter>& entry = adapters_[candidate.key];
    if (!entry) {
      entry = std::make_shared<Adapter>();
      entry->lab = &candidate;
      entry->disk = std::make_shared<SimScsiDisk>(candidate.drives.front());
      for (const LabExchangeFault& fault : candidate.exchangeFaults) entry->faultsLeft.push_back(fault.count);
    }
    return entry;
  }
  return nullptr;
}

platform::OpenedTarnwell SimTarnwellDriver::open(const std::string& path, bool exclusive) {
  // An adapter is opened by its enumerated path or by "\\.\" and its name.
  const bool byName = path.compare(0, 4, "\\\\.\\") == 0;
  if (!byName && path.compare(0, 4, "sim:") != 0) return {nullptr, ENOENT};
  const std::shared_ptr<Adapter> found = adapter(path);
  if (!found) return {nullptr, ENOENT};
  std::uint32_t serial = 0;
  {
    std::lock_guard lock(mutex_);
    // Counting up before the first use keeps 0 free as the marker for no active handle.
    serial = ++handleSerial_;
  }
  std::lock_guard lock(found->mutex);
  // An exclusive open needs the adapter unopened, and while it lasts other opens are refused;
  // shared opens may join each other.
  if (found->exclusive || (exclusive && found->opens != 0)) return {nullptr, EBUSY};
  ++found->opens;
  found->exclusive = exclusive;
  return {std::make_shared<Handle>(found, serial, exclusive), 0};
}

std::shared_ptr<SimScsiDisk> SimTarnwellDriver::disk(const std::string& adapterName) {
  const std::shared_ptr<Adapter> found = adapter(adapterName);
  return found ? found->disk : nullptr;
}

std::vector<SimTarnwellDriver::Call> SimTarnwellDriver::calls(const std::string& adapterName) {
  const std::shared_ptr<Adapter> found = adapter(adapterName);
  if (!found) return {};
  std::lock_guard lock(found->mutex);
  return {found->calls.begin(), found->calls.end()};
}

std::uint64_t SimTarnwellDriver::interleavings(const std::string& adapterName) {
  const std::shared_ptr<Adapter> found = adapter(adapterName);
  if (!found) return 0;
  std::lock_guard lock(found->mutex);
  return found->interleavings;
}

std::uint64_t SimTarnwellDriver::exchanges(const std::string& adapterName) {
  const std::shared_ptr<Adapter> found = adapter(adapterName);
  if (!found) return 0;
  std::lock_guard lock(found->mutex);
  return found->exchanges;
}

namespace {

std::mutex installedMutex;
std::shared_ptr<SimTarnwellDriver> installed;

}  // namespace

std::shared_ptr<SimTarnwellDriver> labTarnwellDriver() {
  std::lock_guard lock(installedMutex);
  return installed;
}

void installLabTarnwellDriver(std::shared_ptr<SimTarnwellDriver> driver) {
  platform::installTarnwellDriver(driver);
  std::shared_ptr<SimTarnwellDriver> previous;
  std::lock_guard lock(installedMutex);
  // previous is declared before the lock, so it is destroyed after the lock is released: the old
  // driver's teardown does not run under installedMutex.
  previous = std::exchange(installed, std::move(driver));
}

}  // namespace sim
