// The NI-488.2 calls' status values and the answer without a driver.
#include "platform/Ni4882.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace ni = platform::ni4882;

// The status values of each thread are its own.
TEST(Ni4882Status, IsKeptPerThreadAndWithoutADriverEveryCallEndsWithEdvr) {
  platform::installNi4882(nullptr);
  int ud = 7;
  EXPECT_EQ(platform::ibCall([&](platform::Ni4882& n) { return n.ibdev(0, 1, 0, ni::T1s, 1, 0, ud); }), ni::ERR);
  EXPECT_EQ(ud, 7);  // left as it was: the plug-in starts it at -1
  EXPECT_EQ(platform::ThreadIberr(), ni::EDVR);
  std::thread other([] {
    EXPECT_EQ(platform::ThreadIbsta(), 0);
    platform::keepIbStatus({ni::CMPL, 0, 12});
    EXPECT_EQ(platform::ThreadIbcnt(), 12);
  });
  other.join();
  EXPECT_EQ(platform::ThreadIbsta(), ni::ERR);
  EXPECT_EQ(platform::ThreadIbcntl(), 0);
}

}  // namespace
