// The SMART functions on the lab's platform drive (the factory SMART command, as
// the diagnostic engine decodes it) and legacy drive (the CDBs C7h and E6h): the
// size definitions, the frames asked for and the requests cut to the buffer, the
// clears and the predicted failure they end, the switch of DEXCPT, and threshold
// values written and read back in three widths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/smart.h"
#include "TestBase/source/tests/FactoryLabFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tbtest::factoryLab;
using tbtest::FactoryLabTest;

// Page 1Ch with MRIE 4 (report as recovered errors), its changeable bits as built.
const char* const kMrie4 =
    R"(, "mode_pages": [{"page": "0x1C", "current": "00 04 00 00 00 00 00 00 00 00",
                          "changeable": "8D 0F FF FF FF FF FF FF FF FF"}])";

class Smart : public FactoryLabTest {
 protected:
  // How the drive answered READ CAPACITY: "0", or its status and sense.
  std::string capacity() {
    stat_mask(0);
    drReadCapacity(0, 0);
    stat_mask(0xFF);
    const sim::CommandLogEntry answer = disk()->log().back();
    char text[32];
    std::snprintf(text, sizeof text, "%u %X/%02X/%02X", answer.status, answer.senseKey, answer.asc, answer.ascq);
    return answer.status == 0 ? "0" : text;
  }
  // Installs the lab and makes drive `index` the target, the log's clock fixed.
  void use(std::size_t index, const std::string& lab = factoryLab()) {
    attach(index, lab);
    platform::setWallClockSource(&pvntest::fixedClock);
  }
  void useLab(const std::string& text) {
    FactoryLabTest::useLab(text);
    platform::setWallClockSource(&pvntest::fixedClock);
  }
};

TEST_F(Smart, SizesComeFromThePlatformDriveAndAre1024OnOthers) {
  use(kPlatform, factoryLab(R"({"smart_sizes": [520, 64, 32768, 256, 16, 4096, 7, 8, 9]})"));
  const std::vector<ui32> expected = {520, 64, 32768, 256, 16, 4096, 7, 8, 9};
  for (ui8 n = 0; n < 9; ++n) EXPECT_EQ(GetSmartSizes(static_cast<ui8>(4 * n)), expected[n]) << int{n};
  mark();
  GetSmartSizes(SMART_DSD_PES_DATA_SIZE);
  EXPECT_THAT(sentSinceMark(), ElementsAre("152h command=15 arg1=0 offset=0 length=40"));

  use(kLegacy);
  mark();
  EXPECT_EQ(GetSmartSizes(SMART_DSD_FRAME_SIZE), 1024u);
  EXPECT_THAT(sentSinceMark(), ElementsAre());
  EXPECT_EQ(get_error_count(), 0u);
}

TEST_F(Smart, SizesOfADriveWithoutAnEngineAreZeroAfterTheError) {
  use(kPlatform, R"({"zkv_lab": 1, "adapters": [{"kind": "tester", "drives": [
      {"type": "scsi", "blocks": 2000, "vpd_c3": {"behavior_code": 16}}]}]})");
  takeLog();
  EXPECT_EQ(GetSmartSizes(0), 0u);
  EXPECT_THAT(takeLog(), HasSubstr("GetSmartSizes(): Return SMART Data Size Definitions failed."));
}

