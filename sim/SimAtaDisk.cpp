/*
 * Plays an ATA drive in memory: a command arrives as a register block plus a data buffer, and
 * leaves as answer registers, moved data and a charged duration. execute() is the way in. It
 * refuses a command whose protocol or register form does not match shapeOf(), lets a configured
 * fault step in, and otherwise has dispatch() pick the handler, whose Result becomes the answer
 * registers and a log entry. Handlers share the drive's state and expect mutex_ to be held
 * already; the public entry points take it. Durations are mostly charged to a simulated clock
 * rather than slept, and self-tests progress on that clock.
 */
#include "sim/SimAtaDisk.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/IoClock.h"
#include "platform/VendorSettings.h"

namespace sim {

using namespace ata_reg;

namespace {

// DRDY and DSC are set in both; the error status adds the ERR bit, which tells the host to look at
// the error register.
constexpr std::uint8_t kStatusGood = 0x50, kStatusError = 0x51;
// Bits of the error register: command aborted, address not found, data not correctable.
constexpr std::uint8_t kAbrt = 0x04, kIdnf = 0x10, kUnc = 0x40;

// Time each exchange costs the drive, and how fast its medium moves.
constexpr std::uint32_t kCommandMs = 10;
// About 200 MB/s. Integer division drops the remainder, so a transfer under 200,000 bytes adds no
// time beyond kCommandMs.
constexpr std::uint64_t kBytesPerMs = 200'000;
constexpr std::uint64_t kOfflineMs = 500;

// The protocol and register form each command is defined with.
struct Shape {
  // A default-built Shape means the command is unknown. fits() lets such a command through so that
  // dispatch can abort it, which the host sees as an answer and not as a refusal.
  bool known = false;
  AtaProtocol protocol = AtaProtocol::NonData;
  bool extend = false;
  bool anyForm = false;  // no register beyond the 28-bit ones matters
  bool dmaIn = true;
};

// The features register matters only for B0h and B1h, whose subcommands differ in data direction.
// A command added to dispatch needs its row here too: without one, fits() stops checking its form
// and the host could send it with any protocol.
Shape shapeOf(std::uint8_t command, std::uint8_t features) {
  using P = AtaProtocol;
  // Defaults describe a 28-bit command; dmaIn is compared by fits() only when the protocol is Dma,
  // because PIO has its direction in the protocol itself.
  auto is = [](P protocol, bool extend = false, bool dmaIn = true) { return Shape{true, protocol, extend, false, dmaIn}; };
  switch (command) {
    case 0x00: case 0x08: case 0x90: case 0x70: case 0x40: case 0x41: case 0xC6: case 0xE0: case 0xE1: case 0xE2:
    case 0xE3: case 0xE5: case 0xE6: case 0xE7: case 0xEF: case 0xF3: case 0xF5: case 0xF8: case 0xF9:
      return is(P::NonData);
    // FLUSH CACHE EXT is the one command with anyForm set, so it is taken in both the 28-bit and
    // the 48-bit form.
    case 0xEA: return Shape{true, P::NonData, false, true, true};
    case 0x27: case 0x37: case 0x42: return is(P::NonData, true);
    case 0x20: case 0x21: case 0x22: case 0x23: case 0xC4: case 0xE4: case 0xEC: case 0xA1: case 0x5C:
      return is(P::PioIn);
    case 0x24: case 0x29: case 0x2F: return is(P::PioIn, true);
    case 0x30: case 0x31: case 0x32: case 0xC5: case 0xE8: case 0xF1: case 0xF2: case 0xF4: case 0xF6: case 0x92:
    case 0x9A: case 0x5E:
      return is(P::PioOut);
    case 0x34: case 0x39: case 0x3F: return is(P::PioOut, true);
    case 0xC8: case 0xC9: case 0x5D: return is(P::Dma);
    case 0xCA: case 0xCB: case 0x5F: return is(P::Dma, false, false);
    case 0x25: return is(P::Dma, true);
    case 0x35: return is(P::Dma, true, false);
    case 0xB0:
      switch (features) {
        case 0xD0: case 0xD1: case 0xD5: return is(P::PioIn);
        case 0xD6: return is(P::PioOut);
        default: return is(P::NonData);
      }
    case 0xB1:
      if (features == 0xC2) return is(P::PioIn);
      if (features == 0xC3) return is(P::PioOut);
      return is(P::NonData);
    default:
      if (command >= 0x10 && command <= 0x1F) return is(P::NonData);  // RECALIBRATE
      return {};
  }
}

// These four groups hold the commands that address user blocks. They steer fault matching in
// probe(), the spin-up charge in execute() and the wake-up in dispatch(), so a new medium command
// has to join one of them as well as the two switches.
bool isRead(std::uint8_t c) { return c == 0x20 || c == 0x21 || c == 0x24 || c == 0x25 || c == 0x29 || c == 0xC4 || c == 0xC8 || c == 0xC9; }
bool isWrite(std::uint8_t c) { return c == 0x30 || c == 0x31 || c == 0x34 || c == 0x35 || c == 0x39 || c == 0xC5 || c == 0xCA || c == 0xCB; }
bool isVerify(std::uint8_t c) { return c == 0x40 || c == 0x41 || c == 0x42; }
bool isLong(std::uint8_t c) { return c == 0x22 || c == 0x23 || c == 0x32; }
// What a locked drive still answers.
bool answersWhileLocked(std::uint8_t c) {
  // Being listed only gets a command past the lock check in dispatch. Its handler may still abort
  // it: F5h is turned down by security() while locked, and 00h, 08h and A1h end in dispatch's
  // default.
  return c == 0xEC || c == 0xE5 || c == 0xE0 || c == 0xE1 || c == 0xE2 || c == 0xE3 || c == 0xE6 || c == 0x90 ||
         c == 0xF2 || c == 0xF3 || c == 0xF4 || c == 0xF5 || c == 0xEF || c == 0xC6 || c == 0x08 || c == 0x00 ||
         c == 0xB0 || c == 0xA1;
}

// IDENTIFY words are little-endian: word 10 fills bytes 20 and 21, low byte first. The span must
// reach past 2 * word + 1, as nothing is checked here.
void putWord(std::span<std::uint8_t> out, std::size_t word, std::uint16_t value) {
  out[2 * word] = static_cast<std::uint8_t>(value);
  out[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}
std::uint16_t getWord(std::span<const std::uint8_t> in, std::size_t word) {
  return static_cast<std::uint16_t>(in[2 * word] | in[2 * word + 1] << 8);
}
// An ATA string: blank-padded, the two characters of each word exchanged.
void putString(std::span<std::uint8_t> out, std::size_t word, std::size_t words, const std::string& text) {
  for (std::size_t i = 0; i < 2 * words; ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    // i ^ 1 swaps each pair of positions: "AB" is stored as 'B' then 'A'. Text longer than 2 *
    // words is cut, shorter text is filled with blanks.
    out[2 * word + (i ^ 1)] = static_cast<std::uint8_t>(c);
  }
}
// The checksum byte that makes the 512 bytes sum to zero, after the signature A5h
// (IDENTIFY, DCO) or alone (SMART, logs).
void signBlock(std::span<std::uint8_t, 512> block, bool signature) {
  // The signature has to be in place before the sum is taken, since byte 510 is part of it.
  if (signature) block[510] = 0xA5;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + block[i]);
  // The two's complement brings the total to 0 modulo 256: a sum of 01h gives FFh. Any change to
  // the block after this call breaks the checksum.
  block[511] = static_cast<std::uint8_t>(-sum);
}
// Counterpart of signBlock for blocks the host sends; the span must hold at least 512 bytes.
bool blockSumsToZero(std::span<const std::uint8_t> block) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : block.first(512)) sum = static_cast<std::uint8_t>(sum + b);
  return sum == 0;
}

// Minimum cycle time in nanoseconds for PIO modes 0 to 4. A higher mode is held to the entry of
// mode 4, which keeps the index inside the table.
std::uint16_t pioCycleTime(std::uint32_t mode) {
  static constexpr std::uint16_t kCycle[] = {600, 383, 240, 180, 120};
  return kCycle[std::min<std::uint32_t>(mode, 4)];
}

}  // namespace

// ---- construction ------------------------------------------------------------------

SimAtaDisk::SimAtaDisk(const LabDrive& drive)
    : drive_(drive), medium_(drive.blocks, drive.blockSize, drive.backing), faults_(drive.faults),
      longBlocks_(drive.blockSize, drive.eccBytes),
      clockStart_(platform::ioNow()),
      powerOnHours_(drive.powerOnMinutes / 60) {
  // Addresses are inclusive, so the last one is blocks - 1; a drive needs at least one block or
  // this wraps around.
  maxAddress_ = drive_.blocks - 1;
  // Without an engine the diagnostic log pages in logExt only echo the last packet written.
  if (drive_.diagnostic) engine_ = std::make_unique<SimDiagnosticEngine>(drive_, 0);
  pioMode_ = drive_.modes.maxPio;
  // At most one DMA mode is selected at a time, and Ultra DMA wins when the drive has both.
  // setFeatures keeps the same rule, and IDENTIFY words 63 and 88 show the result.
  udmaMode_ = drive_.modes.maxUdma ? drive_.modes.udma : std::nullopt;
  if (!udmaMode_ && drive_.modes.maxMwdma) mwdmaMode_ = drive_.modes.maxMwdma;
}

