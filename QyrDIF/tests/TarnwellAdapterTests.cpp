// The Tarnwell adapter on its simulated driver: the packet exchange, the SCSI
// execute over it, the named lock, and the adapter in the device tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <filesystem>
#include <thread>
#include <vector>

#include "QyrDIF/CScsiTarnwell.h"
#include "QyrDIF/CScsiTarnwellHba.h"
#include "QyrDIF/RootDevice.h"
#include "TransportTestSupport.h"
#include "platform/NamedLock.h"
#include "sim/SimTarnwellDriver.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

namespace fs = std::filesystem;
using namespace QyrDIF;
using namespace std::chrono_literals;
using Call = sim::SimTarnwellDriver::Call;
using transporttest::ScopedLab;

// The faults text lands between the array brackets as it is, so a caller passes whole JSON
// objects, or nothing for a driver that answers normally. The adapter is always bt0, the name that
// calls() and the opens by name rely on.
std::string labWith(const std::string& faults, bool inUse = false) {
  return R"({"zkv_lab": 1, "adapters": [{"kind": "tarnwell", "name": "bt0", "exchange_faults": [)" + faults +
         R"(], "drives": [{"type": "scsi", "blocks": 64, "in_use": )" + (inUse ? "true" : "false") + "}]}]}";
}

// Each test has its own runtime folder, so the named lock is this test's alone.
class TarnwellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("zkv-tarnwell-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    runtime_.set(folder_.string());
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Builds the new lab and then a descriptor whose path comes from that lab's first adapter. An
  // adapter opened earlier was given a pointer to the descriptor replaced here, so let it go
  // first, as the loop over the fault cases does by its scope.
  void useLab(const std::string& text) {
    lab_.reset();  // the lab it replaces goes first
    lab_ = std::make_unique<ScopedLab>(text);
    descriptor_ = std::make_unique<CScsiTarnwellHbaDeviceDescriptor>();
    descriptor_->devicePath = "sim:" + sim::currentLab()->adapters[0].key;
  }
  std::unique_ptr<COSScsiTarnwellHba> openAdapter() {
    auto adapter = std::make_unique<COSScsiTarnwellHba>(descriptor_.get());
    EXPECT_EQ(adapter->open(0), 0u);
    return adapter;
  }
  static std::vector<Call> calls() { return sim::labTarnwellDriver()->calls("bt0"); }

  fs::path folder_;
  zkvtest::ScopedEnvironment runtime_{"XDG_RUNTIME_DIR", std::nullopt};
  std::unique_ptr<ScopedLab> lab_;
  std::unique_ptr<CScsiTarnwellHbaDeviceDescriptor> descriptor_;
};

// A SCSI request of the executing kind, without data.
ScsiRequest request(std::initializer_list<std::uint8_t> cdb) {
  // Direction, buffers and lengths stay at the defaults of ScsiRequest. The size has to be set,
  // because executeScsi answers 15 when it is wrong, as the case with size 92 shows.
  ScsiRequest r;
  r.size = kScsiRequestSize;
  r.cdbLength = static_cast<std::uint8_t>(cdb.size());
  std::copy(cdb.begin(), cdb.end(), r.cdb);
  return r;
}

// The 28-byte SCSI command block for a CDB of at most 12 bytes.
std::array<std::uint8_t, 28> scsiBlock(std::initializer_list<std::uint8_t> cdb) {
  std::array<std::uint8_t, 28> block{0x02, 0x02, 0x57, 0x00, 0x01};
  // The CDB goes through a zeroed buffer first, so a short one still gives ten bytes to copy.
  // Bytes 0 to 9 land at 5 to 14, and bytes 10 and 11 at 17 and 18, with 15 and 16 left 0 in
  // between. In the INQUIRY {0x12, 0, 0, 0, 17, 0} the 17 is CDB byte 4 and so block byte 9.
  std::array<std::uint8_t, 12> bytes{};
  std::copy(cdb.begin(), cdb.end(), bytes.begin());
  std::copy_n(bytes.begin(), 10, block.begin() + 5);
  block[17] = bytes[10];
  block[18] = bytes[11];
  return block;
}

