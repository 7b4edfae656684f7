// The LSI Fusion-MPT channel and its vendor-API targets on the simulated miniport.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "QyrDIF/COSVapiLsiFusionMpiChannel.h"
#include "QyrDIF/CScsiVendorApi.h"
#include "QyrDIF/RootDevice.h"
#include "TransportTestSupport.h"
#include "sim/SimLsiMiniport.h"

namespace {

using namespace QyrDIF;
using transporttest::ScopedLab;

// Builds the lab text for one LSI adapter. `faults` goes unquoted into the mpi_faults array, so it
// has to be JSON objects or empty. The default volumes hold two disks on channel 0 and one on
// channel 1.
std::string lsiLab(const std::string& faults = "", const std::string& volumes =
    R"([{"disks": [{"type": "scsi", "channel": 0, "target": 0, "blocks": 64}, {"type": "scsi", "channel": 0, "target": 1, "blocks": 64}]},
        {"disks": [{"type": "scsi", "channel": 1, "target": 2, "blocks": 64, "product": "SECOND"}]}])") {
  return R"({"zkv_lab": 1, "adapters": [{"kind": "lsi", "name": "Simulated LSI", "mpi_faults": [)" + faults +
         R"(], "volumes": )" + volumes + "}]}";
}

class LsiChannelTest : public ::testing::Test {
 protected:
  // May be called repeatedly within one test, as the status table does. The old lab is dropped
  // first because the assignment alone would construct the new one while the old one still exists.
  void useLab(const std::string& text) {
    lab_.reset();
    lab_ = std::make_unique<ScopedLab>(text);
    descriptor_ = std::make_unique<CChannelDeviceDescriptor>("Vendor API Channel", BRIDGE_API_SCSI_VENDOR_API_CHANNEL,
                                                             TARGET_TYPE_LSI_FUSION_MPI);
    descriptor_->devicePath = "sim:" + sim::currentLab()->adapters[0].key;
    channel_ = std::make_shared<COSVapiLsiFusionMpiChannel>(descriptor_.get());
    ASSERT_EQ(channel_->open(0), 0u);
  }
  // Driver calls counted for this adapter; two equal readings show that nothing was sent in
  // between.
  static std::uint64_t calls() { return sim::labLsiMiniport()->calls("Simulated LSI"); }

  // A SCSI I/O block for the first disk of the table.
  DriverIoBlock ioBlock(std::initializer_list<std::uint8_t> cdb, std::uint32_t direction, std::uint32_t length) {
    // Starts zeroed, so a direction other than in or out leaves all the data lengths at 0.
    DriverIoBlock block{};
    block.setSize(io_block::kBlockBytes);
    block.setVersion(io_block::kBlockVersion);
    block.setRequestKind(io_block::kDeviceRequest);
    block.setFunction(io_block::kFunctionScsiCdb);
    std::copy(cdb.begin(), cdb.end(), block.command().begin());
    block.setCommandLength(static_cast<std::uint32_t>(cdb.size()));
    block.setDirection(direction);
    if (direction == io_block::kDirectionIn) {
      block.setDataInLength(length);
      block.setDataInAllocation(length);
    } else if (direction == io_block::kDirectionOut) {
      block.setDataOutLength(length);
      block.setDataOutAllocation(length);
    }
    const std::uint32_t handle = descriptor_->targetTable.empty() ? 0 : descriptor_->targetTable[0];
    // The target handle goes into the first four result bytes, low byte first: 0xC4150000 would be
    // stored as 00 00 15 C4. With an empty target table the handle is 0.
    for (int i = 0; i < 4; ++i) block.resultData()[i] = static_cast<std::uint8_t>(handle >> (8 * i));
    return block;
  }

  // Members are destroyed in reverse order, so the channel goes before the descriptor whose raw
  // pointer it was given, and the lab goes last.
  std::unique_ptr<ScopedLab> lab_;
  std::unique_ptr<CChannelDeviceDescriptor> descriptor_;
  std::shared_ptr<COSVapiLsiFusionMpiChannel> channel_;
};

