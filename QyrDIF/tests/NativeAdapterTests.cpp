// The native adapters, channels and targets: block builders and mapping tables on
// their own, the open and close chain and the commands on the lab's kernel driver.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "QyrDIF/CAtaNative.h"
#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/COSTransport.h"
#include "QyrDIF/CNativeBridge.h"
#include "QyrDIF/CScsiNative.h"
#include "QyrDIF/RootDevice.h"
#include "TransportTestSupport.h"
#include "platform/QyrKernelDriver.h"
#include "sim/Lab.h"
#include "sim/SimAtaDisk.h"
#include "sim/SimDevices.h"

using namespace QyrDIF;
using transporttest::ScopedLab;

namespace {

// The pairs are transport result and bridge code. Several results share a code: 0 and 5 both give
// 0, 8 and 11 both give 9, and 99 ends up on 19 just like 15.
TEST(NativeMapping, TransportResultsAsBridgeCodes) {
  const std::pair<std::uint32_t, std::uint32_t> table[] = {
      {0, 0}, {5, 0}, {1, 12}, {2, 3}, {3, 4}, {4, 1}, {6, 2}, {7, 5}, {8, 9}, {11, 9},
      {12, 18}, {13, 15}, {14, 10}, {15, 19}, {99, 19}};
  for (const auto& [transport, bridge] : table) EXPECT_EQ(transportToBridgeCode(transport), bridge) << transport;
}

// With transport result 0 the driver status decides, so driver status 2 gives 21. In the rows with
// another transport result the driver status is 0 and the transport alone gives the answer: 1
// becomes 20.
TEST(NativeMapping, NativeScsiResults) {
  struct Case {
    std::uint32_t transport, driver, answer;
  };
  const Case cases[] = {{0, 0, 0},  {0, 1, 15}, {0, 2, 21}, {0, 3, 21}, {0, 4, 22}, {0, 6, 8},  {0, 8, 31},
                        {0, 19, 14}, {0, 20, 10}, {0, 31, 32}, {0, 77, 1}, {1, 0, 20}, {2, 0, 2},  {10, 0, 2},
                        {4, 0, 18}, {7, 0, 3},  {12, 0, 17}, {14, 0, 1}, {15, 0, 19}};
  for (const Case& c : cases)
    EXPECT_EQ(CScsiNative::mapResult(c.transport, c.driver), c.answer) << c.transport << " " << c.driver;
}

// A channel without an adapter: its blocks are caught where they would be sent.
class CatchingScsiChannel : public CScsiNativeChannel {
 public:
  using CScsiNativeChannel::CScsiNativeChannel;
  // The copy is taken before the status goes in, so `sent` shows the block as the channel built
  // it. `status` plays the driver's answer, while the returned 0 says that the transport itself
  // worked.
  std::uint32_t submitBlock(DriverIoBlock& block) override {
    sent = block;
    block.setDriverStatus(status);
    return 0;
  }
  DriverIoBlock sent{};
  std::uint32_t status = 0;
};

TEST(NativeBlocks, ValidationAndTheResetBlocks) {
  COSDeviceDescriptor descriptor;
  descriptor.setNodeKind(NODE_KIND_BRIDGE);
  CatchingScsiChannel channel(&descriptor);
  DriverIoBlock block;
  block.clear();
  // 392 bytes and version 53 are accepted together. Below, each is broken while the other stays
  // right, so dropping either check would be noticed.
  block.setSize(392);
  block.setVersion(53);
  EXPECT_EQ(channel.validateBlock(block), 0u);
  block.setVersion(52);
  EXPECT_EQ(channel.validateBlock(block), 15u);
  block.setVersion(53);
  block.setSize(388);
  EXPECT_EQ(channel.validateBlock(block), 15u);
  // The vendor base refuses the same two kinds of bad block, but with 1 where the native channel
  // answers 15.
  CChannel vendor(&descriptor);
  EXPECT_EQ(vendor.validateBlock(block), 1u);
  block.setSize(392);
  block.setVersion(52);
  EXPECT_EQ(vendor.validateBlock(block), 1u);

  // A reset with time-out 0 sends the default time-out (15 s) in milliseconds.
  ScsiCommandRecord record;
  // 99 is not among the codes expected here, so a reset that leaves `code` untouched is noticed.
  std::uint32_t code = 99;
  EXPECT_EQ(channel.softResetDefault(code, record), 0u);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(channel.sent.getTimeoutMs(), 15000u);
  EXPECT_EQ(channel.sent.getRequestKind(), 1u);
  EXPECT_EQ(channel.sent.getFunction(), 2u);
  EXPECT_EQ(channel.sent.getOption(), 0u);
  EXPECT_EQ(channel.sent.getDirection(), 0u);  // a block of the channel's own
  // 3 seconds go out as 3000 ms. The reset returns the raw driver status, 24, while `code`
  // receives its translation, 9; status 5 further down translates to 19.
  record.timeoutSeconds = 3;
  channel.status = 24;
  EXPECT_EQ(channel.hardResetDefault(code, record), 24u);
  EXPECT_EQ(code, 9u);
  EXPECT_EQ(channel.sent.getTimeoutMs(), 3000u);
  EXPECT_EQ(channel.sent.getOption(), 1u);
  channel.status = 5;
  channel.softResetDefault(code, record);
  EXPECT_EQ(code, 19u);

  // No handle: close answers 4; without a parent, open answers 5.
  EXPECT_EQ(channel.close(), 4u);
  EXPECT_EQ(channel.open(0), 5u);
}

// The vendor channel base builds its blocks and reads the driver's answers.
class AnsweringVendorChannel : public CChannel {
 public:
  using CChannel::CChannel;
  // Plays the driver: keeps the block as it was built, then fills in the status and a first result
  // byte of 7, and leaves the return value to the base class.
  std::uint32_t submitChannelBlock(DriverIoBlock& block) override {
    sent = block;
    block.setDriverStatus(status);
    block.resultData()[0] = 7;
    return CChannel::submitChannelBlock(block);
  }
  DriverIoBlock sent{};
  std::uint32_t status = 0;
};

TEST(NativeBlocks, TheVendorChannelBase) {
  COSDeviceDescriptor descriptor;
  descriptor.setNodeKind(NODE_KIND_BRIDGE);
  AnsweringVendorChannel channel(&descriptor);
  std::uint32_t out = 0;
  EXPECT_EQ(channel.queryChannel(out), 0u);
  // The 7 is the result byte that the override wrote, so the query takes its count from the
  // answered block.
  EXPECT_EQ(out, 7u);
  EXPECT_EQ(channel.sent.getRequestKind(), 1u);
  EXPECT_EQ(channel.sent.getSubFunction(), 0u);
  EXPECT_EQ(channel.sent.getTimeoutMs(), 15000u);
  EXPECT_EQ(channel.sent.getDriverHandle(), 0u);
  // The value is stored low byte first, so 0x0203 becomes the command bytes 03 and 02.
  EXPECT_EQ(channel.setChannelValue(out, 0x0203), 0u);
  EXPECT_EQ(channel.sent.command()[0], 0x03);
  EXPECT_EQ(channel.sent.command()[1], 0x02);
  // From here on the driver reports failures, and each call returns a translated code: 24 and 27
  // give 11, 26 gives 3 and 1 gives 18.
  channel.status = 24;
  EXPECT_EQ(channel.queryChannel(out), 11u);
  channel.status = 26;
  EXPECT_EQ(channel.setChannelValue(out, 1), 3u);
  channel.status = 27;
  EXPECT_EQ(channel.channelFunction2(1), 11u);
  channel.status = 1;
  EXPECT_EQ(channel.channelFunction2(1), 18u);
  EXPECT_EQ(channel.getChannelHandle(), 0u);
}

// Target 3 is marked as not present and must be missing from the tree, which leaves three targets.
// The second channel has a short queue of 4 and a hard reset that fails with 24, so both can be
// told apart from the first channel's defaults.
const char* kScsiLab = R"({"zkv_lab": 1, "adapters": [
  {"kind": "native", "bus": "scsi", "name": "Lab Native SCSI", "priority": {"major": 2, "minor": 9},
   "channels": [{"drives": [{"type": "scsi", "target": 0, "blocks": 2048},
                            {"type": "scsi", "target": 1, "blocks": 2048, "in_use": true},
                            {"type": "scsi", "target": 3, "blocks": 2048, "present": false}]},
                {"queue_depth": 4, "drives": [{"type": "scsi", "blocks": 100}],
                 "driver_faults": {"hard_reset": 24}}]}
]})";

