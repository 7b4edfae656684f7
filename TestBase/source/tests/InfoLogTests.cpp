// The sense checks against sense data placed in the sense buffer, and the log
// formatting routines' lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestBase/source/logFunc.h"
#include "TestBase/source/info.h"
#include "TestBase/source/tests/TestBaseFixture.h"

namespace {

// Sets the status in info() and fixed-format sense bytes in sbuf by hand, then checks what the
// sense matchers answer and what the logging routines print. checkCondition() rewrites the whole
// sense buffer, so single bytes such as the sense-key specific ones must be set after it. The
// logged text gathers until takeLog() or takeLines() fetches it, and each fetch leaves nothing
// behind, so an expectation covers just the output since the previous fetch.
class SenseChecks : public tbtest::TestBaseTest {
 protected:
  // A CHECK CONDITION with fixed-format sense data of the additional length.
  void checkCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, std::uint8_t length) {
    info().f_status = {0, 0, 2};  // IE, IO, TE
    std::fill(sbuf.begin(), sbuf.end(), 0);
    sbuf[0] = 0x70;
    sbuf[2] = key;
    // Byte 7 counts the bytes that follow it, so the valid data end at byte 7 + length: 10 reaches
    // byte 17, 5 reaches the ASC in byte 12, and 4 stops at byte 11.
    sbuf[7] = length;
    sbuf[12] = asc;
    sbuf[13] = ascq;
  }
};

TEST_F(SenseChecks, EachGivenValueCountsOnlyAsFarAsTheSenseLengthReaches) {
  checkCondition(5, 0x24, 0, 10);
  EXPECT_TRUE(expKCQ(5, 0x24, 0));
  EXPECT_TRUE(expKCQ(5, 0x24, -1));
  EXPECT_FALSE(expKCQ(5, 0x25, -1));
  EXPECT_TRUE(expKCQ(-1, -1, -1));
  EXPECT_TRUE(expKCQF(KCQF_s{5, 0x24, 0, 0}));
  EXPECT_FALSE(expKCQF(5, 0x24, 0, 1));
  // The ASC in byte 12 is now out of reach, so even its right value fails, while the key in byte 2
  // still counts.
  checkCondition(5, 0x24, 0, 4);
  EXPECT_FALSE(matchKCQ(5, 0x24, -1));
  EXPECT_TRUE(matchKCQ(5, -1, -1));
  checkCondition(5, 0x24, 0, 5);
  EXPECT_TRUE(matchKCQ(5, 0x24, -1));
  // The buffer does hold 0 in byte 13, but the data end at byte 12, so a given ASCQ cannot match.
  EXPECT_FALSE(matchKCQ(5, 0x24, 0));
  info().f_status = {0, 0, 0};
  // Without a CHECK CONDITION even three don't-cares fail.
  EXPECT_FALSE(expKCQ(-1, -1, -1));
  EXPECT_TRUE(commandOk());
  EXPECT_TRUE(takeLines().empty());
}

TEST_F(SenseChecks, SenseKeySpecificBitsAndPointers) {
  checkCondition(5, 0x24, 0, 0);
  EXPECT_TRUE(matchBPVFPV(BPVFPV_s{}));
  EXPECT_FALSE(matchBPVFPV(SKSV_CLEAR_e, CD_DONT_CARE_e, BPV_DONT_CARE_e, -1, -1));
  checkCondition(5, 0x24, 0, 10);
  // 80h + 40h + 08h + 5 = CDh.
  sbuf[15] = 0xCD;  // SKSV, C/D, BPV, bit pointer 5
  sbuf[16] = 0x01;
  sbuf[17] = 0x02;
  EXPECT_TRUE(matchBPVFPV(SKSV_SET_e, CD_SET_e, BPV_SET_e, 5, 0x0102));
  EXPECT_FALSE(matchBPVFPV(SKSV_SET_e, CD_CLEAR_e, BPV_DONT_CARE_e, -1, -1));
  EXPECT_FALSE(matchBPVFPV(SKSV_DONT_CARE_e, CD_DONT_CARE_e, BPV_DONT_CARE_e, 4, -1));
  EXPECT_FALSE(matchBPVFPV(SKSV_DONT_CARE_e, CD_DONT_CARE_e, BPV_DONT_CARE_e, -1, 0x0103));
  // The data now end at byte 16, which cuts off the field pointer's low byte.
  sbuf[7] = 9;
  EXPECT_FALSE(matchBPVFPV(SKSV_DONT_CARE_e, CD_DONT_CARE_e, BPV_DONT_CARE_e, -1, 0x0102));
  EXPECT_TRUE(takeLines().empty());
}