// Simulated time is the time charged to commands plus the real time since construction. A 60 s
// self-test is therefore over after 60 s of waiting, or sooner if commands have been charged part
// of it. The comparison keeps the unsigned subtraction from wrapping.
std::uint64_t SimAtaDisk::timeMs() const {
  const std::uint64_t now = platform::ioNow();
  return clockMs_ + (now > clockStart_ ? (now - clockStart_) / platform::millisecondsToTicks(1) : 0);
}

// Resets what a real drive forgets without power. Passwords, the DCO limit, SMART enable, host
// logs, transfer modes and the medium are left as they are. It does not touch powered_ or the
// spin-up deadline, which belong to setPowered.
void SimAtaDisk::powerCycle() {
  std::lock_guard lock(mutex_);
  // A password set during the session takes effect as a lock only here: SET PASSWORD enables
  // security but leaves the drive unlocked.
  security_.locked = security_.enabled;
  security_.frozen = false;
  security_.expired = false;
  security_.erasePrepared = false;
  security_.attempts = kUnlockAttempts;
  // A limit from SET MAX ends here, while one from DCO SET persists and becomes the current
  // maximum again.
  maxAddress_ = dcoMax_.value_or(drive_.blocks - 1);
  nativeMaxRead_ = false;
  dcoFrozen_ = false;
  multipleCount_ = 16;
  // FFh is what CHECK POWER MODE reports for an active or idle drive; 00h is standby and 80h is
  // idle.
  powerMode_ = 0xFF;
}

// ---- the exchange ------------------------------------------------------------------

std::optional<SimAtaDisk::Form> SimAtaDisk::definedForm(std::uint8_t command, std::uint8_t features) {
  // Lets a caller learn the form a command must be sent in; nothing is returned for a command
  // shapeOf does not know.
  const Shape shape = shapeOf(command, features);
  if (!shape.known) return std::nullopt;
  return Form{shape.protocol, shape.extend, shape.dmaIn};
}

// Guards the transport form only. Whether the addresses, counts and subcommands make sense is left
// to the handlers, which answer with an error status instead of a refusal.
bool SimAtaDisk::fits(const AtaCommand& command) const {
  const Shape shape = shapeOf(command.registers[kCommand], command.registers[kFeatures]);
  if (!shape.known) return true;  // aborted by the drive, whatever its form
  if (shape.protocol != command.protocol) return false;
  if (shape.protocol == AtaProtocol::Dma && shape.dmaIn != command.dmaIn) return false;
  return shape.anyForm || shape.extend == command.extend;
}

std::uint64_t SimAtaDisk::lbaOf(const AtaCommand& command) const {
  const AtaRegisterBlock& r = command.registers;
  // The register form decides the width of the address. The 48-bit form takes bits 24 to 47 from
  // the Ext registers and ignores the device register's low nibble.
  if (command.extend)
    return std::uint64_t{r[kLbaHighExt]} << 40 | std::uint64_t{r[kLbaMidExt]} << 32 | std::uint64_t{r[kLbaLowExt]} << 24 |
           std::uint64_t{r[kLbaHigh]} << 16 | std::uint64_t{r[kLbaMid]} << 8 | r[kLbaLow];
  // In the 28-bit form the device register's low nibble holds bits 24 to 27: device 41h with high,
  // mid and low 02h, 03h, 04h gives LBA 1020304h.
  return std::uint64_t{r[kDevice] & 0x0Fu} << 24 | std::uint64_t{r[kLbaHigh]} << 16 | std::uint64_t{r[kLbaMid]} << 8 |
         r[kLbaLow];
}

// For medium commands a zero count means the largest transfer, 256 blocks or 65536 in the 48-bit
// form. The log, download and trusted commands read the registers themselves, because there zero
// is an error.
std::uint32_t SimAtaDisk::countOf(const AtaCommand& command) const {
  const AtaRegisterBlock& r = command.registers;
  if (command.extend) {
    const std::uint32_t count = std::uint32_t{r[kCountExt]} << 8 | r[kCount];
    return count == 0 ? 65536 : count;
  }
  return r[kCount] == 0 ? 256 : r[kCount];
}

// A zero timeoutMs turns into a limit of half the 64-bit range, which the costs charged here do
// not reach. If such a command still times out, execute reports FFFFFFFFh ms.
std::uint64_t SimAtaDisk::limitOf(const AtaCommand& command) {
  // No time-out: the exchange lasts as long as the command.
  return command.timeoutMs != 0 ? command.timeoutMs : ~std::uint64_t{0} / 2;
}

// Describes the command in the terms faults are matched by: opcode, block range, and whether the
// medium is read or written. Commands that address no blocks leave lba empty.
FaultProbe SimAtaDisk::probe(const AtaCommand& command) const {
  FaultProbe probe;
  const std::uint8_t c = command.registers[kCommand];
  probe.opcode = c;
  // IDENTIFY DEVICE is also the one command execute answers normally while the drive is spinning
  // up.
  probe.sparedByNotReady = c == 0xEC;
  if (isRead(c) || isWrite(c) || isVerify(c) || isLong(c)) {
    probe.lba = lbaOf(command);
    // The long commands carry address bits 28 to 35 in the features register. This must match the
    // address built in longTransfer, or a fault would hit a different block from the one moved.
    if (isLong(c)) *probe.lba |= std::uint64_t{command.registers[kFeatures]} << 28;
    probe.blocks = countOf(command);
    probe.readsMedium = isRead(c) || isVerify(c) || c == 0x22 || c == 0x23;
    probe.writesMedium = isWrite(c) || c == 0x32;
  } else if (c == 0x70) {
    // SEEK names one block but neither reads nor writes it, so both medium flags stay as they were
    // initialised.
    probe.lba = lbaOf(command);
    probe.blocks = 1;
  }
  return probe;
}