// Runs on a thread of its own: its own device tree.
template <class Body>
void onFreshThread(Body body) {
  // Joining at once keeps the caller's lab in place for the whole body. A failing ASSERT inside
  // the body ends only the body, not the calling test.
  std::thread(body).join();
}

// Follows the tree downwards, adapter, channels, targets, and then uses the objects found for
// resets and for closing and reopening. Populating has already opened them, which is why a further
// open of the channel is refused.
TEST(NativeScsiOnTheLab, TheTreeAdaptersChannelsAndTargets) {
  ScopedLab lab(kScsiLab);
  onFreshThread([] {
    auto root = GetRootBridge();
    ASSERT_EQ(root->populate(POPULATE_KEEP, false, std::nullopt), 0u);
    CBridge::Bridges hbas;
    root->getChildBridgesOfApi(hbas, BRIDGE_API_SCSI_NATIVE_HBA);
    ASSERT_EQ(hbas.size(), 1u);
    auto hba = std::dynamic_pointer_cast<CNativeHba>(hbas[0]);
    ASSERT_NE(hba, nullptr);
    std::string name = "kept";
    EXPECT_EQ(hba->getName(name), 0u);
    EXPECT_EQ(name, "Lab Native SCSI");
    // The major number sits above the low 16 bits: 2 << 16 plus 9 is 0x20009.
    EXPECT_EQ(hba->getDriverPriority(), 0x20009u);
    std::int32_t api = 0;
    std::uint32_t kind = 9;
    ChannelModeRecord modes;
    ASSERT_TRUE(hba->getInfo(name, api, kind, modes));
    EXPECT_EQ(api, BRIDGE_API_SCSI_NATIVE_HBA);
    EXPECT_EQ(kind, 1u);  // SATA
    EXPECT_EQ(modes.sataSpeed, 1u);

    CBridge::Bridges channels;
    ASSERT_EQ(hba->getChildBridges(channels), 0u);
    ASSERT_EQ(channels.size(), 2u);
    auto first = std::dynamic_pointer_cast<CScsiNativeChannel>(channels[0]);
    auto second = std::dynamic_pointer_cast<CScsiNativeChannel>(channels[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->getBridgeApi(), BRIDGE_API_SCSI_NATIVE_CHANNEL);
    EXPECT_EQ(first->open(0), 3u);  // it holds a handle already
    // The first channel names no queue depth and gets 31 records; the second gets the 4 it asks
    // for.
    EXPECT_EQ(first->recordCount(), 31u);
    EXPECT_EQ(second->recordCount(), 4u);
    EXPECT_EQ(first->descriptor()->queueDepth, 31);

    CBridge::Targets targets;
    root->getSubtreeTargetsOfType(targets, TARGET_TYPE_NATIVE);
    ASSERT_EQ(targets.size(), 3u);  // targets 0 and 1 of channel 0, target 0 of channel 1
    for (const auto& target : targets) EXPECT_EQ(target->getCommandSets(), std::vector<std::int32_t>{COMMAND_SET_SCSI});
    auto scsi = std::dynamic_pointer_cast<CScsiNative>(targets[0]);
    ASSERT_NE(scsi, nullptr);
    EXPECT_TRUE(scsi->safeToWrite());
    EXPECT_FALSE(targets[1]->safeToWrite());  // in use
    EXPECT_EQ(targets[2]->getChannelProperty(), 4u);

    // Resets: the default times; the lab's failing hard reset answers its status.
    ScsiCommandRecord record;
    std::uint32_t code = 99;
    EXPECT_EQ(first->softResetDefault(code, record), 0u);
    EXPECT_EQ(code, 0u);
    // The driver's 24 comes back unchanged as the result, while `code` holds the translated 9.
    EXPECT_EQ(second->hardResetDefault(code, record), 24u);
    EXPECT_EQ(code, 9u);
    // Counts the soft reset alone, because the hard one went to the second channel.
    EXPECT_EQ(sim::labDevices()->qyrKernel()->resetsSeen(0, 0), 1u);

    // Close runs the other way: device handles back to the channel, then its own.
    EXPECT_EQ(scsi->close(), 0u);
    // The handle is already gone, so a second close answers 4. The open after it succeeds, which
    // shows that closing a target is not final.
    EXPECT_EQ(scsi->close(), 4u);
    EXPECT_EQ(scsi->open(0), 0u);
  });
}

// The steps build on one another: two blocks are written, read back and compared, then the same
// records are reused for a read past the end and for writes to the drive in use.
TEST(NativeScsiOnTheLab, ReadsWritesAndTheirAnswers) {
  ScopedLab lab(kScsiLab);
  onFreshThread([] {
    auto root = GetRootBridge();
    ASSERT_EQ(root->populate(POPULATE_KEEP, false, std::nullopt), 0u);
    CBridge::Targets targets;
    root->getSubtreeTargetsOfType(targets, TARGET_TYPE_NATIVE);
    ASSERT_EQ(targets.size(), 3u);
    auto disk = std::dynamic_pointer_cast<CScsiNative>(targets[0]);
    auto busy = std::dynamic_pointer_cast<CScsiNative>(targets[1]);
    ASSERT_TRUE(disk && busy);
    EXPECT_EQ(disk->identify(nullptr, 0), 0u);
    // The lab gives this drive 2048 blocks, and the highest address is one less than that.
    EXPECT_EQ(disk->maxLba(), 2047u);

    std::vector<std::uint8_t> data(1024, 0xA5);
    ScsiLbaCommandRecord write;
    write.dataBuffer = data;
    // Two blocks of 512 bytes; the allocation has to match the block count set below.
    write.dataAllocation = 1024;
    write.lba = 10;
    write.blockCount = 2;
    ASSERT_EQ(disk->write10(write, false, false, false), 0u);
    EXPECT_EQ(disk->bytesWrittenTotal(), 1024u);

    // The total is compared as a difference, so bytes read earlier on this target do not matter.
    const std::uint64_t readBefore = disk->bytesReadTotal();
    std::vector<std::uint8_t> back(1024);
    ScsiLbaCommandRecord read;
    read.dataBuffer = back;
    read.dataAllocation = 1024;
    read.lba = 10;
    read.blockCount = 2;
    ASSERT_EQ(disk->read10(read, false, false, false), 0u);
    EXPECT_EQ(back, data);
    EXPECT_EQ(disk->bytesReadTotal() - readBefore, 1024u);
    EXPECT_EQ(read.bytesTransferred, 1024u);

    // Past the end: not good, with sense data, capped by the record's buffer.
    std::array<std::uint8_t, 8> sense{};
    read.lba = 4000;
    read.blockCount = 1;
    read.senseBuffer = sense;
    read.senseAllocation = 8;
    EXPECT_EQ(disk->read10(read, false, false, false), 15u);
    EXPECT_EQ(read.senseLength, 8u);
    // In fixed-format sense data the low four bits of byte 2 are the sense key; 5 is ILLEGAL
    // REQUEST, the answer to an address out of range.
    EXPECT_EQ(sense[2] & 0x0F, 5);

    // The drive in use refuses the write unsent.
    auto medium = sim::labDevices()->qyrKernel()->scsiDisk(sim::currentLab()->adapters[0].channels[0].drives[1].key);
    ASSERT_NE(medium, nullptr);
    // Counted on the simulated drive itself, so an equal count afterwards proves that the refused
    // write never reached it.
    const std::uint64_t received = medium->commandsReceived();
    write.lba = 0;
    EXPECT_EQ(busy->write10(write, false, false, false), 11u);
    EXPECT_EQ(medium->commandsReceived(), received);
    // Lifts the in-use protection for this target: the very same record that answered 11 now
    // answers 0.
    busy->setAllowWrites(true);
    EXPECT_EQ(busy->write10(write, false, false, false), 0u);
  });
}

}  // namespace

