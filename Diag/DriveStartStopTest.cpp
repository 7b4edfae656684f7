/*
 * Spins a drive down or up and follows it in one-second steps. GenericTest::Run calls Begin once
 * and then Step, which runs one cycle and ends the test when cycle returns false. The SCSI test
 * sends START STOP UNIT in Begin and uses its cycles just to wait for readiness, while the ATA
 * test does its work in the cycles, under a time-out taken in Begin.
 */
#include "Diag/DriveStartStopTest.h"

#include "Diag/LbaSelector.h"
#include "QyrDIF/CAta.h"
#include "QyrDIF/CScsi.h"
#include "engine/Timer.h"

namespace _Diag {

// The sleep follows only a cycle that wants another, so the test ends without a last idle second.
bool DriveStartStopTest::Step() {
  if (!cycle()) return false;
  SleepSeconds(1);
  return true;
}

// ---- SCSI -----------------------------------------------------------------------------

ScsiDriveStartStopTest::ScsiDriveStartStopTest(QyrDIF::CTarget* target, std::uint32_t startOrStop, bool waitForReady,
                                               const Diag::TestCallbackHandlers& handlers)
    : DriveStartStopTest(target, startOrStop, waitForReady, handlers),
      scsi_(dynamic_cast<QyrDIF::CScsi*>(target)),
      handler_(Diag::findScsiHandler(handlers)) {}

bool ScsiDriveStartStopTest::Begin() {
  if (!GenericTest::Begin()) return false;
  if (scsi_ == nullptr) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  ScsiHelperStd helper(*scsi_, handler_);
  std::uint32_t code = 0;
  {
    // The inner scope limits the 50-second time-out to START STOP UNIT; the later readiness polls
    // run without it.
    DeviceTimeout timeout(*scsi_, kStartStopTimeout);
    QyrDIF::StartStopOptions options;
    // Any value other than 0 stops the unit.
    options.start = startOrStop_ == 0;
    code = scsi_->startStopUnit(helper.record(), options);
  }
  setResult(helper.handleResult(code, Diag::kDiagCommandFailed), true);
  message("Starting Start Stop Test on Drive '" + serial() + "'");
  return waitForReady_;
}

// Polls until the drive is ready, a callback decides otherwise or an earlier
// failure stands.
bool ScsiDriveStartStopTest::cycle() {
  ScsiHelperStd helper(*scsi_, handler_);
  const std::int32_t mapped = helper.handleResult(scsi_->testUnitReady(helper.record()), Diag::kDiagNotReady);
  // kDiagNotReady is the one non-zero result that may be replaced. While it stands, a poll that
  // maps to 0 clears it and ends the test; any other failure is kept.
  setResult(mapped, result() != Diag::kDiagNotReady);
  return result() == Diag::kDiagNotReady;
}

// ---- ATA ------------------------------------------------------------------------------

AtaDriveStartStopTest::AtaDriveStartStopTest(QyrDIF::CTarget* target, std::uint32_t startOrStop, bool waitForReady,
                                             const Diag::TestCallbackHandlers& handlers, std::uint64_t repetitions)
    : DriveStartStopTest(target, startOrStop, waitForReady, handlers),
      ata_(dynamic_cast<QyrDIF::CAta*>(target)),
      handler_(Diag::findAtaHandler(handlers)),
      repetitions_(repetitions == 0 ? 1 : repetitions) {}

bool AtaDriveStartStopTest::Begin() {
  if (!GenericTest::Begin()) return false;
  if (ata_ == nullptr) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  // A member rather than a local, because it must outlast many Step calls; cycle resets it
  // wherever it returns false.
  timeout_.emplace(*ata_, kCycleTimeout);
  message("Starting Start Stop Test on Drive '" + serial() + "'");
  return true;
}

bool AtaDriveStartStopTest::cycle() {
  // Each command gets a fresh helper, and the && chain below stops at the first one that leaves a
  // non-zero result.
  const auto issue = [&](auto command) {
    AtaHelperBlk helper(*ata_, handler_, 0, 0);
    setResult(helper.handleResult(command(helper.blockRecord()), Diag::kDiagCommandFailed), true);
    return result() == 0;
  };
  // A READ VERIFY of count 0 at LBA 0 spins the drive up again.
  const bool done = issue([&](QyrDIF::AtaBlockRecord& r) { return ata_->standbyImmediate(r); }) &&
                    issue([&](QyrDIF::AtaBlockRecord& r) { return ata_->readVerify(r, false); }) &&
                    issue([&](QyrDIF::AtaBlockRecord& r) { return ata_->checkPowerMode(r); });
  if (!done) {
    timeout_.reset();
    return false;
  }
  ++cycles_;
  setProgress(Diag::percentOf(cycles_, repetitions_));
  if (lastPercent() != 100) return true;
  timeout_.reset();
  return false;
}

}  // namespace _Diag