// Works in two locked stretches with the sleep of a Hang fault between them, so that other threads
// can reach the drive while it hangs. State may have changed by the second stretch, which is why
// powered_ is looked at again there.
AtaAnswer SimAtaDisk::execute(const AtaCommand& command) {
  AtaAnswer answer;
  std::optional<FiredFault> fired;
  {
    std::lock_guard lock(mutex_);
    // Refused commands count too.
    ++received_;
    if (!fits(command)) {
      answer.delivery = AtaAnswer::Delivery::Refused;
    } else if (powered_) {
      // A refused command, or one sent to a drive without power, does not get as far as the fault
      // list.
      fired = faults_.fire(probe(command));
    }
  }
  if (fired && fired->fault->kind == FaultKind::Hang)
    platform::ioSleepMilliseconds(std::uint64_t{fired->fault->seconds} * 1000);

  std::lock_guard lock(mutex_);
  // Ends and logs a test that is due before the handler runs, so that this command already sees
  // its result.
  advanceSelfTest();  // what passed on the simulated clock since the last command
  Result result;
  if (answer.delivery != AtaAnswer::Delivery::Refused) {
    if (!powered_ || (fired && fired->fault->kind == FaultKind::Timeout)) {
      answer.delivery = AtaAnswer::Delivery::TimedOut;
    } else if (command.registers[kCommand] != 0xEC && platform::ioNow() < readyAt_) {
      // Status 00h has DRDY clear: the drive is still spinning up. readyAt_ is a deadline on the
      // real clock, so charged command time does not bring it nearer. A fault that fired is not
      // applied in this branch.
      result = registersOf(0x00, 0x00);
    } else if (fired && fired->fault->kind == FaultKind::Slow &&
               std::uint64_t{fired->fault->seconds} * 1000 > limitOf(command)) {
      // A slow answer longer than the time-out is given up before dispatch, so the command leaves
      // the medium and the drive's settings alone.
      answer.delivery = AtaAnswer::Delivery::TimedOut;
    } else {
      // Slow, Hang, TesterStatus and DriverStatus do not replace the drive's answer, so they stay
      // out of applyFault. Timeout was dealt with above.
      const bool faulted = fired && fired->fault->kind != FaultKind::Slow && fired->fault->kind != FaultKind::Hang &&
                           fired->fault->kind != FaultKind::TesterStatus && fired->fault->kind != FaultKind::DriverStatus;
      // A media command on a drive in standby spins it up first.
      const std::uint8_t op = command.registers[kCommand];
      // Must be worked out before dispatch, which sets powerMode_ to FFh for these same commands.
      const bool spinUp = powerMode_ == 0x00 && (isRead(op) || isWrite(op) || isVerify(op) || isLong(op));
      if (fired && fired->fault->kind == FaultKind::DriverStatus)
        answer.driverStatus = fired->fault->value;
      else
        result = faulted ? applyFault(command, *fired) : dispatch(command);
      // Spin-up from standby is added to the charged duration and not slept, unlike the real-time
      // wait after setPowered.
      if (spinUp) result.durationMs += drive_.spinUpSeconds * 1000;
      if (fired && fired->fault->kind == FaultKind::Slow) result.durationMs += fired->fault->seconds * 1000;
      if (result.dataPhaseError) answer.delivery = AtaAnswer::Delivery::DataPhaseError;
    }
    // Another command ends an erase preparation; READ NATIVE MAX prepares SET MAX.
    const std::uint8_t c = command.registers[kCommand];
    // Cleared after the handler has run, so ERASE UNIT still sees the preparation made by the
    // command just before it. A refused command does not reach this point and cancels nothing.
    if (c != 0xF3) security_.erasePrepared = false;
    // SET MAX itself clears the flag as well, so each SET MAX needs a READ NATIVE MAX of its own
    // right before it.
    if (c != 0xF8 && c != 0x27) nativeMaxRead_ = false;
  }
  // The exchange lasts what the command costs (its work, its transfer, a slow
  // answer's seconds); its time-out bounds it.
  const std::uint64_t cost = std::uint64_t{kCommandMs} + result.durationMs + result.transferred / kBytesPerMs;
  const std::uint64_t limit = limitOf(command);
  if (answer.delivery == AtaAnswer::Delivery::TimedOut) {
    // A timed-out exchange lasts the host's whole limit, whatever the command would have cost.
    answer.durationMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, 0xFFFFFFFF));
  } else {
    answer.durationMs = static_cast<std::uint32_t>(std::min<std::uint64_t>({cost, limit, 0xFFFFFFFF}));
    // Here the handler has already done its work: a write or an erase that outlasts the time-out
    // has changed the medium although the host gets no answer.
    if (cost > limit && answer.delivery == AtaAnswer::Delivery::Answered)
      answer.delivery = AtaAnswer::Delivery::TimedOut;  // the drive is still at work
  }
  // The drive's clock moves at most by the exchange's length.
  clockMs_ += answer.delivery == AtaAnswer::Delivery::Refused ? 0 : answer.durationMs;
  // Second call, now that the clock has moved: a captive test, whose whole length was just
  // charged, gets its log entry within its own command.
  advanceSelfTest();

  // Registers and the transferred length are filled in only for an answered command; refusals,
  // time-outs and data phase errors leave them as they were initialised.
  if (answer.delivery == AtaAnswer::Delivery::Answered) {
    answer.registers = answerRegisters(command, result);
    answer.transferred = std::min<std::uint32_t>(result.transferred, static_cast<std::uint32_t>(command.data.size()));
  }

  // Every exchange is logged, including refused and timed-out ones, so the log can be compared
  // with what the host sent.
  AtaLogEntry entry;
  entry.registers = command.registers;
  entry.extend = command.extend;
  entry.protocol = command.protocol;
  entry.dataLength = static_cast<std::uint32_t>(command.data.size());
  entry.delivery = answer.delivery;
  entry.status = answer.registers[kStatus];
  entry.error = answer.registers[kError];
  if (fired) entry.fault = fired->fault->kind;
  entry.vtrp = std::move(result.vtrp);
  log_.push_back(std::move(entry));
  // The log is bounded: the oldest entry goes first, while commandsReceived() keeps counting.
  if (log_.size() > kLogLimit) log_.pop_front();
  return answer;
}

AtaRegisterBlock SimAtaDisk::answerRegisters(const AtaCommand& command, const Result& result) const {
  // Starts from the host's own registers, so whatever a handler does not set is echoed back.
  AtaRegisterBlock r = command.registers;
  r[kStatus] = result.status;
  r[kError] = result.error;
  if (result.lba) {
    const std::uint64_t lba = *result.lba;
    r[kLbaLow] = static_cast<std::uint8_t>(lba);
    r[kLbaMid] = static_cast<std::uint8_t>(lba >> 8);
    r[kLbaHigh] = static_cast<std::uint8_t>(lba >> 16);
    // The address goes back in the form of the command. In the 28-bit form bits 24 to 27 return in
    // the device register, whose upper nibble is kept.
    if (command.extend) {
      r[kLbaLowExt] = static_cast<std::uint8_t>(lba >> 24);
      r[kLbaMidExt] = static_cast<std::uint8_t>(lba >> 32);
      r[kLbaHighExt] = static_cast<std::uint8_t>(lba >> 40);
    } else {
      r[kDevice] = static_cast<std::uint8_t>((r[kDevice] & 0xF0) | ((lba >> 24) & 0x0F));
    }
  }
  if (result.count) {
    r[kCount] = static_cast<std::uint8_t>(*result.count);
    if (command.extend) r[kCountExt] = static_cast<std::uint8_t>(*result.count >> 8);
  }
  // Comes last because it replaces the whole device register, including the nibble the 28-bit
  // address just wrote.
  if (result.deviceRegister) r[kDevice] = result.device;
  return r;
}

// Only the change from off to on starts the spin-up wait; switching on a running drive does not
// restart it. Locks and limits are untouched, so simulating a full power loss also takes
// powerCycle().
void SimAtaDisk::setPowered(bool on) {
  std::lock_guard lock(mutex_);
  if (on && !powered_)
    readyAt_ = platform::ioDeadlineAfter(platform::millisecondsToTicks(std::uint64_t{drive_.spinUpSeconds} * 1000));
  powered_ = on;
}

// Turns a fired fault into the registers the host sees. Status and error given in the
// configuration win over the defaults here; kinds without a case run the command normally.
SimAtaDisk::Result SimAtaDisk::applyFault(const AtaCommand& command, const FiredFault& fired) {
  const LabFault& fault = *fired.fault;
  switch (fault.kind) {
    case FaultKind::Busy: return registersOf(fault.status.value_or(0xD0), fault.error.value_or(0x00));
    case FaultKind::NotReady: return registersOf(fault.status.value_or(0x00), fault.error.value_or(0x00));
    case FaultKind::AtaError: {
      Result result = registersOf(fault.status.value_or(kStatusError), fault.error.value_or(0x00));
      // An accepted error on WRITE LOG EXT: the diagnostic engine took the request anyway.
      if (fault.accepted && engine_ && command.registers[kCommand] == 0x3F) {
        // The request really runs, so its reply waits in the engine, but only the transferred
        // length and the packet log are taken over. The status and error stay those of the fault.
        Result taken = dispatch(command);
        result.transferred = taken.transferred;
        result.vtrp = std::move(taken.vtrp);
      }
      return result;
    }
    case FaultKind::MediumError: {
      // The blocks before the bad one move; then the error with its LBA.
      const std::uint64_t lba = probe(command).lba.value_or(0);
      // A read of 8 blocks from LBA 100 with the fault at 103 moves 3 blocks, 1536 bytes at 512
      // bytes a block, and reports LBA 103. If the bad block is the first one, nothing moves.
      const std::uint64_t good = fired.firstLba > lba ? fired.firstLba - lba : 0;
      const std::uint64_t bytes = good * drive_.blockSize;
      // A failed read defaults to UNC and a failed write to ABRT.
      Result result = registersOf(fault.status.value_or(kStatusError),
                                  fault.error.value_or(fired.onWrite ? kAbrt : kUnc), fired.firstLba);
      // When the buffer is too short, the range leaves the drive, or the command uses long blocks,
      // only the error is reported and no data moves.
      if (bytes <= command.data.size() && lba + good <= drive_.blocks && !isLong(command.registers[kCommand])) {
        if (fired.onWrite && command.protocol != AtaProtocol::PioIn && !isVerify(command.registers[kCommand]))
          medium_.write(lba, good, command.data);
        else if (!fired.onWrite && !isVerify(command.registers[kCommand]))
          medium_.read(lba, good, command.data);
        // A verify reads without a data phase, so it reports no bytes even when the blocks before
        // the bad one were good.
        if (!isVerify(command.registers[kCommand])) result.transferred = static_cast<std::uint32_t>(bytes);
      }
      return result;
    }
    default:
      return dispatch(command);
  }
}