// ---- the native ATA target -----------------------------------------------------

namespace {

// The limit of UDMA 5 is what the transfer-mode test runs into. The second drive is marked in use,
// which makes it the one that refuses writes, and the driver's BIST fault of 9 comes back from
// bistFis as 41.
const char* kAtaLab = R"({"zkv_lab": 1, "adapters": [
  {"kind": "native", "bus": "ata", "name": "Lab Native ATA",
   "channels": [{"max_udma": 5,
                 "drives": [{"type": "ata", "blocks": 100000,
                             "faults": [{"kind": "medium_error", "lba": 500, "count": 1}]},
                            {"type": "ata", "blocks": 100000, "in_use": true}],
                 "driver_faults": {"bist": 9}}]}
]})";

// Builds the calling thread's tree and picks out the two targets and their channel. ASSERT macros
// cannot be used in a constructor, so with a wrong number of targets it returns early and leaves
// the pointers null; each test has to check them before use.
struct AtaTree {
  // Declared first and therefore released last, after the channel and the targets.
  std::shared_ptr<CBridgePopulator> root = GetRootBridge();
  std::shared_ptr<CAtaNativeChannel> channel;
  std::shared_ptr<CAtaNative> disk, busy;
  AtaTree() {
    EXPECT_EQ(root->populate(POPULATE_KEEP, false, std::nullopt), 0u);
    CBridge::Targets targets;
    root->getSubtreeTargetsOfType(targets, TARGET_TYPE_NATIVE);
    EXPECT_EQ(targets.size(), 2u);
    if (targets.size() != 2) return;
    disk = std::dynamic_pointer_cast<CAtaNative>(targets[0]);
    busy = std::dynamic_pointer_cast<CAtaNative>(targets[1]);
    std::uint32_t code = 0;
    channel = std::dynamic_pointer_cast<CAtaNativeChannel>(disk->getParentDevice(code));
  }
};

