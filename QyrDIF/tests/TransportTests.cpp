// The transport layer over hand-made devices: the SG_IO seam fills the header as
// the kernel does, the kernel-driver double answers blocks in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

#include "QyrDIF/COSSPTTransport.h"
#include "QyrDIF/COSTransport.h"
#include "TransportTestSupport.h"
#include "platform/Alert.h"
#include "platform/IoClock.h"
#include "platform/SgNodeQueue.h"

using namespace QyrDIF;
using transporttest::ScriptedHandle;
using transporttest::TestDevices;
using Bytes = std::vector<std::uint8_t>;

namespace {

using transporttest::eventually;

// Fills a block that an open transport accepts. Tests that want a refusal change single fields
// afterwards, and tests that move data attach the buffers with setDataViews, because the lengths
// set here only describe them. The CDB has to fit the block's command area, as the copy takes its
// whole length.
void fillScsi(DriverIoBlock& block, const Bytes& cdb, std::uint32_t direction, std::uint32_t length,
              std::uint32_t timeoutMs = 15000) {
  // Comes before the setters so that a block reused from an earlier request does not carry old
  // values into this one.
  block.clear();
  // Size and version are a pair submit insists on: SubmitChecksTheBlockFirst shows 391 or 52 being
  // refused.
  block.setSize(392);
  block.setVersion(53);
  block.setRequestKind(2);
  block.setFunction(1);
  std::copy(cdb.begin(), cdb.end(), block.command().begin());
  block.setCommandLength(static_cast<std::uint32_t>(cdb.size()));
  block.setDirection(direction);
  // Direction 2 reads from the device and 3 writes to it; for other values the lengths stay as
  // clear() left them. Length and allocation are set equal, so a mismatch has to be made by the
  // test itself.
  if (direction == 2) {
    block.setDataInLength(length);
    block.setDataInAllocation(length);
  } else if (direction == 3) {
    block.setDataOutLength(length);
    block.setDataOutAllocation(length);
  }
  block.setTimeoutMs(timeoutMs);
}

// Each scoped installer is declared after the object it installs, so it is destroyed before the
// fixture lets go of that object. With the stepped clock in place, time-outs pass when a test
// advances the clock, not in real time.
class TransportTest : public ::testing::Test {
 protected:
  // The provider's map and handle_ share one handle, so a test can change its script after the
  // transport has opened it.
  void SetUp() override { handle_ = devices_->handles["disk"] = std::make_shared<ScriptedHandle>(); }

