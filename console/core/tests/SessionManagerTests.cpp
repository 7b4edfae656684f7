#include <gtest/gtest.h>

#include <string>

#include "SessionTestHost.h"

namespace {

using session_test::TestHost;

TEST(SessionSmoke, StartsAndRunsACommand) {
  TestHost host;
  const int id = host.manager->createSession();
  ASSERT_EQ(host.startSession(id), 0);
  ASSERT_TRUE(host.waitIdle(id));
  ASSERT_TRUE(host.runCommand(id, "printf(\"hello %d\\n\", 42)"));
  EXPECT_EQ(host.sessionText(id), "hello 42\n");
  EXPECT_EQ(host.globalText, "");
}

}  // namespace