SimAtaDisk::Result SimAtaDisk::dispatch(const AtaCommand& command) {
  const std::uint8_t c = command.registers[kCommand];
  // The lock comes before everything else, so a locked drive aborts commands outside the list
  // without changing its power mode or looking at their addresses.
  if (security_.locked && !answersWhileLocked(c)) return aborted();
  // Any command that needs the medium or the sector buffer leaves standby. Only the medium ones
  // are charged spin-up time by execute.
  if (isRead(c) || isWrite(c) || isVerify(c) || isLong(c) || c == 0xE4 || c == 0xE8) powerMode_ = 0xFF;
  switch (c) {
    case 0x20: case 0x21: case 0x24: case 0x25: case 0xC8: case 0xC9:
      return readWrite(command, false, false);
    case 0x29: case 0xC4: return readWrite(command, false, true);
    case 0x30: case 0x31: case 0x34: case 0x35: case 0xCA: case 0xCB:
      return readWrite(command, true, false);
    case 0x39: case 0xC5: return readWrite(command, true, true);
    case 0x40: case 0x41: case 0x42: return verify(command);
    case 0x22: case 0x23: return readLong(command);
    case 0x32: return writeLong(command);
    case 0x70: {
      const std::uint64_t lba = lbaOf(command);
      // SEEK moves nothing here; it only tells whether the address exists.
      return lba > lastLba() ? idNotFound(lba) : Result{};
    }
    case 0x90: {
      // Diagnostic code 01h: device 0 passed; the signature of an ATA device.
      Result result = registersOf(kStatusGood, 0x01, 0x000001);
      result.count = 1;
      // Makes answerRegisters put the drive's own device value in place of the echoed one, as the
      // signature requires.
      result.deviceRegister = true;
      return result;
    }
    case 0xE0: case 0xE2: powerMode_ = 0x00; return Result{};
    case 0xE1: case 0xE3: powerMode_ = 0x80; return Result{};
    // SLEEP is kept as plain standby: the next medium command wakes the drive with a spin-up, and
    // no reset is needed first.
    case 0xE6: powerMode_ = 0x00; return Result{};
    case 0xE5: {
      Result result;
      // CHECK POWER MODE answers in the count register and does not wake the drive.
      result.count = powerMode_;
      return result;
    }
    case 0xE7: case 0xEA: return Result{};
    case 0xEC: return identify(command);
    case 0xEF: return setFeatures(command);
    case 0xC6: return setMultiple(command);
    case 0xF8: case 0x27: return readNativeMax(command);
    case 0xF9: case 0x37: return setMax(command);
    // READ BUFFER returns what the last WRITE BUFFER left in buffer_; the medium is not involved.
    case 0xE4: return dataIn(command, buffer_);
    case 0xE8: return dataOut(command, buffer_);
    case 0x92: return download(command);
    case 0x9A: {
      // One 512-byte block is taken from the host and dropped, so the command succeeds without any
      // effect.
      std::array<std::uint8_t, 512> discarded{};
      return dataOut(command, discarded);
    }
    case 0xB0: return smart(command);
    case 0x2F: return logExt(command, false);
    case 0x3F: return logExt(command, true);
    case 0xB1: return dco(command);
    case 0xF1: case 0xF2: case 0xF3: case 0xF4: case 0xF5: case 0xF6: return security(command);
    case 0x5C: case 0x5D: return trustedReceive(command);
    default:
      if (c >= 0x10 && c <= 0x1F) return Result{};  // RECALIBRATE
      return aborted();  // NOP, DEVICE RESET (not a packet device), TRUSTED SEND, the rest
  }
}

// ---- data ------------------------------------------------------------------------------

SimAtaDisk::Result SimAtaDisk::dataIn(const AtaCommand& command, std::span<const std::uint8_t> bytes) {
  // All or nothing: a host buffer shorter than the answer gets no bytes and ends as a data phase
  // error. A longer buffer is left untouched past the answer.
  Result result;
  if (command.data.size() < bytes.size()) {
    result.dataPhaseError = true;
    return result;
  }
  std::copy(bytes.begin(), bytes.end(), command.data.begin());
  result.transferred = static_cast<std::uint32_t>(bytes.size());
  return result;
}

// The mirror of dataIn: takes exactly into.size() bytes from the host, or none if it offers fewer,
// in which case into keeps its contents. Callers must check dataPhaseError before using the block.
SimAtaDisk::Result SimAtaDisk::dataOut(const AtaCommand& command, std::span<std::uint8_t> into) {
  Result result;
  if (command.data.size() < into.size()) {
    result.dataPhaseError = true;
    return result;
  }
  std::copy_n(command.data.begin(), into.size(), into.begin());
  result.transferred = static_cast<std::uint32_t>(into.size());
  return result;
}

SimAtaDisk::Result SimAtaDisk::readWrite(const AtaCommand& command, bool write, bool multiple) {
  // SET MULTIPLE MODE with a count of 0 turns the MULTIPLE commands off.
  if (multiple && multipleCount_ == 0) return aborted();
  const std::uint64_t lba = lbaOf(command);
  const std::uint64_t count = countOf(command);
  // The first test keeps the subtraction from wrapping, and comparing with the room left avoids
  // overflow in lba + count. With 999 as the last address, 4 blocks from 996 pass and 5 fail.
  if (lba > lastLba() || count > lastLba() - lba + 1) return idNotFound(lba);
  const std::uint64_t bytes = count * drive_.blockSize;
  Result result;
  if (command.data.size() < bytes) {
    result.dataPhaseError = true;
    return result;
  }
  if (write) {
    if (!medium_.write(lba, count, command.data)) return registersOf(kStatusError, kAbrt, lba);
    // longBlocks_ judges later reads of these blocks through check(), so it has to hear of each
    // ordinary write that succeeded.
    longBlocks_.written(lba, count);
  } else {
    // Looks for a block that cannot be recovered before any data moves. The blocks in front of it
    // are still delivered, and the error names its address.
    if (const auto bad = longBlocks_.check(medium_, lba, count, 0).unrecoverable) {
      const std::uint64_t good = *bad - lba;
      medium_.read(lba, good, command.data);
      result = registersOf(kStatusError, kUnc, *bad);
      result.transferred = static_cast<std::uint32_t>(good * drive_.blockSize);
      return result;
    }
    if (!medium_.read(lba, count, command.data)) return registersOf(kStatusError, kUnc, lba);
  }
  result.transferred = static_cast<std::uint32_t>(bytes);
  return result;
}

// Checks blocks as a read does but needs no host buffer.
SimAtaDisk::Result SimAtaDisk::verify(const AtaCommand& command) {
  const std::uint64_t lba = lbaOf(command);
  const std::uint64_t count = countOf(command);
  if (lba > lastLba() || count > lastLba() - lba + 1) return idNotFound(lba);
  if (const auto bad = longBlocks_.check(medium_, lba, count, 0).unrecoverable)
    return registersOf(kStatusError, kUnc, *bad);
  Result result;
  // No bytes are transferred, so execute would charge nothing for the medium; the time is added
  // here. 65536 blocks of 512 bytes take 33,554,432 / 200,000 = 167 ms.
  result.durationMs = static_cast<std::uint32_t>(count * drive_.blockSize / kBytesPerMs);
  return result;
}

// READ LONG and WRITE LONG move `count` long blocks, one after the other.
SimAtaDisk::Result SimAtaDisk::readLong(const AtaCommand& command) { return longTransfer(command, false); }

SimAtaDisk::Result SimAtaDisk::writeLong(const AtaCommand& command) { return longTransfer(command, true); }

SimAtaDisk::Result SimAtaDisk::longTransfer(const AtaCommand& command, bool write) {
  // The features register extends the 28-bit address to 36 bits; probe() builds the same address
  // for the faults.
  const std::uint64_t lba = lbaOf(command) | std::uint64_t{command.registers[kFeatures]} << 28;
  const std::uint64_t count = countOf(command);
  if (lba > lastLba() || count > lastLba() - lba + 1) return idNotFound(lba);
  // Buffer offsets and the transferred length count in long blocks, not in blockSize.
  const std::uint64_t unit = longBlocks_.longBlockSize();
  Result result;
  if (command.data.size() < count * unit) {
    result.dataPhaseError = true;
    return result;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::span<std::uint8_t> block = command.data.subspan(i * unit, unit);
    const bool moved = write ? longBlocks_.write(medium_, lba + i, block)
                             : longBlocks_.read(medium_, lba + i, block, false, 0);
    if (!moved) {
      // Stops at the first block that fails and names it. Blocks already handled stay moved or
      // written, and transferred covers just those.
      result = registersOf(kStatusError, write ? kAbrt : kUnc, lba + i);
      result.transferred = static_cast<std::uint32_t>(i * unit);
      return result;
    }
  }
  result.transferred = static_cast<std::uint32_t>(count * unit);
  return result;
}

// ---- identification and modes -----------------------------------------------------------------

