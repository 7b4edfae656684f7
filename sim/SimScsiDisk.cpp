/*
 * Answers SCSI commands the way a disk would, working on state in memory and a medium object.
 * execute() finds the command's row, lets a planned fault fire, and hands both to run(), which
 * either lets the fault replace the answer or goes on to answer(). That method makes the checks
 * shared by all commands and calls the row's handler, which returns an Outcome; execute() turns
 * this into a ScsiAnswer with encoded sense and a log entry. sgIo() leads an sg_io_hdr through the
 * same path. Handlers run with the drive's mutex held and after the shared checks, so they index
 * the CDB without testing its length.
 */
#include "sim/SimScsiDisk.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/DeviceIo.h"
#include "platform/IoClock.h"
#include "sim/BigEndian.h"
#include "sim/ScsiCodes.h"
#include "sim/SgIoHeader.h"

namespace sim {

using namespace scsi;

namespace {

// Writes exactly width bytes: short text is filled with spaces and long text is cut, so the fields
// that follow keep their offsets. "ABC" at width 8 becomes ABC and five spaces.
void putPadded(std::vector<std::uint8_t>& out, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(i < text.size() ? text[i] : ' '));
}

// The CDB length a command's group implies.
std::size_t groupLength(std::uint8_t opcode) {
  // The top three bits are the group: 0x28 gives 1 and 10 bytes, 0x88 gives 4 and 16 bytes, 0xA8
  // gives 5 and 12 bytes. Groups 3, 6 and 7 have no length listed here and need only 6.
  switch (opcode >> 5) {
    case 0: return 6;
    case 1:
    case 2: return 10;
    case 4: return 16;
    case 5: return 12;
    default: return 6;
  }
}

}  // namespace

// ---- construction ---------------------------------------------------------------

SimScsiDisk::SimScsiDisk(const LabDrive& drive)
    : drive_(drive),
      blocks_(drive.blocks),
      blockSize_(drive.blockSize),
      medium_(std::make_unique<SimMedium>(drive.blocks, drive.blockSize, drive.backing)),
      longBlocks_(drive.blockSize, drive.eccBytes),
      correctionSpan_(correctionSpan(drive)),
      faults_(drive.faults),
      revision_(drive.revision),
      stopped_(drive.stopped),
      formatCorrupt_(drive.formatCorrupt),
      grownDefects_(drive.grownDefects),
      smartFailing_(drive.smartFailing),
      dataBuffer_(kBufferCapacity, 0) {
  buildPages();
  // A section the lab drive lacks leaves the matching state at its default.
  if (drive.bms) bmsEntries_ = drive.bms->entries;
  if (drive.iraw) irawStatistics_ = drive.iraw->statistics;
  if (drive.reman) reman_.depopped = drive.reman->depopped;
  // engine_ stays null for a drive without a diagnostic section, so code must test it before use,
  // as reset() and vtrpRefusal() do.
  if (drive.diagnostic) engine_ = std::make_unique<SimDiagnosticEngine>(drive_, correctionSpan_);
}

// ---- the exchange ---------------------------------------------------------------

FaultProbe SimScsiDisk::probe(std::span<const std::uint8_t> cdb, const CommandRow* row) const {
  // Describes a command to the fault plan. The CDB must not be empty, as its opcode is read at
  // once; an unknown command is described by its opcode alone.
  FaultProbe probe;
  probe.opcode = cdb[0];
  if (row == nullptr) return probe;
  probe.sparedByNotReady = (row->traits & kAnswersAlways) != 0;
  // The row's blocks function reads address fields out of the CDB, so a CDB shorter than the row's
  // length is not passed to it and the probe names no blocks.
  if (row->blocks != nullptr && cdb.size() >= row->length) {
    const Blocks blocks = row->blocks(cdb);
    probe.lba = blocks.lba;
    probe.blocks = blocks.count;
    probe.readsMedium = (row->traits & kReadsMedium) != 0;
    probe.writesMedium = (row->traits & kWritesMedium) != 0;
  }
  return probe;
}