// Frames asked for: an odd count rounded up to even; a request past the buffer
// (64 KiB, less the reply's 32 bytes of framing) cut to the even count that fits,
// in 64 bits, or not sent at all when not one frame fits.
TEST_F(Smart, DataFramesAreAskedForInWholePairsWithinTheBuffer) {
  struct Case {
    const char* sizes;
    ui16 frames;
    ui16 result;
    std::vector<std::string> read;  // the read sent, after the unlock and the size read
    std::vector<std::string> lines;  // the messages
  };
  const std::vector<Case> cases = {
      {"512", 3, 0, {"152h command=11 arg1=0 offset=7 length=2048"}, {}},
      {"512", 4, 0, {"152h command=11 arg1=0 offset=7 length=2048"}, {}},
      {"512", 0, 0, {"152h command=11 arg1=0 offset=7 length=0"}, {}},
      {"512", 200, 0, {"152h command=11 arg1=0 offset=7 length=64512"},
       {"!-EXPLICIT ERROR-! Number of Frames requested will cause data returned to exceed buffer size.",
        "BufferSize= 0x00010000, FrameSize= 0x00000200", "Current buffer can only contain = 0x007E SMART frames."}},
      {"3000", 21, 0, {"152h command=11 arg1=0 offset=7 length=60000"},
       {"!-EXPLICIT ERROR-! Number of Frames requested will cause data returned to exceed buffer size.",
        "BufferSize= 0x00010000, FrameSize= 0x00000BB8", "Current buffer can only contain = 0x0014 SMART frames."}},
      {"4294967295", 65535, 255, {},
       {"!-EXPLICIT ERROR-! Number of Frames requested will cause data returned to exceed buffer size.",
        "BufferSize= 0x00010000, FrameSize= 0xFFFFFFFF", "Current buffer can only contain = 0x0000 SMART frames."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sizes) + " x " + std::to_string(c.frames));
    useLab(factoryLab(std::string(R"({"smart_sizes": [)") + c.sizes + ", 0, 0, 0, 0, 0, 0, 0, 0]}"));
    attachTesterDrive(kPlatform);
    mark();
    takeLog();
    EXPECT_EQ(getSmartDataFrame(7, c.frames), c.result);
    std::vector<std::string> expected = {"FFFFh key=**", "152h command=15 arg1=0 offset=0 length=40"};
    expected.insert(expected.end(), c.read.begin(), c.read.end());
    EXPECT_EQ(sentSinceMark(), expected);
    EXPECT_EQ(takeLines(), c.lines);
  }
}

TEST_F(Smart, AClearEndsAPredictedFailureOnBothKindsOfDrive) {
  use(kPlatform, factoryLab("{}", "{}", std::string(R"(, "smart_failing": true)") + kMrie4,
                               std::string(R"(, "smart_failing": true)") + kMrie4));
  EXPECT_EQ(capacity(), "2 1/5D/00");
  mark();
  EXPECT_EQ(clearSmart(), 0);
  EXPECT_THAT(sentSinceMark(), ElementsAre("FFFFh key=**", "152h command=0 arg1=0 offset=0 length=0",
                                  "152h command=8 arg1=0 offset=0 length=0"));
  EXPECT_EQ(capacity(), "0");

  attachTesterDrive(kLegacy);
  EXPECT_EQ(capacity(), "2 1/5D/00");
  mark();
  EXPECT_EQ(clearSmart(), 0);
  EXPECT_THAT(sentSinceMark(), ElementsAre("DF 00 ** ** 00 00", "C7 00 00 00 00 00", "C7 08 00 00 00 00"));
  EXPECT_EQ(capacity(), "0");
  // Only the unlocks, sent while the failure was still predicted, ended with its
  // report (the packet's and its delivery's on the platform drive); the clears none.
  EXPECT_EQ(get_error_count(), 3u);
}