void SimAtaDisk::fillIdentify(std::span<std::uint8_t, 512> id) const {
  // Builds the whole block from the current state on each call, so nothing has to be kept in step
  // when a mode or limit changes. mutex_ must be held.
  std::fill(id.begin(), id.end(), 0);
  // Follows maxAddress_, so a limit from SET MAX or DCO shrinks the capacity the host sees.
  const std::uint64_t capacity = maxAddress_ + 1;
  putWord(id, 0, 0x0040);  // a fixed, non-removable ATA device
  putWord(id, 1, 16383);
  putWord(id, 3, 16);
  putWord(id, 6, 63);
  putString(id, 10, 10, drive_.serial);
  putString(id, 23, 4, drive_.revision);
  putString(id, 27, 20, drive_.product);
  putWord(id, 47, 0x8010);  // READ/WRITE MULTIPLE: up to 16 blocks
  putWord(id, 49, 0x0300);  // LBA and DMA supported
  putWord(id, 50, 0x4000);
  putWord(id, 53, 0x0007);  // words 54-58, 64-70 and 88 valid
  // Bit 8 marks the current setting as valid: 16 blocks give 0110h, and MULTIPLE turned off gives
  // 0.
  putWord(id, 59, static_cast<std::uint16_t>(multipleCount_ != 0 ? 0x0100 | multipleCount_ : 0));
  // Words 60-61 can only tell 28 bits' worth of blocks; larger drives show the maximum here and
  // the full capacity in words 100-103.
  const std::uint64_t capacity28 = std::min<std::uint64_t>(capacity, 0x0FFFFFFF);
  putWord(id, 60, static_cast<std::uint16_t>(capacity28));
  putWord(id, 61, static_cast<std::uint16_t>(capacity28 >> 16));
  if (drive_.modes.maxMwdma) {
    // One bit for each mode up to the highest: mode 2 gives 07h. The selected mode is a single bit
    // in the upper byte, so with mode 2 selected the word is 0407h.
    const auto supported = static_cast<std::uint16_t>((1u << (*drive_.modes.maxMwdma + 1)) - 1);
    const auto selected = static_cast<std::uint16_t>(mwdmaMode_ ? 1u << *mwdmaMode_ : 0);
    putWord(id, 63, static_cast<std::uint16_t>(selected << 8 | supported));
  }
  // Bit 0 stands for PIO mode 3 and bit 1 for mode 4; the slower modes have no bit.
  putWord(id, 64, static_cast<std::uint16_t>(drive_.modes.maxPio >= 4 ? 0x03 : drive_.modes.maxPio == 3 ? 0x01 : 0));
  putWord(id, 65, 120);
  putWord(id, 66, 120);
  putWord(id, 67, pioCycleTime(drive_.modes.maxPio));
  putWord(id, 68, pioCycleTime(drive_.modes.maxPio));
  if (drive_.modes.queueDepth != 0) {
    // The word holds the depth less one: a queue of 32 is written as 31.
    putWord(id, 75, static_cast<std::uint16_t>(drive_.modes.queueDepth - 1));
    putWord(id, 76, 0x0106);  // NCQ, SATA 1.5 and 3.0 Gb/s
  } else {
    putWord(id, 76, 0x0006);
  }
  putWord(id, 80, 0x01F0);  // ATA/ATAPI-4 to ATA8-ACS
  // SMART, security, write cache, look-ahead, NOP; 48-bit, FLUSH CACHE (EXT), DCO,
  // SET MAX, DOWNLOAD MICROCODE; SMART error log and self-test.
  putWord(id, 82, 0x4063);
  putWord(id, 83, 0x7C01 | 0x0100);
  putWord(id, 84, 0x4003);
  // Unlike words 82-84, which tell what is supported, this word shows what is switched on now.
  putWord(id, 85, static_cast<std::uint16_t>(0x4000 | (smartEnabled_ ? 0x01 : 0) | (security_.enabled ? 0x02 : 0) |
                                             (writeCache_ ? 0x20 : 0) | (lookAhead_ ? 0x40 : 0)));
  putWord(id, 86, 0x3C01 | 0x0100);
  putWord(id, 87, 0x4003);
  if (drive_.modes.maxUdma) {
    const auto supported = static_cast<std::uint16_t>((1u << (*drive_.modes.maxUdma + 1)) - 1);
    const auto selected = static_cast<std::uint16_t>(udmaMode_ ? 1u << *udmaMode_ : 0);
    putWord(id, 88, static_cast<std::uint16_t>(selected << 8 | supported));
  }
  putWord(id, 89, kEraseTimeWord);
  putWord(id, 90, kEraseTimeWord);
  putWord(id, 92, security_.masterRevision);
  // The 48-bit capacity, lowest word first.
  for (std::size_t w = 0; w < 4; ++w) putWord(id, 100 + w, static_cast<std::uint16_t>(capacity >> (16 * w)));
  if (drive_.blockSize != 512) {
    putWord(id, 106, 0x5000);  // the logical sector is longer than 256 words
    // Words 117-118 count 16-bit words, not bytes: 4096-byte sectors are written as 2048.
    const std::uint32_t words = drive_.blockSize / 2;
    putWord(id, 117, static_cast<std::uint16_t>(words));
    putWord(id, 118, static_cast<std::uint16_t>(words >> 16));
  } else {
    putWord(id, 106, 0x4000);
  }
  const Security& s = security_;
  // Bits 0 and 5 are always set; the others follow the security state. A drive enabled and locked,
  // with nothing else set, shows 0027h.
  putWord(id, 128, static_cast<std::uint16_t>(0x0001 | (s.enabled ? 0x02 : 0) | (s.locked ? 0x04 : 0) |
                                              (s.frozen ? 0x08 : 0) | (s.expired ? 0x10 : 0) | 0x20 |
                                              (s.maximum ? 0x0100 : 0)));
  // This drive's own word: a device configuration overlay is in force.
  putWord(id, 136, static_cast<std::uint16_t>(dcoMax_ ? 0x4000 : 0));
  // Has to stay the last step, as the checksum covers every word above.
  signBlock(id, true);
}

// Gives the same block without a command: no fault can fire, nothing is logged and no time is
// charged.
std::array<std::uint8_t, 512> SimAtaDisk::identifyData() const {
  std::lock_guard lock(mutex_);
  std::array<std::uint8_t, 512> id{};
  fillIdentify(id);
  return id;
}

SimAtaDisk::Result SimAtaDisk::identify(const AtaCommand& command) {
  std::array<std::uint8_t, 512> data{};
  const auto signature = platform::vendorSettings().ataVendorSignature;
  const AtaRegisterBlock& r = command.registers;
  // The three LBA registers select the vendor answer only if a signature is configured; otherwise
  // they are ignored and plain IDENTIFY data follows.
  if (signature && r[kLbaLow] == (*signature)[0] && r[kLbaMid] == (*signature)[1] && r[kLbaHigh] == (*signature)[2]) {
    // The vendor identification: the full firmware text, blank-padded to 18 bytes.
    for (std::size_t i = 0; i < 18; ++i)
      data[i] = static_cast<std::uint8_t>(i < drive_.fullFwVersion.size() ? drive_.fullFwVersion[i] : ' ');
    return dataIn(command, data);
  }
  fillIdentify(data);
  return dataIn(command, data);
}

SimAtaDisk::Result SimAtaDisk::setFeatures(const AtaCommand& command) {
  const std::uint8_t count = command.registers[kCount];
  switch (command.registers[kFeatures]) {
    case 0x03: {
      const std::uint32_t mode = count & 0x07u;
      // For SET TRANSFER MODE the upper five bits of the count pick the kind and the lower three
      // the mode: 45h asks for Ultra DMA mode 5 and is aborted on a drive whose maximum is lower.
      switch (count & 0xF8) {
        case 0x00:  // the default PIO mode
          if (mode > 1) return aborted();
          pioMode_ = 0;
          return Result{};
        case 0x08:
          if (mode > drive_.modes.maxPio) return aborted();
          pioMode_ = mode;
          return Result{};
        case 0x20:
          if (!drive_.modes.maxMwdma || mode > *drive_.modes.maxMwdma) return aborted();
          mwdmaMode_ = mode;
          // Choosing one DMA kind drops the other, so IDENTIFY never shows two selected modes.
          udmaMode_.reset();
          return Result{};
        case 0x40:
          if (!drive_.modes.maxUdma || mode > *drive_.modes.maxUdma) return aborted();
          udmaMode_ = mode;
          mwdmaMode_.reset();
          return Result{};
        default:
          return aborted();
      }
    }
    case 0x02: writeCache_ = true; return Result{};
    case 0x82: writeCache_ = false; return Result{};
    case 0xAA: lookAhead_ = true; return Result{};
    case 0x55: lookAhead_ = false; return Result{};
    default: return aborted();
  }
}

SimAtaDisk::Result SimAtaDisk::setMultiple(const AtaCommand& command) {
  const std::uint8_t count = command.registers[kCount];
  // A power of two up to the drive's 16; 0 turns the MULTIPLE commands off.
  if (count > 16 || (count & (count - 1)) != 0) return aborted();
  multipleCount_ = count;
  return Result{};
}

SimAtaDisk::Result SimAtaDisk::readNativeMax(const AtaCommand& command) {
  // The native maximum respects a DCO limit but not SET MAX, so the host can find hidden blocks
  // and open them again.
  const std::uint64_t native = dcoMax_.value_or(drive_.blocks - 1);
  // The 28-bit command answers what 28 bits can carry.
  const std::uint64_t answer = command.extend ? native : std::min<std::uint64_t>(native, 0x0FFFFFFF);
  // Valid for the next command only, because execute clears it after anything other than F8h or
  // 27h.
  nativeMaxRead_ = true;
  return registersOf(kStatusGood, 0, answer);
}

SimAtaDisk::Result SimAtaDisk::setMax(const AtaCommand& command) {
  if (!nativeMaxRead_) return aborted();  // READ NATIVE MAX ADDRESS must come right before
  const std::uint64_t lba = lbaOf(command);
  // SET MAX can raise the address again, but not beyond the DCO limit.
  if (lba > dcoMax_.value_or(drive_.blocks - 1)) return idNotFound(lba);
  // The count register is not looked at, so every limit set here lasts until powerCycle().
  maxAddress_ = lba;
  return registersOf(kStatusGood, 0, lba);
}

// ---- SMART and logs ----------------------------------------------------------------------------

