// The test frame: Run's phases, the heartbeat, the base Begin, the results and
// the command helpers' mapping of an outcome to a Diag result.
#include <gtest/gtest.h>

#include "Diag/CommandHelpers.h"
#include "Diag/GenericTest.h"
#include "DiagTestSupport.h"

using namespace diagtest;

namespace {

// Counts its phases; each step sleeps a second.
class ProbeTest : public _Diag::GenericTest {
 public:
  ProbeTest(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers, int steps)
      : GenericTest(target, handlers, "probe", true), steps_(steps) {}
  bool Begin() override {
    // Counted before the base Begin runs, so a Begin that fails is counted too.
    ++begun;
    return GenericTest::Begin();
  }
  bool Step() override {
    ++stepped;
    SleepSeconds(1);
    // True asks for another step. With steps_ 4 the fourth call compares 4 < 4 and ends the run; a
    // negative steps_ goes on until something else stops it.
    return steps_ < 0 || stepped < steps_;
  }
  void Finish() override {
    ++finished;
    GenericTest::Finish();
  }
  int begun = 0, stepped = 0, finished = 0;

 private:
  int steps_;
};

struct Frame : ::testing::Test {
  FakeCounter clock;
  // Declared before target, which is constructed from it; members are built in this order.
  COSDeviceDescriptor descriptor;
  FakeScsi target{descriptor};
  Recorder recorder;
};

TEST_F(Frame, AStopAnsweredToTheFirstProgressEndsBeforeBegin) {
  // An answer of 2 means stop. Progress 0 is reported before any phase, so a stop here leaves
  // nothing to undo: the result is 0, not the 1 of an abort, and the target is not even
  // identified.
  recorder.progressAnswer = [](std::uint8_t) { return 2; };
  ProbeTest test(&target, recorder.list(), 3);
  EXPECT_EQ(test.Run(), 0);
  EXPECT_EQ(test.begun + test.stepped + test.finished, 0);
  EXPECT_EQ(recorder.progressSeen, std::vector<int>{0});
  EXPECT_EQ(target.identifies, 0);
}

TEST_F(Frame, ARunAnnouncesIdentifiesStepsAndFinishesAtOneHundred) {
  ProbeTest test(&target, recorder.list(), 4);
  EXPECT_EQ(test.Run(), 0);
  EXPECT_EQ(test.stepped, 4);
  EXPECT_EQ(test.finished, 1);
  EXPECT_EQ(target.identifies, 1);
  EXPECT_EQ(recorder.messages, std::vector<std::string>{"Beginning test 'probe'"});
  // The probe reports no progress of its own; both values come from the frame.
  EXPECT_EQ(recorder.progressSeen, (std::vector<int>{0, 100}));
  // One heartbeat a second, asked between steps.
  EXPECT_EQ(recorder.heartbeats, 3);
}

TEST_F(Frame, AHeartbeatAnsweringStopAbortsTheTest) {
  // The third heartbeat comes after the third step. The probe has no step limit here, so this
  // answer is what ends it. Finish still runs and progress still reaches 100, but the result is 1.
  recorder.heartbeatAnswer = [](int n) { return n == 3 ? 2 : 0; };
  ProbeTest test(&target, recorder.list(), -1);
  EXPECT_EQ(test.Run(), 1);
  EXPECT_EQ(test.stepped, 3);
  EXPECT_EQ(test.finished, 1);
  EXPECT_EQ(recorder.abortedCalls, 1);
  EXPECT_EQ(recorder.progressSeen, (std::vector<int>{0, 100}));
}

TEST_F(Frame, AFailingBeginSaysWhyAndGivesItsCode) {
  ProbeTest noTarget(nullptr, recorder.list(), 1);
  EXPECT_EQ(noTarget.Run(), 3);
  EXPECT_TRUE(recorder.said("Invalid Target!"));
  // The code of the failed identify, 8, does not come through: Run gives 5 whatever the drive's
  // own number, and neither Step nor Finish follows a Begin that failed.
  target.identifyAnswer = 8;
  ProbeTest unidentified(&target, recorder.list(), 1);
  EXPECT_EQ(unidentified.Run(), 5);
  EXPECT_TRUE(recorder.said("InitIdentifiers Failed!"));
  EXPECT_EQ(noTarget.stepped + unidentified.stepped + unidentified.finished, 0);
}

TEST_F(Frame, TheFirstFailureStaysUntilAnAbort) {
  ProbeTest test(&target, recorder.list(), 1);
  // With true, a failure already set is kept, so the 5 does not replace the 9. With false the new
  // result overwrites it, and Abort overwrites both with 1.
  test.setResult(9, true);
  test.setResult(5, true);
  EXPECT_EQ(test.result(), 9);
  test.setResult(5, false);
  EXPECT_EQ(test.result(), 5);
  test.Abort();
  EXPECT_EQ(test.result(), 1);
  // A percentage already reported is not reported again.
  EXPECT_TRUE(test.setProgress(100));
  EXPECT_EQ(recorder.progressSeen, std::vector<int>{100});
}

TEST(CommandHelpers, SCSIOutcomesMapByCodeStatusAndSenseKey) {
  struct Case {
    const char* what;
    std::uint32_t code;
    std::uint8_t status;
    std::uint8_t senseKey;  // with status 2: sense data of this key
    // The callbacks' answers: 0 takes the default result, 1 success, 2 abort. Other values, here 3
    // and 7, leave the decision to the next callback.
    int sense, statusAnswer, transport;
    std::int32_t want;
    // The callbacks in the order asked: sense, status, transport. Sense is asked just for a sense
    // key other than 0, and a time-out goes straight to transport. If none decides, the result is
    // 11.
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"good", 0, 0, 0, 0, 0, 0, 0, {}},
      {"good transport, status not good", 0, 2, 3, 0, 0, 0, 11, {}},
      {"sense error, default", 15, 2, 3, 0, 0, 0, 5, {"sense"}},
      {"sense error taken as success", 15, 2, 3, 1, 0, 0, 0, {"sense"}},
      {"sense error aborts", 15, 2, 3, 2, 0, 0, 1, {"sense"}},
      {"sense key 0 goes to the status", 15, 2, 0, 0, 0, 0, 5, {"status"}},
      {"busy goes to the status", 15, 8, 0, 0, 0, 0, 5, {"status"}},
      {"busy undecided", 15, 8, 0, 0, 3, 3, 11, {"status", "transport 15"}},
      {"nobody decides", 15, 2, 4, 3, 3, 3, 11, {"sense", "status", "transport 15"}},
      {"undecided sense, status decides", 15, 2, 4, 7, 1, 3, 0, {"sense", "status"}},
      {"time-out", 20, 0xFF, 0, 0, 0, 0, 5, {"transport 20"}},
      {"time-out undecided", 20, 0xFF, 0, 0, 0, 3, 11, {"transport 20"}},
      {"time-out aborts", 20, 0xFF, 0, 0, 0, 2, 1, {"transport 20"}},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that the recorded calls belong to that case alone.
    COSDeviceDescriptor descriptor;
    FakeScsi target(descriptor);
    Recorder recorder;
    recorder.senseAnswer = c.sense;
    recorder.statusAnswer = c.statusAnswer;
    recorder.scsiTransportAnswer = c.transport;
    _Diag::ScsiHelperStd helper(target, &recorder);
    if (c.status == 2) helper.takeSense(checkCondition(c.senseKey, 0x11, 0).sense);
    helper.record().scsiStatus = c.status;
    // The 5 is the default result, which an answer of 0 passes through.
    EXPECT_EQ(helper.handleResult(c.code, 5), c.want) << c.what;
    EXPECT_EQ(recorder.scsiCalls, c.calls) << c.what;
    // The raw code stays readable even where the callback turned the failure into success.
    EXPECT_EQ(helper.lastCode(), c.code) << c.what;
  }
  // The default handler leaves every failure its default.
  COSDeviceDescriptor descriptor;
  FakeScsi target(descriptor);
  _Diag::ScsiHelperStd busy(target, Diag::findScsiHandler({}));
  busy.record().scsiStatus = 8;
  // Two different defaults show that the result is the one passed in and not a fixed 5.
  EXPECT_EQ(busy.handleResult(15, 5), 5);
  EXPECT_EQ(busy.handleResult(15, 10), 10);
}