// A NetApp customer's older drive that has the E6h command clears with it: both
// forms with behaviour code 9, the second alone otherwise.
TEST_F(Smart, ANetAppDriveWithTheE6CommandClearsWithIt) {
  struct Case {
    int behavior;
    int customer;
    int e6;  // page C3h byte 90
    std::vector<std::string> cdbs;
  };
  const std::vector<Case> cases = {
      {9, 123, 0x02, {"E6 00 10 00 00 00 00 00 00 00", "E6 00 1F 00 00 00 00 00 00 00", "C7 08 00 00 00 00"}},
      {7, 154, 0x02, {"E6 00 1F 00 00 00 00 00 00 00", "C7 08 00 00 00 00"}},
      {9, 120, 0x02, {"C7 00 00 00 00 00", "C7 08 00 00 00 00"}},
      {9, 152, 0x01, {"C7 00 00 00 00 00", "C7 08 00 00 00 00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.customer);
    char c3[320];
    std::snprintf(c3, sizeof c3,
                  R"({"type": "scsi", "blocks": 2000, "smart_failing": true, "diagnostic": {},
                      "vpd_c3": {"behavior_code": %d, "customer": %d, "bytes": {"90": %d}})",
                  c.behavior, c.customer, c.e6);
    useLab(std::string(R"({"zkv_lab": 1, "adapters": [{"kind": "tester", "drives": [)") + c3 + kMrie4 + "}]}]}");
    attachTesterDrive(0);
    mark();
    EXPECT_EQ(clearSmart(), 0);
    std::vector<std::string> cdbs = sentSinceMark();
    ASSERT_FALSE(cdbs.empty());
    EXPECT_EQ(cdbs.front(), "DF 00 ** ** 00 00");
    EXPECT_EQ(std::vector<std::string>(cdbs.begin() + 1, cdbs.end()), c.cdbs);
    EXPECT_EQ(capacity(), "0");
  }
}

// Only when both platform clears succeed is the answer 0; an older drive answers 1
// after each failure's report and sense bytes.
TEST_F(Smart, AClearThatFailsIsNotReportedAsDone) {
  use(kPlatform, factoryLab(R"({"vtrp_faults": [{"fcode": 338, "byte12": 0, "count": 1,
                                    "reply": {"sense_key": 5, "asc": "0x24"}}]})"));
  EXPECT_NE(clearSmart(), 0);
  EXPECT_EQ(clearSmart(), 0);

  useLab(R"({"zkv_lab": 1, "adapters": [{"kind": "tester", "drives": [
      {"type": "scsi", "blocks": 2000, "vpd_c3": {"behavior_code": 7}}]}]})");
  attachTesterDrive(0);
  takeLog();
  EXPECT_EQ(clearSmart(), 1);
  const std::string log = takeLog();
  EXPECT_THAT(log, HasSubstr("!-EXPLICIT ERROR-!  C7 00 Factory command failed."));
  EXPECT_THAT(log, HasSubstr("!-EXPLICIT ERROR-!  C7 08 Factory command failed."));
  EXPECT_THAT(log, HasSubstr("SENSE BUFFER"));
}

TEST_F(Smart, DisableSetsDexcptInTheCurrentPage) {
  use(kPlatform);
  mark();
  takeLog();
  disable_smart(false);
  EXPECT_THAT(sentSinceMark(), ElementsAre());
  EXPECT_THAT(takeLines(), ElementsAre("SMART mode state will NOT be changed after the reset."));

  disable_smart(true);
  EXPECT_THAT(sentSinceMark(), ElementsAre("1A 08 1C 00 40 00", "15 00 00 00 10 00"));
  ASSERT_EQ(drModeSense6(1, 0, 0x1C, 64, 0), 0);
  EXPECT_EQ(rbuf[6], 0x08);  // DEXCPT, MRIE 6 as built
  EXPECT_EQ(rbuf[7], 0x06);
  EXPECT_EQ(get_error_count(), 0u);
}

