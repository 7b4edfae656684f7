// The simulated SCSI disk's unit operations, and what of them outlasts a command
// on the simulated clock: FORMAT UNIT, READ DEFECT DATA, START STOP UNIT, the self
// tests of SEND DIAGNOSTIC, and microcode downloads through WRITE BUFFER with the
// restart that follows them. catchUp brings each up to the clock's time when a
// command comes.
#include <algorithm>
#include <cstring>

#include "platform/IoClock.h"
#include "sim/BigEndian.h"
#include "sim/ScsiCodes.h"
#include "sim/SimScsiDisk.h"

namespace sim {

using namespace scsi;

namespace {

constexpr std::uint64_t kMostOffset = 0xFFFFFF;  // WRITE BUFFER's 24-bit offset and length
constexpr std::size_t kSelfTestResults = 20;

std::uint64_t secondsTicks(std::uint64_t seconds) { return platform::millisecondsToTicks(seconds * 1000); }

// How long a format takes: `format_seconds`, or the medium's bytes at 200 MB/s
// and at least ten seconds.
std::uint64_t formatSecondsOf(const LabDrive& drive, std::uint64_t blocks, std::uint32_t blockSize) {
  // A configured time is taken as it stands, even under ten seconds. Otherwise 8,000,000 blocks of
  // 512 bytes are 4,096,000,000 bytes and give 20 seconds, while a medium of 1,000,000,000 bytes
  // would give 5 and is raised to 10.
  if (drive.formatSeconds) return *drive.formatSeconds;
  return std::max<std::uint64_t>(10, blocks * blockSize / 200'000'000ULL);
}

}  // namespace

// ---- the clock ---------------------------------------------------------------------------

std::uint64_t SimScsiDisk::takeLong(const ScsiCommand& command, std::uint32_t seconds, Outcome& outcome) {
  // Fits work of the given length into the command's time-out and returns the ticks still to run
  // after it, 0 when the work ends in time. With 30 seconds of work and a time-out of 10,000 ms,
  // the command times out and 20,000 ms are returned as ticks; the caller must store them as a
  // deadline.
  const std::uint64_t ms = std::uint64_t{seconds} * 1000;
  if (ms <= command.timeoutMs) {
    outcome.durationMs = static_cast<std::uint32_t>(ms);
    return 0;
  }
  outcome.delivery = ScsiAnswer::Delivery::TimedOut;
  return platform::millisecondsToTicks(ms - command.timeoutMs);
}

// Each deadline is compared with one reading of the clock and cleared once it is handled, so its
// effect happens once, however late the next command comes.
void SimScsiDisk::catchUp() {
  const std::uint64_t now = platform::ioNow();
  if (formatEnd_ && now >= *formatEnd_) completeFormat();
  if (readyAt_ && now >= *readyAt_) readyAt_.reset();
  if (reman_.running != 0 && now >= reman_.end) endRemanufacturing();
  if (selfTest_ && now - selfTest_->start >= selfTest_->ticks) {
    // The code is copied out first because the reset destroys the run that holds it. A drive
    // without a configured result records 0, which recordSelfTest does not treat as a failure.
    const std::uint8_t code = selfTest_->code;
    selfTest_.reset();
    recordSelfTest(code, drive_.selfTest.result.value_or(0));
  }
  if (restartEnd_ && now >= *restartEnd_) {
    restartEnd_.reset();
    // MICROCODE HAS BEEN CHANGED
    unitAttention_ = Sense{kUnitAttention, 0x3F, 0x01, std::nullopt, std::nullopt};
  }
}

// ---- format and defects ------------------------------------------------------------------

std::optional<std::uint16_t> SimScsiDisk::formatProgress() const {
  if (!formatEnd_) return std::nullopt;
  const std::uint64_t now = platform::ioNow();
  // The deadline can have passed before catchUp completes the format. Returning here also keeps
  // the unsigned subtraction below from wrapping, and a format of zero ticks from reaching the
  // division.
  if (now >= *formatEnd_) return std::nullopt;
  // Done so far, in 65536ths.
  const long double left = static_cast<long double>(*formatEnd_ - now) / static_cast<long double>(formatTicks_);
  // The upper bound keeps a value that rounds to 65536 from overflowing 16 bits. A format of 100
  // seconds whose command timed out after 25 starts here at about 16384, because formatTicks_
  // holds the whole length and not what was left.
  return static_cast<std::uint16_t>(std::clamp<long double>((1.0L - left) * 65536.0L, 0.0L, 65535.0L));
}

// Every block reads as zeros, a block length MODE SELECT kept takes effect, the
// grown list empties with CMPLST, and the medium is no longer corrupted.
void SimScsiDisk::completeFormat() {
  formatEnd_.reset();
  if (pendingBlockSize_ && *pendingBlockSize_ != blockSize_) {
    // The size in bytes is taken before blockSize_ changes, and the new block count is rounded
    // down: 1,001 blocks of 512 bytes are 512,512 bytes, which make 125 blocks of 4096. The medium
    // and the long blocks are then rebuilt, since both are made for one block size.
    const std::uint64_t bytes = blocks_ * blockSize_;
    blockSize_ = *pendingBlockSize_;
    blocks_ = bytes / blockSize_;
    medium_ = std::make_unique<SimMedium>(blocks_, blockSize_, drive_.backing);
    longBlocks_ = SimLongBlocks(blockSize_, drive_.eccBytes);
  }
  pendingBlockSize_.reset();
  medium_->erase();
  longBlocks_.clear();
  // The flag was kept by formatUnit, as the format may complete during a later command whose CDB
  // says nothing about it.
  if (formatCompleteList_) grownDefects_.clear();
  formatCorrupt_.reset();
}

// Checks the whole request before it changes any state, so a refused FORMAT UNIT leaves the defect
// list flag and a running format as they were. The format itself takes effect in completeFormat,
// called from here or from catchUp.
SimScsiDisk::Outcome SimScsiDisk::formatUnit(const ScsiCommand& command) {
  const std::uint8_t flags = command.cdb[1];
  if ((flags & 0xC0) != 0) return invalidField();  // FMTPINFO: no protection information
  bool immediate = false;
  std::uint32_t moved = 0;
  if ((flags & 0x10) != 0) {  // FMTDATA: a parameter list header, without defects
    // The long header has 8 bytes with a four-byte defect list length at byte 4; the short one has
    // 4 bytes with a two-byte length at byte 2.
    const std::size_t header = (flags & 0x20) != 0 ? 8 : 4;
    if (command.direction != DataDirection::ToDevice || command.data.size() < header) return dataPhaseError();
    immediate = (command.data[1] & 0x02) != 0;
    const std::uint64_t defects = header == 8 ? be(command.data, 4, 4) : be(command.data, 2, 2);
    if (defects != 0 || (flags & 0x07) != 0) return check(kIllegalRequest, 0x26, 0x00);
    moved = static_cast<std::uint32_t>(header);
  }
  formatCompleteList_ = (flags & 0x08) != 0;
  prescanPending_ = true;
  const std::uint64_t seconds = formatSecondsOf(drive_, blocks_, blockSize_);
  // The full length is kept apart from the deadline because formatProgress divides by it.
  formatTicks_ = secondsTicks(seconds);
  Outcome outcome;
  outcome.transferred = moved;
  if (immediate) {
    formatEnd_ = platform::ioNow() + formatTicks_;
    return outcome;
  }
  // Without IMMED the format is done when the command ends, or goes on after a time-out.
  if (const std::uint64_t left = takeLong(command, static_cast<std::uint32_t>(seconds), outcome); left != 0)
    formatEnd_ = platform::ioNow() + left;
  else
    completeFormat();
  return outcome;
}

// The 10-byte and 12-byte commands differ in where the flags and the allocation length lie and in
// the reply's header; the list between them is built the same way.
SimScsiDisk::Outcome SimScsiDisk::readDefectData(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const bool twelve = cdb[0] == 0xB7;
  const std::uint8_t flags = twelve ? cdb[1] : cdb[2];
  const bool primary = (flags & 0x10) != 0, grown = (flags & 0x08) != 0;
  const std::uint8_t format = flags & 0x07;
  const auto allocation = static_cast<std::uint32_t>(twelve ? be(cdb, 6, 4) : be(cdb, 7, 2));
  if (format != 0 && format != 3 && format != 4 && format != 5) return invalidField();
  std::vector<std::uint64_t> lbas;
  if (primary) lbas.insert(lbas.end(), drive_.primaryDefects.begin(), drive_.primaryDefects.end());
  if (grown) lbas.insert(lbas.end(), grownDefects_.begin(), grownDefects_.end());
  // The two lists are merged by address; a block that is in both appears twice.
  std::sort(lbas.begin(), lbas.end());
  std::vector<std::uint8_t> list;
  const LabGeometry& g = drive_.geometry;
  for (const std::uint64_t lba : lbas) {
    switch (format) {
      case 0: putBe(list, lba, 4); break;
      case 3: putBe(list, lba, 8); break;
      default: {
        // With 4 heads and 100 sectors per track, block 1234 lies in cylinder 3 (1234 / 400), head
        // 0 (12 % 4) and sector 34. Format 4 gives the sector as bytes from index, 34 * 512 =
        // 17408 for 512-byte blocks; format 5 gives 34.
        const std::uint64_t perCylinder = std::uint64_t{g.heads} * g.sectorsPerTrack;
        const std::uint64_t sector = lba % g.sectorsPerTrack;
        putBe(list, lba / perCylinder, 3);
        list.push_back(static_cast<std::uint8_t>((lba / g.sectorsPerTrack) % g.heads));
        putBe(list, format == 4 ? sector * blockSize_ : sector, 4);
        break;
      }
    }
  }
  std::vector<std::uint8_t> data = {0, static_cast<std::uint8_t>((primary ? 0x10 : 0) | (grown ? 0x08 : 0) | format)};
  if (twelve) {
    data.insert(data.end(), {0, 0});
    putBe(data, list.size(), 4);
  } else {
    // The short header has 16 bits for the length, so from 16,384 entries of 4 bytes (65,536
    // bytes) it stays at 65,535.
    putBe(data, std::min<std::size_t>(list.size(), 0xFFFF), 2);
  }
  data.insert(data.end(), list.begin(), list.end());
  return dataIn(command, data, allocation);
}

// ---- start and stop ----------------------------------------------------------------------

SimScsiDisk::Outcome SimScsiDisk::startStopUnit(const ScsiCommand& command) {
  const bool immediate = (command.cdb[1] & 0x01) != 0;
  const std::uint8_t byte4 = command.cdb[4];
  if ((byte4 >> 4) != 0) return invalidField();  // power conditions: none
  Outcome outcome;
  if ((byte4 & 0x01) == 0) {
    stopped_ = true;
    // A stop during spin-up drops the pending ready time, so that catchUp has nothing left to end.
    readyAt_.reset();
    return outcome;
  }
  if (!stopped_) return outcome;  // spinning, or starting already
  // stopped_ is cleared as soon as the start is accepted; while the drive spins up, readyAt_ alone
  // marks it. A second START in that time therefore returns above without moving the deadline.
  stopped_ = false;
  if (immediate) {
    if (drive_.spinUpSeconds != 0) readyAt_ = platform::ioNow() + secondsTicks(drive_.spinUpSeconds);
    return outcome;
  }
  if (const std::uint64_t left = takeLong(command, drive_.spinUpSeconds, outcome); left != 0)
    readyAt_ = platform::ioNow() + left;  // timed out: the drive still starts
  return outcome;
}

// ---- self tests --------------------------------------------------------------------------

void SimScsiDisk::recordSelfTest(std::uint8_t code, std::uint8_t result) {
  std::array<std::uint8_t, 16> entry{};
  const bool failed = result >= 3 && result <= 7;
  // The code goes in the top three bits and the result in the low four: code 2 with result 3 gives
  // 43h.
  entry[0] = static_cast<std::uint8_t>(code << 5 | (result & 0x0F));
  entry[1] = failed ? 1 : 0;  // the segment
  // Minutes become whole hours, capped at what two bytes hold: 90 minutes are reported as 1.
  setBe(entry, 2, std::min<std::uint64_t>(drive_.powerOnMinutes / 60, 0xFFFF), 2);
  // All ones stand for no failing address.
  setBe(entry, 4, drive_.selfTest.failingLba.value_or(~std::uint64_t{0}), 8);
  if (failed) {
    entry[12] = kHardwareError;
    entry[13] = 0x3E;
    entry[14] = 0x03;
  }
  // The newest entry comes first, so the oldest drops off the back past kSelfTestResults.
  selfTestResults_.push_front(entry);
  if (selfTestResults_.size() > kSelfTestResults) selfTestResults_.pop_back();
}

// A parameter list selects a diagnostic page and excludes self tests; without one, the self-test
// bit and code choose what runs.
SimScsiDisk::Outcome SimScsiDisk::sendDiagnostic(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const unsigned selfTestCode = cdb[1] >> 5;
  const bool selfTest = (cdb[1] & 0x04) != 0;
  const bool pageFormat = (cdb[1] & 0x10) != 0;
  const std::size_t length = be(cdb, 3, 2);
  if ((selfTest && selfTestCode != 0) || selfTestCode == 3 || selfTestCode == 7) return invalidField();
  if (length != 0) {
    if (selfTest || selfTestCode != 0 || !pageFormat) return invalidField();
    if (command.direction != DataDirection::ToDevice || command.data.size() < length) return dataPhaseError();
    if (length >= 4 && command.data[0] == 0x40) {
      Outcome outcome = storeTranslation(std::span(command.data).first(length));
      // The page is remembered only after storeTranslation accepts it, so a refused address leaves
      // the earlier page selected for receiveDiagnostic.
      if (outcome.status == 0) {
        diagnosticPage_ = 0x40;
        outcome.transferred = static_cast<std::uint32_t>(length);
      }
      return outcome;
    }
    if (length >= 4 && command.data[0] == 0x90) return remanufacturingPage(std::span(command.data).first(length));
    if (length < 4 || command.data[0] != 0x00) return check(kIllegalRequest, 0x26, 0x00);
    diagnosticPage_ = 0x00;
    Outcome outcome;
    outcome.transferred = static_cast<std::uint32_t>(length);
    return outcome;
  }
  const std::uint8_t result = drive_.selfTest.result.value_or(0);
  const bool fails = result >= 3 && result <= 7;
  const auto ended = [&](std::uint8_t code) {
    recordSelfTest(code, result);
    return fails ? check(kHardwareError, 0x3E, 0x03) : Outcome{};
  };
  const LabSelfTest& lab = drive_.selfTest;
  switch (selfTestCode) {
    case 0:
      return selfTest ? ended(0) : Outcome{};  // the default self test runs at once
    case 1:
    case 2:
      // The background test returns at once; catchUp records its result when the ticks have
      // passed.
      selfTest_ = SelfTestRun{static_cast<std::uint8_t>(selfTestCode), platform::ioNow(),
                              secondsTicks(selfTestCode == 1 ? lab.shortSeconds : lab.extendedSeconds)};
      return Outcome{};
    case 4:
      if (selfTest_) {
        recordSelfTest(selfTest_->code, 1);  // aborted by SEND DIAGNOSTIC
        selfTest_.reset();
      }
      return Outcome{};
    default: {  // 5, 6: in the foreground
      // Foreground codes 5 and 6 are logged as 1 and 2, the codes of the same tests in the
      // background. The entry is written before takeLong, so it is there even when the command
      // times out.
      Outcome outcome = ended(static_cast<std::uint8_t>(selfTestCode - 4));
      takeLong(command, selfTestCode == 5 ? lab.shortSeconds : lab.extendedSeconds, outcome);
      return outcome;
    }
  }
}

SimScsiDisk::Outcome SimScsiDisk::receiveDiagnostic(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  // The CDB names the page when its lowest bit in byte 1 is set; otherwise the reply follows the
  // last page stored by sendDiagnostic.
  const std::uint8_t page = (cdb[1] & 0x01) != 0 ? cdb[2] : diagnosticPage_;
  if (page == 0x40 && diagnosticPage_ == 0x40) return translationReply(command);
  if (page == 0x90 && (cdb[1] & 0x01) != 0) return remanufacturingReport(command);
  if (page != 0x00) return invalidField();
  std::vector<std::uint8_t> supported{0x00, 0x00, 0x00, 0x02, 0x00, 0x40};
  if (drive_.reman) {
    // Byte 3 counts the page codes after the header, so it must grow with the list.
    supported[3] = 3;
    supported.push_back(0x90);
  }
  return dataIn(command, supported, static_cast<std::uint32_t>(be(cdb, 3, 2)));
}

// ---- microcode -----------------------------------------------------------------------------

// Mode 05h: the whole image in one command; mode 07h: chunks whose offsets follow
// each other from 0, whole at `image_bytes` (or, without it, at the next command
// that is not a chunk).
SimScsiDisk::Outcome SimScsiDisk::writeMicrocode(const ScsiCommand& command) {
  const auto& cdb = command.cdb;
  const bool chunks = (cdb[1] & 0x1F) == 0x07;
  const std::uint64_t offset = be(cdb, 3, 3);
  const std::uint64_t length = be(cdb, 6, 3);
  const LabFirmware& firmware = drive_.firmware;
  // A chunk must start where the image so far ends: after chunks of 8000h bytes at 0 and 8000h,
  // the next offset has to be 10000h. Outside a download it has to be 0.
  const std::uint64_t expected = chunks && downloading_ ? image_.size() : 0;
  if (cdb[2] != 0 || offset != expected || offset + length > kMostOffset ||
      (firmware.imageBytes && offset + length > *firmware.imageBytes))
    return invalidField();
  if (firmware.reject) return check(kIllegalRequest, 0x26, 0x00);
  // This check keeps the insert below inside the received data.
  if (length != 0 && (command.direction != DataDirection::ToDevice || command.data.size() < length))
    return dataPhaseError();
  if (!chunks) image_.clear();
  image_.insert(image_.end(), command.data.begin(), command.data.begin() + static_cast<std::ptrdiff_t>(length));
  downloading_ = true;
  if (!chunks || (firmware.imageBytes && image_.size() == *firmware.imageBytes)) completeDownload();
  Outcome outcome;
  outcome.transferred = static_cast<std::uint32_t>(length);
  return outcome;
}

void SimScsiDisk::completeDownload() {
  lastImage_ = std::move(image_);
  // A moved-from vector has no promised content, and the next download has to start empty.
  image_.clear();
  downloading_ = false;
  // The new revision shows at once, while the unit attention waits until catchUp sees the restart
  // time pass.
  if (drive_.firmware.revisionAfter) revision_ = *drive_.firmware.revisionAfter;
  restartEnd_ = platform::ioNow() + secondsTicks(drive_.firmware.restartSeconds);
}

}  // namespace sim