TEST(CommandHelpers, ATAOutcomesGoToTheTransportCallback) {
  COSDeviceDescriptor descriptor;
  FakeAta target(descriptor);
  for (const auto& [answer, want] : std::vector<std::pair<int, std::int32_t>>{{0, 5}, {1, 0}, {2, 1}, {3, 11}}) {
    Recorder recorder;
    recorder.ataTransportAnswer = answer;
    _Diag::AtaHelperStd helper(target, &recorder);
    // Code 0 is success without a question to the callback, which is why ataCodes holds just the
    // 27 of the next call.
    EXPECT_EQ(helper.handleResult(0, 5), 0);
    EXPECT_EQ(helper.handleResult(27, 5), want);
    EXPECT_EQ(recorder.ataCodes, std::vector<std::uint32_t>{27});
  }
}

TEST(CommandHelpers, HandlersAreTheFirstOfTheirKindOrTheDefaults) {
  Recorder first, second;
  // A Recorder is a handler of several kinds. The first is listed by its SCSI side, yet the ATA
  // search finds it before the second, so the search goes by what the object is and not by the
  // pointer it was listed under.
  const Diag::TestCallbackHandlers list{static_cast<Diag::SCSITestCallbackHandler*>(&first),
                                        static_cast<Diag::ATATestCallbackHandler*>(&second)};
  EXPECT_EQ(Diag::findScsiHandler(list), static_cast<Diag::SCSITestCallbackHandler*>(&first));
  EXPECT_EQ(Diag::findAtaHandler(list), static_cast<Diag::ATATestCallbackHandler*>(&first));
  // The default is one shared object, the same at both calls.
  EXPECT_EQ(Diag::findGenericHandler({}), Diag::findGenericHandler({}));
  EXPECT_NE(Diag::findGenericHandler({}), static_cast<Diag::GenericTestCallbackHandler*>(&first));
}

}  // namespace
