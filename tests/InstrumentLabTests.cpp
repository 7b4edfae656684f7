// The instrument plug-ins against the simulated lab, checked on the instruments'
// side: the bytes the channel tester received and the writes that reached a GPIB
// device. What the scripts see of the same runs is in tests/scripts/instruments/.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/Lab.h"
#include "sim/LabReader.h"
#include "sim/SimChannelTester.h"
#include "sim/SimGpib.h"
#include "platform/Ni4882.h"
#include "tests/ScriptRunner.h"

namespace {

class InstrumentLab : public ::testing::Test {
 protected:
  InstrumentLab() {
    sim::LabReadResult result = sim::readLabText(R"({"zkv_lab": 1, "virtual_time": true, "instruments": {
        "channel_tester": {"com": 5, "channel_registers": {"6": 4660}},
        "gpib": {"devices": [{"pad": 5, "replies": {"*IDN?": "ZKVSIM"}}]}}})",
                                                 "lab.json", ".");
    EXPECT_TRUE(result.lab) << result.error.where << ": " << result.error.problem;
    sim::installLab(std::make_shared<const sim::LabModel>(std::move(*result.lab)));
    tester_ = sim::labChannelTester();
  }
  ~InstrumentLab() override { sim::installLab(nullptr); }

  std::shared_ptr<sim::SimChannelTester> tester_;
};

TEST_F(InstrumentLab, APatternLoadsItsRamPositionsThenItsComparePositions) {
  ASSERT_TRUE(tester_);
  tester_->clearLog();
  const zkvtest::RunResult run = zkvtest::runCommands(
      {"uint8 p[4]", "p[0] = 0x01", "p[1] = 0x23", "p[2] = 0x06", "p[3] = 0x45", "CTConnect(CT_8BIT, 5, 1)",
       "printf(\"%u\\n\", CTPattern(p, 2, 1, 1, 1, NULL, 0))"});
  EXPECT_EQ(run.session, "Channel Tester ID = 01:07\n0\n");
  // Pointer high, pointer low, write RAM high (17h) and low (13h) for the preamble
  // symbol 0, the sync field 3/FFh, the two symbols (high part masked to 2 bits) and
  // the postamble symbol 0; then the compare RAM (19h, 14h) for the two symbols.
  const std::vector<std::uint8_t> expected = {
      0x48, 0x49,                                            // the identity
      0x0F, 0x00, 0x0E, 0x00, 0x17, 0x00, 0x13, 0x00,  //
      0x0F, 0x00, 0x0E, 0x01, 0x17, 0x03, 0x13, 0xFF,  //
      0x0F, 0x00, 0x0E, 0x02, 0x17, 0x01, 0x13, 0x23,  //
      0x0F, 0x00, 0x0E, 0x03, 0x17, 0x02, 0x13, 0x45,  //
      0x0F, 0x00, 0x0E, 0x04, 0x17, 0x00, 0x13, 0x00,  //
      0x0F, 0x00, 0x0E, 0x00, 0x19, 0x01, 0x14, 0x23,  //
      0x0F, 0x00, 0x0E, 0x01, 0x19, 0x02, 0x14, 0x45,
  };
  std::vector<std::uint8_t> in, out;
  for (const sim::SimChannelTester::LogEntry& e : tester_->log()) (e.received ? in : out).push_back(e.byte);
  EXPECT_EQ(in, expected);
  EXPECT_EQ(out.size(), in.size() + 2);  // every echo, and the two revisions
  EXPECT_EQ(tester_->writeRam(1), 0x03FF);
  EXPECT_EQ(tester_->writeRam(3), 0x0245);
  EXPECT_EQ(tester_->compareRam(0), 0x0123);
  EXPECT_EQ(tester_->compareRam(1), 0x0245);
}

TEST_F(InstrumentLab, RefusedRequestsSendNothing) {
  ASSERT_TRUE(tester_);
  struct Case {
    const char* name;
    const char* command;
  };
  const Case cases[] = {
      {"field past bit 15", "printf(\"%u\\n\", CTCUpdate(6, 1))"},
      {"pattern buffer short", "printf(\"%u\\n\", CTPattern(p, 3, 1, 1, 1, NULL, 0))"},
      {"copy length past the copy buffer", "printf(\"%u\\n\", CTPattern(p, 2, 1, 1, 1, c, 5))"},
      {"beyond the RAM", "printf(\"%u\\n\", CTPattern(big, 65535, 0, 1, 1, NULL, 0))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tester_->clearLog();
    const zkvtest::RunResult run =
        zkvtest::runCommands({"uint8 p[4]", "uint8 c[4]", "uint8 big[131072]", "CTConnect(CT_8BIT, 5, 1)", c.command});
    EXPECT_EQ(run.session, "Channel Tester ID = 01:07\n1\n");
    std::vector<std::uint8_t> in;
    for (const sim::SimChannelTester::LogEntry& e : tester_->log())
      if (e.received) in.push_back(e.byte);
    EXPECT_EQ(in, (std::vector<std::uint8_t>{0x48, 0x49}));  // the identity only
  }
}

TEST_F(InstrumentLab, AWriteSendsItsTextWithoutTheTerminator) {
  const zkvtest::RunResult run = zkvtest::runCommands(
      {"char q[6]", "char e[1]", "int32 ud", "strcpy(q, \"*IDN?\")", "ud = ibdev(5, 0, T1s, 1, 0, 0)", "ibwrt(ud, q)",
       "ibwrt(ud, e)", "printf(\"%d\\n\", ibcnt())"});
  EXPECT_EQ(run.global, "");
  EXPECT_EQ(run.session, "0\n");  // the empty text: nothing sent
  const auto gpib = std::dynamic_pointer_cast<sim::SimGpib>(platform::installedNi4882());
  ASSERT_TRUE(gpib);
  const std::vector<sim::SimGpib::Write> writes = gpib->writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].pad, 5u);
  EXPECT_EQ(writes[0].bytes, "*IDN?");
  EXPECT_EQ(writes[1].bytes, "");
}

}  // namespace