TEST(NativeAtaOnTheLab, ChannelModesResetsAndTheTarget) {
  ScopedLab lab(kAtaLab);
  onFreshThread([] {
    AtaTree tree;
    ASSERT_TRUE(tree.disk && tree.busy && tree.channel);
    EXPECT_EQ(tree.disk->tagCount(), 32u);  // depth 31: tags 0-31
    EXPECT_TRUE(tree.disk->safeToWrite());
    EXPECT_FALSE(tree.busy->safeToWrite());
    EXPECT_TRUE(tree.disk->isPresent());
    ChannelModeRecord modes;
    EXPECT_EQ(tree.channel->getChannelTransferModes(modes, 0), 0u);
    EXPECT_EQ(modes.pioMode, 4u);
    EXPECT_EQ(modes.mwdmaMode, 2u);
    EXPECT_EQ(modes.udmaMode, 5u);

    // Starts as zeros, so the signature values checked below can only come from the reset.
    std::array<std::uint8_t, 16> registers{};
    AtaCommandRecord record;
    record.returnedTaskFile = registers;
    std::uint32_t code = 99;
    EXPECT_EQ(tree.channel->softResetDefault(code, record), 0u);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(registers[0], 0x50);  // the device signature read back
    EXPECT_EQ(registers[10], 0x01);

    EXPECT_EQ(tree.disk->identify(nullptr, 0), 0u);
    EXPECT_EQ(tree.disk->maxLba(), 99999u);
    EXPECT_EQ(tree.disk->bistFis(1, 2), 41u);  // the lab's failing BIST

    // A transfer mode beyond the channel's is refused by the driver, unsent.
    const auto drive = sim::labDevices()->qyrKernel()->ataDisk(sim::currentLab()->adapters[0].channels[0].drives[0].key);
    const std::uint64_t received = drive->commandsReceived();
    EXPECT_EQ(tree.disk->setTransferMode(AtaCommandRecord{}, AtaTransferMode{ATA_MODE_UDMA, 6}), 12u);
    EXPECT_EQ(drive->commandsReceived(), received);
    EXPECT_EQ(tree.disk->setTransferMode(AtaCommandRecord{}, AtaTransferMode{ATA_MODE_UDMA, 5}), 0u);
    // The value starts at 0, so the 5 has to be filled in by the query.
    AtaTransferMode mode{ATA_MODE_UDMA, 0};
    EXPECT_EQ(tree.disk->queryTransferMode(AtaCommandRecord{}, mode), 0u);
    EXPECT_EQ(mode.value, 5u);
  });
}

