// The lab's tester in time: completions due after the drive's latency (and a slow
// answer's seconds) on the virtual clock, in due-time order; a request refused as
// it is handed over; a target reset's completion status; a drive's CHECK
// CONDITION; the transfer parameters a parallel tester reports.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CScsiVokhalZOV.h"
#include "QyrDIF/TesterLibrary.h"
#include "TransportTestSupport.h"
#include "platform/IoClock.h"
#include "sim/SimScsiDisk.h"
#include "sim/SimTesterLibrary.h"

using namespace QyrDIF;
using transporttest::ScopedLab;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Drive 0: 5 ms a command, READ (10) at LBA 8 a second slower, a reset ends its
// commands with 14 (bus reset), VERIFY (10) never answered, the first TEST UNIT
// READY refused as it is handed over, a medium error at LBA 20.
constexpr const char* kLab = R"({"zkv_lab": 1, "virtual_time": true, "tester_library": {},
  "adapters": [{"kind": "tester", "bus": "sas", "drives": [
    {"type": "scsi", "target": 0, "blocks": 4096, "latency_ms": 5, "reset_status": 14, "faults": [
      {"kind": "slow", "seconds": 1, "lba": 8, "opcodes": ["0x28"]},
      {"kind": "no_answer", "opcodes": ["0x2F"]},
      {"kind": "tester_status", "value": 3, "at": "submit", "opcodes": [0], "count": 1},
      {"kind": "medium_error", "lba": 20}]}]}]})";

class TesterTiming : public ::testing::Test {
 protected:
  TesterTiming() : lab_(kLab) {
    EXPECT_TRUE(loadTesterLibrary());
    descriptor_.setNodeKind(NODE_KIND_TARGET);
    descriptor_.isProtected = false;
    target = std::make_unique<COSScsiVokhalSAS>(descriptor_, 0x1000);
    target->open(0);
  }
  ~TesterTiming() override {
    target.reset();
    unloadTesterLibrary();
  }

  // A request of the CDB, its buffers the test's own.
  struct Request {
    Bytes data = Bytes(512);
    Bytes sense = Bytes(252);
    ScsiRequest scsi;
  };
  std::unique_ptr<Request> request(std::initializer_list<std::uint8_t> cdb, bool in) {
    auto r = std::make_unique<Request>();
    r->scsi.size = kScsiRequestSize;
    r->scsi.direction = in ? SCSI_DIRECTION_IN : SCSI_DIRECTION_NONE;
    if (in) {
      r->scsi.record.dataBuffer = r->data;
      r->scsi.record.transferLength = r->scsi.record.dataAllocation = 512;
    }
    r->scsi.record.senseBuffer = r->sense;
    r->scsi.record.senseLength = r->scsi.record.senseAllocation = 252;
    r->scsi.record.timeoutSeconds = 30;
    r->scsi.cdbLength = static_cast<std::uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), r->scsi.cdb);
    return r;
  }
  std::unique_ptr<Request> read10(std::uint8_t lba) { return request({0x28, 0, 0, 0, 0, lba, 0, 0, 1, 0}, true); }

  std::shared_ptr<sim::SimScsiDisk> disk() const { return lab_.disk(0, 0); }

  std::unique_ptr<COSScsiVokhalSAS> target;

 private:
  ScopedLab lab_;
  // The test's thread does the work on the lab's clock, as a script would: the
  // clock moves only while it waits.
  platform::ClockParticipant participant_;
  CDevDescModifier descriptor_;
};

TEST_F(TesterTiming, CompletionsAreSeenWhenDueInDueTimeOrder) {
  const std::uint64_t start = platform::ioNow();
  auto slow = read10(8);
  auto fast = read10(0);
  std::uint32_t slowId = 0, fastId = 0;
  ASSERT_EQ(target->queueCommand(slow->scsi, 0, slowId), 0u);
  ASSERT_EQ(target->queueCommand(fast->scsi, 1, fastId), 0u);
  bool done = true;
  EXPECT_EQ(target->waitForCompletion(false, fastId, done), 0u);
  EXPECT_FALSE(done);  // nothing is due before the clock moved
  EXPECT_EQ(target->waitForCompletion(true, fastId, done), 0u);
  EXPECT_TRUE(done);
  EXPECT_EQ(platform::ioNow() - start, platform::millisecondsToTicks(5));
  EXPECT_EQ(target->waitForCompletion(false, slowId, done), 0u);
  EXPECT_FALSE(done);
  EXPECT_EQ(target->waitForCompletion(true, slowId, done), 0u);
  EXPECT_TRUE(done);
  EXPECT_EQ(platform::ioNow() - start, platform::millisecondsToTicks(1005));
  EXPECT_EQ(slow->scsi.record.bytesTransferred, 512u);

  // The synchronous path waits for its due time the same way.
  auto again = read10(1);
  EXPECT_EQ(target->execute(again->scsi), 0u);
  EXPECT_EQ(platform::ioNow() - start, platform::millisecondsToTicks(1010));
}