TEST_F(TarnwellTest, ACommandOfTenBytesTravelsInOneCommandPacket) {
  useLab(labWith(""));
  auto adapter = openAdapter();
  const std::uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::array<std::uint8_t, 600> response{};
  std::uint32_t count = 0;
  EXPECT_EQ(adapter->exchange(10, data, response, sim::SimTarnwellDriver::kCommandEcho, count, 0x01), 0u);
  const std::vector<Call> log = calls();
  ASSERT_EQ(log.size(), 2u);  // the command packet and one status packet
  EXPECT_EQ(log[0].code, platform::kTarnwellWritePacket);
  EXPECT_EQ(log[0].phase, 0);
  // The packet is four head bytes and the 10 data bytes, 14 in all, padded with zeros to 32. Head
  // byte 3 carries the data length, and byte 14 is the first byte of padding.
  ASSERT_EQ(log[0].packet.size(), 32u);
  EXPECT_EQ(log[0].packet[0], 0x10);
  EXPECT_EQ(log[0].packet[1], 0x03);
  EXPECT_EQ(log[0].packet[2], 0x00);
  EXPECT_EQ(log[0].packet[3], 0x0A);
  EXPECT_EQ(std::memcmp(log[0].packet.data() + 4, data, 10), 0);
  EXPECT_EQ(log[0].packet[14], 0);
  EXPECT_EQ(log[1].phase, 1);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(std::memcmp(response.data(), data, 10), 0);
}

TEST_F(TarnwellTest, ALongCommandSendsItsRestInAContinuation) {
  useLab(labWith(""));
  auto adapter = openAdapter();
  std::array<std::uint8_t, 40> data{};
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
  std::array<std::uint8_t, 600> response{};
  std::uint32_t count = 0;
  EXPECT_EQ(adapter->exchange(40, data, response, sim::SimTarnwellDriver::kCommandEcho, count, 0), 0u);
  const std::vector<Call> log = calls();
  // Beside its four head bytes the first packet has room for 32 - 4 = 28 data bytes. The other 12
  // need a phase 2 packet, which makes four calls where the ten-byte command took two.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].phase, 2);
  ASSERT_EQ(log[2].packet.size(), 32u);  // 12 bytes, rounded up
  // A continuation has no head: its byte 0 is data byte 28, its byte 11 is data byte 39, the last
  // one, and byte 12 starts the padding.
  EXPECT_EQ(log[2].packet[0], 0xA0 + 28);
  EXPECT_EQ(log[2].packet[11], 0xA0 + 39);
  EXPECT_EQ(log[2].packet[12], 0);
  EXPECT_EQ(response[0], 0xA0);
}

TEST_F(TarnwellTest, AnAnswerOfFortyBytesEndsWithAPhaseThreeReadIntoBytes27To39) {
  useLab(labWith(""));
  auto adapter = openAdapter();
  // INQUIRY of 17 bytes: the driver's answer is 23 bytes of status and sense, then the data.
  const auto block = scsiBlock({0x12, 0, 0, 0, 17, 0});
  std::array<std::uint8_t, 600> response{};
  std::uint32_t count = 0;
  EXPECT_EQ(adapter->exchange(28, block, response, 0x22, count, 0x01), 0u);
  const std::vector<Call> log = calls();
  ASSERT_EQ(log.size(), 4u);
  // The whole answer is 23 + 17 = 40 bytes. This packet has five bytes of head, so it brings 32 -
  // 5 = 27 of them, and the 13 from offset 27 on come with the phase 3 read.
  EXPECT_EQ(log[1].packet[4], 40);  // F
  EXPECT_EQ(log[1].packet[1], 2);   // more data for the host
  EXPECT_EQ(log[2].code, platform::kTarnwellReadPacket);
  EXPECT_EQ(log[2].phase, 3);
  EXPECT_EQ(log[2].packet.size(), 32u);  // 13 bytes, rounded up
  EXPECT_EQ(count, 40u);
  EXPECT_EQ(response[4], 0);                                // GOOD
  EXPECT_EQ(std::memcmp(response.data() + 31, "ZKVSIM  ", 8), 0);  // INQUIRY bytes 8-15 at 23 + 8
  // The read brought 32 bytes of which 13 count, so its padding must not spill past byte 39 of the
  // response.
  EXPECT_EQ(response[40], 0);
}

struct FaultCase {
  const char* name;
  const char* fault;
  std::uint32_t exchange;  // the exchange's result
  std::uint32_t execute;   // executeScsi's bridge code
};

