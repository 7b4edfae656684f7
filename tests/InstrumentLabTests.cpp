// The instrument plug-ins against the simulated lab, checked on the instruments'
// side: the bytes the channel tester received and the writes that reached a GPIB
// device. What the scripts see of the same runs is in tests/scripts/instruments/.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/Lab.h"
#include "sim/LabReader.h"
#include "sim/SimBayController.h"
#include "sim/SimChannelTester.h"
#include "sim/SimGpib.h"
#include "sim/SimNiDaq.h"
#include "sim/SimWiring.h"
#include "platform/Ni4882.h"
#include "platform/NiDaqmx.h"
#include "engine/Threadleton.h"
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

// The wired instruments: a drive's power lines on the DAQ card and on the bay
// controller, the card's outputs and tasks and the LED bytes the controller got.
class WiredLab : public ::testing::Test {
 protected:
  WiredLab() {
    sim::LabReadResult result = sim::readLabText(R"({"zkv_lab": 1, "virtual_time": true,
        "adapters": [{"kind": "scsi", "drives": [{"type": "scsi", "serial": "W1", "blocks": 64}]}],
        "instruments": {
          "daq": {"lines": {"2.0": {"drive_serial": "W1", "signal": "power"}}},
          "bay_controller": {"bins": [{"bin": 3, "drive_serial": "W1"}]}}})",
                                                 "lab.json", ".");
    EXPECT_TRUE(result.lab) << result.error.where << ": " << result.error.problem;
    sim::installLab(std::make_shared<const sim::LabModel>(std::move(*result.lab)));
  }
  ~WiredLab() override { sim::installLab(nullptr); }
};

TEST_F(WiredLab, LedCommandsSendTheWholeByteOfTheBin) {
  const auto bay = sim::labBayController();
  ASSERT_TRUE(bay);
  zkvtest::runCommands({"TavRed(3)"});
  EXPECT_EQ(bay->bin(3).leds, 0x01);
  zkvtest::runCommands({"TavRed(3)", "TavGreen(3)"});
  EXPECT_EQ(bay->bin(3).leds, 0x05);
  zkvtest::runCommands({"TavRed(3)", "TavGreen(3)", "TavRed(3, 0)", "TavSwitch(3)", "TavSwitch(3)"});
  EXPECT_EQ(bay->bin(3).leds, 0x04);
  EXPECT_EQ(bay->bin(3).presses, 2u);
}

TEST_F(WiredLab, ADriveIsOffWhileAnyOfItsPowerLinesIsOff) {
  const auto wiring = sim::labWiring();
  ASSERT_TRUE(wiring);
  EXPECT_TRUE(wiring->powered("W1"));
  zkvtest::runCommands({"TavPower(3, 0)", "PS_create()", "PS_on(0)"});
  EXPECT_FALSE(wiring->powered("W1"));  // the bay's line is still off
  zkvtest::runCommands({"TavPower(3, 1)", "PS_create()", "PS_off(0)"});
  EXPECT_FALSE(wiring->powered("W1"));
  zkvtest::runCommands({"PS_create()", "PS_on(0)"});
  EXPECT_TRUE(wiring->powered("W1"));
}

TEST_F(WiredLab, TheCardSetsItsOutputsUpAndASecondSetUpReplacesItsTasks) {
  const auto card = std::dynamic_pointer_cast<sim::SimNiDaq>(platform::installedNiDaqmx());
  ASSERT_TRUE(card);
  const zkvtest::RunResult run = zkvtest::runCommands({"printf(\"%d\\n\", PS_create())", "PS_off(0)"});
  EXPECT_TRUE(run.session.ends_with("0\n")) << run.session;
  EXPECT_EQ(card->output(0), 0x80);
  EXPECT_EQ(card->output(2), 0x01);
  EXPECT_EQ(card->output(3), 0xFE);
  EXPECT_EQ(card->output(4), std::nullopt);  // an input
  EXPECT_EQ(card->openTasks(), 12u);
  // A second set-up clears each port's task before it makes a new one.
  zkvtest::runCommands({"PS_create()"});
  EXPECT_EQ(card->openTasks(), 12u);
  EXPECT_EQ(card->output(2), 0x00);
}

// On the real clock: an LED line that never changes would hold the wait for 25
// seconds; an abort ends it before its time-out report.
TEST(WiredLabRealTime, AnAbortEndsAnLedWait) {
  sim::LabReadResult read = sim::readLabText(R"({"zkv_lab": 1,
      "adapters": [{"kind": "scsi", "drives": [{"type": "scsi", "serial": "W1", "blocks": 64}]}],
      "instruments": {"daq": {"lines": {"4.1": {"drive_serial": "W1", "signal": "led_active"}}}}})",
                                             "lab.json", ".");
  ASSERT_TRUE(read.lab) << read.error.where << ": " << read.error.problem;
  sim::installLab(std::make_shared<const sim::LabModel>(std::move(*read.lab)));
  std::promise<Threadleton*> ready;
  std::promise<void> aborted;
  zkvtest::RunOptions options;
  options.engineReady = [&](Threadleton& context) { ready.set_value(&context); };
  options.beforeTeardown = [&](Threadleton&) { aborted.get_future().wait(); };
  zkvtest::RunResult result;
  std::thread session([&] {
    result = zkvtest::runCommands({"int32 led", "led = LED_create()",
                                   "printf(\"%u\\n\", LED_get_LED_state_ms(led, LED_ACTIVE, LED_ON))"},
                                  options);
  });
  Threadleton* context = ready.get_future().get();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  context->forceAbort();
  aborted.set_value();
  session.join();
  sim::installLab(nullptr);
  EXPECT_EQ(result.session.find("ERROR1"), std::string::npos) << result.session;
  EXPECT_EQ(result.global, "Script terminated by user or other session.\n");
}

TEST(FlashCode, PlaysEachBitLeastSignificantFirstAfterTheGap) {
  const std::vector<std::uint8_t> code{0x81};
  struct Case {
    std::uint64_t ms;
    bool lit;
  };
  // Gap 0-4999; bit 0 (1): lit 5000-6499, dark -6999; bit 1 (0): lit 7000-7399,
  // dark -7899; ...; bit 7 (1): lit 12400-13899, dark -14399; then the gap again.
  const Case cases[] = {{0, false},     {4999, false},  {5000, true},   {6499, true},   {6500, false},
                        {7000, true},   {7399, true},   {7400, false},  {12400, true},  {13899, true},
                        {13900, false}, {19399, false}, {19400, true}};
  for (const Case& c : cases) EXPECT_EQ(sim::SimWiring::faultLedLit(code, c.ms), c.lit) << c.ms;
  EXPECT_FALSE(sim::SimWiring::faultLedLit({}, 6000));
}

}  // namespace