// Two supplies are used up separately here: the channel owns 31 records, while the target has 32
// tags. That is why the test needs blocks of its own to reach the last tag and then the command
// that finds none left.
TEST(NativeAtaOnTheLab, QueuedCommandsHoldTagsUntilTheyComplete) {
  ScopedLab lab(kAtaLab);
  onFreshThread([] {
    AtaTree tree;
    ASSERT_TRUE(tree.disk && tree.channel);
    const auto kernel = sim::labDevices()->qyrKernel();
    // Held commands stay in flight and keep their tags. Without this, early ones could complete
    // during the loop and the tag map would never be full.
    kernel->holdQueued(true);
    // One buffer for each command, declared out here because the buffers must stay valid until the
    // commands complete, long after the loop that issues them.
    std::vector<std::vector<std::uint8_t>> buffers(33, std::vector<std::uint8_t>(512));
    std::vector<DriverIoBlock*> records;
    // The channel's 31 records, and one more block for the 32nd and 33rd.
    for (int i = 0; i < 31; ++i) records.push_back(tree.channel->takeRecord(WaitQueue<int>::kNoDeadline));
    ASSERT_EQ(tree.channel->freeRecords(), 0u);
    std::vector<DriverIoBlock*> extra;
    tree.channel->channelTransport()->addContexts(extra, 2);
    records.insert(records.end(), extra.begin(), extra.end());

    std::vector<std::int32_t> tags;
    for (int i = 0; i < 32; ++i) {
      AtaQueuedCommand command;
      command.block = records[i];
      command.lba = static_cast<std::uint64_t>(i);
      command.blockCount = 1;
      command.buffer = buffers[i];
      command.transferLength = 512;
      std::int32_t tag = -1;
      // No tag is set on the command, so the target picks one and reports it through `tag`.
      ASSERT_EQ(tree.disk->readFpdmaQueued(command, tag), 0u) << i;
      tags.push_back(tag);
    }
    EXPECT_EQ(tags.front(), 0);
    EXPECT_EQ(tags.back(), 31);
    // One bit for each tag: with tags 0 to 31 in flight, all 32 bits are set.
    EXPECT_EQ(tree.disk->getActiveTagMap(), 0xFFFFFFFFu);
    EXPECT_EQ(tree.disk->freeTags(), 0u);

    // The 33rd waits for a tag.
    auto waiting = std::async(std::launch::async, [&] {
      AtaQueuedCommand command;
      command.block = records[32];
      command.blockCount = 1;
      command.buffer = buffers[32];
      command.transferLength = 512;
      std::int32_t tag = -1;
      const std::uint32_t answer = tree.disk->readFpdmaQueued(command, tag);
      return std::make_pair(answer, tag);
    });
    // Running into the time limit is the wanted outcome: the call is still blocked. The held
    // commands may be released only after this check, or a tag would already be free.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    kernel->holdQueued(false);
    const auto [answer, tag] = waiting.get();
    EXPECT_EQ(answer, 0u);
    EXPECT_GE(tag, 0);
    // Completions can still be running when the waiting call returns, so the tag map and the links
    // are polled before the plain check on the free tags.
    ASSERT_TRUE(transporttest::eventually([&] { return tree.disk->getActiveTagMap() == 0; }));
    ASSERT_TRUE(transporttest::eventually([&] { return tree.disk->freeLinks() == 32u; }));
    EXPECT_EQ(tree.disk->freeTags(), 32u);
    // Only the first 31 go back to the channel; the last two blocks in the list were added by the
    // test and were never taken from its records.
    for (int i = 0; i < 31; ++i) tree.channel->giveRecord(records[i]);

    // A tag of the caller's own, with FUA: count register tag x 8, device C0h.
    AtaQueuedCommand command;
    command.block = records[0];
    command.blockCount = 1;
    command.tag = 5;
    command.fua = true;
    command.buffer = buffers[0];
    command.transferLength = 512;
    std::int32_t given = -1;
    tree.channel->takeRecord(WaitQueue<int>::kNoDeadline);
    ASSERT_EQ(tree.disk->readFpdmaQueued(command, given), 0u);
    EXPECT_EQ(given, 5);
    ASSERT_TRUE(transporttest::eventually([&] { return tree.disk->freeLinks() == 32u; }));
    // Tag 5 times 8 is 40, or 0x28, since the tag occupies the bits from 3 upwards. In the device
    // byte below, 0xC0 is the FUA bit 0x80 together with 0x40.
    EXPECT_EQ(records[0]->command()[10], 0x28);
    EXPECT_EQ(records[0]->command()[5], 0xC0);
    tree.channel->giveRecord(records[0]);
    // A tag above 31 is refused with 2.
    command.tag = 32;
    EXPECT_EQ(tree.disk->readFpdmaQueued(command, given), 2u);
  });
}

