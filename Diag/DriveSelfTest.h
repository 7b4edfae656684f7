// The drive's own self test (short or extended), started in the background and
// followed at the drive's pace: polls come at least 15 seconds and at most the
// maximum interval apart, timed by the test's own timer.
#pragma once

#include <cstdint>

#include "Diag/GenericTest.h"

namespace QyrDIF {
class CScsi;
class CAta;
}  // namespace QyrDIF

namespace _Diag {

class DriveSelfTest : public GenericTest {
 public:
  static constexpr std::uint32_t kDefaultMaxInterval = 150;

  // Type 0 short, 1 long; a maximum interval of 0 means 150 seconds.
  DriveSelfTest(QyrDIF::CTarget* target, std::uint32_t type, std::uint32_t maxInterval,
                const Diag::TestCallbackHandlers& handlers);

  bool Begin() override;
  bool Step() override;
  // Asks the drive: false once the self test is over (or failed). `percent` comes
  // in as the last reported; a non-zero `interval` is the drive's own choice.
  virtual bool poll(std::uint8_t& percent, std::uint32_t& interval) = 0;

  // Seconds to the next poll (see Step).
  static std::uint64_t pollInterval(std::uint8_t percent, std::uint32_t interval, std::uint64_t elapsedSeconds,
                                    std::uint32_t maxInterval);

 protected:
  std::uint32_t type_;
  std::uint64_t nextPollTime_ = 0;
  std::uint64_t elapsed_ = 0;
  std::uint32_t maxInterval_;
  TimerHandle timer_;
};

class ScsiDriveSelfTest : public DriveSelfTest {
 public:
  ScsiDriveSelfTest(QyrDIF::CTarget* target, std::uint32_t type, std::uint32_t maxInterval,
                    const Diag::TestCallbackHandlers& handlers);
  bool Begin() override;
  void Abort() override;
  bool poll(std::uint8_t& percent, std::uint32_t& interval) override;

 private:
  // The newest self-test result of log page 10h: a failed test gives 5.
  void checkResult();

  QyrDIF::CScsi* scsi_;
  Diag::SCSITestCallbackHandler* handler_;
};

class AtaDriveSelfTest : public DriveSelfTest {
 public:
  AtaDriveSelfTest(QyrDIF::CTarget* target, std::uint32_t type, std::uint32_t maxInterval,
                   const Diag::TestCallbackHandlers& handlers);
  bool Begin() override;
  void Abort() override;
  bool poll(std::uint8_t& percent, std::uint32_t& interval) override;

 private:
  QyrDIF::CAta* ata_;
  Diag::ATATestCallbackHandler* handler_;
};

}  // namespace _Diag