TEST_F(TarnwellTest, InjectedAnswersGiveTheirResults) {
  // Apart from the data call case the two results go in pairs: exchange 1 becomes 19, 2 becomes 12
  // and 3 becomes 13.
  const FaultCase cases[] = {
      {"refused", R"({"kind": "refused"})", 3, 13},
      {"refused A2", R"({"kind": "refused", "status": "0xA2"})", 3, 13},
      {"no data", R"({"kind": "no_data"})", 2, 12},
      {"command call fails", R"({"kind": "failing_call", "phase": 0})", 1, 19},
      {"status call fails", R"({"kind": "failing_call", "phase": 1})", 1, 19},
      {"data call fails", R"({"kind": "failing_call", "phase": 3})", 1, 0},  // a TEST UNIT READY answer has no phase 3
      {"oversized count", R"({"kind": "oversized_count", "value": 200})", 1, 19},
      {"endless", R"({"kind": "endless"})", 1, 19},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    useLab(labWith(c.fault));
    auto adapter = openAdapter();
    // The response is 600 bytes inside a guard that nothing may touch.
    std::vector<std::uint8_t> guarded(700, 0xEE);
    const std::span<std::uint8_t> response(guarded.data() + 50, 600);
    // An INQUIRY of 36 bytes gives an answer of 23 + 36 = 59 bytes. That is more than one status
    // packet brings, so the exchange gets as far as the phase 3 read that one of the faults makes
    // fail.
    const auto block = scsiBlock({0x12, 0, 0, 0, 36, 0});
    std::uint32_t count = 0;
    EXPECT_EQ(adapter->exchange(28, block, response, 0x22, count, 0x01), c.exchange);
    EXPECT_TRUE(std::all_of(guarded.begin(), guarded.begin() + 50, [](std::uint8_t b) { return b == 0xEE; }));
    EXPECT_TRUE(std::all_of(guarded.begin() + 650, guarded.end(), [](std::uint8_t b) { return b == 0xEE; }));
    ScsiRequest tur = request({0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(adapter->executeScsi(tur), c.execute);
  }
}

TEST_F(TarnwellTest, TheRefusalEndsWithoutAContinuationPhase) {
  useLab(labWith(R"({"kind": "refused"})"));
  auto adapter = openAdapter();
  ScsiRequest tur = request({0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(adapter->executeScsi(tur), 13u);
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(TarnwellTest, AnEndlessContinuationStopsAtItsPhaseLimit) {
  useLab(labWith(R"({"kind": "endless"})"));
  auto adapter = openAdapter();
  std::array<std::uint8_t, 600> response{};
  std::uint32_t count = 0;
  const auto block = scsiBlock({0x00});
  // The limit makes the exchange end with 1, the result a failing call gives too, instead of
  // looping for as long as the driver announces more data. The log then holds 2 + 64 * 2 = 130
  // calls.
  EXPECT_EQ(adapter->exchange(28, block, response, 0x22, count, 0x01), 1u);
  // Command, first status, then 64 phases of a data read and a status read.
  EXPECT_EQ(calls().size(), 2u + 64u * 2u);
}

TEST_F(TarnwellTest, TheExchangeRefusesALengthAbove127WithoutACall) {
  useLab(labWith(""));
  auto adapter = openAdapter();
  std::array<std::uint8_t, 128> data{};
  std::array<std::uint8_t, 600> response{};
  std::uint32_t count = 0;
  // The array really holds 128 bytes, so this call is refused for its length and not for lack of
  // data.
  EXPECT_EQ(adapter->exchange(128, data, response, 0x10, count, 0), 1u);
  EXPECT_EQ(adapter->exchange(20, std::span(data).first(10), response, 0x10, count, 0), 1u);  // less data than said
  EXPECT_TRUE(calls().empty());
}

TEST_F(TarnwellTest, ExecuteChecksTheRequestBeforeAnyCall) {
  useLab(labWith("", true));
  auto adapter = openAdapter();
  std::uint8_t data[512] = {};
  // Each case takes a valid TEST UNIT READY and spoils it in one way, so the answer belongs to
  // that check: 15 for the size, 5 for the CDB length, 16 for lengths beyond a buffer, 17 for a
  // direction and a buffer that do not fit together.
  struct Case {
    const char* name;
    std::function<void(ScsiRequest&)> change;
    std::uint32_t answer;
  } cases[] = {
      {"size 92", [](ScsiRequest& r) { r.size = 92; }, 15},
      {"CDB length 5", [](ScsiRequest& r) { r.cdbLength = 5; }, 5},
      {"CDB length 17", [](ScsiRequest& r) { r.cdbLength = 17; }, 5},
      {"transfer above the buffer",
       [&](ScsiRequest& r) {
         r.record.dataBuffer = data;
         r.record.dataAllocation = 512;
         r.record.transferLength = 513;
         r.direction = SCSI_DIRECTION_IN;
       },
       16},
      {"allocation above the real buffer",
       [&](ScsiRequest& r) {
         r.record.dataBuffer = std::span(data).first(100);
         r.record.dataAllocation = 512;
         r.direction = SCSI_DIRECTION_IN;
       },
       16},
      {"data in without a buffer", [](ScsiRequest& r) { r.direction = SCSI_DIRECTION_IN; }, 17},
      {"no direction with a buffer",
       [&](ScsiRequest& r) {
         r.record.dataBuffer = data;
         r.record.dataAllocation = 512;
       },
       17},
  };
  for (const Case& c : cases) {
    ScsiRequest r = request({0x00, 0, 0, 0, 0, 0});
    c.change(r);
    EXPECT_EQ(adapter->executeScsi(r), c.answer) << c.name;
  }
  // A disk in use gets no WRITE (10): refused before a call.
  ScsiRequest write = request({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0});
  write.direction = SCSI_DIRECTION_OUT;
  write.record.dataBuffer = data;
  write.record.dataAllocation = write.record.transferLength = 512;
  EXPECT_EQ(adapter->executeScsi(write), 5u);
  EXPECT_TRUE(calls().empty());
  // The CDB copy-out of a request that is sent.
  std::uint8_t copy[4] = {};
  ScsiRequest tur = request({0x00, 0, 0, 0, 0, 0});
  tur.record.cdbCopyOut = copy;
  tur.record.cdbCopyOutAllocation = 4;
  EXPECT_EQ(adapter->executeScsi(tur), 0u);
  // The count is the length of the CDB, 6, although the copy buffer takes 4, so a caller must not
  // read that many bytes from its buffer.
  EXPECT_EQ(tur.record.cdbBytesCopied, 6u);
  EXPECT_GT(tur.elapsedMicroseconds, 0.0);
  // Block byte 18 is CDB byte 11 (bytes the drive accepts: a group number and
  // the control byte's vendor bits and NACA).
  ScsiRequest twelve = request({0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x8B, 0xC5});
  adapter->executeScsi(twelve);
  const std::vector<Call> log = calls();
  // The command packet is 4 + 28 = 32 bytes and needs no continuation. The index expects four
  // calls for this exchange, which puts the command fourth from the end; the ASSERT on its phase
  // stops the test if that no longer holds.
  const Call& sent = log[log.size() - 4];
  ASSERT_EQ(sent.phase, 0);
  EXPECT_EQ(sent.packet[4 + 17], 0x8B);
  EXPECT_EQ(sent.packet[4 + 18], 0xC5);
}

TEST_F(TarnwellTest, AFailingCommandOnTheDriveGivesOne) {
  useLab(labWith(""));
  auto adapter = openAdapter();
  // A drive in use would get the same WRITE refused with 5 before a call. This check makes sure
  // that the 1 below comes from the command itself.
  EXPECT_TRUE(adapter->safeToWrite());
  // A data-out command gets no data over the exchange: the drive fails it, writes nothing.
  ScsiRequest write = request({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0});
  std::uint8_t data[512] = {};
  write.direction = SCSI_DIRECTION_OUT;
  write.record.dataBuffer = data;
  write.record.dataAllocation = write.record.transferLength = 512;
  EXPECT_EQ(adapter->executeScsi(write), 1u);
}

TEST_F(TarnwellTest, ALockHeldElsewhereGives19AtTheTimeOut) {
  useLab(labWith(""));
  auto adapter = openAdapter();
  adapter->setTimeout(1);
  // This has to be the name the adapter locks, looked up in the same runtime folder. With another
  // name the command would go through and not give 19.
  platform::NamedLock other("CorvaleBTMutex");
  ASSERT_TRUE(other.lock(0ms));
  ScsiRequest tur = request({0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(adapter->executeScsi(tur), 19u);
  EXPECT_TRUE(calls().empty());
  other.unlock();
  EXPECT_EQ(adapter->executeScsi(tur), 0u);
}

TEST_F(TarnwellTest, ExchangesOfTwoThreadsNeverInterleave) {
  useLab(labWith(""));
  auto first = openAdapter();
  auto second = openAdapter();  // another open of the same adapter, as another session's tree has
  std::atomic<int> failures{0};
  // The threads only count failures, and the main thread checks the count after the joins. The
  // counter is atomic because three threads may add to it at once.
  auto run = [&failures](COSScsiTarnwellHba& adapter) {
    for (int i = 0; i < 40; ++i) {
      ScsiRequest inquiry = request({0x12, 0, 0, 0, 36, 0});
      if (adapter.executeScsi(inquiry) != 0) ++failures;
    }
  };
  std::thread a(run, std::ref(*first));
  std::thread b(run, std::ref(*second));
  std::thread c(run, std::ref(*first));  // and two threads on one object
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures, 0);
  // Three threads of 40 commands make 120 exchanges, so a command that took more or less than one
  // would show here.
  EXPECT_EQ(sim::labTarnwellDriver()->exchanges("bt0"), 120u);
  EXPECT_EQ(sim::labTarnwellDriver()->interleavings("bt0"), 0u);
}

TEST_F(TarnwellTest, OpenCloseAndTheBlockFunctions) {
  useLab(labWith(""));
  // Without a descriptor there is no path: open answers 2, and what needs an open adapter is
  // refused, close with 4 and executeScsi with 3.
  COSScsiTarnwellHba adapter(nullptr);
  EXPECT_EQ(adapter.open(0), 2u);  // no path
  EXPECT_EQ(adapter.close(), 4u);
  ScsiRequest tur = request({0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(adapter.executeScsi(tur), 3u);
  EXPECT_EQ(adapter.setDevicePath(""), 19u);
  EXPECT_EQ(adapter.setDevicePath("bt9"), 19u);
  // The path is kept even though setDevicePath failed for it.
  EXPECT_EQ(adapter.getDevicePath(), "\\\\.\\bt9");
  COSScsiTarnwellHba byName(nullptr);
  EXPECT_EQ(byName.setDevicePath("bt0"), 0u);
  EXPECT_EQ(byName.getDevicePath(), "\\\\.\\bt0");
  // setDevicePath has opened the adapter by itself; no call of open came before this.
  EXPECT_TRUE(byName.isOpen());
  std::uint32_t word = 0;
  EXPECT_EQ(byName.queryAdapter(word), 19u);
  std::string name = "x";
  EXPECT_EQ(byName.getAdapterName(name), 19u);
  EXPECT_EQ(name, "");
  EXPECT_EQ(byName.openChannel(word, 0), 19u);
  EXPECT_EQ(byName.closeChannel(1), 19u);
  std::int32_t api = 0;
  // The kind starts at 7, so the 0 expected below must have been written by getInfo.
  std::uint32_t kind = 7;
  ChannelModeRecord modes;
  EXPECT_TRUE(byName.getInfo(name, api, kind, modes));
  EXPECT_EQ(name, "SCSI Tarnwell");
  EXPECT_EQ(api, BRIDGE_API_SCSI_TARNWELL_HBA);
  EXPECT_EQ(kind, 0u);
  EXPECT_EQ(byName.getName(name), 0u);
  EXPECT_EQ(name, "Tarnwell");
  EXPECT_EQ(byName.close(), 0u);
  EXPECT_EQ(byName.close(), 4u);
  // An exclusive open is refused while another handle is open.
  auto shared = std::make_unique<COSScsiTarnwellHba>(descriptor_.get());
  EXPECT_EQ(shared->open(0), 0u);
  COSScsiTarnwellHba exclusive(descriptor_.get());
  EXPECT_EQ(exclusive.open(1), 1u);
}

TEST_F(TarnwellTest, TheTreeHoldsOneChannelWithOneTargetThatAnswersNotSupported) {
  useLab(labWith(""));
  // The tree is built, used and left on a thread of its own. An ASSERT that fails in here leaves
  // only the lambda, and the join still follows.
  std::thread([] {
    auto root = GetRootBridge();
    root->populate(POPULATE_REENUMERATE, false, std::nullopt);
    CBridge::Targets targets;
    ASSERT_EQ(root->getSubtreeTargetsOfType(targets, TARGET_TYPE_TARNWELL), 0u);
    ASSERT_EQ(targets.size(), 1u);
    auto target = std::dynamic_pointer_cast<CScsiTarnwell>(targets[0]);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->getCommandSets(), std::vector<std::int32_t>{COMMAND_SET_SCSI});
    ASSERT_NE(target->parentBridge(), nullptr);
    EXPECT_EQ(target->parentBridge()->getBridgeApi(), BRIDGE_API_SCSI_TARNWELL_CHANNEL);
    ScsiCommandRecord record;
    // The target answers with an error code here, while the same command works through the
    // adapter's executeScsi, as the tests above show.
    EXPECT_EQ(target->testUnitReady(record), SCSI_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(target->close(), 4u);
    CBridge::Bridges adapters;
    root->getChildBridgesOfApi(adapters, BRIDGE_API_SCSI_TARNWELL_HBA);
    ASSERT_EQ(adapters.size(), 1u);
    auto adapter = std::dynamic_pointer_cast<COSScsiTarnwellHba>(adapters[0]);
    ASSERT_NE(adapter, nullptr);
    EXPECT_TRUE(adapter->isOpen());
  }).join();
}

}  // namespace