  std::shared_ptr<TestDevices> devices_ = std::make_shared<TestDevices>();
  platform::ScopedDeviceProvider provider_{"test", devices_};
  std::shared_ptr<platform::SteppedClock> clock_ = std::make_shared<platform::SteppedClock>();
  platform::ScopedIoClock scopedClock_{clock_};
  std::shared_ptr<ScriptedHandle> handle_;
};

// A context just released goes to the back of the pool, which keeps it out of use for as long as
// possible.
TEST_F(TransportTest, ContextsRotateFirstInFirstOut) {
  COSSPTTransport transport("test:disk", 5);
  DriverIoBlock* blocks[5] = {};
  for (auto*& block : blocks) ASSERT_NE(block = transport.acquireBlock(), nullptr);
  EXPECT_EQ(transport.acquireBlock(), nullptr);  // all five held
  for (auto* block : blocks) transport.releaseBlock(block);
  // The blocks went back in the order 0 to 4, so the first one released is the first handed out; a
  // stack would give blocks[4] here.
  EXPECT_EQ(transport.acquireBlock(), blocks[0]);

  // The null entry shows that addContexts does not append to what the vector held: asked for
  // three, it leaves three entries, not four.
  std::vector<DriverIoBlock*> more{nullptr};
  transport.addContexts(more, 3);
  ASSERT_EQ(more.size(), 3u);
  // Five contexts less the one acquired just above.
  EXPECT_EQ(transport.freeContexts(), 4u);  // the new ones stay out of the pool
  EXPECT_NE(more[0], more[1]);
}

// Walks through the refusals, each with a block that is right except for one thing, so that the
// code returned can be traced to that one check.
TEST_F(TransportTest, SubmitChecksTheBlockFirst) {
  COSSPTTransport transport("test:disk", 5);
  DriverIoBlock* block = transport.acquireBlock();
  fillScsi(*block, {0, 0, 0, 0, 0, 0}, 1, 0);
  // The block is well formed here, so the refusal comes from the transport's state.
  EXPECT_EQ(transport.submit(*block), TRANSPORT_NOT_OPEN);
  ASSERT_EQ(transport.open(0), TRANSPORT_OK);
  block->setSize(391);
  EXPECT_EQ(transport.submit(*block), TRANSPORT_BAD_BLOCK);
  block->setSize(392);
  block->setVersion(52);
  EXPECT_EQ(transport.submit(*block), TRANSPORT_BAD_BLOCK);
  EXPECT_EQ(transport.outstandingCount(), 0u);
  // Right size and version, but not a block of this transport's contexts; submit has to recognise
  // its own blocks, not just well-formed ones.
  DriverIoBlock foreign;
  fillScsi(foreign, {0, 0, 0, 0, 0, 0}, 1, 0);
  EXPECT_EQ(transport.submit(foreign), TRANSPORT_BAD_BLOCK);

  // Lengths over the allocation, allocations over the real buffer.
  Bytes buffer(512);
  fillScsi(*block, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, 512);
  // First 512 bytes are asked for with an allocation of 256. Then the allocation becomes 1024,
  // which covers the length but exceeds the 512-byte view, so the second refusal needs the real
  // buffer size.
  block->setDataInAllocation(256);
  transport.setDataViews(*block, {buffer, {}});
  EXPECT_EQ(transport.submit(*block), TRANSPORT_INVALID_PARAMETER);
  block->setDataInAllocation(1024);
  EXPECT_EQ(transport.submit(*block), TRANSPORT_INVALID_PARAMETER);
  EXPECT_TRUE(handle_->seen().empty());

  // A CDB over 16 bytes never reaches the device, and is recorded.
  fillScsi(*block, {0, 0, 0, 0, 0, 0}, 1, 0);
  // One byte over the limit. The block was refilled just before, so nothing else in it can cause
  // the refusal.
  block->setCommandLength(17);
  EXPECT_EQ(transport.submit(*block), TRANSPORT_INVALID_PARAMETER);
  EXPECT_TRUE(handle_->seen().empty());
  EXPECT_EQ(transport.outstandingCount(), 0u);
  // The same status byte that requests failing below the SCSI level get in the table of kernel
  // answers further down.
  EXPECT_EQ(block->getScsiStatus(), 0xFFu);
}

// Opening also asks the handle for its address and its disk use. Only the open itself can fail: an
// address that cannot be read does not stop it.
TEST_F(TransportTest, OpenLearnsTheAddressAndWhetherTheDiskMayBeWritten) {
  handle_->id.scsi_id = 3;
  handle_->id.lun = 1;
  // A disk in use still opens, but writing is disallowed and the reason is kept for the caller.
  handle_->use = {true, "a mounted partition"};
  COSSPTTransport transport("test:disk", 5);
  EXPECT_EQ(transport.open(1), TRANSPORT_OK);
  EXPECT_EQ(transport.scsiAddress().targetId, 3u);
  EXPECT_EQ(transport.scsiAddress().lun, 1u);
  EXPECT_FALSE(transport.writeAllowed());
  EXPECT_EQ(transport.diskUseReason(), "a mounted partition");
  EXPECT_EQ(transport.open(0), TRANSPORT_ALREADY_OPEN);
  EXPECT_EQ(transport.close(), TRANSPORT_OK);
  EXPECT_EQ(transport.close(), TRANSPORT_NOT_OPEN_ON_CLOSE);

  // The double fills in target 3 even when it returns an error, so the 0 expected below shows that
  // the transport disregards an address that came with an error.
  handle_->idError = ENOTTY;
  handle_->use = {false, "blank"};
  EXPECT_EQ(transport.open(0), TRANSPORT_OK);
  EXPECT_EQ(transport.scsiAddress().targetId, 0u);
  EXPECT_TRUE(transport.writeAllowed());

  // The provider owns this path but has no handle for it, so it answers ENOENT until error is set;
  // EACCES then gets a code of its own.
  COSSPTTransport missing("test:none", 5);
  EXPECT_EQ(missing.open(0), TRANSPORT_OPEN_FAILED);
  devices_->error = EACCES;
  EXPECT_EQ(missing.open(0), TRANSPORT_ACCESS_DENIED);
  // open uses the path given at construction, openPath the one it is handed. Failed attempts leave
  // the transport closed, so the last openPath can still succeed.
  COSSPTTransport pathless("", 5);
  EXPECT_EQ(pathless.open(0), TRANSPORT_NO_PATH);
  EXPECT_EQ(pathless.openPath(""), TRANSPORT_NO_PATH);
  EXPECT_EQ(pathless.openPath("test:disk"), TRANSPORT_OK);
}

TEST_F(TransportTest, TheHeaderTakesDirectionLengthsAndTimeOutFromTheBlock) {
  COSSPTTransport transport("test:disk", 5);
  ASSERT_EQ(transport.open(0), TRANSPORT_OK);
  DriverIoBlock* block = transport.acquireBlock();
  // Both buffers are attached in every case, so the direction alone decides which of them the
  // header describes.
  Bytes in(4096), out = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    std::uint32_t direction, length;
    int expectedDirection;
    unsigned expectedLength;
  };
  // Direction 7 stands for any value that is neither 2 nor 3: it is sent as a command without
  // data, just like 1.
  for (const Case& c : {Case{2, 4096, SG_DXFER_FROM_DEV, 4096}, Case{3, 8, SG_DXFER_TO_DEV, 8},
                        Case{1, 0, SG_DXFER_NONE, 0}, Case{7, 0, SG_DXFER_NONE, 0}}) {
    // The CDB bytes after the opcode all differ, so a swapped or dropped byte would show in the
    // comparison.
    fillScsi(*block, {0x28, 1, 2, 3, 4, 5, 6, 7, 8, 9}, c.direction, c.length, 15000);
    transport.setDataViews(*block, {in, out});
    ASSERT_EQ(transport.submit(*block), TRANSPORT_OK);
    // The handle records a header before it answers, and submit returns after the answer, so the
    // last entry belongs to this case.
    const transporttest::SeenHeader seen = handle_->seen().back();
    EXPECT_EQ(seen.direction, c.expectedDirection) << c.direction;
    EXPECT_EQ(seen.length, c.expectedLength) << c.direction;
    EXPECT_EQ(seen.timeout, 15000u);
    // The room offered for sense data, and the cap that the case "sense over 252" relies on.
    EXPECT_EQ(seen.mxSbLen, 252);
    EXPECT_EQ(seen.cdb, (Bytes{0x28, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    if (c.direction == 3) {
      EXPECT_EQ(seen.dataOut, out);
    }
  }
}

TEST_F(TransportTest, TheKernelsAnswersBecomeStatusBytesSenseAndCode) {
  COSSPTTransport transport("test:disk", 5);
  ASSERT_EQ(transport.open(0), TRANSPORT_OK);
  struct Case {
    const char* name;
    std::function<int(sg_io_hdr&)> answer;
    std::uint32_t code, status, bytes, sense;
  };
  // Builds an answer with the given header fields. The fill stops at 252 because the sense buffer
  // is no larger, even where the header then claims 255 bytes.
  auto with = [](unsigned char status, unsigned short host, unsigned short driver, int resid, unsigned char sense) {
    return [=](sg_io_hdr& h) {
      h.status = status;
      h.host_status = host;
      h.driver_status = driver;
      h.resid = resid;
      h.sb_len_wr = sense;
      std::fill_n(h.sbp, std::min<int>(sense, 252), 0x5A);
      return 0;
    };
  };
  // The last four columns are code, status, bytes and sense for a 512-byte read. The bytes are 512
  // less the residue, held between 0 and 512: 12 gives 500, -5 gives 512 and 9999 gives 0. A check
  // condition still counts as a completed request with code 0, while host, driver and ioctl
  // failures give a status of 0xFF and no sense.
  const Case cases[] = {
      {"good", with(0, 0, 0, 0, 0), 0, 0, 512, 0},
      {"check condition", with(2, 0, platform::kDriverSense, 512, 18), 0, 2, 0, 18},
      {"short transfer", with(0, 0, 0, 12, 0), 0, 0, 500, 0},
      {"negative residue", with(0, 0, 0, -5, 0), 0, 0, 512, 0},
      {"residue past the length", with(0, 0, 0, 9999, 0), 0, 0, 0, 0},
      {"sense over 252", with(2, 0, platform::kDriverSense, 0, 255), 0, 2, 512, 252},
      {"host time-out", with(0, platform::kDidTimeOut, 0, 512, 0), 1, 0xFF, 0, 0},
      {"driver time-out", with(0, 0, platform::kDriverTimeout | platform::kDriverSense, 512, 0), 1, 0xFF, 0, 0},
      {"host error", with(0, platform::kDidError, 0, 512, 0), 15, 0xFF, 0, 0},
      {"no such target", with(0, platform::kDidBadTarget, 0, 512, 0), 15, 0xFF, 0, 0},
      {"host error once the time-out passed",
       [this](sg_io_hdr& h) {
         // Uses up the block's whole time-out inside the call. The same host error without elapsed
         // time gives code 15 above; here it counts as a time-out and gives 1.
         clock_->advanceMilliseconds(h.timeout);
         h.host_status = platform::kDidError;
         h.resid = static_cast<int>(h.dxfer_len);
         return 0;
       },
       1, 0xFF, 0, 0},
      {"ioctl EINVAL", [](sg_io_hdr&) { return EINVAL; }, 7, 0xFF, 0, 0},
      {"ioctl EIO", [](sg_io_hdr&) { return EIO; }, 15, 0xFF, 0, 0},
  };
  Bytes buffer(512);
  for (const Case& c : cases) {
    handle_->answer = c.answer;
    // Thirteen cases run through five contexts, so a context that failed to come back after any
    // kind of answer would soon leave acquireBlock with nothing to give.
    DriverIoBlock* block = transport.acquireBlock();
    fillScsi(*block, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, 512);
    transport.setDataViews(*block, {buffer, {}});
    EXPECT_EQ(transport.submit(*block), c.code) << c.name;
    EXPECT_EQ(block->getScsiStatus(), c.status) << c.name;
    EXPECT_EQ(block->getBytesTransferred(), c.bytes) << c.name;
    EXPECT_EQ(block->getSenseLength(), c.sense) << c.name;
    EXPECT_EQ(block->getDriverStatus(), 0u) << c.name;
    if (c.sense != 0) {
      // Checks the last byte the block claims to hold; for the 255-byte case that is index 251, so
      // the capped length and the copied bytes agree.
      EXPECT_EQ(block->resultData()[c.sense - 1], 0x5A) << c.name;
    }
    transport.releaseBlock(block);
  }
  // Failures must give back the pass-through context just as successes do.
  EXPECT_EQ(transport.outstandingCount(), 0u);
  EXPECT_EQ(transport.freePassThroughContexts(), 5u);
}

TEST_F(TransportTest, AVtrpResponseTheDeviceEndedWithAnErrorCountsAsGood) {
  COSSPTTransport transport("test:disk", 5);
  ASSERT_EQ(transport.open(0), TRANSPORT_OK);
  // Every answer made here ends in a host error, with or without a packet in the data, so the
  // content of the buffer is what decides between success and failure.
  auto packet = [](std::uint32_t length, bool write) {
    return [=](sg_io_hdr& h) {
      auto* data = static_cast<std::uint8_t*>(h.dxferp);
      if (write) {
        const std::uint8_t head[] = {0x01, 0x00, 0x01, 0x00, static_cast<std::uint8_t>(length),
                                     static_cast<std::uint8_t>(length >> 8), 0, 0, 0x72};
        std::copy(std::begin(head), std::end(head), data);
      }
      h.host_status = platform::kDidError;
      h.resid = 0;
      return 0;
    };
  };
  Bytes buffer(512);
  // Copies the results out before the release, since the block may serve another request once it
  // is back in the pool.
  auto retrieve = [&] {
    DriverIoBlock* block = transport.acquireBlock();
    fillScsi(*block, {0xE1, 0, 0, 2, 0, 0, 0x5A, 0xC3, 0, 0}, 2, 512);
    transport.setDataViews(*block, {buffer, {}});
    const std::uint32_t code = transport.submit(*block);
    const std::uint32_t bytes = block->getBytesTransferred(), status = block->getScsiStatus();
    transport.releaseBlock(block);
    return std::array<std::uint32_t, 3>{code, bytes, status};
  };
  handle_->answer = packet(100, true);
  // The count comes from the packet and not from the residue: a length of 100 plus 8 gives 108,
  // although a residue of 0 would mean all 512 bytes.
  EXPECT_EQ(retrieve(), (std::array<std::uint32_t, 3>{0, 108, 0}));
  handle_->answer = packet(504, true);  // 504 + 8 is not less than 512
  EXPECT_EQ(retrieve()[0], TRANSPORT_FAILURE);
  handle_->answer = packet(0xFFFFFFFC, true);  // the sum must not wrap
  EXPECT_EQ(retrieve()[0], TRANSPORT_FAILURE);
  // A device that wrote nothing: what the last request left must not pass.
  handle_->answer = packet(100, true);
  retrieve();
  // The residue still claims a full transfer, so the count cannot tell that nothing was written.
  // The buffer used for the request must not hold the earlier packet any more when its content is
  // judged.
  handle_->answer = packet(100, false);
  EXPECT_EQ(retrieve()[0], TRANSPORT_FAILURE);
}

TEST_F(TransportTest, DataMovesThroughTheContextsBufferAndTheRequestIsRecorded) {
  COSSPTTransport transport("test:disk", 5);
  ASSERT_EQ(transport.open(0), TRANSPORT_OK);
  handle_->answer = [this](sg_io_hdr& h) {
    // Device time passes inside the call, between the issue and completion times that submit notes
    // in the block.
    clock_->advanceMilliseconds(3);
    // Writes all 512 bytes and then reports 100 of them as not moved, so the test can see where
    // copying to the caller stops.
    std::fill_n(static_cast<std::uint8_t*>(h.dxferp), h.dxfer_len, 0x11);
    h.resid = 100;
    return 0;
  };
  Bytes buffer(512, 0xCC);
  DriverIoBlock* block = transport.acquireBlock();
  fillScsi(*block, {0x28, 0, 0, 0, 0, 9, 0, 0, 1, 0}, 2, 512);
  transport.setDataViews(*block, {buffer, {}});
  // The history is shared between transports and may hold records of earlier tests, so the test
  // counts from here and not from zero.
  const std::uint32_t before = transport.history()->snapshot().size();
  ASSERT_EQ(transport.submit(*block), TRANSPORT_OK);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x11), 412);  // only what moved
  EXPECT_EQ(buffer[412], 0xCC);
  // Three milliseconds make 3,000,000 ticks, so one tick is a nanosecond.
  EXPECT_EQ(block->getCompletionTime() - block->getIssueTime(), 3'000'000);

  const std::vector<CommandHistoryRecord> records = transport.history()->snapshot();
  ASSERT_EQ(records.size(), before + 1u);
  // The newest record comes first in a snapshot.
  const CommandHistoryRecord& record = records.front();
  EXPECT_EQ(record.requestKind, 2u);
  EXPECT_EQ(record.request[4], 1);       // function
  EXPECT_EQ(record.request[16], 0x28);   // the CDB
  // The CDB starts at offset 16, so this is its byte 5, the 9 given above.
  EXPECT_EQ(record.request[21], 9);
  EXPECT_EQ(record.request[32], 10);     // its length
  // Stored low byte first: 412 is 0x019C, so 0x9C comes here and 0x01 in the next byte.
  EXPECT_EQ(record.reply[276], 0x9C);    // 412 bytes moved
  EXPECT_EQ(record.reply[277], 0x01);
  EXPECT_EQ(record.elapsedTicks, 3'000'000);
  EXPECT_NE(record.submitTime, 0);
  transport.releaseBlock(block);
}

TEST_F(TransportTest, MoreRequestsInFlightThanPassThroughContextsAnswerAtOnce) {
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  // The shared future is captured by value, so every call of the answer can wait on it; once the
  // promise is set, later calls pass straight through.
  handle_->answer = [answered](sg_io_hdr& h) {
    answered.wait();
    h.status = 0;
    return 0;
  };
  // The argument limits requests in flight, not blocks: two blocks can still be acquired below.
  COSSPTTransport transport("test:disk", 1);  // one pass-through context
  ASSERT_EQ(transport.open(0), TRANSPORT_OK);
  DriverIoBlock* first = transport.acquireBlock();
  DriverIoBlock* second = transport.acquireBlock();
  fillScsi(*first, {0, 0, 0, 0, 0, 0}, 1, 0);
  fillScsi(*second, {0, 0, 0, 0, 0, 0}, 1, 0);
  auto inFlight = std::async(std::launch::async, [&] { return transport.submit(*first); });
  // The handle records the header before it calls the answer, so one entry means the first request
  // is inside the device call and holds the pass-through context.
  ASSERT_TRUE(eventually([&] { return handle_->seen().size() == 1; }));
  // Has to return without waiting: this same thread releases the first request below, so a submit
  // that queued here would hang the test.
  EXPECT_EQ(transport.submit(*second), TRANSPORT_FAILURE);  // no pass-through context left
  EXPECT_EQ(handle_->seen().size(), 1u);
  answer.set_value();
  EXPECT_EQ(inFlight.get(), TRANSPORT_OK);
  // The refused block can be submitted again as it is, once the first request has given its
  // context back.
  EXPECT_EQ(transport.submit(*second), TRANSPORT_OK);
  EXPECT_EQ(transport.outstandingCount(), 0u);
}

// ---- the kernel-driver transport -------------------------------------------------

void fillKernel(DriverIoBlock& block, std::uint32_t function, std::uint32_t timeoutMs = 15000) {
  // The counterpart of fillScsi for this transport, without a CDB and without data. Tests that
  // move data set direction, length and allocation afterwards, since clear() would undo them.
  block.clear();
  block.setSize(392);
  block.setVersion(53);
  block.setRequestKind(2);
  block.setFunction(function);
  block.setDirection(1);
  block.setTimeoutMs(timeoutMs);
}

// The driver works on the block and the caller's view itself, so what it writes is the result; the
// transport adds to it only for a task file without returned registers.
TEST_F(TransportTest, TheKernelDriverAnswersInThePlaceOfTheBlock) {
  handle_->driver = [](DriverIoBlock& block, std::span<std::uint8_t> in, std::span<const std::uint8_t>) {
    block.setScsiStatus(0);
    // A driver status other than zero reaches the caller and does not turn the answer into a
    // failure: submit still returns TRANSPORT_OK.
    block.setDriverStatus(7);
    block.setBytesTransferred(static_cast<std::uint32_t>(in.size()));
    // The driver's own times are kept, 350 - 100 = 250 ticks, rather than being replaced by
    // readings of the stepped clock.
    block.setIssueTime(100);
    block.setCompletionTime(350);
    std::fill(in.begin(), in.end(), 0x42);
    return 0u;
  };
  COSQyrKernelTransport transport("test:disk");
  ASSERT_EQ(transport.open(0), TRANSPORT_OK);
  DriverIoBlock* block = transport.acquireBlock();
  fillKernel(*block, 1);
  block->setDirection(2);
  block->setDataInLength(16);
  block->setDataInAllocation(16);
  Bytes data(16);
  transport.setDataViews(*block, {data, {}});
  ASSERT_EQ(transport.submit(*block), TRANSPORT_OK);
  EXPECT_EQ(block->getDriverStatus(), 7u);
  EXPECT_EQ(block->getCompletionTime() - block->getIssueTime(), 250);
  EXPECT_EQ(data, Bytes(16, 0x42));

  // An ATA task file comes back with the registers sent when the driver returns none.
  handle_->driver = [](DriverIoBlock&, std::span<std::uint8_t>, std::span<const std::uint8_t>) { return 0u; };
  fillKernel(*block, 0);
  // Sixteen different values, so the comparison below also catches registers returned in the wrong
  // order.
  for (int i = 0; i < 16; ++i) block->command()[i] = static_cast<std::uint8_t>(0xA0 + i);
  ASSERT_EQ(transport.submit(*block), TRANSPORT_OK);
  EXPECT_TRUE(std::equal(block->command().begin(), block->command().end(), block->resultData().begin()));
}

// Lives outside the test because the hook is a plain function without state. It outlasts a single
// test, so users clear it before they install the hook.
std::vector<std::pair<std::string, std::string>> alerts;
void recordAlert(const std::string& title, const std::string& text) { alerts.emplace_back(title, text); }

TEST_F(TransportTest, AnIoVersionMismatchShowsTheBoxAndAnswers12) {
  handle_->driver = [](DriverIoBlock&, std::span<std::uint8_t>, std::span<const std::uint8_t>) {
    return platform::kStatusIoBlockVersionMismatch;
  };
  alerts.clear();
  // Keeps the hook that was installed, to put it back once the submit has been made.
  const platform::AlertHook previous = platform::setAlertHook(&recordAlert);
  COSQyrKernelTransport transport("test:disk");
  ASSERT_EQ(transport.open(0), TRANSPORT_OK);
  DriverIoBlock* block = transport.acquireBlock();
  fillKernel(*block, 1);
  EXPECT_EQ(transport.submit(*block), TRANSPORT_VERSION_MISMATCH);
  platform::setAlertHook(previous);
  // Exactly one box for one failed request.
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].first, "I/O Version Mismatch");
  EXPECT_EQ(alerts[0].second, "Application I/O block version does not match Corvale qyrkernel driver I/O block version");
}

