// A lab drive that never answers in time, on a stepped clock: the pass-through
// target's request gives up after its time-out plus five seconds, later requests
// go on, and the late completion is recorded without touching what the caller
// holds. Run repeatedly under the thread sanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "QyrDIF/CScsiPassThrough.h"
#include "TransportTestSupport.h"
#include "platform/IoClock.h"

using namespace QyrDIF;
using transporttest::ScopedLab;
using Bytes = std::vector<std::uint8_t>;

namespace {

using transporttest::eventually;

struct Read {
  Bytes data = Bytes(512, 0xCA);  // canary bytes
  Bytes sense = Bytes(252, 0);
  ScsiLbaCommandRecord record;

  explicit Read(std::uint64_t lba, std::uint32_t timeout = 15) {
    record.dataBuffer = data;
    record.transferLength = record.dataAllocation = 512;
    record.senseBuffer = sense;
    record.senseAllocation = 252;
    record.lba = lba;
    record.blockCount = 1;
    record.timeoutSeconds = timeout;
  }
};

class HungDrive : public ::testing::Test {
 protected:
  // The drive hangs on READ (10) only; `count` 0 means on every one.
  void start(int count) {
    const std::string hang = count > 0 ? R"({"kind": "hang", "seconds": 86400, "opcodes": [40], "count": )" +
                                             std::to_string(count) + "}"
                                       : R"({"kind": "hang", "seconds": 86400, "opcodes": [40]})";
    lab_ = std::make_unique<ScopedLab>(R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [
        {"type": "scsi", "blocks": 4096, "faults": [)" + hang + "]}]}]}");
    descriptor_ = transporttest::targetDescriptor(lab_->path(0, 0));
    target_ = std::make_unique<CScsiPassThrough>(*descriptor_);
    ASSERT_EQ(target_->open(0), 0u);
  }
  // Runs a read that hangs until the clock is moved past its time-out plus five
  // seconds; `waiting` is how many waits the clock has before it starts.
  std::uint32_t readThatTimesOut(Read& read, std::size_t waiting) {
    auto done = std::async(std::launch::async, [&] { return target_->read10(read.record, false, false, false); });
    clock_->awaitWaiters(waiting + 2);  // the submitter's wait and the drive's hang
    clock_->advanceMilliseconds(read.record.timeoutSeconds * 1000ULL + 4999);
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(5)), std::future_status::timeout);
    clock_->advanceMilliseconds(1);
    return done.get();
  }
  COSSPTTransport& transport() { return target_->passThroughTransport(); }
  std::size_t recorded() { return transport().history()->snapshot().size(); }

  std::shared_ptr<platform::SteppedClock> clock_ = std::make_shared<platform::SteppedClock>();
  platform::ScopedIoClock scopedClock_{clock_};
  std::unique_ptr<ScopedLab> lab_;
  std::unique_ptr<COSDeviceDescriptor> descriptor_;
  std::unique_ptr<CScsiPassThrough> target_;
};

TEST_F(HungDrive, TheLateCompletionIsRecordedAndLeavesTheCallersBufferAlone) {
  start(1);
  const std::size_t before = recorded();
  Read hung(7);
  ASSERT_EQ(readThatTimesOut(hung, 0), SCSI_TIMEOUT_ERROR);
  EXPECT_EQ(hung.record.scsiStatus, 0xFFu);
  EXPECT_EQ(hung.record.bytesTransferred, 0u);
  EXPECT_EQ(transport().outstandingCount(), 1u);
  EXPECT_EQ(transport().freeContexts(), 4u);
  EXPECT_EQ(recorded(), before);

  // Later requests are answered.
  for (int i = 0; i < 3; ++i) {
    Read later(8);
    EXPECT_EQ(target_->read10(later.record, false, false, false), 0u);
    EXPECT_EQ(later.data, Bytes(512, 0));
  }
  EXPECT_EQ(recorded(), before + 3);

  // The drive answers a day later: recorded, its context back in the pool, and
  // the canary bytes of the abandoned request untouched.
  clock_->advanceMilliseconds(86'400'000);
  ASSERT_TRUE(eventually([&] { return transport().outstandingCount() == 0; }));
  ASSERT_TRUE(eventually([&] { return transport().freeContexts() == 5; }));
  EXPECT_EQ(recorded(), before + 4);
  EXPECT_EQ(transport().history()->snapshot().front().request[16], 0x28);
  EXPECT_EQ(hung.data, Bytes(512, 0xCA));
  EXPECT_EQ(transport().freePassThroughContexts(), 5u);
}

TEST_F(HungDrive, WithAllFiveContextsHeldTheNextRequestAnswers20Unsent) {
  start(0);
  std::vector<std::unique_ptr<Read>> hung;
  for (std::size_t i = 0; i < 5; ++i) {
    hung.push_back(std::make_unique<Read>(i));
    ASSERT_EQ(readThatTimesOut(*hung.back(), i), SCSI_TIMEOUT_ERROR) << i;
  }
  const auto disk = lab_->disk(0, 0);
  EXPECT_EQ(disk->commandsReceived(), 5u);
  EXPECT_EQ(transport().lateRequests(), 5u);

  ScsiCommandRecord none;
  EXPECT_EQ(target_->testUnitReady(none), SCSI_TIMEOUT_ERROR);
  EXPECT_EQ(disk->commandsReceived(), 5u);  // not sent

  clock_->advanceMilliseconds(86'400'000);
  ASSERT_TRUE(eventually([&] { return transport().freeContexts() == 5; }));
  EXPECT_EQ(target_->testUnitReady(none), 0u);
  for (const auto& read : hung) EXPECT_EQ(read->data, Bytes(512, 0xCA));
}

TEST_F(HungDrive, ATargetDestroyedWithRequestsInFlightLeavesThemToTheirCompletions) {
  start(0);
  const std::size_t before = recorded();
  Read hung(3);
  ASSERT_EQ(readThatTimesOut(hung, 0), SCSI_TIMEOUT_ERROR);
  CCommandHistory* history = transport().history();
  target_.reset();
  descriptor_.reset();
  clock_->advanceMilliseconds(86'400'000);
  EXPECT_TRUE(eventually([&] { return history->snapshot().size() == before + 1; }));
  EXPECT_EQ(hung.data, Bytes(512, 0xCA));
}

}  // namespace
