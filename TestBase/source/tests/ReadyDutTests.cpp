// CReadyDUT on the lab's tester drive (1000 blocks of 512 bytes, virtual time):
// pending unit attentions, a corrupted format accepted, refused or formatted away,
// a stopped drive started with and without IMMED; the lines it writes, the commands
// it sends and the time-out it leaves. Then a SMART trip found by READ CAPACITY on
// the maker's two kinds of drive, cleared only when asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/interface.h"
#include "TestBase/source/readydut.h"
#include "TestBase/source/tests/FactoryLabFixture.h"
#include "TestBase/source/tests/TestBaseLabFixture.h"
#include "platform/IoClock.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class ReadyDut : public tbtest::TestBaseLabTest {
 protected:
  // The drive of these further keys (", key: value"), the test's thread taking
  // part in the lab's time.
  void drive(const std::string& keys) {
    participant_.reset();
    useTesterLab(R"({"zkv_lab": 1, "virtual_time": true, "tester_library": {}, "adapters": [{"kind": "tester",
      "bus": "sas", "drives": [{"type": "scsi", "blocks": 1000)" + keys + "}]}]}");
    participant_.emplace();
  }
  // The opcodes sent since the last call.
  std::vector<int> opcodes() {
    std::vector<int> out;
    for (const std::vector<std::uint8_t>& cdb : takeCdbs()) out.push_back(cdb[0]);
    return out;
  }
  static long count(const std::vector<int>& opcodes, int opcode) { return std::ranges::count(opcodes, opcode); }

  CReadyDUT ready;

 private:
  std::optional<platform::ClockParticipant> participant_;
};

constexpr int kTur = 0x00, kStart = 0x1B, kCapacity = 0x25, kFormat = 0x04;

TEST_F(ReadyDut, UnitAttentionsAreClearedTenAtMost) {
  struct Case {
    int attentions;
    long turs;
    bool ready;
  };
  for (const Case& c : {Case{0, 1, true}, Case{3, 4, true}, Case{10, 10, false}, Case{12, 10, false}}) {
    SCOPED_TRACE(c.attentions);
    drive(c.attentions == 0 ? std::string()
                            : R"(, "faults": [{"kind": "check_condition", "sense_key": 6, "asc": "0x29", "count": )" +
                                  std::to_string(c.attentions) + "}]");
    EXPECT_EQ(ready.go(true), c.ready);
    const std::vector<int> sent = opcodes();
    EXPECT_EQ(count(sent, kTur), c.turs);
    const std::vector<std::string> lines = takeLines();
    EXPECT_EQ(std::ranges::count(lines, "   UA = 6/29/00"), std::min(c.attentions, 10));
    if (c.ready) {
      // The TEST UNIT READYs, then READ CAPACITY.
      EXPECT_EQ(sent.size(), static_cast<std::size_t>(c.turs) + 1);
      EXPECT_EQ(sent.back(), kCapacity);
      EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
                  ElementsAre("Reading Capacity", "Last LBA   = 0x3e7", "Block Size = 0x200"));
      EXPECT_EQ(ready.lastLBA(), 999u);
      EXPECT_EQ(ready.blockSize(), 512u);
    } else {
      EXPECT_THAT(lines, testing::Contains(HasSubstr("!-EXPLICIT ERROR-! Error issuing Test Unit Ready")));
      EXPECT_EQ(ready.lastLBA(), 0u);
    }
    EXPECT_EQ(lines.front(), "Clearing Unit Attention");
  }
}

TEST_F(ReadyDut, ACorruptedFormatWithoutFlagsIsNotReadyAndNothingIsFormatted) {
  drive(R"(, "format_corrupt": true)");
  EXPECT_FALSE(ready.go(true));
  EXPECT_TRUE(ready.isFmtCorrupt());
  EXPECT_EQ(count(opcodes(), kFormat), 0);
  const std::string log = takeLog();
  EXPECT_THAT(log, HasSubstr("Format Corrupt"));
  EXPECT_THAT(log, HasSubstr("IE = 0x0, TE= 0x2, IO = 0x0"));
  EXPECT_THAT(log, Not(HasSubstr("EXPLICIT ERROR")));
}

TEST_F(ReadyDut, ACorruptedFormatIsAcceptedWhenAllowed) {
  // 4h/1Ch/01h is one of the corrupted-format senses too.
  drive(R"(, "format_corrupt": [4, "0x1C", 1])");
  ready.allowFmtCorrupt(true);
  EXPECT_TRUE(ready.go(false));
  EXPECT_TRUE(ready.isFmtCorrupt());
  EXPECT_THAT(opcodes(), ElementsAre(kTur, kCapacity));
  EXPECT_EQ(takeLog(), "");
}

TEST_F(ReadyDut, ACorruptedFormatIsFormattedAwayUnderItsOwnTimeOut) {
  drive(R"(, "format_corrupt": true, "format_seconds": 100)");
  ready.fmtIfCorrupt(true);
  ready.fmtTimeOut(200);
  EXPECT_TRUE(ready.go(true));
  EXPECT_FALSE(ready.isFmtCorrupt());
  EXPECT_EQ(ready.lastLBA(), 999u);
  EXPECT_EQ(get_g_info("ioto"), 10u);
  EXPECT_EQ(count(opcodes(), kFormat), 1);
  const std::vector<std::string> lines = takeLines();
  EXPECT_THAT(lines, testing::Contains("Format Corrupt cleared"));
  EXPECT_THAT(lines, Not(testing::Contains(HasSubstr("EXPLICIT ERROR"))));
}

