// The polling step the format and the firmware download share: every 3 seconds
// the test looks at the time, and when the next poll is due asks the drive
// (poll) and picks the interval to the next one.
#pragma once

#include <cstdint>

#include "Diag/GenericTest.h"

namespace _Diag {

class PollingTest : public GenericTest {
 public:
  using GenericTest::GenericTest;

  bool Step() override;
  // Asks the drive: false ends the test. `percent` comes in as the last reported;
  // a non-zero `interval` is the drive's own choice of seconds to the next poll.
  virtual bool poll(std::uint8_t& percent, std::uint32_t& interval) = 0;

  // Seconds to the next poll: the poll's own choice clamped to 5..50; without one
  // 27 at 0 %, else the time the next one (odd percent) or two (even) percent
  // should take at the rate so far, clamped to 5..50.
  static std::uint32_t pollInterval(std::uint8_t percent, std::uint32_t interval, std::uint64_t elapsedSeconds);

 protected:
  // Called when the interval is estimated from the rate so far.
  virtual void estimated(std::uint64_t /*elapsedSeconds*/) {}
  // The test's start and first poll, 5 seconds on.
  void startPolling();

  std::uint64_t startTime_ = 0;
  std::uint64_t nextPollTime_ = 0;
};

}  // namespace _Diag
