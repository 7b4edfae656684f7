// Which dropped texts may become a run command.
#include <gtest/gtest.h>

#include <string>

#include "console/core/DroppedScriptName.h"

namespace {

TEST(DroppedScriptName, OnlyPlainNamesPass) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // Quotes, semicolons, backslashes and control characters are refused, while bytes above 0x7F
  // pass. The length limit itself is still accepted. The NUL case gives its length of 7, because a
  // plain literal would end at the NUL and test only foo.
  const Case cases[] = {
      {"foo.qx", true},
      {"start up.rqx", true},
      {"/home/u/scripts/foo.qx", true},
      {"", false},
      {"foo.qx\"; quit(0); \"", false},
      {"a\"b.qx", false},
      {"foo.qx;", false},
      {"foo\\", false},
      {"foo.qx\n", false},
      {"foo\r.qx", false},
      {"foo\t.qx", false},
      {std::string("foo\0.qx", 7), false},
      {"foo\x7f.qx", false},
      {"\xe9t\xe9.qx", true},
      {std::string(kMaxDroppedScriptName, 'a'), true},
      {std::string(kMaxDroppedScriptName + 1, 'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isPlainScriptName(c.text), c.accepted) << c.text;
}

}  // namespace
