/*
 * Checks that the wall clock can be replaced by a fixed function and put back, and that a time is
 * broken down correctly on two threads at once.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "platform/LocalTime.h"

namespace {

std::time_t fixedClock() noexcept { return 1186139695; }

TEST(PlatformLocalTime, WallClockSourceCanBeReplacedAndRestored) {
  platform::setWallClockSource(&fixedClock);
  EXPECT_EQ(platform::wallClockNow(), 1186139695);
  platform::setWallClockSource(nullptr);
  // The clock may tick during the test, so the value is held between two readings of std::time.
  const std::time_t before = std::time(nullptr);
  const std::time_t now = platform::wallClockNow();
  EXPECT_GE(now, before);
  EXPECT_LE(now, std::time(nullptr));
}

TEST(PlatformLocalTime, BreaksDownInTheLocalZoneOnEveryThread) {
  std::tm local{};
  local.tm_year = 2007 - 1900;
  local.tm_mon = 7;
  local.tm_mday = 3;
  local.tm_hour = 11;
  local.tm_min = 14;
  local.tm_sec = 55;
  local.tm_isdst = -1;
  // mktime reads the fields in the machine's own zone, so the hour expected below does not depend
  // on where the test runs.
  const std::time_t t = std::mktime(&local);

  // Each thread gets its own result: no shared static buffer is involved.
  std::tm a{};
  std::tm b{};
  bool okA = false;
  bool okB = false;
  std::thread other([&] { okB = platform::localTime(t + 86400, b); });
  okA = platform::localTime(t, a);
  other.join();
  ASSERT_TRUE(okA);
  ASSERT_TRUE(okB);
  EXPECT_EQ(a.tm_mday, 3);
  EXPECT_EQ(a.tm_wday, 5);  // Friday
  EXPECT_EQ(a.tm_hour, 11);
  EXPECT_EQ(b.tm_mday, 4);
}

}  // namespace