std::vector<Attribute> SimAtaDisk::attributes() const {
  // A failing drive without a configured table gets a reallocated sector value of 3 against a
  // threshold of 5, so the attributes agree with the SMART status.
  const bool failing = drive_.smartFailing;
  if (!drive_.smart.attributes) {
    return {
        {0x01, 100, 100, 16, 0, 0x0003},  // raw read error rate
        {0x05, static_cast<std::uint8_t>(failing ? 3 : 100), static_cast<std::uint8_t>(failing ? 3 : 100), 5,
         failing ? 2000u : 0u, 0x0003},    // reallocated sectors
        {0x09, 99, 99, 0, powerOnHours_, 0x0003},        // power-on hours
        {0x0C, 100, 100, 0, 42, 0x0003},                  // power cycles
        {0xC2, 64, 55, 0, drive_.temperature, 0x0003},   // temperature
    };
  }
  std::vector<Attribute> out;
  for (const LabSmartAttribute& a : *drive_.smart.attributes) {
    // A raw value left out of the configuration falls back to the live hours or temperature for
    // these two attributes, and to 0 for the rest.
    const std::uint64_t raw = a.id == 0x09 ? powerOnHours_ : a.id == 0xC2 ? drive_.temperature : 0;
    out.push_back({a.id, a.current, a.worst, a.threshold, a.raw.value_or(raw), a.flags});
  }
  return out;
}

bool SimAtaDisk::smartThresholdExceeded() const {
  if (drive_.smartFailing) return true;
  for (const Attribute& a : attributes())
    if (a.threshold != 0 && a.value <= a.threshold) return true;
  return false;
}

std::uint8_t SimAtaDisk::selfTestResult() const {
  // A four-bit outcome code that callers shift into the upper nibble of the status byte. A
  // configured result wins over the one derived from smartFailing.
  return drive_.selfTest.result.value_or(drive_.smartFailing ? 7 : 0);
}

// The newest entry goes to the front, and at most 21 are kept, which is what the SMART self-test
// log page holds.
void SimAtaDisk::logSelfTest(std::uint8_t subcommand, std::uint8_t status) {
  std::array<std::uint8_t, 24> entry{};
  entry[0] = subcommand;
  entry[1] = status;
  entry[2] = static_cast<std::uint8_t>(powerOnHours_);
  entry[3] = static_cast<std::uint8_t>(powerOnHours_ >> 8);
  // A failed test names the LBA it failed at.
  const std::uint8_t outcome = status >> 4;
  // Outcomes 3 to 8 are failures. Status 70h has outcome 7 and records the address, while 10h,
  // aborted by the host, has outcome 1 and does not.
  if (outcome >= 3 && outcome <= 8 && drive_.selfTest.failingLba) {
    for (std::size_t k = 0; k < 4; ++k) entry[5 + k] = static_cast<std::uint8_t>(*drive_.selfTest.failingLba >> (8 * k));
  }
  selfTestLog_.push_front(entry);
  if (selfTestLog_.size() > 21) selfTestLog_.pop_back();
}

// Nothing runs in the background: a test ends when a command calls this and finds its time has
// passed. The outcome is settled only at that moment, and running is cleared so it is logged once.
void SimAtaDisk::advanceSelfTest() {
  if (!selfTest_.running || timeMs() < selfTest_.startMs + selfTest_.lengthMs) return;
  selfTest_.running = false;
  if (selfTest_.subcommand == 0) return;  // the off-line collection keeps no log entry
  logSelfTest(selfTest_.subcommand, static_cast<std::uint8_t>(selfTestResult() << 4));
}

void SimAtaDisk::fillSmartData(std::span<std::uint8_t, 512> out) {
  std::fill(out.begin(), out.end(), 0);
  putWord(out, 0, 0x0010);
  // Entries are 12 bytes from byte 2, so 30 attributes fill the space exactly up to byte 362. A
  // longer configured table would run into the fields below.
  std::size_t at = 2;
  for (const Attribute& a : attributes()) {
    out[at] = a.id;
    putWord(out.subspan(at + 1, 2), 0, a.flags);
    out[at + 3] = a.value;
    out[at + 4] = a.worst;
    // The raw value takes six bytes, low byte first; bits above 47 are lost.
    for (std::size_t k = 0; k < 6; ++k) out[at + 5 + k] = static_cast<std::uint8_t>(a.raw >> (8 * k));
    at += 12;
  }
  out[362] = selfTest_.running && selfTest_.subcommand == 0 ? 0x03 : 0x02;  // off-line collection
  if (selfTest_.running && selfTest_.subcommand != 0) {
    const std::uint64_t done = timeMs() - selfTest_.startMs;
    // The lower nibble tells the tenths still to run: F9h at the start, F3h once 60 % is done.
    // lengthMs cannot be 0 here, because execute ends such a test before the handler is called.
    const auto remaining = static_cast<std::uint8_t>(9 - std::min<std::uint64_t>(9, done * 10 / selfTest_.lengthMs));
    out[363] = static_cast<std::uint8_t>(0xF0 | remaining);
  } else if (selfTest_.aborted) {
    out[363] = 0x10;
  } else {
    // With no test running or aborted, the status of the newest log entry stands.
    out[363] = !selfTestLog_.empty() ? selfTestLog_.front()[1] : 0x00;
  }
  // The time is in whole seconds, and 500 / 1000 + 1 gives 1, so a short collection is not
  // announced as taking none.
  putWord(out, 182, static_cast<std::uint16_t>(kOfflineMs / 1000 + 1));  // bytes 364-365
  out[367] = 0x5B;  // off-line, self-tests, abort
  putWord(out, 184, 0x0003);  // bytes 368-369: saves data, enable/disable attribute autosave
  out[370] = 0x01;  // error logging
  // The self-test times in minutes, rounded up.
  const auto minutes = [](std::uint32_t seconds) { return static_cast<std::uint8_t>(std::min(255u, (seconds + 59) / 60)); };
  out[372] = minutes(drive_.selfTest.shortSeconds);
  out[373] = minutes(drive_.selfTest.extendedSeconds);
  signBlock(out, false);
}

void SimAtaDisk::fillSmartThresholds(std::span<std::uint8_t, 512> out) const {
  std::fill(out.begin(), out.end(), 0);
  putWord(out, 0, 0x0010);
  std::size_t at = 2;
  // Uses the same list and spacing as fillSmartData, so an attribute and its threshold sit at the
  // same offset in both blocks.
  for (const Attribute& a : attributes()) {
    out[at] = a.id;
    out[at + 1] = a.threshold;
    at += 12;
  }
  signBlock(out, false);
}

void SimAtaDisk::fillSelfTestLog(std::span<std::uint8_t, 512> out) {
  std::fill(out.begin(), out.end(), 0);
  putWord(out, 0, 0x0001);
  // Entries in the order written: the oldest first; byte 508 names the newest.
  const std::size_t n = selfTestLog_.size();
  for (std::size_t i = 0; i < n; ++i) {
    // selfTestLog_ has the newest entry first, so it is walked from the back.
    const auto& entry = selfTestLog_[n - 1 - i];
    std::copy(entry.begin(), entry.end(), out.begin() + 2 + 24 * i);
  }
  // The newest is always the last one written, so its one-based index equals n; 0 means an empty
  // log. The 21 entries end at byte 506, before this field.
  out[508] = static_cast<std::uint8_t>(n);
  signBlock(out, false);
}

// The extended self-test log's first page: 26-byte descriptors from byte 4, the
// index of the newest in bytes 2-3.
void SimAtaDisk::fillExtendedSelfTestLog(std::span<std::uint8_t, 512> out) {
  std::fill(out.begin(), out.end(), 0);
  out[0] = 0x01;
  // The page has room for 19 descriptors. When more tests are kept, the indexing below leaves out
  // the oldest ones.
  const std::size_t n = std::min<std::size_t>(selfTestLog_.size(), 19);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& entry = selfTestLog_[n - 1 - i];
    std::uint8_t* descriptor = out.data() + 4 + 26 * i;
    // The short and the extended entry share their first nine bytes; the address field is wider
    // here, and its upper bytes stay zero.
    std::copy_n(entry.begin(), 5, descriptor);           // subcommand, status, hours, checkpoint
    std::copy_n(entry.begin() + 5, 4, descriptor + 5);   // the failing LBA
  }
  putWord(out, 1, static_cast<std::uint16_t>(n));
  signBlock(out, false);
}

std::optional<SimAtaDisk::LogInfo> SimAtaDisk::logInfo(std::uint8_t address) const {
  // Configured logs come first, so one given the address of a built-in or host log replaces it and
  // becomes a read-only page of fill bytes.
  for (const LabSmartLog& log : drive_.smart.logs)
    if (log.address == address)
      return LogInfo{log.pages, log.access != LogAccess::Gpl, log.access != LogAccess::Smart, LogKind::Fill, log.fill};
  switch (address) {
    case 0x01: return LogInfo{1, true, false, LogKind::SummaryError, 0};
    case 0x06: return LogInfo{1, true, false, LogKind::SelfTest, 0};
    case 0x07: return LogInfo{1, false, true, LogKind::ExtendedSelfTest, 0};
    default:
      if (address >= 0x80 && address <= 0x9F) return LogInfo{16, true, true, LogKind::Host, 0};
      return std::nullopt;
  }
}