TEST_F(TesterTiming, ARequestRefusedAsItIsHandedOverNeverReachesTheDrive) {
  auto first = request({0, 0, 0, 0, 0, 0}, false);
  const std::uint64_t before = disk()->commandsReceived();
  std::uint32_t id = 0;
  EXPECT_EQ(target->queueCommand(first->scsi, 0, id), SCSI_ERROR_OPERATION_FAILURE);  // completion status 3
  EXPECT_EQ(id, 0xFFFFFFFFu);
  EXPECT_EQ(disk()->commandsReceived(), before);
  auto second = request({0, 0, 0, 0, 0, 0}, false);
  EXPECT_EQ(target->execute(second->scsi), 0u);  // the fault is spent
  EXPECT_EQ(disk()->commandsReceived(), before + 1);
}

TEST_F(TesterTiming, AResetEndsTheCommandsOutWithTheDrivesResetStatus) {
  auto verify = request({0x2F, 0, 0, 0, 0, 0, 0, 0, 1, 0}, false);
  std::uint32_t id = 0;
  ASSERT_EQ(target->queueCommand(verify->scsi, 0, id), 0u);
  EXPECT_EQ(target->reset(), 0u);
  bool done = false;
  EXPECT_EQ(target->waitForCompletion(false, id, done), SCSI_ERROR_BUS_RESET);  // status 14
  EXPECT_TRUE(done);
}

TEST_F(TesterTiming, ACheckConditionCompletesWithStatusFourAndItsSense) {
  const auto library = std::dynamic_pointer_cast<sim::SimTesterLibrary>(testerLibrary());
  ASSERT_TRUE(library);
  std::array<std::uint8_t, zov::kLayoutB.bytes> bytes{};
  std::array<std::uint8_t, zov::kStatusBufferBytes> status{};
  Bytes data(512);
  auto read = read10(20);
  const zov::RequestView view(bytes, zov::kLayoutB);
  const std::uint32_t dataView = library->registerView(data);
  const std::uint32_t statusView = library->registerView(status);
  ASSERT_EQ(encodeTesterRequest(view, read->scsi, 30, dataView, statusView), 0u);
  ASSERT_EQ(library->ZOVExecuteIOCmd(0x1000, bytes), platform::kZovAccepted);
  ASSERT_EQ(library->ZOVGetCompletion(bytes, 1), 1u);
  EXPECT_EQ(view.read(zov::kCompletionStatus), 4u);
  EXPECT_EQ(view.read(zov::kScsiStatus), 2u);
  EXPECT_EQ(view.view(zov::kLayoutB.sense)[2] & 0x0F, 3);  // MEDIUM ERROR
  EXPECT_EQ(zov::readField(status, {0, 4}), 4u);
  library->unregisterView(dataView);
  library->unregisterView(statusView);
}

TEST(TesterTransferParameters, AParallelTesterReportsTheFirstDriveAtTheTargetThatGivesThem) {
  ScopedLab lab(R"({"zkv_lab": 1, "tester_library": {}, "adapters": [
    {"kind": "tester", "bus": "parallel", "drives": [
      {"type": "scsi", "target": 3, "blocks": 100},
      {"type": "scsi", "target": 3, "lun": 1, "blocks": 100,
       "ppr": {"offset": 100, "period": 12, "width": 1, "options": "0x05"}},
      {"type": "scsi", "target": 3, "lun": 2, "blocks": 100, "ppr": {"offset": 1}},
      {"type": "scsi", "target": 4, "blocks": 100}]}]})");
  ASSERT_TRUE(loadTesterLibrary());
  ASSERT_TRUE(loadBexilLsi());
  const auto get = [](std::uint8_t targetId) {
    std::array<std::uint8_t, zov::kTransferRequestBytes> request{};
    encodeGetTransfer(request, 0, targetId);
    EXPECT_NE(bexilLsi()->BexilExec(request), 0u);
    return decodeTransfer(request);
  };
  const TesterTransferParameters given = get(3);
  EXPECT_EQ(given.offset, 100);
  EXPECT_EQ(given.period, 12);
  EXPECT_EQ(given.width, 1);
  EXPECT_EQ(given.options, 0x05);
  const TesterTransferParameters defaults = get(4);
  EXPECT_EQ(defaults.offset, 127);
  EXPECT_EQ(defaults.period, 8);
  EXPECT_EQ(defaults.width, 2);
  EXPECT_EQ(defaults.options, 0x47);
  // A set is what the next get answers.
  std::array<std::uint8_t, zov::kTransferRequestBytes> set{};
  encodeSetTransfer(set, 0, 4, TesterTransferParameters{60, 25, 1, 0x01});
  EXPECT_NE(bexilLsi()->BexilExec(set), 0u);
  EXPECT_EQ(get(4).offset, 60);
  unloadTesterLibrary();
}

}  // namespace