// Each target refuses 100 commands but has only 32 tags and 32 links. A refusal that kept one of
// either would run the supply dry within the loop, long before the final counts are compared.
TEST(NativeAtaOnTheLab, RefusedQueuedCommandsGiveEverythingBack) {
  ScopedLab lab(kAtaLab);
  onFreshThread([] {
    AtaTree tree;
    ASSERT_TRUE(tree.busy && tree.channel);
    const auto drive = sim::labDevices()->qyrKernel()->ataDisk(sim::currentLab()->adapters[0].channels[0].drives[1].key);
    const std::uint64_t received = drive->commandsReceived();
    std::vector<std::uint8_t> data(512, 0x11);
    // One record serves all the calls, because a refused command leaves it with the caller.
    DriverIoBlock* record = tree.channel->takeRecord(WaitQueue<int>::kNoDeadline);
    for (int i = 0; i < 100; ++i) {
      AtaQueuedCommand command;
      command.block = record;
      command.blockCount = 1;
      command.buffer = data;
      command.transferLength = 512;
      std::int32_t tag = -1;
      EXPECT_EQ(tree.busy->writeFpdmaQueued(command, tag), 29u);  // the disk is in use
      command.transferLength = 1024;                               // longer than the buffer
      // This goes to the other target, which does allow writes, so the 4 comes from the length
      // check and not from the in-use protection.
      EXPECT_EQ(tree.disk->writeFpdmaQueued(command, tag), 4u);
    }
    EXPECT_EQ(drive->commandsReceived(), received);
    EXPECT_EQ(tree.busy->freeLinks(), 32u);
    EXPECT_EQ(tree.busy->freeTags(), 32u);
    EXPECT_EQ(tree.disk->freeLinks(), 32u);
    EXPECT_EQ(tree.busy->getActiveTagMap(), 0u);
    tree.channel->giveRecord(record);
    // One record was taken and one given back. A total of 31 shows that the refused calls did not
    // return it a second time.
    EXPECT_EQ(tree.channel->freeRecords(), 31u);
  });
}