// A log the command may reach, `count` pages from `page`: read, or (host logs
// alone) written.
SimAtaDisk::Result SimAtaDisk::transferLog(const AtaCommand& command, std::uint8_t address, std::uint32_t page,
                                          std::uint32_t count, bool write, bool gpl) {
  // gpl tells which command family asks; a log open only to the other family is aborted as if it
  // did not exist.
  if (count == 0) return aborted();
  const std::size_t bytes = std::size_t{count} * 512;
  if (address == 0x00) {
    // The directory of the logs this command reads.
    if (write || page != 0 || count != 1) return aborted();
    std::array<std::uint8_t, 512> directory{};
    putWord(directory, 0, 0x0001);
    // Word a holds the page count of log a, and 0 for one this family cannot reach. The counter is
    // wider than a byte so that the loop can pass FFh and end.
    for (unsigned a = 1; a <= 0xFF; ++a)
      if (const auto info = logInfo(static_cast<std::uint8_t>(a)); info && (gpl ? info->gpl : info->smart))
        putWord(directory, a, static_cast<std::uint16_t>(info->pages));
    return dataIn(command, directory);
  }
  const auto info = logInfo(address);
  // The sum is made in 64 bits, so a large page and count cannot wrap into the valid range.
  if (!info || !(gpl ? info->gpl : info->smart) || page + std::uint64_t{count} > info->pages) return aborted();
  if (info->kind == LogKind::Host) {
    std::vector<std::uint8_t>& log = hostLogs_[address];
    // A host log is created on first use, as 16 zeroed pages, matching the size logInfo announces.
    // It keeps its contents across powerCycle().
    if (log.empty()) log.resize(16 * 512);
    const std::span<std::uint8_t> part = std::span<std::uint8_t>(log).subspan(std::size_t{page} * 512, bytes);
    return write ? dataOut(command, part) : dataIn(command, part);
  }
  if (write) return aborted();
  std::vector<std::uint8_t> data(bytes, info->fill);
  // count is at least 1 here, so the first 512 bytes exist.
  const std::span<std::uint8_t, 512> first(data.data(), 512);
  switch (info->kind) {
    case LogKind::SummaryError:  // no errors
      first[0] = 0x01;
      signBlock(first, false);
      break;
    case LogKind::SelfTest: fillSelfTestLog(first); break;
    case LogKind::ExtendedSelfTest: fillExtendedSelfTestLog(first); break;
    default: break;
  }
  return dataIn(command, data);
}

SimAtaDisk::Result SimAtaDisk::smart(const AtaCommand& command) {
  const AtaRegisterBlock& r = command.registers;
  // SMART commands carry the key 4Fh and C2h in LBA mid and high; without it they are aborted.
  if (r[kLbaMid] != 0x4F || r[kLbaHigh] != 0xC2) return aborted();
  const std::uint8_t feature = r[kFeatures];
  // While SMART is off, only the subcommand that switches it on gets through.
  if (!smartEnabled_ && feature != 0xD8) return aborted();
  std::array<std::uint8_t, 512> block{};
  switch (feature) {
    case 0xD0: fillSmartData(block); return dataIn(command, block);
    case 0xD1: fillSmartThresholds(block); return dataIn(command, block);
    case 0xD2: case 0xD3: return Result{};  // attribute autosave, save attributes
    case 0xD4: {
      const std::uint8_t sub = r[kLbaLow];
      if (sub == 127) {
        // The abort applies to a short or extended test. An off-line collection goes on, and the
        // command still succeeds.
        if (selfTest_.running && selfTest_.subcommand != 0) {
          selfTest_.running = false;
          selfTest_.aborted = true;
          logSelfTest(selfTest_.subcommand, 0x10);  // aborted by the host
        }
        return Result{};
      }
      std::uint64_t length = 0;
      switch (sub) {
        case 0x00: length = kOfflineMs; break;
        case 0x01: case 0x81: length = std::uint64_t{drive_.selfTest.shortSeconds} * 1000; break;
        case 0x02: case 0x82: length = std::uint64_t{drive_.selfTest.extendedSeconds} * 1000; break;
        default: return aborted();
      }
      // Replaces whatever was running without logging it. Bit 7 only marks a captive test, so 82h
      // is stored and logged as 02h like its background form.
      selfTest_ = SelfTest{static_cast<std::uint8_t>(sub & 0x7F), timeMs(), length, true, false};
      Result result;
      // A captive test holds the command until it is done.
      if ((sub & 0x80) != 0) result.durationMs = static_cast<std::uint32_t>(length);
      return result;
    }
    // SMART log access has no page register, so it always starts at page 0; the length is the
    // 8-bit count, with 0 aborted in transferLog.
    case 0xD5: return transferLog(command, r[kLbaLow], 0, r[kCount], false, false);
    case 0xD6: return transferLog(command, r[kLbaLow], 0, r[kCount], true, false);
    case 0xD8: smartEnabled_ = true; return Result{};
    case 0xD9: smartEnabled_ = false; return Result{};
    case 0xDA: {
      Result result;
      // The host learns the health from the LBA registers, not from the status: 4Fh and C2h come
      // back unchanged if all is well, F4h and 2Ch if a threshold is exceeded.
      if (smartThresholdExceeded()) {
        result.lba = std::uint64_t{0x2CF4} << 8;  // LBA mid F4h, high 2Ch
      } else {
        result.lba = std::uint64_t{0xC24F} << 8;
      }
      // answerRegisters overwrites LBA low along with the rest, so the host's value is merged in
      // to be returned unchanged.
      result.lba = *result.lba | r[kLbaLow];
      return result;
    }
    default: return aborted();
  }
}

SimAtaDisk::Result SimAtaDisk::logExt(const AtaCommand& command, bool write) {
  const AtaRegisterBlock& r = command.registers;
  const std::uint8_t address = r[kLbaLow];
  // Here a zero count is an error and not 65536 blocks, so countOf is not used.
  const std::uint32_t count = std::uint32_t{r[kCountExt]} << 8 | r[kCount];
  const std::uint16_t page = static_cast<std::uint16_t>(r[kLbaMidExt] << 8 | r[kLbaMid]);
  if (count == 0 || r[kLbaLowExt] != 0) return aborted();
  const std::size_t bytes = std::size_t{count} * 512;
  if (address == 0xBE || address == 0xBF) {
    // The diagnostic packets: only with the page signature the drive was given.
    const auto signature = platform::vendorSettings().ataVtrpPage;
    // On these two addresses the page registers carry the configured signature instead of a page
    // number. Without a configured signature both are aborted.
    if (!signature || page != static_cast<std::uint16_t>((*signature)[0] | (*signature)[1] << 8)) return aborted();
    // BEh can only be written and BFh only read.
    if (write != (address == 0xBE)) return aborted();
    if (engine_) {
      // A request in, or its reply out, zero-padded to the blocks asked for.
      Result result;
      if (command.data.size() < bytes) {
        result.dataPhaseError = true;
        return result;
      }
      if (write) {
        // The engine gets the drive's own medium and long blocks, so its requests act on the same
        // data as ordinary reads and writes.
        result.vtrp = engine_->take(command.data.first(bytes), {medium_, longBlocks_});
        result.transferred = static_cast<std::uint32_t>(bytes);
        return result;
      }
      SimDiagnosticEngine::Retrieved retrieved = engine_->retrieve();
      // Also cuts a reply longer than the host asked for, so dataIn always moves exactly the
      // requested blocks.
      retrieved.reply.resize(bytes, 0);
      result = dataIn(command, retrieved.reply);
      // Set after dataIn, whose Result replaces the earlier one. The packet log is therefore kept
      // even if the host's buffer was the problem.
      result.vtrp = std::move(retrieved.log);
      return result;
    }
    if (write) {
      if (command.data.size() < bytes) {
        Result result;
        result.dataPhaseError = true;
        return result;
      }
      // Without an engine the packet is just stored, replacing the one before it, for the next
      // read to echo.
      packet_.assign(command.data.begin(), command.data.begin() + static_cast<std::ptrdiff_t>(bytes));
      Result result;
      result.transferred = static_cast<std::uint32_t>(bytes);
      return result;
    }
    // The answer to the last packet: the packet itself, as far as the host asks.
    std::vector<std::uint8_t> reply(bytes, 0);
    std::copy_n(packet_.begin(), std::min(packet_.size(), bytes), reply.begin());
    return dataIn(command, reply);
  }
  return transferLog(command, address, page, count, write, true);
}

// ---- DCO, security, download, trusted ------------------------------------------------------------