TEST_F(SenseChecks, PrintsAndConversions) {
  printBPVFPV(BPVFPV_s{SKSV_SET_e, CD_SET_e, BPV_CLEAR_e, 5, 0x0102});
  const std::vector<std::string> lines = takeLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "SKSV:          1");
  EXPECT_EQ(lines[4], "Field Pointer: 258");
  // BPV is clear here, so the first byte is 80h + 40h + 5 = c5.
  EXPECT_EQ(lines[5], " 3 bytes (don't cares shown here as 0's): c5 01 02");
  printKCQF(2, 4, -1, -1);
  EXPECT_EQ(takeLog(), "0x2/0x4/XX/XX");
  EXPECT_EQ(enumToValue(static_cast<BPVFPV_CD_e>(3)), 0);
  EXPECT_EQ(takeLines(), (std::vector<std::string>{"!-EXPLICIT ERROR-! Invalid setting for C/D",
                                                   "   TEST CODE TRACE FUNCTION -> enumToValue(BPVFPV_CD_e const c_d)"}));
  EXPECT_EQ(enumToInt(BPV_DONT_CARE_e), -1);
  EXPECT_EQ(enumToValue(BPV_SET_e), 0x08);
}

class LogFormatting : public tbtest::TestBaseTest {};

TEST_F(LogFormatting, DataLinesAndTheirOffsetColumn) {
  std::vector<std::uint8_t> bytes(20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  logData(bytes.data(), 20, 2);
  EXPECT_EQ(takeLog(),
            "\n      +0 +1 +2 +3 +4 +5 +6 +7  +8 +9 +A +B +C +D +E +F"
            "\n  00: 00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f"
            "\n  10: 10 11 12 13");
  // 110h bytes make 17 rows of 16 plus the heading, and offsets from 100h need four digits instead
  // of two.
  std::vector<std::uint8_t> big(0x110);
  logData(big.data(), static_cast<ui32>(big.size()), 0);
  const std::vector<std::string> lines = takeLines();
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0], "      +0 +1 +2 +3 +4 +5 +6 +7  +8 +9 +A +B +C +D +E +F");
  EXPECT_EQ(lines[17].substr(0, 6), "0100: ");  // indent 0: no blank
}

TEST_F(LogFormatting, DescriptionsWrapWithOrWithoutAHang) {
  // The width includes the prefix: 20 - 6 leaves 14 columns, enough for "one two three" (13) but
  // not for the next word.
  logDesc("one two three four five six", "PRE:  ", 20, 1);
  EXPECT_EQ(takeLog(), "\nPRE:  one two three\n      four five six");
  logDesc("one two three four five six", "PRE:  ", 20, 0);
  EXPECT_EQ(takeLog(), "\nPRE:  one two three\nPRE:  four five six");
  logDesc("abcdefghijklmnop", nullptr, 10, 0);
  EXPECT_EQ(takeLog(), "\nabcdefghij\nklmnop");
  logDesc(nullptr, "x", 78, 0);
  EXPECT_EQ(takeLines(), std::vector<std::string>{"!-EXPLICIT ERROR-! Received NULL description"});
  logDesc("text", "123456", 6, 0);
  EXPECT_EQ(takeLines(), (std::vector<std::string>{"!-EXPLICIT ERROR-! Number of prefix characters exceed output width",
                                                   "+++ Width=6, Number of prefix characters=6",
                                                   "   TEST CODE TRACE FUNCTION -> logDescSetup()"}));
}

TEST_F(LogFormatting, TheSenseDumpIsAsLongAsTheSenseDataButNoLongerThanTheBuffer) {
  info().f_status = {0, 0, 2};  // IE, IO, TE
  sbuf[0] = 0x70;
  // 8 + 0Ah gives 18 bytes, so the second row holds two of them before the blanks shown as "__".
  sbuf[7] = 0x0A;
  logError();
  std::vector<std::string> lines = takeLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "IE = 0x0, TE= 0x2, IO = 0x0");
  EXPECT_EQ(lines.back().substr(0, 12), "000010: 00 0");
  EXPECT_NE(lines.back().find("00 00 __"), std::string::npos);
  info().sen_bufsz = 12;
  // The length byte now claims 248 bytes, but the dump must stop at the 12 of sen_bufsz.
  sbuf[7] = 0xF0;
  logReqSenseData();
  lines = takeLines();
  EXPECT_NE(lines.back().find("00 00 00 00 __"), std::string::npos);
  info().f_status = {0, 0, 0};
  logError();
  EXPECT_EQ(takeLines(), std::vector<std::string>{"IE = 0x0, TE= 0x0, IO = 0x0"});
}

}  // namespace