TEST_F(ReadyDut, ADriveStillCorruptAfterItsFormatIsNotFormattedAgain) {
  // READ CAPACITY keeps answering 3h/31h/00h.
  drive(R"(, "faults": [{"kind": "check_condition", "sense_key": 3, "asc": "0x31", "opcodes": ["0x25"]}])");
  ready.fmtIfCorrupt(true);
  EXPECT_FALSE(ready.go(false));
  EXPECT_TRUE(ready.isFmtCorrupt());
  const std::vector<int> sent = opcodes();
  EXPECT_EQ(count(sent, kFormat), 1);
  EXPECT_EQ(count(sent, kCapacity), 2);
}

TEST_F(ReadyDut, TheFormatRunsUnderItsOwnTimeOut) {
  // FORMAT UNIT gives no answer for 30 seconds.
  struct Case {
    ui16 timeOut;
    bool ready;
  };
  for (const Case& c : {Case{20, false}, Case{40, true}}) {
    SCOPED_TRACE(c.timeOut);
    drive(R"(, "format_corrupt": true, "faults": [{"kind": "hang", "seconds": 30, "opcodes": ["0x04"]}])");
    ready.fmtIfCorrupt(true);
    ready.fmtTimeOut(c.timeOut);
    EXPECT_EQ(ready.go(false), c.ready);
    EXPECT_EQ(ready.isFmtCorrupt(), !c.ready);
    EXPECT_EQ(get_g_info("ioto"), 10u);
    takeLog();
  }
}

// The maker's two kinds of drive with a failure predicted and MRIE 4 (DEXCPT 0):
// READ CAPACITY reports the trip 1h/5Dh/00h; the maker's clears end it.
class ReadyDutSmart : public tbtest::FactoryLabTest {};

TEST_F(ReadyDutSmart, ASmartTripFoundByReadCapacityIsClearedOnlyWhenAsked) {
  const std::string trip = R"(, "smart_failing": true, "mode_pages": [{"page": "0x1C",
      "current": "00 04 00 00 00 00 00 00 00 00"}])";
  attach(kPlatform, tbtest::factoryLab("{}", "{}", trip, trip));
  for (const std::size_t index : {kPlatform, kLegacy}) {
    SCOPED_TRACE(index);
    attachTesterDrive(index);
    CReadyDUT ready;
    EXPECT_FALSE(ready.go(false));
    std::string log = takeLog();
    EXPECT_THAT(log, HasSubstr("\n  SMART trip detected"));
    EXPECT_THAT(log, Not(HasSubstr("Clearing SMART Trip")));
    EXPECT_THAT(log, Not(HasSubstr("Error performing Read Capacity")));

    ready.clearSmartTrip(true);
    EXPECT_TRUE(ready.go(false));
    EXPECT_EQ(ready.lastLBA(), 1999u);
    log = takeLog();
    EXPECT_THAT(log, HasSubstr("\n  SMART trip detected\n  ...Clearing SMART Trip"));
    EXPECT_THAT(log, Not(HasSubstr("Error performing Read Capacity")));
  }
}

TEST_F(ReadyDut, AStoppedDriveIsStartedAndReady) {
  struct Case {
    int interface;
    std::uint8_t startByte1;  // IMMED on a SAS drive
    long turs;                // the first, then those until the drive has spun up
  };
  for (const Case& c : {Case{IF_SAS_e, 0x01, 1 + 1 + 5}, Case{IF_FIBRE_e, 0x00, 1 + 1}}) {
    SCOPED_TRACE(c.interface);
    setInterfaceType(c.interface);
    drive(R"(, "stopped": true, "spin_up_seconds": 5)");
    EXPECT_TRUE(ready.go(true));
    EXPECT_EQ(ready.lastLBA(), 999u);
    EXPECT_EQ(get_g_info("ioto"), 10u);
    const std::vector<std::vector<std::uint8_t>> cdbs = takeCdbs();
    ASSERT_GE(cdbs.size(), 3u);
    EXPECT_EQ(cdbs[1], (std::vector<std::uint8_t>{kStart, c.startByte1, 0, 0, 0x01, 0}));
    EXPECT_EQ(std::ranges::count_if(cdbs, [](const auto& cdb) { return cdb[0] == kTur; }), c.turs);
    const std::vector<std::string> lines = takeLines();
    EXPECT_THAT(lines, testing::Contains("Starting Drive"));
    EXPECT_THAT(lines, Not(testing::Contains(HasSubstr("EXPLICIT ERROR"))));
  }
}

TEST_F(ReadyDut, ADriveStillBecomingReadyAfterThirtySecondsIsNotReady) {
  setInterfaceType(IF_SAS_e);
  drive(R"(, "stopped": true, "spin_up_seconds": 60)");
  EXPECT_FALSE(ready.go(false));
  EXPECT_THAT(takeLog(), HasSubstr("Error on Test Unit Ready following Start Stop Unit"));
  // The first TEST UNIT READY, the one after the start and about one a second.
  const long turs = count(opcodes(), kTur);
  EXPECT_GE(turs, 2 + 28);
  EXPECT_LE(turs, 2 + 31);
  EXPECT_EQ(get_g_info("ioto"), 10u);
}

}  // namespace
