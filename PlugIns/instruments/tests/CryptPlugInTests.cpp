// The Crypt plug-in's refusals through a complete headless engine: the run-time
// error, the message where there is one, and Dest left as it was.
#include <gtest/gtest.h>

#include <string>

#include "tests/ScriptRunner.h"

namespace {

struct CryptCase {
  const char* name;
  const char* call;     // with the buffers d (17 'x' and a terminator), small (16 'y') and src
  const char* message;  // the plug-in's message, if any
  const char* error;    // the run-time error's first line
};

const char* const kBoundary = "Script attempted illegal boundary dereference at runtime Crypt - ";
const char* const kIllegal = "Illegal parameter passed to function Crypt - ";

const CryptCase kCases[] = {
    // "abc" scrambles to 16 characters and its terminator.
    {"DestWithoutRoomForTheTerminator", "Crypt(\"abc\", small)", "", "crypt"},
    {"SizeBeyondTheSource", "Crypt(src, d, 5)", "", "crypt"},
    {"NullSource", "TDecrypt(NULL, d)", "", "tdecrypt"},
    {"NotAScrambledText", "TDecrypt(\"abc\", d)", "ERROR: Text is not a scrambled text.\n", "tdecrypt"},
    {"ChangedDigit", "TEncrypt(\"~1B96A6C73BC12AE\", d)", "ERROR: Text is not a scrambled text.\n", "tencrypt"},
    {"PartOfAScrambledText", "TDecrypt(\"~1B96A6C73BC12AD\", d, 15)", "ERROR: Text is not a scrambled text.\n",
     "tdecrypt"},
};

class CryptErrors : public testing::TestWithParam<CryptCase> {};

TEST_P(CryptErrors, RefusedAndDestUnchanged) {
  const CryptCase& c = GetParam();
  const zkvtest::RunResult result = zkvtest::runCommands({
      "char d[18]; char small[16]; char src[4] = {'a', 'b', 'c', 'd'}; memset(d, 'x', 17); d[17] = 0; "
      "memset(small, 'y', 16)",
      c.call,
      "printf(\"%s %c%c\\n\", d, small[0], small[15])",
  });
  EXPECT_EQ(result.session, std::string(c.message) + "xxxxxxxxxxxxxxxxx yy\n");
  const bool boundary = c.message[0] == '\0';
  std::string expected = (boundary ? kBoundary : kIllegal) + std::string(c.error) + "\n";
  if (boundary) expected += "User attempted NULL pointer deref.\n";
  EXPECT_EQ(result.global, expected + "Fatal  runtime error.\n");
}

INSTANTIATE_TEST_SUITE_P(Table, CryptErrors, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CryptCase>& info) { return std::string(info.param.name); });

}  // namespace
