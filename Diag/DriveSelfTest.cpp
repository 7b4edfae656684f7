/*
 * Starts a self test that the drive runs in the background and polls it until it ends. Begin sets
 * the first poll time and the form's own Begin sends the start command; Step then sleeps in short
 * slices, adds up the measured time and calls the form's poll once the poll time is reached. Each
 * poll yields a percentage and perhaps an interval, from which pollInterval derives the next poll
 * time. SCSI learns of progress through REQUEST SENSE and of the outcome from a log page, while
 * ATA finds both in its SMART data.
 */
#include "Diag/DriveSelfTest.h"

#include <algorithm>
#include <array>

#include "Diag/CommandHelpers.h"
#include "QyrDIF/CAta.h"
#include "QyrDIF/CScsi.h"

namespace _Diag {

namespace {

// These times are in seconds. Step wakes at this short interval, but the drive is asked only when
// the next poll time has come.
constexpr std::int32_t kPollSleepSeconds = 3;
constexpr std::uint32_t kShortFirstPoll = 15;
constexpr std::uint32_t kLongFirstPoll = 82;
constexpr std::uint64_t kShortestInterval = 15;
constexpr std::uint8_t kSelfTestLogPage = 0x10;

}  // namespace

DriveSelfTest::DriveSelfTest(QyrDIF::CTarget* target, std::uint32_t type, std::uint32_t maxInterval,
                             const Diag::TestCallbackHandlers& handlers)
    : GenericTest(target, handlers, "drive self test", true),
      type_(type),
      maxInterval_(maxInterval),
      timer_(makeTimer()) {}

bool DriveSelfTest::Begin() {
  if (!GenericTest::Begin()) return false;
  // Zero means the default and must be replaced before the limit is used below, or a long test
  // would have its first poll at time 0.
  if (maxInterval_ == 0) maxInterval_ = kDefaultMaxInterval;
  if (type_ == 0) {
    nextPollTime_ = kShortFirstPoll;
    name_ = "short DST";
  } else if (type_ == 1) {
    // A limit under 82 brings the first poll forward: 30 gives a first poll at 30 seconds.
    nextPollTime_ = std::min(maxInterval_, kLongFirstPoll);
    name_ = "long DST";
  }
  timer_->start();
  message("Starting Drive Self Test on Drive '" + serial() + "'");
  // Announces the test by its new name.
  return GenericTest::Begin();
}

std::uint64_t DriveSelfTest::pollInterval(std::uint8_t percent, std::uint32_t interval, std::uint64_t elapsedSeconds,
                                          std::uint32_t maxInterval) {
  std::uint64_t seconds = interval;
  // No interval was given, so it is estimated: 25 percent after 300 seconds gives (10 - 5) * 300 /
  // 25 = 60 seconds to reach 30 percent. At 0 percent there is no rate to divide by, and the
  // product is taken in 128 bits so that it cannot overflow.
  if (seconds == 0) {
    // The time to the next multiple of ten percent at the rate so far.
    seconds = percent == 0 ? kLongFirstPoll
                           : static_cast<std::uint64_t>(static_cast<unsigned __int128>(10 - percent % 10) *
                                                        elapsedSeconds / percent);
  }
  // The lower bound is applied last and wins: a maximum of 5 still gives 15 seconds.
  return std::max(std::min<std::uint64_t>(seconds, maxInterval), kShortestInterval);
}

bool DriveSelfTest::Step() {
  SleepSeconds(kPollSleepSeconds);
  timer_->stop();
  const double seconds = timer_->elapsedSeconds();
  // Whole seconds are added and the fraction dropped, so 3.4 counts as 3; a negative reading
  // counts as 0.
  elapsed_ += seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  timer_->start();
  if (elapsed_ < nextPollTime_) return true;
  // Starting from the last percentage keeps the progress in place when a poll ends before it has
  // read a new one.
  std::uint8_t percent = lastPercent();
  std::uint32_t interval = 0;
  // False means that polling is over, whether the test finished or failed; result() holds which.
  if (!poll(percent, interval)) {
    setProgress(percent);
    return false;
  }
  nextPollTime_ = elapsed_ + pollInterval(percent, interval, elapsed_, maxInterval_);
  return setProgress(percent);
}

// ---- SCSI -----------------------------------------------------------------------------

ScsiDriveSelfTest::ScsiDriveSelfTest(QyrDIF::CTarget* target, std::uint32_t type, std::uint32_t maxInterval,
                                     const Diag::TestCallbackHandlers& handlers)
    : DriveSelfTest(target, type, maxInterval, handlers),
      scsi_(dynamic_cast<QyrDIF::CScsi*>(target)),
      handler_(Diag::findScsiHandler(handlers)) {}

bool ScsiDriveSelfTest::Begin() {
  if (!DriveSelfTest::Begin()) return false;
  if (scsi_ == nullptr) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  // Background short (1) or extended (2).
  const std::uint8_t code = type_ == 0 ? 1 : type_ == 1 ? 2 : 0;
  ScsiHelperStd helper(*scsi_, handler_);
  // The handler may turn a failed start into success, so the decision to go on rests on the
  // result, not on the command's code.
  setResult(helper.handleResult(scsi_->sendDiagnostic(helper.record(), code, {}, 0), Diag::kDiagCommandFailed), true);
  return result() == 0;
}

bool ScsiDriveSelfTest::poll(std::uint8_t& percent, std::uint32_t& interval) {
  std::array<std::uint8_t, ScsiHelperBase::kSenseBytes> sense{};
  ScsiHelperStd helper(*scsi_, handler_);
  // REQUEST SENSE returns the sense as ordinary data, so it lands in this array and not in the
  // helper's sense buffer.
  helper.setData(sense.data(), sense.size(), sense.size());
  setResult(helper.handleResult(scsi_->requestSense(helper.record(), false), Diag::kDiagCommandFailed), true);
  if (result() != 0) return false;
  const std::uint8_t key = sense[2] & 0x0F;
  // No sense key means that no self test is running any more, so the outcome is fetched from the
  // log page.
  if (key == 0) {
    checkResult();
    return false;
  }
  if (key == 2 && sense[12] == 0x04 && sense[13] == 0x09) {
    // Self test in progress: the progress indication in bytes 16-17.
    interval = 0;
    // The progress is a fraction of 65,536: 8000h gives 32,768 * 100 / 65,536 = 50, and the
    // highest value, FFFFh, gives 99. The zero interval leaves the next poll time to the estimate.
    percent = static_cast<std::uint8_t>(std::uint32_t{Diag::getBE16(sense, 16)} * 100 / 65536);
    return true;
  }
  // Any other sense goes to the callbacks as the CHECK CONDITION it reports.
  ScsiHelperStd condition(*scsi_, handler_);
  condition.takeSense(sense);
  // If the handler answers success, polling goes on with the percentage unchanged.
  setResult(condition.handleResult(QyrDIF::SCSI_ERROR_NOT_GOOD_STATUS, Diag::kDiagCommandFailed), true);
  return result() == 0;
}

void ScsiDriveSelfTest::checkResult() {
  std::array<std::uint8_t, 64> page{};
  ScsiHelperStd helper(*scsi_, handler_);
  helper.setData(page.data(), page.size(), page.size());
  setResult(helper.handleResult(scsi_->logSense(helper.record(), false, false, 1, kSelfTestLogPage, 0),
                                Diag::kDiagCommandFailed),
            true);
  // The newest entry is parameter 0001h; its first byte holds code and result.
  if (result() != 0 || helper.record().bytesTransferred < 9 || Diag::getBE16(page, 4) != 1) return;
  // Four bytes of page header and four of parameter header come before this byte. A value of 25h
  // has 5 in its low nibble, which lies in the failure range 3 to 7; values outside it leave the
  // result as it is.
  const std::uint8_t outcome = page[8] & 0x0F;
  if (outcome >= 3 && outcome <= 7) {
    message("Drive Self Test failed on Drive '" + serial() + "'");
    setResult(Diag::kDiagCommandFailed, true);
  }
}

void ScsiDriveSelfTest::Abort() {
  ScsiHelperStd helper(*scsi_, handler_);
  // Self-test code 4 aborts a background self test. The result is not kept, so the base Abort
  // follows even when the command fails.
  helper.handleResult(scsi_->sendDiagnostic(helper.record(), 4, {}, 0), Diag::kDiagCommandFailed);
  GenericTest::Abort();
}

// ---- ATA ------------------------------------------------------------------------------

AtaDriveSelfTest::AtaDriveSelfTest(QyrDIF::CTarget* target, std::uint32_t type, std::uint32_t maxInterval,
                                   const Diag::TestCallbackHandlers& handlers)
    : DriveSelfTest(target, type, maxInterval, handlers),
      ata_(dynamic_cast<QyrDIF::CAta*>(target)),
      handler_(Diag::findAtaHandler(handlers)) {}

bool AtaDriveSelfTest::Begin() {
  if (!DriveSelfTest::Begin()) return false;
  if (ata_ == nullptr) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  AtaHelperStd helper(*ata_, handler_);
  // SMART off-line subcommand 1 is the short self test and 2 the extended one.
  const std::uint8_t subcommand = type_ == 1 ? 2 : 1;
  setResult(helper.handleResult(ata_->smartExecuteOffline(helper.record(), subcommand), Diag::kDiagCommandFailed),
            true);
  return result() == 0;
}

bool AtaDriveSelfTest::poll(std::uint8_t& percent, std::uint32_t& interval) {
  // Fixed intervals replace the estimate; pollInterval still bounds them, so the short test's 10
  // becomes 15.
  interval = type_ == 1 ? 60 : 10;
  std::array<std::uint8_t, 512> data{};
  {
    AtaHelperStd helper(*ata_, handler_);
    helper.setData(data.data(), data.size(), data.size());
    setResult(helper.handleResult(ata_->smartReadData(helper.record()), Diag::kDiagCommandFailed), true);
    if (result() != 0) return false;
  }
  // Self-test execution status: the outcome in the high nibble, the tenths left
  // in the low one.
  const std::uint8_t status = data[363];
  // A status of F3h means running with 3 tenths left, so 70 percent. The cap at 10 keeps a larger
  // nibble from making the percentage negative.
  const int remaining = std::min(status & 0x0F, 10);
  percent = static_cast<std::uint8_t>((10 - remaining) * 10);
  std::uint32_t code = 0;
  // Outcome 0 is a finished test and 15 one still running. The others are mapped to ATA error
  // codes so that the handler can judge them like a failed command.
  switch (status >> 4) {
    case 0: percent = 100; break;
    case 15: break;
    case 1: case 2: code = QyrDIF::ATA_ERROR_COMMAND_ABORTED; break;
    case 7: code = QyrDIF::ATA_ERROR_COMMAND_FAILURE; break;
    default: code = QyrDIF::ATA_FATAL_ERROR; break;
  }
  AtaHelperStd outcome(*ata_, handler_);
  setResult(outcome.handleResult(code, Diag::kDiagCommandFailed), true);
  return percent < 100 && result() == 0;
}

void AtaDriveSelfTest::Abort() {
  AtaHelperStd helper(*ata_, handler_);
  // Subcommand 127 aborts the self test; as in the SCSI form, the outcome does not hold up the
  // base Abort.
  helper.handleResult(ata_->smartExecuteOffline(helper.record(), 127), Diag::kDiagCommandFailed);
  GenericTest::Abort();
}

}  // namespace _Diag