// Takes the lock twice: once to count the command and fire a fault, then again to run it. Between
// the two a hang can sleep while other threads still use the drive.
ScsiAnswer SimScsiDisk::execute(const ScsiCommand& command) {
  const CommandRow* row = command.cdb.empty() ? nullptr : rowOf(command.cdb);
  std::optional<FiredFault> fired;
  {
    std::lock_guard lock(mutex_);
    // Counts what arrives, even with the power off or an empty CDB. In those two cases the fault
    // plan is not asked, so no fault fires.
    ++received_;
    if (!command.cdb.empty() && powered_) fired = faults_.fire(probe(command.cdb, row));
    // A reassigned block reads and writes well.
    if (fired && fired->fault->kind == FaultKind::MediumError && reassigned_.contains(fired->firstLba)) fired.reset();
  }
  // A stuck port: no answer for the fault's seconds, the drive's lock not held.
  if (fired && fired->fault->kind == FaultKind::Hang)
    platform::ioSleepMilliseconds(std::uint64_t{fired->fault->seconds} * 1000);

  std::lock_guard lock(mutex_);
  ScsiAnswer answer;
  Outcome outcome;
  // Power is read afresh under the second lock, so a drive switched off during a hang times out
  // instead of answering.
  if (!powered_) {
    outcome.delivery = ScsiAnswer::Delivery::TimedOut;
  } else if (command.cdb.empty()) {
    outcome = check(kIllegalRequest, 0x20, 0x00);
  } else {
    outcome = run(command, row, fired);
    answer.durationMs = outcome.durationMs;
    // A slow drive does not really sleep; its delay is only added to the reported duration, so 3
    // seconds add 3000 ms. A delay beyond the time-out has already become TimedOut in run().
    if (fired && fired->fault->kind == FaultKind::Slow) answer.durationMs += fired->fault->seconds * 1000;
  }
  answer.delivery = outcome.delivery;
  answer.status = outcome.status;
  // The count never exceeds the caller's buffer, whatever the handler reported.
  answer.transferred = std::min<std::uint32_t>(outcome.transferred, static_cast<std::uint32_t>(command.data.size()));
  // A time-out reports the command's full time-out as its duration and no data, replacing the
  // values set above.
  if (outcome.delivery == ScsiAnswer::Delivery::TimedOut) {
    answer.durationMs = command.timeoutMs;
    answer.transferred = 0;
  }
  if (outcome.delivery == ScsiAnswer::Delivery::NoAnswer) answer.transferred = 0;
  if (fired && fired->fault->kind == FaultKind::TesterStatus) answer.testerStatus = fired->fault->value;
  // The format is chosen after the handler has run, so it follows the Control page as the command
  // left it.
  if (outcome.sense) encodeSense(*outcome.sense, descriptorSense(), answer);
  if (fired && fired->fault->kind == FaultKind::DriverStatus) answer.driverStatus = fired->fault->value;
  // Comes after the handler and the sense encoding because it overrides their result. What the
  // command did stays done: a write is on the medium although the host sees only an error.
  if (fired && fired->fault->kind == FaultKind::HostError && answer.delivery == ScsiAnswer::Delivery::Answered) {
    // The data phase completed; the transport reports the host status, no status came.
    answer.hostStatus = fired->fault->hostStatus;
    answer.status = kGood;
    answer.senseLength = 0;
  }

  CommandLogEntry entry;
  entry.cdb.assign(command.cdb.begin(), command.cdb.end());
  entry.direction = command.direction;
  entry.dataLength = static_cast<std::uint32_t>(command.data.size());
  entry.delivery = answer.delivery;
  entry.status = answer.status;
  // Taken from the outcome and not from the answer, so the log keeps the drive's sense even where
  // a host error wiped it from the answer.
  if (outcome.sense) {
    entry.senseKey = outcome.sense->key;
    entry.asc = outcome.sense->asc;
    entry.ascq = outcome.sense->ascq;
  }
  if (fired) entry.fault = fired->fault->kind;
  entry.vtrp = std::move(outcome.vtrp);
  // Bit i of the mask stands for CDB byte i, for the first 16 bytes. Marked bytes are zeroed
  // before the entry is stored: a mask of 0x00C0 clears bytes 6 and 7. The mask stays in the entry
  // so that cdbText() can show where they were.
  entry.secretCdbBytes = outcome.secretCdbBytes | SimDiagnosticEngine::keyBytes(command.cdb);
  for (std::size_t i = 0; i < entry.cdb.size() && i < 16; ++i)
    if ((entry.secretCdbBytes >> i & 1u) != 0) entry.cdb[i] = 0;
  log_.push_back(std::move(entry));
  // Drops the oldest entry, so the log holds at most kLogLimit commands.
  if (log_.size() > kLogLimit) log_.pop_front();
  return answer;
}

