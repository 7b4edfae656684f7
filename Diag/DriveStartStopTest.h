// Spinning the drive down and up. SCSI: one START STOP UNIT, then (when asked)
// TEST UNIT READY once a second until the drive is ready. ATA: cycles of STANDBY
// IMMEDIATE, a READ VERIFY that spins the drive up and CHECK POWER MODE, one a
// second, until the repetitions are done.
#pragma once

#include <cstdint>
#include <optional>

#include "Diag/CommandHelpers.h"
#include "Diag/GenericTest.h"

namespace QyrDIF {
class CScsi;
class CAta;
}  // namespace QyrDIF

namespace _Diag {

class DriveStartStopTest : public GenericTest {
 public:
  DriveStartStopTest(QyrDIF::CTarget* target, std::uint32_t startOrStop, bool waitForReady,
                     const Diag::TestCallbackHandlers& handlers)
      : GenericTest(target, handlers, "start/stop", true), startOrStop_(startOrStop), waitForReady_(waitForReady) {}

  // One cycle, then a second's sleep.
  bool Step() override;
  // False ends the test.
  virtual bool cycle() = 0;

 protected:
  std::uint32_t startOrStop_;  // 0 start, 1 stop
  bool waitForReady_;
};

class ScsiDriveStartStopTest : public DriveStartStopTest {
 public:
  static constexpr std::uint32_t kStartStopTimeout = 50;

  ScsiDriveStartStopTest(QyrDIF::CTarget* target, std::uint32_t startOrStop, bool waitForReady,
                         const Diag::TestCallbackHandlers& handlers);
  bool Begin() override;
  bool cycle() override;

 private:
  QyrDIF::CScsi* scsi_;
  Diag::SCSITestCallbackHandler* handler_;
};

class AtaDriveStartStopTest : public DriveStartStopTest {
 public:
  static constexpr std::uint32_t kCycleTimeout = 10;

  // Repetitions 0 run one cycle.
  AtaDriveStartStopTest(QyrDIF::CTarget* target, std::uint32_t startOrStop, bool waitForReady,
                        const Diag::TestCallbackHandlers& handlers, std::uint64_t repetitions);
  bool Begin() override;
  bool cycle() override;

 private:
  QyrDIF::CAta* ata_;
  Diag::ATATestCallbackHandler* handler_;
  std::uint64_t repetitions_;
  std::uint64_t cycles_ = 0;
  std::optional<DeviceTimeout> timeout_;  // the cycles' time-out while they run
};

}  // namespace _Diag