TEST_F(LsiChannelTest, ListsEachDiskOfTheVolumesOnce) {
  useLab(lsiLab());
  std::uint32_t count = 0;
  ASSERT_EQ(channel_->queryChannel(count), 0u);
  EXPECT_EQ(count, 3u);  // page 3 is read once per volume, and lists all three each time
  ASSERT_EQ(descriptor_->targetTable.size(), 3u);
  EXPECT_EQ(channel_->iocPage2().activeVolumes, 2);
  ASSERT_EQ(channel_->iocPage2().volumes.size(), 2u);
  const std::uint32_t third = descriptor_->targetTable[2];
  // The target number starts at bit 18 and the channel sits in bits 8 to 15, so the third entry is
  // target 2 on channel 1, the disk of the second volume.
  EXPECT_EQ((third >> 18) & 0xFF, 2u);
  EXPECT_EQ((third >> 8) & 0xFF, 1u);
  // Open target: the handle at the index; out of range and closed entries: 18.
  std::uint32_t handle = 0;
  EXPECT_EQ(channel_->setChannelValue(handle, 2), 0u);
  EXPECT_EQ(handle, third);
  EXPECT_EQ(channel_->setChannelValue(handle, 3), 18u);
  // After entry 2 is closed, the index that gave a handle above answers 18, just like an index
  // past the end.
  EXPECT_EQ(channel_->channelFunction2(2), 0u);
  EXPECT_EQ(channel_->setChannelValue(handle, 2), 18u);
}

TEST_F(LsiChannelTest, HandlesSubmitsAndPaths) {
  const std::uint32_t handle = COSVapiLsiFusionMpiChannel::diskHandle(0, 5);
  EXPECT_EQ((handle >> 18) & 0xFF, 5u);
  // The target field reaches two bits into the top byte, but 5 << 18 is only 0x140000, so a target
  // this small leaves the 0xC4 there as it is.
  EXPECT_EQ(handle >> 24, 0xC4u);
  EXPECT_EQ((handle >> 8) & 0xFF, 0u);
  EXPECT_EQ(handle & 0x00010000u, 0x00010000u);

  useLab(lsiLab());
  // Has no descriptor, so its path can only come from setPathAndOpen. The calls below run in a
  // fixed order because their answers depend on whether the channel is open yet.
  COSVapiLsiFusionMpiChannel closed(nullptr);
  DriverIoBlock block{};
  closed.buildChannelBlock(block, 0);
  EXPECT_EQ(closed.submitChannelBlock(block), 2u);
  EXPECT_EQ(closed.open(0), 2u);  // no path
  EXPECT_EQ(closed.close(), 4u);
  EXPECT_EQ(closed.setPathAndOpen(descriptor_->devicePath), 18u);  // 18 even though it opened
  EXPECT_TRUE(closed.isOpen());
  EXPECT_EQ(closed.getPath(), descriptor_->devicePath);
  // This channel is open, so the refusals now come from the block itself: first the wrong version,
  // then, with the version put right, function 3.
  block.setVersion(52);
  EXPECT_EQ(channel_->submitChannelBlock(block), 18u);
  block.setVersion(io_block::kBlockVersion);
  block.setFunction(3);
  EXPECT_EQ(channel_->submitChannelBlock(block), 18u);
}