// Passes the completion code from the thread that completes the request to the test. A promise can
// be set once, so a callback run twice would throw. The owner has to outlive the completion,
// because the link holds a bare pointer to it.
struct LinkOwner {
  std::promise<std::uint32_t> code;
  static void completed(DriverIoBlock&, std::uint32_t code, void* owner) {
    static_cast<LinkOwner*>(owner)->code.set_value(code);
  }
};

TEST_F(TransportTest, ALinkedRequestIsNotWaitedForAndCompletesThroughItsCallback) {
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  // Holds the driver's answer back, so the request is certain to be pending when submit returns.
  handle_->driver = [answered](DriverIoBlock&, std::span<std::uint8_t>, std::span<const std::uint8_t>) {
    answered.wait();
    return platform::kStatusInvalidDeviceRequest;
  };
  COSQyrKernelTransport transport("test:disk");
  ASSERT_EQ(transport.open(0), TRANSPORT_OK);
  DriverIoBlock* block = transport.acquireBlock();
  fillKernel(*block, 1);
  // A local is enough here because code.get() below waits for the callback that uses it.
  LinkOwner owner;
  CompletionLink link;
  link.callback = &LinkOwner::completed;
  link.owner = &owner;
  // The link has to be on the block before it is submitted; it is what turns a submit that waits,
  // as in the tests above, into one that returns at once.
  ASSERT_TRUE(transport.pushCompletionLink(*block, link));
  auto code = owner.code.get_future();
  EXPECT_EQ(transport.submit(*block), TRANSPORT_OK);  // pending, not waited for
  EXPECT_EQ(transport.outstandingCount(), 1u);
  answer.set_value();
  EXPECT_EQ(code.get(), TRANSPORT_VERSION_MISMATCH);  // 0xC0000010 as the completion maps it
  // Polled because the context is settled on the completing thread, possibly after the callback
  // has already set the code.
  EXPECT_TRUE(eventually([&] { return transport.outstandingCount() == 0; }));
}

