#include "sim/SimScsiDisk.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/DeviceIo.h"
#include "platform/IoClock.h"
#include "sim/BigEndian.h"
#include "sim/SgIoHeader.h"

namespace sim {

namespace {

constexpr std::uint8_t kGood = 0x00;
constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::uint8_t kBusy = 0x08;

constexpr std::uint8_t kNoSense = 0x0, kNotReady = 0x2, kMediumError = 0x3, kHardwareError = 0x4,
                       kIllegalRequest = 0x5, kUnitAttention = 0x6, kMiscompare = 0xE;

void putPadded(std::vector<std::uint8_t>& out, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(i < text.size() ? text[i] : ' '));
}

// The CDB length a command's group implies.
std::size_t groupLength(std::uint8_t opcode) {
  switch (opcode >> 5) {
    case 0: return 6;
    case 1:
    case 2: return 10;
    case 4: return 16;
    case 5: return 12;
    default: return 6;
  }
}

// How long a format takes: the medium at 200 MB/s, at least ten seconds.
std::uint64_t formatTicks(std::uint64_t blocks, std::uint32_t blockSize) {
  const std::uint64_t ms = std::max<std::uint64_t>(10'000, blocks / (200'000'000ULL / blockSize + 1) * 1000);
  return platform::millisecondsToTicks(ms);
}

}  // namespace

// ---- construction ---------------------------------------------------------------

SimScsiDisk::SimScsiDisk(const LabDrive& drive)
    : drive_(drive), medium_(drive.blocks, drive.blockSize, drive.backing), faults_(drive.faults),
      dataBuffer_(kBufferCapacity, 0) {
  auto page = [this](std::vector<std::uint8_t> defaults, std::vector<std::uint8_t> changeable) {
    ModePage mode;
    mode.code = defaults[0];
    mode.current = mode.saved = mode.defaults = std::move(defaults);
    mode.changeable = std::move(changeable);
    modePages_.push_back(std::move(mode));
  };
  // Read-write error recovery: AWRE, ARRE; retry counts; recovery time limit.
  page({0x01, 0x0A, 0xC0, 0x0B, 0, 0, 0, 0, 0x0B, 0, 0x00, 0x00},
       {0x01, 0x0A, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0xFF});
  // Caching: write cache enabled.
  page({0x08, 0x12, 0x04, 0x00, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x20, 0, 0, 0, 0, 0, 0},
       {0x08, 0x12, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Control: D_SENSE and GLTSD changeable, unrestricted queue algorithm.
  page({0x0A, 0x0A, 0x00, 0x10, 0x00, 0x00, 0, 0, 0xFF, 0xFF, 0x00, 0x00},
       {0x0A, 0x0A, 0x06, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Informational exceptions control: MRIE 6.
  page({0x1C, 0x0A, 0x00, 0x06, 0, 0, 0, 0, 0, 0, 0, 0},
       {0x1C, 0x0A, 0x8D, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
}

// ---- the exchange ---------------------------------------------------------------

FaultProbe SimScsiDisk::probe(std::span<const std::uint8_t> cdb, const CommandRow* row) const {
  FaultProbe probe;
  probe.opcode = cdb[0];
  if (row == nullptr) return probe;
  probe.sparedByNotReady = (row->traits & kAnswersAlways) != 0;
  if (row->blocks != nullptr && cdb.size() >= row->length) {
    const Blocks blocks = row->blocks(cdb);
    probe.lba = blocks.lba;
    probe.blocks = blocks.count;
    probe.readsMedium = (row->traits & kReadsMedium) != 0;
    probe.writesMedium = (row->traits & kWritesMedium) != 0;
  }
  return probe;
}

ScsiAnswer SimScsiDisk::execute(const ScsiCommand& command) {
  const CommandRow* row = command.cdb.empty() ? nullptr : rowOf(command.cdb);
  std::optional<FiredFault> fired;
  {
    std::lock_guard lock(mutex_);
    ++received_;
    if (!command.cdb.empty()) fired = faults_.fire(probe(command.cdb, row));
  }
  // A stuck port: no answer for the fault's seconds, the drive's lock not held.
  if (fired && fired->fault->kind == FaultKind::Hang)
    platform::ioSleepMilliseconds(std::uint64_t{fired->fault->seconds} * 1000);

  std::lock_guard lock(mutex_);
  ScsiAnswer answer;
  Outcome outcome;
  if (command.cdb.empty()) {
    outcome = check(kIllegalRequest, 0x20, 0x00);
  } else {
    outcome = run(command, row, fired);
    if (fired && fired->fault->kind == FaultKind::Slow) answer.durationMs = fired->fault->seconds * 1000;
  }
  answer.delivery = outcome.delivery;
  answer.status = outcome.status;
  answer.transferred = std::min<std::uint32_t>(outcome.transferred, static_cast<std::uint32_t>(command.data.size()));
  if (outcome.delivery == ScsiAnswer::Delivery::TimedOut) {
    answer.durationMs = command.timeoutMs;
    answer.transferred = 0;
  }
  if (outcome.delivery == ScsiAnswer::Delivery::NoAnswer) answer.transferred = 0;
  if (fired && fired->fault->kind == FaultKind::TesterStatus) answer.testerStatus = fired->fault->value;
  if (outcome.sense) encodeSense(*outcome.sense, descriptorSense(), answer);
  if (fired && fired->fault->kind == FaultKind::DriverStatus) answer.driverStatus = fired->fault->value;

  CommandLogEntry entry;
  entry.cdb.assign(command.cdb.begin(), command.cdb.end());
  entry.direction = command.direction;
  entry.dataLength = static_cast<std::uint32_t>(command.data.size());
  entry.delivery = answer.delivery;
  entry.status = answer.status;
  if (outcome.sense) {
    entry.senseKey = outcome.sense->key;
    entry.asc = outcome.sense->asc;
    entry.ascq = outcome.sense->ascq;
  }
  if (fired) entry.fault = fired->fault->kind;
  log_.push_back(std::move(entry));
  if (log_.size() > kLogLimit) log_.pop_front();
  return answer;
}

SimScsiDisk::Outcome SimScsiDisk::run(const ScsiCommand& command, const CommandRow* row,
                                      std::optional<FiredFault> fired) {
  if (fired) {
    switch (fired->fault->kind) {
      case FaultKind::DriverStatus:
        return Outcome{};  // the driver answers for the drive
      case FaultKind::Hang:
      case FaultKind::TesterStatus:
      case FaultKind::AtaError:
        break;  // answered as without the fault
      case FaultKind::Slow:
        if (std::uint64_t{fired->fault->seconds} * 1000 > command.timeoutMs) {
          Outcome late;
          late.delivery = ScsiAnswer::Delivery::TimedOut;
          return late;
        }
        break;
      default:
        return applyFault(command, row, *fired);
    }
  }
  return answer(command, row);
}

SimScsiDisk::Outcome SimScsiDisk::answer(const ScsiCommand& command, const CommandRow* row) {
  const auto& cdb = command.cdb;
  if (cdb.size() < (row != nullptr ? row->length : groupLength(cdb[0]))) return check(kIllegalRequest, 0x20, 0x00);
  const std::uint8_t traits = row != nullptr ? row->traits : 0;
  const bool always = (traits & kAnswersAlways) != 0;
  if (unitAttention_ && !always) {
    Outcome outcome = check(unitAttention_->key, unitAttention_->asc, unitAttention_->ascq);
    unitAttention_.reset();
    return outcome;
  }
  if (const auto progress = formatProgress(); progress && !always) {
    Outcome outcome = check(kNotReady, 0x04, 0x04);
    outcome.sense->progress = *progress;
    return outcome;
  }
  if (stopped_ && (traits & kNeedsMedium) != 0) return check(kNotReady, 0x04, 0x02);
  // The row's checks, the same for every command: the opcode and service action,
  // the reserved bits, the way the data move.
  if (row == nullptr) return rowsOf(cdb[0]).empty() ? check(kIllegalRequest, 0x20, 0x00) : invalidField();
  for (std::size_t i = 1; i < row->length; ++i)
    if ((cdb[i] & ~row->allowed[i]) != 0) return invalidField();
  if (!command.data.empty() && command.direction != DataDirection::None && row->direction != DataDirection::None &&
      command.direction != row->direction)
    return dataPhaseError();
  return (this->*row->handler)(command);
}

SimScsiDisk::Outcome SimScsiDisk::applyFault(const ScsiCommand& command, const CommandRow* row,
                                             const FiredFault& fired) {
  const LabFault& fault = *fired.fault;
  Outcome outcome;
  switch (fault.kind) {
    case FaultKind::Timeout:
      outcome.delivery = ScsiAnswer::Delivery::TimedOut;
      return outcome;
    case FaultKind::NoAnswer:
      outcome.delivery = ScsiAnswer::Delivery::NoAnswer;
      return outcome;
    case FaultKind::Busy:
      outcome.status = kBusy;
      return outcome;
    case FaultKind::CheckCondition:
      return check(fault.senseKey.value_or(0), fault.asc.value_or(0), fault.ascq.value_or(0));
    case FaultKind::NotReady:
      return check(fault.senseKey.value_or(kNotReady), fault.asc.value_or(0x04), fault.ascq.value_or(0x01));
    case FaultKind::MediumError: {
      // The blocks before the bad one move; then the error, with its LBA.
      // A medium error fires only on a command that addresses blocks.
      const Blocks blocks = row->blocks(command.cdb);
      const std::uint64_t good = fired.firstLba > blocks.lba ? fired.firstLba - blocks.lba : 0;
      const std::uint64_t bytes = good * drive_.blockSize;
      if (bytes <= command.data.size() && blocks.lba + good <= drive_.blocks) {
        if (fired.onWrite && command.direction == DataDirection::ToDevice) {
          medium_.write(blocks.lba, good, command.data);
        } else if (!fired.onWrite && command.direction == DataDirection::FromDevice) {
          medium_.read(blocks.lba, good, command.data);
        }
        outcome.transferred = static_cast<std::uint32_t>(bytes);
      }
      if (fired.onWrite)
        ++counters_.writeErrors;
      else if ((row->traits & kVerifies) != 0)
        ++counters_.verifyErrors;
      else
        ++counters_.readErrors;
      const bool write = fired.onWrite;
      outcome.status = kCheckCondition;
      outcome.sense = Sense{fault.senseKey.value_or(kMediumError), fault.asc.value_or(write ? 0x0C : 0x11),
                            fault.ascq.value_or(0x00), fired.firstLba, std::nullopt};
      return outcome;
    }
    default:
      return answer(command, row);
  }
}

int SimScsiDisk::sgIo(sg_io_hdr& header) {
  SgIoRequest request;
  if (const int refused = sgIoRequest(header, request)) return refused;
  ScsiCommand command;
  command.cdb = request.cdb;
  command.direction = request.direction;
  command.data = request.data;
  command.timeoutMs = header.timeout;
  const ScsiAnswer answer = execute(command);

  sgIoClearAnswer(header, answer.durationMs);
  switch (answer.delivery) {
    case ScsiAnswer::Delivery::TimedOut:
    case ScsiAnswer::Delivery::NoAnswer:  // tester drives only; seen here as a time-out
      header.host_status = platform::kDidTimeOut;
      break;
    case ScsiAnswer::Delivery::DataPhaseError:
      header.host_status = platform::kDidError;
      header.resid = static_cast<int>(header.dxfer_len - std::min(answer.transferred, header.dxfer_len));
      break;
    case ScsiAnswer::Delivery::Answered:
      header.status = answer.status;
      header.masked_status = static_cast<unsigned char>((answer.status >> 1) & 0x7F);
      header.resid = static_cast<int>(header.dxfer_len - std::min(answer.transferred, header.dxfer_len));
      if (answer.senseLength != 0 && header.sbp != nullptr && header.mx_sb_len != 0) {
        const std::size_t n = std::min<std::size_t>(answer.senseLength, header.mx_sb_len);
        std::memcpy(header.sbp, answer.sense.data(), n);
        header.sb_len_wr = static_cast<unsigned char>(n);
        header.driver_status = platform::kDriverSense;
      }
      break;
  }
  sgIoSetInfo(header);
  return 0;
}

void SimScsiDisk::reset(ResetKind kind) {
  std::lock_guard lock(mutex_);
  // POWER ON, RESET, OR BUS DEVICE RESET OCCURRED: SCSI BUS RESET or BUS DEVICE RESET FUNCTION.
  unitAttention_ = Sense{kUnitAttention, 0x29, static_cast<std::uint8_t>(kind == ResetKind::Bus ? 0x02 : 0x03),
                         std::nullopt, std::nullopt};
}

std::vector<CommandLogEntry> SimScsiDisk::log() const {
  std::lock_guard lock(mutex_);
  return {log_.begin(), log_.end()};
}

std::uint64_t SimScsiDisk::commandsReceived() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void SimScsiDisk::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

bool SimScsiDisk::peek(std::uint64_t lba, std::uint32_t count, std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  if (lba >= drive_.blocks || count > drive_.blocks - lba) return false;
  return medium_.read(lba, count, out);
}

// ---- answers --------------------------------------------------------------------

SimScsiDisk::Outcome SimScsiDisk::check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  Outcome outcome;
  outcome.status = kCheckCondition;
  outcome.sense = Sense{key, asc, ascq, std::nullopt, std::nullopt};
  return outcome;
}

SimScsiDisk::Outcome SimScsiDisk::dataPhaseError() {
  Outcome outcome;
  outcome.delivery = ScsiAnswer::Delivery::DataPhaseError;
  return outcome;
}

SimScsiDisk::Outcome SimScsiDisk::dataIn(const ScsiCommand& command, std::span<const std::uint8_t> bytes,
                                         std::uint32_t allocation) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), allocation);
  if (n != 0 && command.direction != DataDirection::FromDevice) return dataPhaseError();
  const std::size_t moved = std::min(n, command.data.size());
  std::copy_n(bytes.begin(), moved, command.data.begin());
  Outcome outcome;
  outcome.transferred = static_cast<std::uint32_t>(moved);
  return outcome;
}

bool SimScsiDisk::descriptorSense() const {
  for (const ModePage& page : modePages_)
    if (page.code == 0x0A) return (page.current[2] & 0x04) != 0;
  return false;
}

void SimScsiDisk::encodeSense(const Sense& sense, bool descriptor, ScsiAnswer& answer) const {
  std::array<std::uint8_t, 252>& out = answer.sense;
  out.fill(0);
  if (descriptor) {
    out[0] = 0x72;
    out[1] = sense.key;
    out[2] = sense.asc;
    out[3] = sense.ascq;
    std::size_t at = 8;
    if (sense.information) {
      const std::uint8_t info[] = {0x00, 0x0A, 0x80, 0x00};
      std::copy(std::begin(info), std::end(info), out.begin() + at);
      setBe(out, at + 4, *sense.information, 8);
      at += 12;
    }
    if (sense.progress) {
      const std::uint8_t sks[] = {0x02, 0x06, 0x00, 0x00, 0x80};
      std::copy(std::begin(sks), std::end(sks), out.begin() + at);
      setBe(out, at + 5, *sense.progress, 2);
      at += 8;
    }
    out[7] = static_cast<std::uint8_t>(at - 8);
    answer.senseLength = static_cast<std::uint32_t>(at);
    return;
  }
  // Fixed format: INFORMATION holds 32 bits, so a larger LBA leaves VALID clear.
  const bool valid = sense.information && *sense.information <= 0xFFFFFFFFULL;
  out[0] = valid ? 0xF0 : 0x70;
  out[2] = sense.key;
  if (valid) setBe(out, 3, *sense.information, 4);
  out[7] = 0x0A;
  out[12] = sense.asc;
  out[13] = sense.ascq;
  if (sense.progress) {
    out[15] = 0x80;
    setBe(out, 16, *sense.progress, 2);
  }
  answer.senseLength = 18;
}

std::optional<std::uint16_t> SimScsiDisk::formatProgress() {
  if (!formatStart_) return std::nullopt;
  const std::uint64_t elapsed = platform::ioNow() - *formatStart_;
  if (elapsed >= formatTicks_) {
    formatStart_.reset();
    return std::nullopt;
  }
  // Done so far, in 65536ths.
  const long double done = static_cast<long double>(elapsed) / static_cast<long double>(formatTicks_);
  return static_cast<std::uint16_t>(std::min<long double>(65535.0L, done * 65536.0L));
}

// ---- identity and capacity ------------------------------------------------------

SimScsiDisk::Outcome SimScsiDisk::inquiry(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const bool evpd = (cdb[1] & 0x01) != 0;
  const std::uint8_t page = cdb[2];
  const auto allocation = static_cast<std::uint32_t>(be(cdb, 3, 2));
  if ((cdb[1] & 0x02) != 0 || (!evpd && page != 0)) return invalidField();
  std::vector<std::uint8_t> data;
  if (!evpd) {
    data = {0x00, 0x00, 0x06, 0x02, 31, 0x00, 0x00, 0x02};  // disk, SPC-4, format 2, CmdQue
    putPadded(data, drive_.vendor, 8);
    putPadded(data, drive_.product, 16);
    putPadded(data, drive_.revision, 4);
  } else if (page == 0x00) {
    data = {0x00, 0x00, 0x00, 0x03, 0x00, 0x80, 0x83};
  } else if (page == 0x80) {
    data = {0x00, 0x80, 0x00, static_cast<std::uint8_t>(drive_.serial.size())};
    data.insert(data.end(), drive_.serial.begin(), drive_.serial.end());
  } else if (page == 0x83) {
    // One T10 vendor ID designator: vendor, product and serial number.
    std::vector<std::uint8_t> id;
    putPadded(id, drive_.vendor, 8);
    putPadded(id, drive_.product, 16);
    id.insert(id.end(), drive_.serial.begin(), drive_.serial.end());
    data = {0x00, 0x83, 0x00, static_cast<std::uint8_t>(id.size() + 4), 0x02, 0x01, 0x00,
            static_cast<std::uint8_t>(id.size())};
    data.insert(data.end(), id.begin(), id.end());
  } else {
    return invalidField();
  }
  return dataIn(command, data, allocation);
}

SimScsiDisk::Outcome SimScsiDisk::readCapacity10(const ScsiCommand& command) {
  const bool pmi = (command.cdb[8] & 0x01) != 0;
  if (!pmi && be(command.cdb, 2, 4) != 0) return invalidField();
  std::vector<std::uint8_t> data;
  putBe(data, std::min<std::uint64_t>(drive_.blocks - 1, 0xFFFFFFFFULL), 4);
  putBe(data, drive_.blockSize, 4);
  return dataIn(command, data, 8);
}

SimScsiDisk::Outcome SimScsiDisk::readCapacity16(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const bool pmi = (cdb[14] & 0x01) != 0;
  if (!pmi && be(cdb, 2, 8) != 0) return invalidField();
  std::vector<std::uint8_t> data;
  putBe(data, drive_.blocks - 1, 8);
  putBe(data, drive_.blockSize, 4);
  data.resize(32, 0);
  return dataIn(command, data, static_cast<std::uint32_t>(be(cdb, 10, 4)));
}

SimScsiDisk::Outcome SimScsiDisk::reportLuns(const ScsiCommand& command) {
  const auto allocation = static_cast<std::uint32_t>(be(command.cdb, 6, 4));
  if (allocation < 16) return invalidField();
  std::vector<std::uint8_t> data = {0, 0, 0, 8, 0, 0, 0, 0};
  putBe(data, std::uint64_t{drive_.lun & 0xFF} << 48, 8);
  return dataIn(command, data, allocation);
}

// ---- the medium ----------------------------------------------------------------

bool SimScsiDisk::onMedium(const Blocks& blocks) const {
  if (blocks.lba >= drive_.blocks) return false;
  return blocks.count <= drive_.blocks - blocks.lba;
}

SimScsiDisk::Outcome SimScsiDisk::good(const ScsiCommand&) { return Outcome{}; }

SimScsiDisk::Outcome SimScsiDisk::readBlocks(const ScsiCommand& command) { return moveBlocks(command, false); }

SimScsiDisk::Outcome SimScsiDisk::writeBlocks(const ScsiCommand& command) { return moveBlocks(command, true); }

SimScsiDisk::Outcome SimScsiDisk::moveBlocks(const ScsiCommand& command, bool write) {
  const Blocks blocks = transferBlocks(command.cdb);
  if (!onMedium(blocks)) return check(kIllegalRequest, 0x21, 0x00);
  const std::uint64_t bytes = blocks.count * drive_.blockSize;
  if (bytes == 0) return Outcome{};
  const DataDirection way = write ? DataDirection::ToDevice : DataDirection::FromDevice;
  if (command.direction != way || command.data.size() < bytes) return dataPhaseError();
  const bool moved = write ? medium_.write(blocks.lba, blocks.count, command.data)
                           : medium_.read(blocks.lba, blocks.count, command.data);
  if (!moved) return check(kHardwareError, 0x44, 0x00);
  (write ? counters_.bytesWritten : counters_.bytesRead) += bytes;
  Outcome outcome;
  outcome.transferred = static_cast<std::uint32_t>(bytes);
  return outcome;
}

SimScsiDisk::Outcome SimScsiDisk::verifyBlocks(const ScsiCommand& command) {
  const Blocks blocks = transferBlocks(command.cdb);
  const std::uint32_t blockSize = drive_.blockSize;
  if (!onMedium(blocks)) return check(kIllegalRequest, 0x21, 0x00);
  if (blocks.count == 0) return Outcome{};
  // BYTCHK 0 checks the medium, 1 compares every block, 3 compares one block sent
  // against each.
  const unsigned byteCheck = (command.cdb[1] >> 1) & 0x03;
  if (byteCheck == 2) return invalidField();
  counters_.bytesVerified += blocks.count * blockSize;
  Outcome outcome;
  if (byteCheck == 0) return outcome;
  const std::uint64_t sent = byteCheck == 1 ? blocks.count * blockSize : blockSize;
  if (command.direction != DataDirection::ToDevice || command.data.size() < sent) return dataPhaseError();
  std::vector<std::uint8_t> block(blockSize);
  for (std::uint64_t i = 0; i < blocks.count; ++i) {
    if (!medium_.read(blocks.lba + i, 1, block)) return check(kHardwareError, 0x44, 0x00);
    const std::uint8_t* expected = command.data.data() + (byteCheck == 1 ? i * blockSize : 0);
    if (std::memcmp(block.data(), expected, blockSize) != 0) {
      Outcome miscompare = check(kMiscompare, 0x1D, 0x00);
      miscompare.sense->information = blocks.lba + i;
      miscompare.transferred = static_cast<std::uint32_t>(sent);
      return miscompare;
    }
  }
  outcome.transferred = static_cast<std::uint32_t>(sent);
  return outcome;
}

SimScsiDisk::Outcome SimScsiDisk::seek(const ScsiCommand& command) {
  // The LBA is checked as a read's; nothing moves.
  return onMedium(rowOf(command.cdb)->blocks(command.cdb)) ? Outcome{} : check(kIllegalRequest, 0x21, 0x00);
}

SimScsiDisk::Outcome SimScsiDisk::synchronizeCache(const ScsiCommand& command) {
  return onMedium(rowOf(command.cdb)->blocks(command.cdb)) ? Outcome{} : check(kIllegalRequest, 0x21, 0x00);
}

SimScsiDisk::Outcome SimScsiDisk::formatUnit(const ScsiCommand& command) {
  const std::uint8_t flags = command.cdb[1];
  if ((flags & 0xC0) != 0) return invalidField();  // FMTPINFO: no protection information
  bool immediate = false;
  std::uint32_t moved = 0;
  if ((flags & 0x10) != 0) {  // FMTDATA: a parameter list header
    const std::size_t header = (flags & 0x20) != 0 ? 8 : 4;
    if (command.direction != DataDirection::ToDevice || command.data.size() < header) return dataPhaseError();
    immediate = (command.data[1] & 0x02) != 0;
    const std::uint64_t defects = header == 8 ? be(command.data, 4, 4) : be(command.data, 2, 2);
    if (command.data.size() < header + defects) return dataPhaseError();
    moved = static_cast<std::uint32_t>(header + defects);
  }
  if (!medium_.erase()) return check(kMediumError, 0x31, 0x00);
  if (immediate) {
    formatStart_ = platform::ioNow();
    formatTicks_ = formatTicks(drive_.blocks, drive_.blockSize);
  }
  Outcome outcome;
  outcome.transferred = moved;
  return outcome;
}

// ---- sense, mode and log pages --------------------------------------------------

SimScsiDisk::Outcome SimScsiDisk::requestSense(const ScsiCommand& command) {
  const bool descriptor = (command.cdb[1] & 0x01) != 0;
  Sense current{kNoSense, 0, 0, std::nullopt, std::nullopt};
  if (unitAttention_) {
    current = *unitAttention_;
    unitAttention_.reset();
  } else if (const auto progress = formatProgress()) {
    current = Sense{kNotReady, 0x04, 0x04, std::nullopt, *progress};
  } else if (stopped_) {
    current = Sense{kNotReady, 0x04, 0x02, std::nullopt, std::nullopt};
  }
  ScsiAnswer encoded;
  encodeSense(current, descriptor, encoded);
  return dataIn(command, std::span(encoded.sense).first(encoded.senseLength), command.cdb[4]);
}

SimScsiDisk::ModePage* SimScsiDisk::modePage(std::uint8_t code) {
  for (ModePage& page : modePages_)
    if (page.code == code) return &page;
  return nullptr;
}

void SimScsiDisk::appendModePage(std::vector<std::uint8_t>& out, const ModePage& page, std::uint8_t pageControl) const {
  const std::vector<std::uint8_t>* values = &page.current;
  if (pageControl == 1) values = &page.changeable;
  if (pageControl == 2) values = &page.defaults;
  if (pageControl == 3) values = &page.saved;
  const std::size_t start = out.size();
  out.insert(out.end(), values->begin(), values->end());
  out[start] = static_cast<std::uint8_t>(0x80 | page.code);  // PS: the page can be saved
  out[start + 1] = page.current[1];
}

SimScsiDisk::Outcome SimScsiDisk::modeSense(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const bool ten = cdb[0] == 0x5A;
  const bool dbd = (cdb[1] & 0x08) != 0;
  const bool llbaa = ten && (cdb[1] & 0x10) != 0;
  const std::uint8_t code = cdb[2] & 0x3F;
  const std::uint8_t pageControl = cdb[2] >> 6;
  const std::uint8_t subpage = cdb[3];
  const auto allocation = static_cast<std::uint32_t>(ten ? be(cdb, 7, 2) : cdb[4]);
  if (subpage != 0 && !(code == 0x3F && subpage == 0xFF)) return invalidField();

  std::vector<std::uint8_t> pages;
  if (code == 0x3F) {
    for (const ModePage& page : modePages_) appendModePage(pages, page, pageControl);
  } else if (const ModePage* page = modePage(code)) {
    appendModePage(pages, *page, pageControl);
  } else {
    return invalidField();
  }
  std::vector<std::uint8_t> descriptor;
  if (!dbd) {
    if (llbaa) {
      putBe(descriptor, drive_.blocks, 8);
      putBe(descriptor, 0, 4);
      putBe(descriptor, drive_.blockSize, 4);
    } else {
      putBe(descriptor, std::min<std::uint64_t>(drive_.blocks, 0xFFFFFFFFULL), 4);
      descriptor.push_back(0);
      putBe(descriptor, drive_.blockSize, 3);
    }
  }
  std::vector<std::uint8_t> data;
  const std::uint8_t deviceSpecific = 0x10;  // DPOFUA; not write-protected
  if (ten) {
    putBe(data, 6 + descriptor.size() + pages.size(), 2);
    data.push_back(0);
    data.push_back(deviceSpecific);
    data.push_back(llbaa ? 0x01 : 0x00);
    data.push_back(0);
    putBe(data, descriptor.size(), 2);
  } else {
    data.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(255, 3 + descriptor.size() + pages.size())));
    data.push_back(0);
    data.push_back(deviceSpecific);
    data.push_back(static_cast<std::uint8_t>(descriptor.size()));
  }
  data.insert(data.end(), descriptor.begin(), descriptor.end());
  data.insert(data.end(), pages.begin(), pages.end());
  return dataIn(command, data, allocation);
}

SimScsiDisk::Outcome SimScsiDisk::modeSelect(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const bool ten = cdb[0] == 0x55;
  const bool save = (cdb[1] & 0x01) != 0;
  const std::size_t length = ten ? be(cdb, 7, 2) : cdb[4];
  if (length == 0) return Outcome{};
  if (command.direction != DataDirection::ToDevice || command.data.size() < length) return dataPhaseError();
  const std::span<const std::uint8_t> list = command.data.first(length);
  const std::size_t headerLength = ten ? 8 : 4;
  if (length < headerLength) return check(kIllegalRequest, 0x1A, 0x00);
  const std::size_t descriptorLength = ten ? be(list, 6, 2) : list[3];
  const bool longLba = ten && (list[4] & 0x01) != 0;
  if (descriptorLength != 0 && descriptorLength != (longLba ? 16u : 8u)) return check(kIllegalRequest, 0x26, 0x00);
  if (headerLength + descriptorLength > length) return check(kIllegalRequest, 0x1A, 0x00);
  if (descriptorLength != 0) {
    const std::uint64_t blockLength =
        longLba ? be(list, headerLength + 12, 4) : be(list, headerLength + 5, 3);
    if (blockLength != 0 && blockLength != drive_.blockSize) return check(kIllegalRequest, 0x26, 0x00);
  }
  // Every page is checked before any is changed.
  struct Change {
    ModePage* page;
    std::size_t offset;
  };
  std::vector<Change> changes;
  for (std::size_t at = headerLength + descriptorLength; at < length;) {
    if (at + 2 > length) return check(kIllegalRequest, 0x1A, 0x00);
    if ((list[at] & 0x40) != 0) return check(kIllegalRequest, 0x26, 0x00);  // subpage format
    ModePage* page = modePage(list[at] & 0x3F);
    const std::size_t pageLength = list[at + 1];
    if (at + 2 + pageLength > length) return check(kIllegalRequest, 0x1A, 0x00);
    if (page == nullptr || pageLength + 2 != page->current.size()) return check(kIllegalRequest, 0x26, 0x00);
    for (std::size_t i = 2; i < page->current.size(); ++i)
      if (((list[at + i] ^ page->current[i]) & ~page->changeable[i]) != 0) return check(kIllegalRequest, 0x26, 0x00);
    changes.push_back({page, at});
    at += 2 + pageLength;
  }
  for (const Change& change : changes) {
    ModePage& page = *change.page;
    for (std::size_t i = 2; i < page.current.size(); ++i)
      page.current[i] = static_cast<std::uint8_t>((page.current[i] & ~page.changeable[i]) |
                                                  (list[change.offset + i] & page.changeable[i]));
    if (save) page.saved = page.current;
  }
  Outcome outcome;
  outcome.transferred = static_cast<std::uint32_t>(length);
  return outcome;
}

SimScsiDisk::Outcome SimScsiDisk::logSense(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const std::uint8_t pageControl = cdb[2] >> 6;
  const std::uint8_t code = cdb[2] & 0x3F;
  const auto pointer = static_cast<std::uint16_t>(be(cdb, 5, 2));
  const auto allocation = static_cast<std::uint32_t>(be(cdb, 7, 2));
  if (cdb[3] != 0) return invalidField();
  // Cumulative values for page control 1; thresholds and defaults read as zero.
  const bool values = pageControl == 1;
  std::vector<std::uint8_t> parameters;
  auto parameter = [&](std::uint16_t parameterCode, std::uint8_t control, std::uint64_t value, std::size_t size) {
    if (parameterCode < pointer) return;
    putBe(parameters, parameterCode, 2);
    parameters.push_back(control);
    parameters.push_back(static_cast<std::uint8_t>(size));
    putBe(parameters, values ? value : 0, size);
  };
  switch (code) {
    case 0x00:
      if (pointer != 0) return invalidField();
      parameters = {0x00, 0x02, 0x03, 0x05, 0x0D};
      break;
    case 0x02:
    case 0x03:
    case 0x05: {
      const std::uint64_t bytes =
          code == 0x02 ? counters_.bytesWritten : code == 0x03 ? counters_.bytesRead : counters_.bytesVerified;
      const std::uint64_t errors =
          code == 0x02 ? counters_.writeErrors : code == 0x03 ? counters_.readErrors : counters_.verifyErrors;
      for (std::uint16_t c = 0; c <= 4; ++c) parameter(c, 0x02, 0, 4);
      parameter(0x0005, 0x02, bytes, 8);
      parameter(0x0006, 0x02, errors, 4);
      break;
    }
    case 0x0D:
      parameter(0x0000, 0x03, 0x22, 2);  // 34 degrees now
      parameter(0x0001, 0x03, 0x41, 2);  // 65 degrees reference
      break;
    default:
      return invalidField();
  }
  std::vector<std::uint8_t> data(4 + parameters.size(), 0);
  data[0] = code;
  setBe(data, 2, parameters.size(), 2);
  std::copy(parameters.begin(), parameters.end(), data.begin() + 4);
  return dataIn(command, data, allocation);
}

SimScsiDisk::Outcome SimScsiDisk::logSelect(const ScsiCommand& command) {
  const bool reset = (command.cdb[1] & 0x02) != 0;
  const std::uint64_t length = be(command.cdb, 7, 2);
  if (reset && length != 0) return invalidField();
  if (length != 0) return check(kIllegalRequest, 0x26, 0x00);  // thresholds cannot be set
  if (reset) counters_ = Counters{};
  return Outcome{};
}

// ---- unit control, diagnostics, buffer --------------------------------------------

SimScsiDisk::Outcome SimScsiDisk::startStopUnit(const ScsiCommand& command) {
  const std::uint8_t byte4 = command.cdb[4];
  if ((byte4 >> 4) == 0) stopped_ = (byte4 & 0x01) == 0;
  return Outcome{};
}

SimScsiDisk::Outcome SimScsiDisk::sendDiagnostic(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const unsigned selfTestCode = cdb[1] >> 5;
  const bool selfTest = (cdb[1] & 0x04) != 0;
  const bool pageFormat = (cdb[1] & 0x10) != 0;
  const std::size_t length = be(cdb, 3, 2);
  if ((selfTest && selfTestCode != 0) || selfTestCode == 3 || selfTestCode == 7) return invalidField();
  if (length == 0) return Outcome{};
  if (command.direction != DataDirection::ToDevice || command.data.size() < length) return dataPhaseError();
  if (!pageFormat) return invalidField();
  if (length < 4 || command.data[0] != 0x00) return check(kIllegalRequest, 0x26, 0x00);
  diagnosticPage_ = 0x00;
  Outcome outcome;
  outcome.transferred = static_cast<std::uint32_t>(length);
  return outcome;
}

SimScsiDisk::Outcome SimScsiDisk::receiveDiagnostic(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const std::uint8_t page = (cdb[1] & 0x01) != 0 ? cdb[2] : diagnosticPage_;
  if (page != 0x00) return invalidField();
  const std::uint8_t supported[] = {0x00, 0x00, 0x00, 0x01, 0x00};
  return dataIn(command, supported, static_cast<std::uint32_t>(be(cdb, 3, 2)));
}

SimScsiDisk::Outcome SimScsiDisk::writeBuffer(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const std::uint64_t offset = be(cdb, 3, 3);
  const std::uint64_t length = be(cdb, 6, 3);
  if ((cdb[1] & 0x1F) != 0x02 || cdb[2] != 0 || offset + length > kBufferCapacity) return invalidField();
  if (length == 0) return Outcome{};
  if (command.direction != DataDirection::ToDevice || command.data.size() < length) return dataPhaseError();
  std::copy_n(command.data.begin(), length, dataBuffer_.begin() + static_cast<std::ptrdiff_t>(offset));
  Outcome outcome;
  outcome.transferred = static_cast<std::uint32_t>(length);
  return outcome;
}

SimScsiDisk::Outcome SimScsiDisk::readBuffer(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const std::uint8_t mode = cdb[1] & 0x1F;
  const std::uint64_t offset = be(cdb, 3, 3);
  const auto length = static_cast<std::uint32_t>(be(cdb, 6, 3));
  if (cdb[2] != 0) return invalidField();
  if (mode == 0x03) {  // descriptor: byte boundary, capacity
    std::vector<std::uint8_t> descriptor = {0x00};
    putBe(descriptor, kBufferCapacity, 3);
    return dataIn(command, descriptor, length);
  }
  if (mode != 0x02 || offset + length > kBufferCapacity) return invalidField();
  return dataIn(command, std::span(dataBuffer_).subspan(static_cast<std::size_t>(offset), length), length);
}

}  // namespace sim