// EnableSmart on page 1Ch as each drive has it: the selects it sends (MODE SELECT
// (10)), the format when DEXCPT does not clear at once, and the page shown on failure.
TEST_F(Smart, EnableClearsDexcptAndSetsMrie4) {
  struct Case {
    const char* name;
    const char* current;     // page 1Ch bytes 2-11
    const char* changeable;
    const char* faults;      // further drive keys
    bool result;
    std::size_t selects, formats;
    ui8 flags, mrie;         // page bytes 2 and 3 afterwards
    std::vector<std::string> lines;  // the lines that tell the case
  };
  const char* const kAll = "8D 0F FF FF FF FF FF FF FF FF";
  const char* const kNoDexcpt = "85 0F FF FF FF FF FF FF FF FF";
  const char* const kRefusedOnce =
      R"(, "faults": [{"kind": "check_condition", "sense_key": 5, "asc": "0x26", "opcodes": ["0x55"], "count": 1}])";
  const std::vector<Case> cases = {
      {"already", "00 04 00 00 00 00 00 00 00 00", kAll, "", true, 0, 0, 0x00, 0x04, {}},
      {"dexcpt and mrie 6", "08 06 00 00 00 00 00 00 00 00", kAll, "", true, 2, 0, 0x00, 0x04,
       {"EnableSmart(): Set DExcpt = 0.", "EnableSmart(): Set MRIE = 4."}},
      {"high bits of byte 3 kept", "00 A2 00 00 00 00 00 00 00 00", kAll, "", true, 1, 0, 0x00, 0xA4,
       {"EnableSmart(): Set MRIE = 4."}},
      {"cleared after a format", "08 04 00 00 00 00 00 00 00 00", kAll, kRefusedOnce, true, 2, 1, 0x00, 0x04,
       {"EnableSmart(): Set DExcpt = 0.", "First attempt to clear DExcpt failed. Format drive and retry."}},
      {"unchangeable", "08 06 00 00 00 00 00 00 00 00", kNoDexcpt, "", false, 0, 0, 0x08, 0x06,
       {"!-EXPLICIT ERROR-! EnableSmart(): DExcpt=1 and unchangeable.  Unable to enable SMART.",
        "Mode page 0x1C Current Values", "Mode page 0x1C Changable Values", "Mode page 0x1C Default Values"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useLab(std::string(R"({"zkv_lab": 1, "virtual_time": true, "adapters": [{"kind": "tester", "drives": [
        {"type": "scsi", "blocks": 2000, "format_seconds": 20, "mode_pages": [{"page": "0x1C", "current": ")") +
           c.current + R"(", "changeable": ")" + c.changeable + R"("}])" + c.faults + "}]}]}");
    attachTesterDrive(0);
    mark();
    takeLog();
    EXPECT_EQ(EnableSmart(), c.result);
    const std::vector<std::string> cdbs = sentSinceMark();
    EXPECT_EQ(std::count_if(cdbs.begin(), cdbs.end(), [](const std::string& t) { return t.starts_with("55"); }),
              static_cast<std::ptrdiff_t>(c.selects));
    EXPECT_EQ(std::count_if(cdbs.begin(), cdbs.end(), [](const std::string& t) { return t.starts_with("04 18"); }),
              static_cast<std::ptrdiff_t>(c.formats));
    const std::vector<std::string> lines = takeLines();
    EXPECT_EQ(lines.front(), "Enable SMART (ensure DExcpt=0 and MRIE = 4).");
    for (const std::string& line : c.lines) EXPECT_THAT(lines, ::testing::Contains(line));
    if (c.lines.empty()) {
      EXPECT_EQ(lines.size(), 1u);
    }
    ASSERT_EQ(drModeSense6(1, 0, 0x1C, 64, 0), 0);
    EXPECT_EQ(rbuf[6], c.flags);
    EXPECT_EQ(rbuf[7], c.mrie);
  }
}

TEST_F(Smart, ADisableTheDriveRefusesShowsItsData) {
  use(kPlatform, factoryLab("{}", "{}",
                               R"(, "faults": [{"kind": "check_condition", "sense_key": 5, "asc": "0x26",
                                                "opcodes": ["0x15"], "count": 1}])"));
  takeLog();
  disable_smart(true);
  const std::vector<std::string> lines = takeLines();
  EXPECT_THAT(lines, ::testing::Contains("  Cannot write mode page 1C"));
  EXPECT_THAT(lines, ::testing::Contains("!-EXPLICIT ERROR-! Error performing Mode Select 10 command in disable_smart()"));
  EXPECT_THAT(lines, ::testing::Contains("Mode Select Data:"));
  EXPECT_THAT(lines, ::testing::Contains(HasSubstr("00 00 00 00 1C 0A 08 06")));
}