// Asks the fault plan at its submit stage, apart from the firing in execute(). A value means a
// fault fired and is that fault's own; no value means none did. Nothing is counted or logged here.
std::optional<std::uint32_t> SimScsiDisk::refusedAtSubmit(std::span<const std::uint8_t> cdb) {
  if (cdb.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  const std::optional<FiredFault> fired = faults_.fire(probe(cdb, rowOf(cdb)), FaultStage::Submit);
  if (!fired) return std::nullopt;
  return fired->fault->value;
}

// Sorts the fired faults into those that leave the drive's answer alone, which execute() adds to
// afterwards, and those that replace it through applyFault().
SimScsiDisk::Outcome SimScsiDisk::run(const ScsiCommand& command, const CommandRow* row,
                                      std::optional<FiredFault> fired) {
  if (fired) {
    switch (fired->fault->kind) {
      case FaultKind::DriverStatus:
        // The handler does not run, so the drive's state is unchanged; execute() adds the driver
        // status to this empty outcome.
        return Outcome{};  // the driver answers for the drive
      case FaultKind::Hang:
      case FaultKind::TesterStatus:
      case FaultKind::AtaError:
      case FaultKind::HostError:
        break;  // answered as without the fault
      case FaultKind::Slow:
        // Computed in 64 bits so that a large number of seconds cannot wrap. With a time-out of
        // 30000 ms, 30 seconds still gets an answer and 31 does not; in the late case the command
        // has no effect on the drive.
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

// The order of the checks decides which error the host sees: CDB length, unit attention, not
// ready, unknown command, reserved bits, data direction. The length must come first, since the
// later checks index the CDB.
SimScsiDisk::Outcome SimScsiDisk::answer(const ScsiCommand& command, const CommandRow* row) {
  const auto& cdb = command.cdb;
  if (cdb.size() < (row != nullptr ? row->length : groupLength(cdb[0]))) return check(kIllegalRequest, 0x20, 0x00);
  // A download of chunks without a size is whole at the first other command.
  if (downloading_ && !drive_.firmware.imageBytes && !(cdb[0] == kWriteBuffer && (cdb[1] & 0x1F) == 0x07))
    completeDownload();
  catchUp();
  const std::uint8_t traits = row != nullptr ? row->traits : 0;
  const bool always = (traits & kAnswersAlways) != 0;
  // The command that meets a unit attention is not carried out, and the report clears it, so
  // sending the command again gets past this point. Commands with kAnswersAlways pass by and leave
  // it pending.
  if (unitAttention_ && !always) {
    Outcome outcome = check(unitAttention_->key, unitAttention_->asc, unitAttention_->ascq);
    unitAttention_.reset();
    return outcome;
  }
  // Stands before the test for an unknown command, so a drive that is formatting or restarting
  // answers not ready even to an opcode it does not have.
  if (auto refused = notReady(cdb[0], traits)) return *refused;
  // The row's checks, the same for every command: the opcode and service action,
  // the reserved bits, the way the data move.
  if (row == nullptr) return rowsOf(cdb[0]).empty() ? check(kIllegalRequest, 0x20, 0x00) : invalidField();
  // allowed[i] holds the bits the command may set in byte i; with 0x1F, a byte of 0x20 is refused.
  // Byte 0 is the opcode and has already chosen the row.
  for (std::size_t i = 1; i < row->length; ++i)
    if ((cdb[i] & ~row->allowed[i]) != 0) return invalidField();
  // Compares directions only if both sides name one and there is a buffer. A handler that needs
  // data must still check direction and size itself.
  if (!command.data.empty() && command.direction != DataDirection::None && row->direction != DataDirection::None &&
      command.direction != row->direction)
    return dataPhaseError();
  // MRIE 2 to 5: a predicted failure ends each command but these with its report,
  // as the page stood when the command came; a command that ended the prediction
  // (the maker's SMART clears) reports nothing.
  const bool reports = cdb[0] != kInquiry && cdb[0] != kRequestSense && cdb[0] != kReportLuns && cdb[0] != kTestUnitReady;
  // Read before the handler, which may change the page, and passed to predictedFailure()
  // afterwards.
  const IeControl control = ieControl();
  Outcome outcome = (this->*row->handler)(command);
  const std::optional<Sense> report = reports ? predictedFailure(false, control) : std::nullopt;
  // Only a good answer is turned into the report. The transferred count stays, so a read delivers
  // its data together with CHECK CONDITION.
  if (report && outcome.delivery == ScsiAnswer::Delivery::Answered && outcome.status == kGood) {
    outcome.status = kCheckCondition;
    outcome.sense = *report;
  }
  return outcome;
}

// Returns the refusal that applies first, or nothing when the command may go on. A running format
// is tested first and reports its progress; a restart then refuses everything but INQUIRY and
// REQUEST SENSE, even commands with kAnswersAlways. The later states stop only commands that need
// the medium.
std::optional<SimScsiDisk::Outcome> SimScsiDisk::notReady(std::uint8_t opcode, std::uint8_t traits) {
  const bool always = (traits & kAnswersAlways) != 0;
  const bool medium = (traits & kNeedsMedium) != 0;
  if (const auto progress = formatProgress(); progress && !always) {
    Outcome outcome = check(kNotReady, 0x04, 0x04);
    outcome.sense->progress = *progress;
    return outcome;
  }
  if (restartEnd_ && opcode != kInquiry && opcode != kRequestSense) return check(kNotReady, 0x04, 0x01);
  if (stopped_ && medium) return check(kNotReady, 0x04, 0x02);
  if (readyAt_ && medium) return check(kNotReady, 0x04, 0x01);
  // FORMAT UNIT is let through, as otherwise a drive in this state would refuse the very command
  // that formats it anew.
  if (formatCorrupt_ && medium && opcode != kFormatUnit)
    return check((*formatCorrupt_)[0], (*formatCorrupt_)[1], (*formatCorrupt_)[2]);
  return std::nullopt;
}

// Builds the answer without calling the handler or the shared checks, so a pending unit attention
// is still pending afterwards. Only a kind not listed here goes on to answer(). Sense codes the
// fault leaves out get the defaults given in each case.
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
      // A read from LBA 100 with its bad block at 103 has 3 good blocks, or 1536 bytes at 512
      // each. A bad block at or before the start leaves none.
      const std::uint64_t good = fired.firstLba > blocks.lba ? fired.firstLba - blocks.lba : 0;
      const std::uint64_t bytes = good * blockSize_;
      // If the good part does not fit the buffer or runs off the medium, nothing moves and the
      // count stays zero, but the error is still reported.
      if (bytes <= command.data.size() && blocks.lba + good <= blocks_) {
        if (fired.onWrite && command.direction == DataDirection::ToDevice) {
          medium_->write(blocks.lba, good, command.data);
        } else if (!fired.onWrite && command.direction == DataDirection::FromDevice) {
          medium_->read(blocks.lba, good, command.data);
        }
        outcome.transferred = static_cast<std::uint32_t>(bytes);
      }
      // Each medium error raises one counter. A verify is told from a read by its row's trait, as
      // both reach this point with onWrite false.
      if (fired.onWrite)
        ++counters_.writeErrors;
      else if ((row->traits & kVerifies) != 0)
        ++counters_.verifyErrors;
      else
        ++counters_.readErrors;
      // With no codes of its own the fault reports 0C/00 for a write and 11/00 otherwise, under
      // MEDIUM ERROR.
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
  // A nonzero result goes straight back to the caller and no command reaches the drive.
  if (const int refused = sgIoRequest(header, request)) return refused;
  ScsiCommand command;
  command.cdb = request.cdb;
  command.direction = request.direction;
  command.data = request.data;
  command.timeoutMs = header.timeout;
  const ScsiAnswer answer = execute(command);

  // Has to come before the switch, since each case fills in only the answer fields it needs.
  sgIoClearAnswer(header, answer.durationMs);
  switch (answer.delivery) {
    case ScsiAnswer::Delivery::TimedOut:
    case ScsiAnswer::Delivery::NoAnswer:  // tester drives only; seen here as a time-out
      header.host_status = platform::kDidTimeOut;
      break;
    case ScsiAnswer::Delivery::DataPhaseError:
      header.host_status = platform::kDidError;
      // The residue is what was asked for less what moved: 4096 asked and 512 moved leaves 3584.
      // The min keeps it from going below zero.
      header.resid = static_cast<int>(header.dxfer_len - std::min(answer.transferred, header.dxfer_len));
      break;
    case ScsiAnswer::Delivery::Answered:
      if (answer.hostStatus) header.host_status = *answer.hostStatus;
      header.status = answer.status;
      // The old form of the status, shifted right by one bit: CHECK CONDITION, 0x02, becomes 0x01.
      header.masked_status = static_cast<unsigned char>((answer.status >> 1) & 0x7F);
      header.resid = static_cast<int>(header.dxfer_len - std::min(answer.transferred, header.dxfer_len));
      // Sense is cut to the room the caller gave, and sb_len_wr tells how much was written. The
      // driver status is set to say sense is present only when bytes were really copied.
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

// The unit attention set at the end takes the place of one still pending. drive_.diagnostic can be
// read without a test of its own because engine_ exists only when that section does.
void SimScsiDisk::reset(ResetKind kind) {
  std::lock_guard lock(mutex_);
  resetPages();
  // With the ForceNextResetCold switch on the reset is cold: not ready for a while.
  if (engine_ && engine_->takeColdReset())
    readyAt_ = platform::ioNow() + platform::millisecondsToTicks(std::uint64_t{drive_.diagnostic->coldResetSeconds} * 1000);
  // POWER ON, RESET, OR BUS DEVICE RESET OCCURRED: SCSI BUS RESET or BUS DEVICE RESET FUNCTION.
  unitAttention_ = Sense{kUnitAttention, 0x29, static_cast<std::uint8_t>(kind == ResetKind::Bus ? 0x02 : 0x03),
                         std::nullopt, std::nullopt};
}

// Writes two hex digits a byte, so 0x28 0x00 gives "28 00". A byte marked secret prints as "**",
// which tells it from a real zero, as both are stored as zero.
std::string CommandLogEntry::cdbText() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < cdb.size(); ++i) {
    if (i != 0) text += ' ';
    if (i < 16 && (secretCdbBytes >> i & 1u) != 0) {
      text += "**";
    } else {
      text += kHex[cdb[i] >> 4];
      text += kHex[cdb[i] & 0x0F];
    }
  }
  return text;
}

void SimScsiDisk::setPowered(bool on) {
  std::lock_guard lock(mutex_);
  // Only the step from off to on counts as a power-on; switching on a drive that is already on
  // changes nothing. The pages are reset when power returns, not when it goes.
  if (on && !powered_) {
    resetPages();
    // POWER ON, RESET, OR BUS DEVICE RESET OCCURRED.
    unitAttention_ = Sense{kUnitAttention, 0x29, 0x00, std::nullopt, std::nullopt};
  }
  powered_ = on;
}

std::vector<CommandLogEntry> SimScsiDisk::log() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so later commands do not change what the caller holds.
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

// Reads the medium directly, past faults, counters and the log. Subtracting in the range test
// avoids the wrap that lba + count could give near the top of 64 bits.
bool SimScsiDisk::peek(std::uint64_t lba, std::uint32_t count, std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  if (lba >= blocks_ || count > blocks_ - lba) return false;
  return medium_->read(lba, count, out);
}

std::vector<std::uint8_t> SimScsiDisk::lastImage() const {
  std::lock_guard lock(mutex_);
  return lastImage_;
}

std::uint64_t SimScsiDisk::blocks() const {
  std::lock_guard lock(mutex_);
  return blocks_;
}

std::uint32_t SimScsiDisk::blockSize() const {
  std::lock_guard lock(mutex_);
  return blockSize_;
}

// ---- answers --------------------------------------------------------------------

SimScsiDisk::Outcome SimScsiDisk::check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  Outcome outcome;
  outcome.status = kCheckCondition;
  // Holds no LBA and no progress; callers that have one fill it in afterwards, as notReady() and
  // verifyBlocks() do.
  outcome.sense = Sense{key, asc, ascq, std::nullopt, std::nullopt};
  return outcome;
}

// For a command whose direction or buffer does not suit the data it asks for. This is a failure of
// delivery and not a CHECK CONDITION, so there is no sense.
SimScsiDisk::Outcome SimScsiDisk::dataPhaseError() {
  Outcome outcome;
  outcome.delivery = ScsiAnswer::Delivery::DataPhaseError;
  return outcome;
}

// Moves the least of three lengths: the bytes there are, the allocation length and the caller's
// buffer. Of 36 bytes with an allocation of 5, 5 move and the command still ends well. With
// nothing to move, the direction does not matter.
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

// Tests the D_SENSE bit, bit 2 of byte 2 in the Control mode page 0x0A. A drive without that page
// uses the fixed format.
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
    // Descriptors follow the 8-byte header: 12 bytes for the LBA, then 8 for progress. With both,
    // the total is 28 and byte 7 holds 20.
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
  // 0xF0 is response code 0x70 with the VALID bit set, which tells the host to trust bytes 3 to 6.
  out[0] = valid ? 0xF0 : 0x70;
  out[2] = static_cast<std::uint8_t>(sense.key | (sense.ili ? 0x20 : 0x00));
  if (valid) setBe(out, 3, *sense.information, 4);
  // Ten more bytes follow byte 7, which makes the 18 reported as the sense length.
  out[7] = 0x0A;
  out[12] = sense.asc;
  out[13] = sense.ascq;
  // 0x80 is the SKSV bit; it marks the two bytes after it as holding a progress value.
  if (sense.progress) {
    out[15] = 0x80;
    setBe(out, 16, *sense.progress, 2);
  }
  answer.senseLength = 18;
}

// ---- identity and capacity ------------------------------------------------------

SimScsiDisk::Outcome SimScsiDisk::inquiry(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const bool evpd = (cdb[1] & 0x01) != 0;
  const std::uint8_t page = cdb[2];
  const auto allocation = static_cast<std::uint32_t>(be(cdb, 3, 2));
  // A page code is legal only with EVPD set. Bit 1 of byte 1 is refused in either case.
  if ((cdb[1] & 0x02) != 0 || (!evpd && page != 0)) return invalidField();
  std::vector<std::uint8_t> data;
  if (!evpd) {
    // Byte 4 counts the bytes after it: 8 of header and 28 of text make 36, less 5 is 31. A change
    // to the field widths below must change it too.
    data = {0x00, 0x00, 0x06, 0x02, 31, 0x00, 0x00, 0x02};  // disk, SPC-4, format 2, CmdQue
    putPadded(data, drive_.vendor, 8);
    putPadded(data, drive_.product, 16);
    putPadded(data, revision_, 4);
  } else if (page == 0x00) {
    // The pages it has, ascending: the standard ones, then the lab's.
    data = {0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x83};
    for (const auto& [code, bytes] : drive_.vpdPages) data.push_back(code);
    if (drive_.vpdC3) data.push_back(0xC3);
    // Sorting starts after the 4-byte header. A drive whose only extra page is C3 lists 00 80 83
    // C3 and puts 4 in byte 3.
    std::sort(data.begin() + 4, data.end());
    data[3] = static_cast<std::uint8_t>(data.size() - 4);
  } else if (page == 0x80) {
    data = {0x00, 0x80, 0x00, static_cast<std::uint8_t>(drive_.serial.size())};
    data.insert(data.end(), drive_.serial.begin(), drive_.serial.end());
  } else if (page == 0x83) {
    // One T10 vendor ID designator: vendor, product and serial number.
    std::vector<std::uint8_t> id;
    putPadded(id, drive_.vendor, 8);
    putPadded(id, drive_.product, 16);
    id.insert(id.end(), drive_.serial.begin(), drive_.serial.end());
    // The page length is the designator's 4-byte header plus the id: a serial of 8 characters
    // makes an id of 32 and a page length of 36.
    data = {0x00, 0x83, 0x00, static_cast<std::uint8_t>(id.size() + 4), 0x02, 0x01, 0x00,
            static_cast<std::uint8_t>(id.size())};
    data.insert(data.end(), id.begin(), id.end());
  } else if (page == 0xC3 && drive_.vpdC3) {
    data = vpdC3Page();
  } else if (const auto listed = drive_.vpdPages.find(page); listed != drive_.vpdPages.end()) {
    // The lab's pages hold only the body, so the header with its 2-byte length is added here. C3
    // is tested earlier, so a page built from vpdC3 wins over a listed one.
    data = {0x00, page};
    putBe(data, listed->second.size(), 2);
    data.insert(data.end(), listed->second.begin(), listed->second.end());
  } else {
    return invalidField();
  }
  return dataIn(command, data, allocation);
}

SimScsiDisk::Outcome SimScsiDisk::readCapacity10(const ScsiCommand& command) {
  const bool pmi = (command.cdb[8] & 0x01) != 0;
  // Without PMI the LBA field must be zero.
  if (!pmi && be(command.cdb, 2, 4) != 0) return invalidField();
  std::vector<std::uint8_t> data;
  // Reports the last LBA, not the count: 1000 blocks give 999. A larger disk gives FFFFFFFFh,
  // which tells the host to use READ CAPACITY (16).
  putBe(data, std::min<std::uint64_t>(capacityBlocks() - 1, 0xFFFFFFFFULL), 4);
  putBe(data, blockSize_, 4);
  return dataIn(command, data, 8);
}

SimScsiDisk::Outcome SimScsiDisk::readCapacity16(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const bool pmi = (cdb[14] & 0x01) != 0;
  if (!pmi && be(cdb, 2, 8) != 0) return invalidField();
  std::vector<std::uint8_t> data;
  putBe(data, capacityBlocks() - 1, 8);
  putBe(data, blockSize_, 4);
  // The 12 bytes above are all that is set; the rest of the 32-byte reply is zero.
  data.resize(32, 0);
  return dataIn(command, data, static_cast<std::uint32_t>(be(cdb, 10, 4)));
}

SimScsiDisk::Outcome SimScsiDisk::reportLuns(const ScsiCommand& command) {
  const auto allocation = static_cast<std::uint32_t>(be(command.cdb, 6, 4));
  // 16 bytes hold the 8-byte header and one LUN entry.
  if (allocation < 16) return invalidField();
  std::vector<std::uint8_t> data = {0, 0, 0, 8, 0, 0, 0, 0};
  // The shift puts the LUN in byte 1 of its 8-byte entry, so LUN 3 reads 00 03 and six zeros.
  putBe(data, std::uint64_t{drive_.lun & 0xFF} << 48, 8);
  return dataIn(command, data, allocation);
}

// ---- the medium ----------------------------------------------------------------

bool SimScsiDisk::onMedium(const Blocks& blocks) const {
  // With 1000 blocks, LBA 998 takes a count of 2 but not 3. LBA 1000 is refused even with a count
  // of zero. The subtraction below cannot wrap because of this test.
  if (blocks.lba >= blocks_) return false;
  return blocks.count <= blocks_ - blocks.lba;
}

SimScsiDisk::Outcome SimScsiDisk::good(const ScsiCommand&) { return Outcome{}; }

SimScsiDisk::Outcome SimScsiDisk::readBlocks(const ScsiCommand& command) { return moveBlocks(command, false); }

SimScsiDisk::Outcome SimScsiDisk::writeBlocks(const ScsiCommand& command) { return moveBlocks(command, true); }

SimScsiDisk::Outcome SimScsiDisk::moveBlocks(const ScsiCommand& command, bool write) {
  const Blocks blocks = transferBlocks(command.cdb);
  if (!onMedium(blocks)) return check(kIllegalRequest, 0x21, 0x00);
  const std::uint64_t bytes = blocks.count * blockSize_;
  // A transfer of no blocks is good once its LBA has passed, whatever the direction or buffer.
  if (bytes == 0) return Outcome{};
  const DataDirection way = write ? DataDirection::ToDevice : DataDirection::FromDevice;
  if (command.direction != way || command.data.size() < bytes) return dataPhaseError();
  const bool moved = write ? medium_->write(blocks.lba, blocks.count, command.data)
                           : medium_->read(blocks.lba, blocks.count, command.data);
  if (!moved) return check(kHardwareError, 0x44, 0x00);
  // longBlocks_ keeps its own record of blocks and must hear of each write that reached the
  // medium.
  if (write) longBlocks_.written(blocks.lba, blocks.count);
  (write ? counters_.bytesWritten : counters_.bytesRead) += bytes;
  // The data are already in the buffer and counted when longBlockRead() is asked, and its answer,
  // if it has one, replaces the plain good one.
  if (!write)
    if (std::optional<Outcome> answer = longBlockRead(blocks.lba, blocks.count, true)) return *answer;
  Outcome outcome;
  outcome.transferred = static_cast<std::uint32_t>(bytes);
  return outcome;
}

SimScsiDisk::Outcome SimScsiDisk::verifyBlocks(const ScsiCommand& command) {
  const Blocks blocks = transferBlocks(command.cdb);
  const std::uint32_t blockSize = blockSize_;
  if (!onMedium(blocks)) return check(kIllegalRequest, 0x21, 0x00);
  if (blocks.count == 0) return Outcome{};
  // BYTCHK 0 checks the medium, 1 compares every block, 3 compares one block sent
  // against each.
  const unsigned byteCheck = (command.cdb[1] >> 1) & 0x03;
  if (byteCheck == 2) return invalidField();
  // Counts the whole range before any comparison, so a miscompare on the first block still adds
  // all of it.
  counters_.bytesVerified += blocks.count * blockSize;
  Outcome outcome;
  if (byteCheck == 0) return longBlockRead(blocks.lba, blocks.count, false).value_or(outcome);
  // For 8 blocks of 512 bytes, BYTCHK 1 needs 4096 bytes and BYTCHK 3 needs 512.
  const std::uint64_t sent = byteCheck == 1 ? blocks.count * blockSize : blockSize;
  if (command.direction != DataDirection::ToDevice || command.data.size() < sent) return dataPhaseError();
  std::vector<std::uint8_t> block(blockSize);
  for (std::uint64_t i = 0; i < blocks.count; ++i) {
    if (!medium_->read(blocks.lba + i, 1, block)) return check(kHardwareError, 0x44, 0x00);
    const std::uint8_t* expected = command.data.data() + (byteCheck == 1 ? i * blockSize : 0);
    // Stops at the first block that differs and gives its LBA in the sense.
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

// moveBlocks() writes straight to the medium, so there is nothing to flush and only the range is
// checked. The row is not null, because answer() calls handlers only through one.
SimScsiDisk::Outcome SimScsiDisk::synchronizeCache(const ScsiCommand& command) {
  return onMedium(rowOf(command.cdb)->blocks(command.cdb)) ? Outcome{} : check(kIllegalRequest, 0x21, 0x00);
}

// ---- sense ----------------------------------------------------------------------

// What stands first: a pending unit attention (which it clears), a format in
// progress, a background self test in progress, a not-ready state, the MRIE-6
// report of a predicted failure, else no sense.
SimScsiDisk::Outcome SimScsiDisk::requestSense(const ScsiCommand& command) {
  // The DESC bit of this command picks the sense format here, not the Control page.
  const bool descriptor = (command.cdb[1] & 0x01) != 0;
  ++senseRequests_;
  Sense current{kNoSense, 0, 0, std::nullopt, std::nullopt};
  if (unitAttention_) {
    current = *unitAttention_;
    unitAttention_.reset();
  } else if (const auto progress = formatProgress()) {
    current = Sense{kNotReady, 0x04, 0x04, std::nullopt, *progress};
  } else if (selfTest_) {
    // The done share is given in 65536ths: halfway gives 32768. The cap at 65535 keeps a test at
    // or past its end within 16 bits.
    const long double done =
        static_cast<long double>(platform::ioNow() - selfTest_->start) / static_cast<long double>(selfTest_->ticks);
    current = Sense{kNotReady, 0x04, 0x09, std::nullopt,
                    static_cast<std::uint16_t>(std::min<long double>(65535.0L, done * 65536.0L))};
  } else if (stopped_) {
    current = Sense{kNotReady, 0x04, 0x02, std::nullopt, std::nullopt};
  } else if (readyAt_ || restartEnd_ || reman_.running != 0) {
    current = Sense{kNotReady, 0x04, 0x01, std::nullopt, std::nullopt};
  } else if (auto report = predictedFailure(true)) {
    current = *report;
  }
  // The sense is this command's data, sent with good status; the local ScsiAnswer only gives
  // encodeSense() a place to write.
  ScsiAnswer encoded;
  encodeSense(current, descriptor, encoded);
  return dataIn(command, std::span(encoded.sense).first(encoded.senseLength), command.cdb[4]);
}

// ---- the data buffer -----------------------------------------------------------

SimScsiDisk::Outcome SimScsiDisk::writeBuffer(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const std::uint64_t offset = be(cdb, 3, 3);
  const std::uint64_t length = be(cdb, 6, 3);
  const std::uint8_t mode = cdb[1] & 0x1F;
  if (mode == 0x05 || mode == 0x07) return writeMicrocode(command);
  // Only buffer 0 is taken, within its capacity. Offset and length are 24 bits each, so their
  // 64-bit sum cannot wrap.
  if (mode != 0x02 || cdb[2] != 0 || offset + length > kBufferCapacity) return invalidField();
  if (length == 0) return Outcome{};
  if (command.direction != DataDirection::ToDevice || command.data.size() < length) return dataPhaseError();
  // The bytes stay in dataBuffer_ for a later readBuffer(); parts not yet written read as zero.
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
  // A data read past the end of the buffer is refused, not cut short as a long allocation length
  // is elsewhere.
  if (mode != 0x02 || offset + length > kBufferCapacity) return invalidField();
  return dataIn(command, std::span(dataBuffer_).subspan(static_cast<std::size_t>(offset), length), length);
}

}  // namespace sim
