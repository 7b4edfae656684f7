// Format, block size and track sectors on a simulated tester drive on the virtual
// clock: the FORMAT UNIT each form sends, the poll's end at its limit, a refused
// block size, the default-size format's result, and a track whose every address
// the drive refuses. The golden scripts under tests/scripts/testbase/ run the
// same through TestBaseFormat.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/format.h"
#include "TestBase/source/modepage/CreateMPMetaStore.h"
#include "TestBase/source/modepage/mpField.h"
#include "TestBase/source/tests/TestBaseLabFixture.h"
#include "TestBase/source/trksectors.h"
#include "config/ConsoleConfig.h"
#include "platform/IoClock.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

class Format : public tbtest::TestBaseLabTest {
 protected:
  ~Format() override { ConsoleConfig::instance().formatPollHours = ConsoleConfig::kDefaultFormatPollHours; }

  // One tester drive on the virtual clock with these keys; the test's thread takes
  // part in the clock's time, as a script's does.
  void drive(const std::string& keys) {
    participant_.reset();
    useTesterLab(R"({"zkv_lab": 1, "virtual_time": true, "tester_library": {}, "adapters": [{"kind": "tester",
      "bus": "sas", "drives": [{"type": "scsi", "blocks": 10000, )" + keys + "}]}]}");
    participant_.emplace();
  }

  std::size_t count(const std::vector<Bytes>& cdbs, std::uint8_t opcode) {
    return static_cast<std::size_t>(std::count_if(cdbs.begin(), cdbs.end(), [&](const Bytes& c) { return c[0] == opcode; }));
  }

 private:
  std::optional<platform::ClockParticipant> participant_;
};

TEST_F(Format, EachFormSendsItsCdbAndHeaderAndPollsToTheEnd) {
  struct Case {
    bool plist, cert, keepGrown;
    std::uint8_t cdbByte1, headerByte1;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {false, false, false, 0x18, 0xE2,
       {"Formatting drive without PList...", "                 without Cert...", "0 percent complete"}},
      {true, true, false, 0x18, 0x82,
       {"Formatting drive with PList...", "                 with Cert...", "0 percent complete"}},
      {true, false, true, 0x10, 0xA2,
       {"Formatting drive with PList...", "                 with Glist...", "                 without Cert...",
        "0 percent complete"}},
  };
  drive(R"("format_seconds": 100)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    const std::uint64_t start = platform::ioNow();
    EXPECT_TRUE(c.keepGrown ? formatWithG(c.plist, c.cert) : formatDrive(c.plist, c.cert));
    const std::vector<Bytes> cdbs = takeCdbs();
    ASSERT_GE(cdbs.size(), 2u);
    EXPECT_EQ(cdbs.front(), (Bytes{0x04, c.cdbByte1, 0, 0, 0, 0}));
    EXPECT_EQ(wbuf[1], c.headerByte1);
    // One poll at the start, one after the 100 seconds the drive takes.
    EXPECT_EQ(count(cdbs, 0x00), 2u);
    EXPECT_EQ(platform::ioNow() - start, platform::millisecondsToTicks(100'000));
    std::vector<std::string> lines = c.lines;
    lines.push_back("Format Complete");
    EXPECT_EQ(takeLines(), lines);
  }
}

TEST_F(Format, APollThatNeverEndsStopsAtItsLimit) {
  // TEST UNIT READY always answers format in progress, without a progress value.
  drive(R"("faults": [{"kind": "not_ready", "opcodes": [0], "asc": 4, "ascq": 4}])");
  ConsoleConfig::instance().formatPollHours = 1;
  const std::uint64_t start = platform::ioNow();
  EXPECT_FALSE(formatDrive(true));
  EXPECT_EQ(platform::ioNow() - start, platform::millisecondsToTicks(3600'000));
  EXPECT_EQ(count(takeCdbs(), 0x00), 37u);  // at 0, 100, ... 3600 seconds
  const std::vector<std::string> lines = takeLines();
  EXPECT_THAT(lines, Contains("IE = 0x0, TE= 0x2, IO = 0x0"));
  EXPECT_THAT(lines, Contains(::testing::HasSubstr("Error during format")));
}

TEST_F(Format, ABlockSizeWiderThanItsFieldSendsNothing) {
  drive(R"("format_seconds": 10)");
  EXPECT_FALSE(setBlockSize(0x1000000));
  EXPECT_TRUE(takeCdbs().empty());
  EXPECT_THAT(takeLines(), Contains(::testing::HasSubstr("setBlockSize(ui32 block_size): Block size 0x1000000")));
  // The largest that fits reaches the drive, which refuses it.
  EXPECT_FALSE(setBlockSize(0xFFFFFF));
  EXPECT_THAT(takeCdbs(), ElementsAre(Bytes{0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 0x10, 0},
                                      Bytes{0x55, 0x10, 0, 0, 0, 0, 0, 0, 0x10, 0}));
}

TEST_F(Format, TheDefaultSizeFormatIsForcedOrForADifferenceAndFailsWithItsFormat) {
  // Page 03h: 4096 data bytes per physical sector by default, `current` now.
  const auto pageThree = [](const char* current) {
    return std::string(R"("mode_pages": [{"page": 3, "current": "00 00 00 00 00 00 00 00 00 00 )") + current +
           R"( 00 00 00 00 00 00 00 00 00 00", "default": "00 00 00 00 00 00 00 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00"}])";
  };
  CMPMetaStore meta;
  ASSERT_TRUE(FindAndAddField(MP3_BYTES_PER_PHY_SECT_e, MPFldTbl_Common, meta));

  // Forced although the values agree: formatted to 4096-byte blocks.
  drive(pageThree("10 00") + R"(, "format_seconds": 10)");
  EXPECT_TRUE(formatToDefaultBlockSize(true, meta));
  std::vector<std::string> lines = takeLines();
  EXPECT_THAT(lines, Contains("Always format, since ForceFormat=true."));
  EXPECT_THAT(lines, Contains("Formatting drive to DEFAULT block size."));
  EXPECT_THAT(lines, Contains("Format Complete"));
  EXPECT_TRUE(verifyBlockSize(4096));

  // The values differ and FORMAT UNIT is refused: false.
  drive(pageThree("02 00") +
        R"(, "faults": [{"kind": "check_condition", "opcodes": [4], "sense_key": 4, "asc": "0x31", "count": 1}])");
  EXPECT_FALSE(formatToDefaultBlockSize(false, meta));
  lines = takeLines();
  EXPECT_THAT(lines, Contains("Current blocksize = 200."));
  EXPECT_THAT(lines, Contains("Default blocksize = 1000."));
  EXPECT_THAT(lines, Contains(::testing::HasSubstr("Error issuing format")));
  EXPECT_THAT(lines, Contains("   --> formatDrive(bool plist, bool cert, ui32 block_size)"));
}

TEST_F(Format, ATrackWhoseEveryAddressIsRefusedCountsOne) {
  drive(R"("faults": [{"kind": "check_condition", "opcodes": ["0x1D"], "sense_key": 5, "asc": "0x26"}])");
  EXPECT_EQ(trkSectors(0, 0), 1u);
  EXPECT_EQ(count(takeCdbs(), 0x1D), 32u);
}

TEST(FormatPercent, StepsOfTen) {
  struct Case {
    ui16 progress;
    ui32 percent;
  };
  for (const Case& c : {Case{0, 0}, Case{0x1999, 0}, Case{0x199A, 10}, Case{0x8000, 40}, Case{0xFFFF, 90}})
    EXPECT_EQ(formatPercent(c.progress), c.percent) << c.progress;
}

}  // namespace