// A value written in each width reads back, on both kinds of drive, and leaves the
// drive's other threshold bytes as they were.
TEST_F(Smart, ThresholdValuesRoundTripInThreeWidths) {
  std::string thresholds;
  for (int i = 0; i < 228; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X ", i);
    thresholds += byte;
  }
  thresholds.pop_back();
  const std::string diagnostic = R"({"smart_thresholds": ")" + thresholds + R"("})";
  for (const std::size_t drive : {kPlatform, kLegacy}) {
    SCOPED_TRACE(drive);
    use(drive, factoryLab(diagnostic, diagnostic));
    ui8 u8 = 0;
    ui16 u16 = 0;
    ui32 u32 = 0;
    EXPECT_TRUE(GetThresholdData(10, u8));
    EXPECT_EQ(u8, 10);
    EXPECT_TRUE(GetThresholdData(10, u16));
    EXPECT_EQ(u16, 0x0A0B);
    EXPECT_TRUE(GetThresholdData(10, u32));
    EXPECT_EQ(u32, 0x0A0B0C0Du);

    EXPECT_TRUE(SetThresholdData(1, ui8{0xA5}));
    EXPECT_TRUE(SetThresholdData(20, ui16{0xBEEF}));
    EXPECT_TRUE(SetThresholdData(200, ui32{0x12345678}));
    EXPECT_TRUE(GetThresholdData(1, u8));
    EXPECT_EQ(u8, 0xA5);
    EXPECT_TRUE(GetThresholdData(20, u16));
    EXPECT_EQ(u16, 0xBEEF);
    EXPECT_TRUE(GetThresholdData(200, u32));
    EXPECT_EQ(u32, 0x12345678u);
    EXPECT_TRUE(GetThresholdData(0, u8));
    EXPECT_EQ(u8, 0);
    EXPECT_TRUE(GetThresholdData(2, u8));
    EXPECT_EQ(u8, 2);
    EXPECT_TRUE(GetThresholdData(224, u32));
    EXPECT_EQ(u32, 0xE0E1E2E3u);
    EXPECT_EQ(get_error_count(), 0u);
    mark();
    SetThresholdData(5, ui8{1});
    if (drive == kPlatform) {
      EXPECT_THAT(sentSinceMark(), ElementsAre("152h command=4 arg1=0 offset=0 length=228",
                                      "152h command=7 arg1=0 offset=0 length=228",
                                      "152h command=6 arg1=1 offset=0 length=0",
                                      "152h command=4 arg1=0 offset=0 length=228"));
    } else {
      EXPECT_THAT(sentSinceMark(), ElementsAre("C7 04 00 00 00 00", "C7 07 00 00 00 00", "C7 06 01 00 00 00",
                                      "C7 04 00 00 00 00"));
    }
  }
}

TEST_F(Smart, AThresholdTheDriveIgnoresIsReportedWithTheData) {
  use(kPlatform, factoryLab(R"({"smart_thresholds_writable": false})"));
  takeLog();
  EXPECT_FALSE(SetThresholdData(3, ui16{0x1234}));
  const std::vector<std::string> lines = takeLines();
  EXPECT_THAT(lines, ::testing::Contains(
                         "!-EXPLICIT ERROR-! Unable to set threshold data. New value: expected 0x1234, actual 0x0000"));
  EXPECT_THAT(lines, ::testing::Contains("See 2 bytes starting at 0x001B in the read buffer below:"));
  EXPECT_THAT(lines, ::testing::Contains("READ BUFFER"));
  EXPECT_EQ(get_error_count(), 1u);
}

// A read that fails leaves the value as it was, in every width, and a write stops
// at the failed read with its own message.
TEST_F(Smart, AFailedThresholdReadLeavesTheValue) {
  use(kPlatform, R"({"zkv_lab": 1, "adapters": [{"kind": "tester", "drives": [
      {"type": "scsi", "blocks": 2000, "vpd_c3": {"behavior_code": 16}}]}]})");
  ui8 u8 = 7;
  ui16 u16 = 7;
  ui32 u32 = 7;
  takeLog();
  EXPECT_FALSE(GetThresholdData(0, u8));
  EXPECT_FALSE(GetThresholdData(0, u16));
  EXPECT_FALSE(GetThresholdData(0, u32));
  EXPECT_EQ(u8 + u16 + u32, 21u);
  EXPECT_THAT(takeLog(), HasSubstr("GetThresholdData: SMART Command 0x04 failed."));
  EXPECT_FALSE(SetThresholdData(0, ui8{1}));
  EXPECT_FALSE(SetThresholdData(0, ui32{1}));
  const std::string log = takeLog();
  EXPECT_THAT(log, HasSubstr("SetThresholdData: SMART Command 0x04 failed  "));
  EXPECT_THAT(log, HasSubstr("SetThresholdData: SMART Command 0x04 failed.  "));
}

}  // namespace