TEST_F(LsiChannelTest, TheDataIsCheckedBeforeAnyDriverCall) {
  useLab(lsiLab());
  std::uint32_t count = 0;
  ASSERT_EQ(channel_->queryChannel(count), 0u);
  // Read after queryChannel, whose page reads are driver calls too and would otherwise upset the
  // comparison at the end.
  const std::uint64_t before = calls();
  std::vector<std::uint8_t> data(0x20001);
  // The buffer holds all 0x20001 bytes, so the 7 comes from the length itself, one byte over 128
  // KiB, and not from a short buffer.
  DriverIoBlock tooLong = ioBlock({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, io_block::kDirectionIn, 0x20001);
  EXPECT_EQ(channel_->scsiIo(tooLong, {data, {}}), 7u);
  // The block asks for 512 bytes in while the caller passes no buffer at all, which answers 3 and
  // not the 7 of a wrong length.
  DriverIoBlock noBuffer = ioBlock({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, io_block::kDirectionIn, 512);
  EXPECT_EQ(channel_->scsiIo(noBuffer, {}), 3u);
  // Out: the length may not pass what the caller holds.
  DriverIoBlock outPast = ioBlock({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, io_block::kDirectionOut, 512);
  outPast.setDataOutAllocation(256);
  EXPECT_EQ(channel_->scsiIo(outPast, {{}, std::span(data).first(256)}), 7u);
  // The direction is rejected even though no data is to move, with a code of its own, 1.
  DriverIoBlock badDirection = ioBlock({0x00, 0, 0, 0, 0, 0}, 9, 0);
  EXPECT_EQ(channel_->scsiIo(badDirection, {}), 1u);
  EXPECT_EQ(calls(), before);
}

TEST_F(LsiChannelTest, ADeviceRequestOnAChannelWithoutDisksFails) {
  useLab(lsiLab("", "[]"));
  // Starts at 7 to show that the query writes the 0 itself.
  std::uint32_t count = 7;
  channel_->queryChannel(count);
  EXPECT_EQ(count, 0u);
  DriverIoBlock tur = ioBlock({0x00, 0, 0, 0, 0, 0}, io_block::kDirectionNone, 0);
  EXPECT_EQ(channel_->submitChannelBlock(tur), 18u);
  tur.setFunction(2);
  EXPECT_EQ(channel_->submitChannelBlock(tur), 18u);
}

// One scripted miniport reply and what it must lead to. `fault` is a JSON object that lsiLab
// places in the adapter's mpi_faults.
struct StatusCase {
  const char* fault;
  std::uint32_t answer;
  std::uint32_t dataInLength;  // after the call
};

// An IOC status of 0 is not enough for success: SCSI status 2 then still gives 13, and 8 gives 18.
// The data-in length ends below the 512 asked for in one row only, where the reply counts 100
// bytes.
TEST_F(LsiChannelTest, TheReplysIocStatusDecides) {
  const StatusCase cases[] = {
      {R"({"ioc_status": 0})", 0, 512},
      {R"({"ioc_status": "0x40", "scsi_status": 2, "scsi_state": 1})", 3, 512},
      {R"({"ioc_status": 0, "scsi_status": 2})", 13, 512},
      {R"({"ioc_status": 0, "scsi_status": 8})", 18, 512},
      {R"({"ioc_status": "0x41"})", 18, 512},
      {R"({"ioc_status": "0x43"})", 18, 512},
      {R"({"ioc_status": "0x44"})", 7, 512},
      {R"({"ioc_status": "0x45", "transfer_count": 100})", 0, 100},
      {R"({"ioc_status": "0x49", "transfer_count": 4096})", 0, 512},  // never past what was asked
      {R"({"ioc_status": "0x48"})", 18, 512},
      {R"({"ioc_status": "0x4A"})", 18, 512},
      {R"({"ioc_status": "0x30"})", 18, 512},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.fault);
    // A new lab for each row keeps a fault from reaching the next one. The query has to follow,
    // since it fills the table that ioBlock takes its handle from.
    useLab(lsiLab(c.fault));
    std::uint32_t count = 0;
    ASSERT_EQ(channel_->queryChannel(count), 0u);
    // Only the first half is handed to the channel; the 0xEE bytes behind it reveal a write past
    // the buffer, for instance when the reply claims 4096 bytes.
    std::vector<std::uint8_t> guarded(1024, 0xEE);
    DriverIoBlock read = ioBlock({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, io_block::kDirectionIn, 512);
    EXPECT_EQ(channel_->submitChannelBlock(read, {std::span(guarded).first(512), {}}), c.answer);
    EXPECT_EQ(read.getDataInLength(), c.dataInLength);
    EXPECT_TRUE(std::all_of(guarded.begin() + 512, guarded.end(), [](std::uint8_t b) { return b == 0xEE; }));
  }
}

// Data placed on the simulated drive directly is read back through the enumerated vendor target,
// so the handle, the CDB and the copy to the caller are checked together.
TEST_F(LsiChannelTest, TheTreeHoldsTheVendorChannelAndItsTargets) {
  useLab(lsiLab());
  const auto disk = sim::labLsiMiniport()->disk("Simulated LSI", 1, 2);
  ASSERT_NE(disk, nullptr);
  // Data on the second volume's disk, written straight to the drive.
  std::array<std::uint8_t, 512> pattern{};
  // The product wraps at a byte, 37 * 7 = 259 giving 3, so neighbouring bytes differ and a shifted
  // copy would show.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7);
  // Byte 5 is the low byte of the LBA and byte 8 that of the block count: one block at LBA 3, the
  // same one that is read below.
  const std::uint8_t write10[10] = {0x2A, 0, 0, 0, 0, 3, 0, 0, 1, 0};
  sim::ScsiCommand command;
  command.cdb = write10;
  command.direction = sim::DataDirection::ToDevice;
  command.data = pattern;
  ASSERT_EQ(disk->execute(command).status, 0);

  // A new thread gets a device tree of its own. The join keeps the captured locals alive until the
  // body is done; a failing ASSERT leaves only the lambda.
  std::thread([&] {
    auto root = GetRootBridge();
    root->populate(POPULATE_REENUMERATE, false, std::nullopt);
    CBridge::Bridges vendor;
    root->getChildBridgesOfApi(vendor, BRIDGE_API_SCSI_VENDOR_API_HBA);
    ASSERT_EQ(vendor.size(), 1u);
    EXPECT_EQ(vendor[0]->descriptor()->name, "Virtual Vendor LSI HBA");
    CBridge::Targets targets;
    ASSERT_EQ(root->getSubtreeTargetsOfType(targets, TARGET_TYPE_VENDOR_API), 0u);
    ASSERT_EQ(targets.size(), 3u);
    auto target = std::dynamic_pointer_cast<CScsiVendorApi>(targets[2]);
    ASSERT_NE(target, nullptr);
    EXPECT_NE(target->adapterHandle(), 0u);
    EXPECT_FALSE(target->safeToWrite());
    // The enumeration left the target with an adapter handle already. Neither this open nor the
    // close after it takes that away: identify and the read below still go through.
    EXPECT_EQ(target->open(0), 3u);
    EXPECT_EQ(target->close(), 10u);
    EXPECT_EQ(target->identify(nullptr, 0), 0u);
    // The SCSI product field is 16 characters wide, so the six letters are followed by ten spaces.
    EXPECT_EQ(target->modelText(), "SECOND          ");

    std::array<std::uint8_t, 512> buffer{};
    ScsiLbaCommandRecord read;
    read.dataBuffer = buffer;
    read.dataAllocation = 512;
    read.lba = 3;
    read.blockCount = 1;
    EXPECT_EQ(target->read10(read, false, false, false), SCSI_NO_ERROR);
    EXPECT_EQ(read.bytesTransferred, 512u);
    EXPECT_EQ(buffer, pattern);
    EXPECT_EQ(target->lastBytesRead(), 512u);

    // A RAID member stays protected: WRITE (10) is refused unsent.
    const std::uint64_t before = disk->commandsReceived();
    std::uint8_t copy[10] = {};
    ScsiLbaCommandRecord write;
    write.dataBuffer = buffer;
    write.dataAllocation = 512;
    write.lba = 3;
    write.blockCount = 1;
    write.cdbCopyOut = copy;
    write.cdbCopyOutAllocation = 10;
    EXPECT_EQ(target->write10(write, false, false, false), SCSI_ERROR_TARGET_WRITE_PROTECTED);
    EXPECT_EQ(copy[0], 0x2A);  // the CDB is copied out all the same
    EXPECT_EQ(disk->commandsReceived(), before);
  }).join();
}

// A miniport that answers IOC pages as the test writes them.
class ScriptedMiniport : public platform::LsiMiniportProvider, public platform::LsiMiniportHandle {
 public:
  // Whole pages including their four header bytes; the test has to fill them before the channel
  // queries.
  std::vector<std::uint8_t> page2, page3;
  platform::OpenedLsiMiniport open(const std::string&, bool) override {
    // The pointer has an empty owner, so it refers to this object without keeping it alive or
    // deleting it. The installed miniport must therefore outlive the channel that opened it.
    return {std::shared_ptr<platform::LsiMiniportHandle>(std::shared_ptr<void>(), this), 0};
  }
  std::uint32_t miniportControl(std::span<std::uint8_t> buffer) override {
    if (buffer.size() < 200 || buffer[36 + 3] != 0x04) return 0;  // driver information
    const std::uint8_t number = buffer[36 + 0x14 + 2];
    const std::vector<std::uint8_t>& page = number == 2 ? page2 : page3;
    // A zero byte at offset 36 returns just the page header, put back into the request; otherwise
    // the whole page goes to offset 100. The buffer must have room for it, as the copy is not
    // bounded here.
    if (buffer[36] == 0) std::copy_n(page.begin(), 4, buffer.begin() + 36 + 0x14);
    else std::copy(page.begin(), page.end(), buffer.begin() + 100);
    return 0;
  }
};

TEST(LsiChannelPages, AreReadWithinTheLengthTheyComeBackWith) {
  auto miniport = std::make_shared<ScriptedMiniport>();
  // Page 2 claims five volumes in a page of one entry (five words).
  miniport->page2 = {4, 5, 2, 1, 1, 0, 0, 0, 5, 8, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
  // Page 3 claims nine disks in a page of two entries; the second is the first again.
  miniport->page3 = {0, 4, 3, 1, 9, 0, 0, 0, 0, 0, 0, 7, 1, 0, 0, 7};
  platform::installLsiMiniport(miniport);
  COSVapiLsiFusionMpiChannel channel(nullptr);
  // The result is not checked because it is 18 even when the open works.
  channel.setPathAndOpen("scripted");
  std::uint32_t count = 0;
  EXPECT_EQ(channel.queryChannel(count), 0u);
  EXPECT_EQ(channel.iocPage2().activeVolumes, 5);
  // Header byte 1 is the page length in 4-byte words. Page 2 has 5 words, 20 bytes; less the 8
  // before the first entry, that leaves 12, which is one volume and not five.
  EXPECT_EQ(channel.iocPage2().volumes.size(), 1u);
  // Page 3 has 4 words, 16 bytes, so two 4-byte entries follow the first 8. They differ in their
  // first byte and still count as one disk.
  EXPECT_EQ(count, 1u);
  // The installed miniport is shared by the whole process, so it is taken out again before other
  // tests run.
  platform::installLsiMiniport(nullptr);
}

}  // namespace