void SimAtaDisk::fillDcoIdentify(std::span<std::uint8_t, 512> out) const {
  std::fill(out.begin(), out.end(), 0);
  putWord(out, 0, 0x0002);
  putWord(out, 1, drive_.modes.maxMwdma ? static_cast<std::uint16_t>((1u << (*drive_.modes.maxMwdma + 1)) - 1) : 0);
  putWord(out, 2, drive_.modes.maxUdma ? static_cast<std::uint16_t>((1u << (*drive_.modes.maxUdma + 1)) - 1) : 0);
  // Describes the drive as built, not the overlay in force, so the host can always see what a DCO
  // SET may ask for.
  const std::uint64_t max = drive_.blocks - 1;
  for (std::size_t w = 0; w < 4; ++w) putWord(out, 3 + w, static_cast<std::uint16_t>(max >> (16 * w)));
  putWord(out, 7, 0x01FF);
  signBlock(out, true);
}

SimAtaDisk::Result SimAtaDisk::dco(const AtaCommand& command) {
  switch (command.registers[kFeatures]) {
    case 0xC0:
      if (dcoFrozen_) return aborted();
      // DCO RESTORE lifts the overlay and any SET MAX limit with it.
      dcoMax_.reset();
      maxAddress_ = drive_.blocks - 1;
      return Result{};
    case 0xC1:
      // The freeze blocks restore and set until powerCycle(); identify keeps working.
      dcoFrozen_ = true;
      return Result{};
    case 0xC2: {
      std::array<std::uint8_t, 512> block{};
      fillDcoIdentify(block);
      return dataIn(command, block);
    }
    case 0xC3: {
      std::array<std::uint8_t, 512> block{};
      Result result = dataOut(command, block);
      if (result.dataPhaseError) return result;
      // The data is taken from the host first and then judged: the block must carry A5h at byte
      // 510 and sum to zero, as signBlock leaves it.
      if (dcoFrozen_ || !blockSumsToZero(block) || block[510] != 0xA5) return aborted();
      std::uint64_t max = 0;
      for (std::size_t w = 0; w < 4; ++w) max |= std::uint64_t{getWord(block, 3 + w)} << (16 * w);
      // An overlay can only lower the capacity, and 0 is no usable maximum.
      if (max == 0 || max > drive_.blocks - 1) return aborted();
      // Only the maximum address is taken from the block. It bounds SET MAX from now on and
      // survives powerCycle().
      dcoMax_ = max;
      maxAddress_ = max;
      return result;
    }
    default:
      return aborted();
  }
}

SimAtaDisk::Result SimAtaDisk::security(const AtaCommand& command) {
  const std::uint8_t c = command.registers[kCommand];
  Security& s = security_;
  if (c == 0xF5) {  // FREEZE LOCK
    // A locked drive cannot be frozen. Once frozen, password, unlock and erase commands are
    // aborted until powerCycle().
    if (s.locked) return aborted();
    s.frozen = true;
    return Result{};
  }
  if (c == 0xF3) {  // ERASE PREPARE
    if (s.frozen) return aborted();
    s.erasePrepared = true;
    return Result{};
  }
  const bool prepared = s.erasePrepared;
  std::array<std::uint8_t, 512> block{};
  // The other four commands bring a 512-byte block, which is taken before the state is checked, so
  // even an aborted one completes its data phase.
  Result result = dataOut(command, block);
  if (result.dataPhaseError) return result;
  // The block is wiped whatever the outcome; only the stored passwords remain.
  struct Wipe {
    std::array<std::uint8_t, 512>& block;
    ~Wipe() { explicit_bzero(block.data(), block.size()); }
  } wipe{block};
  // Bit 0 of the first word tells whether the password that follows is the master or the user one.
  const bool master = (block[0] & 0x01) != 0;
  std::array<std::uint8_t, 32> password{};
  // The password is all 32 bytes from word 1 and is compared in full, padding included.
  std::copy_n(block.begin() + 2, 32, password.begin());
  const auto matches = [&](bool asMaster) {
    // At the maximum level the master password unlocks nothing; it still erases.
    return asMaster ? password == s.master : password == s.user;
  };
  const auto failedAttempt = [&]() {
    if (s.attempts > 0) --s.attempts;
    // When the attempts are used up, UNLOCK is aborted even with the right password until
    // powerCycle() restores the count.
    if (s.attempts == 0) s.expired = true;
    return aborted();
  };
  switch (c) {
    case 0xF1: {  // SET PASSWORD
      if (s.frozen || s.locked) return aborted();
      if (master) {
        // A master password alone does not enable security; only a user password does.
        s.master = password;
        const std::uint16_t revision = getWord(block, 17);
        // A revision of FFFFh leaves the stored one in place; otherwise the new one shows in
        // IDENTIFY word 92.
        if (revision != 0xFFFF) s.masterRevision = revision;
      } else {
        s.user = password;
        s.enabled = true;
        s.maximum = (block[1] & 0x01) != 0;
      }
      return result;
    }
    case 0xF2: {  // UNLOCK
      if (s.frozen || s.expired) return aborted();
      // At the maximum level a master password is counted as a failed attempt without being
      // compared.
      if (master && s.maximum) return failedAttempt();
      if (!matches(master)) return failedAttempt();
      s.locked = false;
      return result;
    }
    case 0xF4: {  // ERASE UNIT
      // Needs ERASE PREPARE as the command just before it, and a user password in force.
      if (s.frozen || !prepared || !s.enabled) return aborted();
      if (!matches(master)) return failedAttempt();
      medium_.erase();
      // The long-block records describe data that is now gone, so they are cleared together with
      // the medium.
      longBlocks_.clear();
      // A finished erase leaves the drive open: security is off and the user password is cleared,
      // while the master password and its revision stay.
      s.enabled = s.locked = s.maximum = false;
      s.user.fill(0);
      s.attempts = kUnlockAttempts;
      // The erase takes the time IDENTIFY word 89 tells (units of two minutes).
      result.durationMs = kEraseTimeWord * 120'000u;
      // Charged to the simulated clock only. A host time-out shorter than this sees a timed-out
      // command on a drive that has already been erased.
      return result;
    }
    case 0xF6: {  // DISABLE PASSWORD
      // A locked drive has to be unlocked before its password can be removed.
      if (s.frozen || s.locked || !s.enabled) return aborted();
      if (master && s.maximum) return failedAttempt();
      if (!matches(master)) return failedAttempt();
      s.enabled = s.maximum = false;
      s.user.fill(0);
      return result;
    }
    default:
      return aborted();
  }
}

SimAtaDisk::Result SimAtaDisk::download(const AtaCommand& command) {
  const AtaRegisterBlock& r = command.registers;
  const std::uint8_t sub = r[kFeatures];
  if (sub != 0x03 && sub != 0x07 && sub != 0x0E && sub != 0x0F) return aborted();
  // The block count is 16 bits wide, with its upper byte in LBA low: 01h and a count of 02h mean
  // 258 blocks, 132,096 bytes.
  const std::uint32_t blocks = std::uint32_t{r[kLbaLow]} << 8 | r[kCount];
  // Answered before the zero check below, since an activation brings no blocks.
  if (sub == 0x0F) return Result{};  // activate what was downloaded: no data
  if (blocks == 0) return aborted();
  const std::size_t bytes = std::size_t{blocks} * 512;
  Result result;
  if (command.data.size() < bytes) {
    result.dataPhaseError = true;
    return result;
  }
  // The image itself is not kept; only the total number of bytes is, for microcodeBytes().
  microcodeBytes_ += bytes;
  result.transferred = static_cast<std::uint32_t>(bytes);
  return result;
}

SimAtaDisk::Result SimAtaDisk::trustedReceive(const AtaCommand& command) {
  const AtaRegisterBlock& r = command.registers;
  // Security protocol 00h, the list of protocols: only 00h itself.
  if (r[kFeatures] != 0x00) return aborted();
  // The transfer length is split over the registers as in download().
  const std::uint32_t blocks = std::uint32_t{r[kLbaLow]} << 8 | r[kCount];
  if (blocks == 0) return aborted();
  std::vector<std::uint8_t> data(std::size_t{blocks} * 512, 0);
  // The list length is stored high byte first in bytes 6-7. The single entry in byte 8 is 00h,
  // which the zeroed buffer already holds.
  data[7] = 1;  // list length 1, protocol 00h
  return dataIn(command, data);
}

// ---- inspection ----------------------------------------------------------------------------

std::vector<AtaLogEntry> SimAtaDisk::log() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can read it while commands go on.
  return {log_.begin(), log_.end()};
}

std::uint64_t SimAtaDisk::commandsReceived() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void SimAtaDisk::clearLog() {
  std::lock_guard lock(mutex_);
  // Only the entries go; the count of received commands continues.
  log_.clear();
}

std::uint64_t SimAtaDisk::clockMs() const {
  std::lock_guard lock(mutex_);
  // The time charged to commands alone, without the real time that timeMs() adds for self-tests.
  return clockMs_;
}

bool SimAtaDisk::peek(std::uint64_t lba, std::uint32_t count, std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  // Checked against the drive's full size and not the current maximum, so blocks hidden by SET MAX
  // or DCO can be inspected too. The security lock, faults and the log are bypassed.
  if (lba >= drive_.blocks || count > drive_.blocks - lba) return false;
  return medium_.read(lba, count, out);
}

std::uint64_t SimAtaDisk::microcodeBytes() const {
  std::lock_guard lock(mutex_);
  return microcodeBytes_;
}

}  // namespace sim