// The plug-in's part of a queued command: its link behind the target's gives the
// channel's record back when the command completed.
struct RecordReturn {
  // Plain pointers that own nothing: the channel and its transport have to stay alive until the
  // completion has run.
  CAtaNativeChannel* channel = nullptr;
  ::COSTransport* transport = nullptr;
  // Its owner pointer refers back to this object, which must therefore keep its address until
  // `done` has run. That is why the test holds these objects through unique_ptr.
  CompletionLink link;
  // Atomic because a completion may run on another thread than the one that reads the count.
  std::atomic<int> completed{0};
  static void done(DriverIoBlock& block, std::uint32_t, void* owner) {
    auto& self = *static_cast<RecordReturn*>(owner);
    // The link comes off before the record is given back; otherwise the next user of the record
    // could find it still attached.
    self.transport->popCompletionLink(block);
    // Counted before the record goes back, because that may let a waiting teardown continue and
    // the test read the count.
    self.completed.fetch_add(1);
    self.channel->giveRecord(&block);
  }
};

// Puts eight commands in flight, starts a rebuild of the tree while they are held, and lets them
// complete from another thread. The rebuild may finish only when every one of them has run its
// completion.
TEST(NativeAtaOnTheLab, ARescanWithCommandsInFlightWaitsForThem) {
  ScopedLab lab(kAtaLab);
  onFreshThread([] {
    const auto kernel = sim::labDevices()->qyrKernel();
    // Buffers and completion objects are declared before the tree, so they are still there when
    // the tree is destroyed, even if an ASSERT ends the test early.
    std::vector<std::vector<std::uint8_t>> buffers(8, std::vector<std::uint8_t>(512));
    std::vector<std::unique_ptr<RecordReturn>> returns;
    AtaTree tree;
    ASSERT_TRUE(tree.disk && tree.channel);
    kernel->holdQueued(true);
    for (int i = 0; i < 8; ++i) {
      auto back = std::make_unique<RecordReturn>();
      back->channel = tree.channel.get();
      back->transport = static_cast<::COSTransport*>(tree.channel->channelTransport());
      back->link.callback = &RecordReturn::done;
      back->link.owner = back.get();
      AtaQueuedCommand command;
      command.block = tree.channel->takeRecord(WaitQueue<int>::kNoDeadline);
      // Attached before the command is issued: the target then adds its own link in front, and the
      // completion cannot arrive before this one is in place.
      static_cast<::COSTransport*>(tree.channel->channelTransport())->pushCompletionLink(*command.block, back->link);
      command.blockCount = 1;
      command.buffer = buffers[i];
      command.transferLength = 512;
      std::int32_t tag = -1;
      ASSERT_EQ(tree.disk->readFpdmaQueued(command, tag), 0u);
      returns.push_back(std::move(back));
    }
    EXPECT_TRUE(transporttest::eventually([&] { return kernel->queuedInFlight() == 8u; }));
    // The rebuild blocks this thread until the commands are done, so another one has to release
    // them. The short sleep gives the rebuild time to start while they are still held.
    std::thread release([kernel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      kernel->holdQueued(false);
    });
    // The rebuild deletes the old tree: channel and target wait for their commands.
    tree.disk.reset();
    tree.busy.reset();
    tree.channel.reset();
    EXPECT_EQ(tree.root->populate(POPULATE_REENUMERATE, false, std::nullopt), 0u);
    release.join();
    // Exactly one completion for each command: the teardown neither lost one nor ran one twice.
    for (const auto& back : returns) EXPECT_EQ(back->completed.load(), 1);
    EXPECT_EQ(kernel->queuedInFlight(), 0u);
  });
}

}  // namespace