TEST_F(TransportTest, AWaitThatRunsOutAnswers1AndTheLateCompletionFreesTheContextOnly) {
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  // Fills data and reports success, but after the caller has given up, so the test can see where
  // such data ends up.
  handle_->driver = [answered](DriverIoBlock& block, std::span<std::uint8_t> in, std::span<const std::uint8_t>) {
    answered.wait();
    std::fill(in.begin(), in.end(), 0x77);
    block.setBytesTransferred(static_cast<std::uint32_t>(in.size()));
    return 0u;
  };
  COSQyrKernelTransport transport("test:disk");
  ASSERT_EQ(transport.open(0), TRANSPORT_OK);
  DriverIoBlock* block = transport.acquireBlock();
  fillKernel(*block, 1, 15000);
  block->setDirection(2);
  block->setDataInLength(64);
  block->setDataInAllocation(64);
  Bytes canary(64, 0xCA);
  transport.setDataViews(*block, {canary, {}});
  // Runs on its own thread because submit blocks until the stepped clock moves, and this thread is
  // the one that moves it.
  auto submitted = std::async(std::launch::async, [&] { return transport.submit(*block); });
  // The clock must not move before submit has begun to wait. Otherwise the deadline could be
  // counted from the later time, and the steps below would fall short of it.
  clock_->awaitWaiters(1);
  // The wait is 15,000 ms plus 5,000 ms of grace, so 19,999 ms leaves it one millisecond short;
  // the next step of 1 ms ends it.
  clock_->advanceMilliseconds(19'999);
  // A short real wait, to see that submit is still blocked at this point.
  EXPECT_EQ(submitted.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock_->advanceMilliseconds(1);
  ASSERT_EQ(submitted.get(), TRANSPORT_TIMED_OUT);  // after 15 + 5 seconds
  // Giving up ends the caller's wait, not the request: it stays outstanding until the driver
  // returns.
  EXPECT_EQ(transport.outstandingCount(), 1u);
  EXPECT_EQ(transport.lateRequests(), 1u);
  EXPECT_EQ(transport.submit(*block), TRANSPORT_FAILURE);  // its device has not answered yet
  // The caller is done with the block, but the driver call may still write through it. The release
  // is remembered, and the context joins the four free ones when that call ends.
  transport.releaseBlock(block);
  EXPECT_EQ(transport.freeContexts(), 4u);  // not back until its completion

  // Taken after the time-out, so the one record added below is written at the completion and not
  // when the wait ran out.
  const std::size_t recorded = transport.history()->snapshot().size();
  answer.set_value();
  ASSERT_TRUE(eventually([&] { return transport.freeContexts() == 5; }));
  EXPECT_EQ(transport.outstandingCount(), 0u);
  EXPECT_EQ(transport.lateRequests(), 0u);
  EXPECT_EQ(transport.history()->snapshot().size(), recorded + 1);
  // The caller may have freed its buffer after the time-out, so a late completion must not copy
  // into it.
  EXPECT_EQ(canary, Bytes(64, 0xCA));  // the late data went nowhere
}

TEST_F(TransportTest, ATransportDestroyedMidRequestLeavesTheContextToItsCompletion) {
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto exchanged = std::make_shared<std::promise<void>>();
  handle_->driver = [answered, exchanged](DriverIoBlock&, std::span<std::uint8_t>, std::span<const std::uint8_t>) {
    answered.wait();
    exchanged->set_value();
    return 0u;
  };
  // A default-made pointer reaches the same history the transport records into, so the test can
  // watch it after the transport is gone.
  RefCountPtr<CCommandHistory> history;
  const std::size_t recorded = history->snapshot().size();
  auto done = exchanged->get_future();
  {
    auto transport = std::make_unique<COSQyrKernelTransport>("test:disk");
    ASSERT_EQ(transport->open(0), TRANSPORT_OK);
    DriverIoBlock* block = transport->acquireBlock();
    fillKernel(*block, 1, 1000);
    auto submitted = std::async(std::launch::async, [&] { return transport->submit(*block); });
    clock_->awaitWaiters(1);
    // The block's 1,000 ms and the 5,000 ms of grace, so the wait runs out exactly here.
    clock_->advanceMilliseconds(6000);
    ASSERT_EQ(submitted.get(), TRANSPORT_TIMED_OUT);
  }
  // Drops the fixture's reference, as the next line drops the provider's. The scripted driver
  // function lives inside the handle, so the pending call also depends on the request keeping the
  // handle alive.
  handle_.reset();
  devices_->handles.clear();  // the request alone keeps the device handle now
  answer.set_value();
  // Shows that the driver function has got past its wait; the record is written after it returns,
  // hence the polling below.
  done.wait();
  EXPECT_TRUE(eventually([&] { return history->snapshot().size() == recorded + 1; }));
}

}  // namespace

// ---- the sg driver's asynchronous interface ------------------------------------------

namespace {

// An sg node played by the test over a socket pair: the transport's side writes
// headers to start commands and reads answered headers back, as it does on /dev/sg;
// the test takes each header from the other end and answers it as the kernel does
// (data and sense into the buffers the header names, then the header back).
class FakeSgNode : public platform::IoHandle {
 public:
  // A sequenced-packet socket keeps message boundaries, so one read yields exactly one header. The
  // transport's end is made non-blocking, while the test's end blocks and lets take() wait for a
  // command.
  FakeSgNode() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    queue_ = std::make_shared<platform::SgNodeQueue>(fds[0]);
    kernel_ = fds[1];
  }
  ~FakeSgNode() override { ::close(kernel_); }

  // Where ScriptedHandle answers inside sgIo, this handle starts and waits in separate steps and
  // leaves both to the queue. That split is what lets an answer arrive after its wait has ended.
  platform::SgStart sgStart(const std::shared_ptr<platform::SgCommand>& command, int& error) override {
    return queue_->start(command, error);
  }
  bool sgWait(platform::SgCommand& command, std::uint64_t deadline, int& error) override {
    return queue_->wait(command, deadline, error);
  }
  // Hands the queue a shared pointer to itself, so that it can be kept alive while an abandoned
  // command is still to be read back.
  bool sgAbandon(platform::SgCommand& command) override { return queue_->abandon(queue_, command); }
  platform::DiskUse diskUse() const override { return {false, "blank"}; }

  // The kernel's side: the next command started.
  sg_io_hdr take() {
    // Blocks until the transport has started a command, so it also tells the test that submit got
    // that far. The header carries pointers into the request's context, and they must stay valid
    // until answer() has used them.
    sg_io_hdr header{};
    EXPECT_EQ(::read(kernel_, &header, sizeof header), static_cast<ssize_t>(sizeof header));
    return header;
  }
  // Its answer: GOOD with `fill` in every byte of the data.
  void answer(sg_io_hdr header, std::uint8_t fill) {
    // Writes straight through the header's pointer, as both ends share one process. For a late
    // answer this is sound because the context stays held until the answer has been read back.
    if (header.dxfer_direction == SG_DXFER_FROM_DEV && header.dxferp != nullptr)
      std::memset(header.dxferp, fill, header.dxfer_len);
    // Just the result fields are set. Everything else goes back as it was sent, so the queue can
    // tell which command the answer belongs to.
    header.status = 0;
    header.host_status = 0;
    header.driver_status = 0;
    header.resid = 0;
    header.sb_len_wr = 0;
    ASSERT_EQ(::write(kernel_, &header, sizeof header), static_cast<ssize_t>(sizeof header));
  }
  std::size_t inFlight() const { return queue_->inFlight(); }

 private:
  std::shared_ptr<platform::SgNodeQueue> queue_;
  int kernel_ = -1;
};

class NodeDevices : public platform::DeviceProvider {
 public:
  // Every open returns this one node, so transports opened one after another share its queue, and
  // a command left over from one would show in inFlight() for the next.
  std::shared_ptr<FakeSgNode> node = std::make_shared<FakeSgNode>();
  bool owns(const std::string& path) const override { return path == "node:sg"; }
  platform::OpenedDevice open(const std::string&, bool) override { return {node, 0}; }
};

class TransportOnAnSgNode : public ::testing::Test {
 protected:
  std::shared_ptr<NodeDevices> devices_ = std::make_shared<NodeDevices>();
  platform::ScopedDeviceProvider provider_{"node", devices_};
  std::shared_ptr<platform::SteppedClock> clock_ = std::make_shared<platform::SteppedClock>();
  platform::ScopedIoClock scopedClock_{clock_};
};

// The wait is the block's time-out (1 s) and five seconds more: an answer that comes
// before the wait runs out, or is there when it does, completes the request; one
// that comes later is read back by itself and completes the request late, its
// context held until then and the caller's buffer untouched.
TEST_F(TransportOnAnSgNode, AnswersBeforeAtAndAfterTheTimeOut) {
  struct Case {
    const char* name;
    std::uint64_t answeredAfterMs;
    std::uint32_t code;
  };
  // The limit is 1,000 + 5,000 = 6,000 ms. An answer exactly at the limit still counts, so "at"
  // expects success.
  for (const Case& c : {Case{"before", 1000, TRANSPORT_OK}, Case{"at", 6000, TRANSPORT_OK},
                        Case{"after", 6001, TRANSPORT_TIMED_OUT}}) {
    SCOPED_TRACE(c.name);
    COSSPTTransport transport("node:sg", 5);
    ASSERT_EQ(transport.open(0), TRANSPORT_OK);
    DriverIoBlock* block = transport.acquireBlock();
    fillScsi(*block, {0x28, 0, 0, 0, 0, 7, 0, 0, 1, 0}, 2, 512, 1000);
    Bytes data(512, 0xCA);  // canary
    transport.setDataViews(*block, {data, {}});
    const std::size_t recorded = transport.history()->snapshot().size();
    auto submitted = std::async(std::launch::async, [&] { return transport.submit(*block); });
    // Returns once submit has written its header, which happens before submit starts to wait; the
    // awaitWaiters below covers the gap between the two.
    const sg_io_hdr command = devices_->node->take();
    // The device is given the block's own time-out; the five extra seconds apply to the
    // transport's wait alone.
    EXPECT_EQ(command.timeout, 1000u);
    clock_->awaitWaiters(1);
    if (c.answeredAfterMs <= 6000) {
      // The answer is written one millisecond before the stated time and the clock then takes the
      // last step. For "at" that is 5,999 + 1, so the answer is already there when the wait runs
      // out.
      clock_->advanceMilliseconds(c.answeredAfterMs - 1);
      devices_->node->answer(command, 0x5A);
      clock_->advanceMilliseconds(1);
      ASSERT_EQ(submitted.get(), c.code);
      EXPECT_EQ(data, Bytes(512, 0x5A));
      EXPECT_EQ(block->getBytesTransferred(), 512u);
    } else {
      // The wait runs out with nothing to read. The answer is given after submit has returned,
      // without moving the clock further.
      clock_->advanceMilliseconds(6000);
      ASSERT_EQ(submitted.get(), c.code);
      EXPECT_EQ(transport.lateRequests(), 1u);
      // A late request holds a pass-through context as well as its block's context, so both pools
      // are one short until the answer is read.
      EXPECT_EQ(transport.freePassThroughContexts(), 4u);
      transport.releaseBlock(block);
      EXPECT_EQ(transport.freeContexts(), 4u);  // held until the answer is back
      devices_->node->answer(command, 0x5A);
      ASSERT_TRUE(eventually([&] { return transport.freeContexts() == 5; }));
      EXPECT_EQ(transport.lateRequests(), 0u);
      EXPECT_EQ(transport.freePassThroughContexts(), 5u);
      EXPECT_EQ(data, Bytes(512, 0xCA));  // the late data went into the context only
      // Already released above; null keeps the release at the end of the loop from giving it back
      // a second time.
      block = nullptr;
    }
    EXPECT_EQ(transport.outstandingCount(), 0u);
    // One record in every case, whether the request completed in time or late.
    EXPECT_EQ(transport.history()->snapshot().size(), recorded + 1);
    EXPECT_EQ(devices_->node->inFlight(), 0u);
    if (block != nullptr) transport.releaseBlock(block);
  }
}

// A late answer that comes while the next request waits is read back by that wait
// and completes its own request; the next request still gets its answer.
TEST_F(TransportOnAnSgNode, TheNextWaitReadsALateAnswerBack) {
  COSSPTTransport transport("node:sg", 5);
  ASSERT_EQ(transport.open(0), TRANSPORT_OK);
  DriverIoBlock* first = transport.acquireBlock();
  DriverIoBlock* second = transport.acquireBlock();
  fillScsi(*first, {0, 0, 0, 0, 0, 0}, 1, 0, 1000);
  fillScsi(*second, {0, 0, 0, 0, 0, 0}, 1, 0, 1000);
  auto given = std::async(std::launch::async, [&] { return transport.submit(*first); });
  const sg_io_hdr late = devices_->node->take();
  clock_->awaitWaiters(1);
  clock_->advanceMilliseconds(6000);
  ASSERT_EQ(given.get(), TRANSPORT_TIMED_OUT);
  // The first command is still in flight on the node, so the queue now has two commands whose
  // answers it must tell apart.
  auto next = std::async(std::launch::async, [&] { return transport.submit(*second); });
  const sg_io_hdr current = devices_->node->take();
  // The late answer goes first, so the second request's wait meets it before its own and must not
  // take it for its own.
  devices_->node->answer(late, 0);
  devices_->node->answer(current, 0);
  // The clock is not moved after the second submit, so this can finish only through an answer, not
  // through a time-out.
  EXPECT_EQ(next.get(), TRANSPORT_OK);
  // The first request may be completed on another thread than the one that waited, so its count is
  // polled.
  ASSERT_TRUE(eventually([&] { return transport.lateRequests() == 0; }));
  EXPECT_EQ(transport.outstandingCount(), 0u);
  EXPECT_EQ(devices_->node->inFlight(), 0u);
}

// A lab drive answers in the submitting call, with the time its answer took: a slow
// answer and a time-out cost no time on the clock, and count as what they took.
TEST(TransportOnTheLab, ADriveAnswersInTheCallWithTheTimeItTook) {
  auto clock = std::make_shared<platform::SteppedClock>();
  platform::ScopedIoClock scoped(clock);
  // Opcode 40 is 0x28, the READ(10) submitted below, and each fault applies once: the first read
  // is slow, the second times out and the third meets no fault.
  transporttest::ScopedLab lab(R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [
      {"type": "scsi", "blocks": 4096, "faults": [
        {"kind": "slow", "seconds": 3, "opcodes": [40], "count": 1},
        {"kind": "timeout", "opcodes": [40], "count": 1}]}]}]})");
  COSSPTTransport transport(lab.path(0, 0), 5);
  ASSERT_EQ(transport.open(0), TRANSPORT_OK);
  struct Case {
    std::uint32_t code;
    std::int64_t elapsedMs;
  };
  // A three-second answer is within the 15-second time-out, so it succeeds. The time-out counts as
  // the block's 15,000 ms, without the five extra seconds of the transport's own wait.
  for (const Case& c : {Case{TRANSPORT_OK, 3000}, Case{TRANSPORT_TIMED_OUT, 15000}, Case{TRANSPORT_OK, 0}}) {
    DriverIoBlock* block = transport.acquireBlock();
    fillScsi(*block, {0x28, 0, 0, 0, 0, 1, 0, 0, 1, 0}, 2, 512, 15000);
    Bytes data(512);
    transport.setDataViews(*block, {data, {}});
    const std::uint64_t before = clock->now();
    EXPECT_EQ(transport.submit(*block), c.code);
    // Nothing in this test advances the clock, so a submit that waited on it would not return; the
    // equal readings show that the drive's time is not played out on it.
    EXPECT_EQ(clock->now(), before);
    // The elapsed time comes from what the drive reports and is entered in the block, although
    // both clock readings are the same.
    EXPECT_EQ(block->getCompletionTime() - block->getIssueTime(),
              static_cast<std::int64_t>(platform::millisecondsToTicks(c.elapsedMs)));
    transport.releaseBlock(block);
  }
}

}  // namespace
