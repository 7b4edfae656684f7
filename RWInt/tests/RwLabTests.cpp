// The two carriers on the lab's drives, through the SCSI and ATA pass-through
// targets: data round trips, the drives' errors as RW status codes with their sense
// or registers, write protection, and bad input refused before anything is sent.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "QyrDIF/COSAtaPassThrough.h"
#include "QyrDIF/CScsiPassThrough.h"
#include "QyrDIF/tests/TransportTestSupport.h"
#include "RWInt/tests/RwTestSupport.h"
#include "platform/VendorSettings.h"

using namespace rwtest;

namespace {

// The tests reach these drives by position, so the order matters: path(0, 0) is the SCSI drive
// that fails at block 100, path(0, 1) the one in use, and adapter 1, channel 0, drive 0 the ATA
// disk that fails at block 500. A new drive belongs after the existing ones, or the indices below
// have to move with it.
const char* const kLab = R"({"zkv_lab": 1, "adapters": [
  {"kind": "scsi", "name": "HBA", "drives": [
    {"type": "scsi", "target": 0, "blocks": 4096, "faults": [{"kind": "medium_error", "lba": 100}]},
    {"type": "scsi", "target": 1, "blocks": 4096, "in_use": true}]},
  {"kind": "ata", "name": "AHCI", "channels": [{"drives": [
    {"type": "ata", "blocks": 100000, "faults": [{"kind": "ata_error", "error": "0x04", "lba": 500}]}]}]}]})";

class RwOnTheLab : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setVendorSettings(platform::VendorSettings{});
    scsiTarget = open<QyrDIF::CScsiPassThrough>(scsiDescriptor);
    inUseTarget = open<QyrDIF::CScsiPassThrough>(inUseDescriptor);
    ataTarget = open<COSAtaPassThrough>(ataDescriptor);
  }
  // The settings are global to the process, so they are withdrawn here to keep one test's values
  // out of the next.
  void TearDown() override { platform::setVendorSettings(std::nullopt); }

  template <class Target>
  std::shared_ptr<Target> open(const std::unique_ptr<COSDeviceDescriptor>& descriptor) {
    // The open is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value. A target that failed to open is therefore still handed back, and the test goes on
    // with it.
    auto target = std::make_shared<Target>(*descriptor);
    EXPECT_EQ(target->open(0), 0u);
    return target;
  }
  std::shared_ptr<sim::SimAtaDisk> ataDisk() const {
    return sim::labDevices()->ataDisk(sim::currentLab()->adapters.at(1).channels.at(0).drives.at(0).key);
  }

  // Members are built in the order they are declared, and the descriptors below take their paths
  // from the running lab, so it has to stay first. It is also destroyed last, after the targets
  // and descriptors.
  transporttest::ScopedLab lab{kLab};
  std::unique_ptr<COSDeviceDescriptor> scsiDescriptor = transporttest::targetDescriptor(lab.path(0, 0));
  std::unique_ptr<COSDeviceDescriptor> inUseDescriptor = transporttest::targetDescriptor(lab.path(0, 1));
  std::unique_ptr<COSDeviceDescriptor> ataDescriptor =
      transporttest::targetDescriptor("sim:" + sim::currentLab()->adapters.at(1).channels.at(0).drives.at(0).key);
  std::shared_ptr<QyrDIF::CScsiPassThrough> scsiTarget, inUseTarget;
  std::shared_ptr<COSAtaPassThrough> ataTarget;
};

// Each byte is its index times 7 plus the seed, cut to 8 bits: seed 3 gives 3, 10, 17 and so on.
// The pattern repeats every 256 bytes.
void fillPattern(std::vector<std::uint8_t>& bytes, std::uint8_t seed) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
}

}  // namespace

TEST_F(RwOnTheLab, ScsiBlocksRoundTripAndAMediumErrorComesWithItsSense) {
  ScsiDevice device{scsiTarget};
  Buffers out(1024, 18);
  fillPattern(out.data, 3);
  ASSERT_EQ(device.Write10(out.command, {.LBA = 5, .Len = 2}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(out.command.bytesOut, 1024u);
  Buffers in(1024, 18);
  ASSERT_EQ(device.Read10(in.command, {.LBA = 5, .Len = 2}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(in.data, out.data);
  EXPECT_EQ(in.command.bytesIn, 1024u);
  // The trace holds just the CDB: LBA 5 ends in byte 5 and the block count 2 in byte 8, both
  // big-endian.
  EXPECT_EQ(in.chunks(), (std::vector<std::vector<std::uint8_t>>{{0x28, 0, 0, 0, 0, 5, 0, 0, 2, 0}}));

  Buffers bad(512, 18);
  EXPECT_EQ(device.Read10(bad.command, {.LBA = 100, .Len = 1}), RW_STATUS_NOT_GOOD_STATUS);
  // The low four bits of sense byte 2 are the sense key, 3 for a medium error; byte 12 holds the
  // additional code, 0x11 for an unrecovered read error.
  EXPECT_EQ(bad.status[2] & 0x0F, 3);
  EXPECT_EQ(bad.status[12], 0x11);
  EXPECT_EQ(bad.command.cdb[0], 0x28);
  EXPECT_EQ(bad.command.cdb[5], 100);

  // INQUIRY with the command-support bit is an invalid field.
  Buffers inquiry(255, 18);
  EXPECT_EQ(device.Inquiry(inquiry.command, {.allocationLength = 36, .CmdDt = 1}), RW_STATUS_NOT_GOOD_STATUS);
  EXPECT_EQ(inquiry.status[2] & 0x0F, 5);
  EXPECT_EQ(inquiry.status[12], 0x24);
  ASSERT_EQ(device.Inquiry(inquiry.command, {.allocationLength = 36}), RW_STATUS_NO_ERROR);
  // The allocation length of 36 decides the count, not the 255 bytes the buffer could take.
  EXPECT_EQ(inquiry.command.bytesIn, 36u);
}

TEST_F(RwOnTheLab, ALongBlockWrittenWithAWrongCheckByteCannotBeRead) {
  ScsiDevice device{scsiTarget};
  Buffers data(512, 18);
  fillPattern(data.data, 5);
  ASSERT_EQ(device.Write10(data.command, {.LBA = 20, .Len = 1}), RW_STATUS_NO_ERROR);
  // A long block here is the 512 data bytes followed by 4 check bytes, hence 516.
  Buffers longBlock(516, 18);
  ASSERT_EQ(device.ReadLong10(longBlock.command, {.LBA = 20, .byteCount = 516}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(longBlock.command.bytesIn, 516u);
  EXPECT_TRUE(std::equal(data.data.begin(), data.data.end(), longBlock.data.begin()));
  // Byte 514 is among the check bytes at 512 to 515, so the data itself stays intact and only the
  // check stops matching.
  longBlock.data[514] ^= 0x10;
  ASSERT_EQ(device.WriteLong10(longBlock.reset(), {.LBA = 20, .byteCount = 516}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(longBlock.command.bytesOut, 516u);
  Buffers read(512, 18);
  EXPECT_EQ(device.Read10(read.command, {.LBA = 20, .Len = 1}), RW_STATUS_NOT_GOOD_STATUS);
  EXPECT_EQ(read.status[2] & 0x0F, 3);
  EXPECT_EQ(read.status[12], 0x11);
  EXPECT_EQ(read.status[13], 0x00);
  // The wrong length is refused by the drive with the difference told.
  EXPECT_EQ(device.ReadLong10(longBlock.reset(), {.LBA = 20, .byteCount = 512}), RW_STATUS_NOT_GOOD_STATUS);
  // 0x25 is the ILI bit 0x20 together with sense key 5.
  EXPECT_EQ(longBlock.status[2], 0x25);  // ILLEGAL REQUEST with ILI

  // The same on an ATA drive: eight check bytes, and the block reads as uncorrectable.
  AtaDevice ata{ataTarget};
  Buffers ataLong(520, 16);
  ASSERT_EQ(ata.AtaReadLong(ataLong.command, {.lba = 30, .blockCount = 1}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(ataLong.command.bytesIn, 520u);
  // Here the check bytes run from 512 to 519, so index 515 again leaves the data alone.
  ataLong.data[515] ^= 0x01;
  ASSERT_EQ(ata.AtaWriteLong(ataLong.reset(), {.lba = 30, .blockCount = 1}), RW_STATUS_NO_ERROR);
  Buffers ataRead(512, 16);
  EXPECT_EQ(ata.AtaReadSectorsExt(ataRead.command, {.lba = 30, .blockCount = 1}), RW_STATUS_UNCORRECTABLE_DATA);
  // The ATA status buffer holds registers, not sense: byte 1 is the error register with its
  // uncorrectable bit 0x40, byte 2 the low byte of the failing LBA.
  EXPECT_EQ(ataRead.status[1], 0x40);
  EXPECT_EQ(ataRead.status[2], 30);
}

TEST_F(RwOnTheLab, ADriveInUseIsNotWrittenAndSeesNothing) {
  ScsiDevice device{inUseTarget};
  Buffers b(512, 18);
  EXPECT_EQ(device.Write10(b.command, {.LBA = 0, .Len = 1}), RW_STATUS_ERROR_TARGET_WRITE_PROTECTED);
  // A count of 0 shows that the refusal came before the drive, and that opening the target sent it
  // nothing either. The read then raises it to 1.
  EXPECT_EQ(lab.disk(0, 1)->commandsReceived(), 0u);
  EXPECT_EQ(device.Read10(b.command, {.LBA = 0, .Len = 1}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(lab.disk(0, 1)->commandsReceived(), 1u);
}

TEST_F(RwOnTheLab, AtaBlocksRoundTripAndTheDrivesErrorIsDecoded) {
  AtaDevice device{ataTarget};
  Buffers out(1536, 16);
  fillPattern(out.data, 9);
  ASSERT_EQ(device.AtaWriteSectorsExt(out.command, {.lba = 10, .blockCount = 3}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(out.command.bytesOut, 1536u);
  EXPECT_EQ(out.command.cdb[0], 0x34);
  Buffers in(4096, 16);
  ASSERT_EQ(device.AtaReadSectorsExt(in.command, {.lba = 10, .blockCount = 3}), RW_STATUS_NO_ERROR);
  EXPECT_TRUE(std::equal(out.data.begin(), out.data.end(), in.data.begin()));
  // The length follows the block count, 3 times 512, although the buffer has room for 4096.
  EXPECT_EQ(in.command.bytesIn, 512u * 3);
  EXPECT_EQ(in.status[0], 0x50);

  // ABRT at LBA 500, with no status buffer and with one of four bytes.
  Buffers none(512, 0);
  // The error must be decoded from the drive's registers even when the caller gave no room to
  // store them.
  EXPECT_EQ(device.AtaReadSectorsExt(none.command, {.lba = 500, .blockCount = 1}), RW_STATUS_COMMAND_ABORTED);
  Buffers four(512, 4);
  EXPECT_EQ(device.AtaReadSectorsExt(four.command, {.lba = 500, .blockCount = 1}), RW_STATUS_COMMAND_ABORTED);
  // Status 0x51 has the error bit set, 0x04 is the abort bit, and LBA 500 is 0x01F4, stored low
  // byte first.
  EXPECT_EQ(four.status, (std::vector<std::uint8_t>{0x51, 0x04, 0xF4, 0x01}));
}

TEST_F(RwOnTheLab, BadInputIsRefusedBeforeTheDriveSeesIt) {
  ScsiDevice scsi{scsiTarget};
  AtaDevice ata{ataTarget};
  struct Case {
    const char* name;
    std::function<std::uint8_t()> call;
    std::uint8_t want;
  };
  Buffers b(1024, 18);
  // The buffer really holds all 65536 blocks, so the firmware case is refused for its block count,
  // which does not fit in 16 bits, and not for a short buffer.
  std::vector<std::uint8_t> firmware(65536u * 512u);
  const Case cases[] = {
      {"a transfer one byte beyond the buffer",
       [&] {
         RwCommand& c = b.reset();
         c.transferLength = c.dataBufferSize = 1025;
         return scsi.Write10(c, {.LBA = 0, .Len = 2});
       },
       RW_STATUS_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION},
      {"a buffer claimed one byte larger than it is",
       [&] {
         RwCommand& c = b.reset();
         // Only the claimed size is wrong. The single block to be read would fit, and the command
         // is refused all the same.
         c.dataBufferSize = 1025;
         return scsi.Read10(c, {.LBA = 0, .Len = 1});
       },
       RW_STATUS_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION},
      {"an ATA transfer beyond the buffer",
       [&] {
         RwCommand& c = b.reset();
         c.transferLength = c.dataBufferSize = 1025;
         return ata.AtaReadSectorsExt(c, {.lba = 0, .blockCount = 2});
       },
       RW_STATUS_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION},
      {"a data phase without a buffer",
       [&] {
         RwCommand c;
         c.transferLength = c.dataBufferSize = 512;
         return scsi.Read10(c, {.LBA = 0, .Len = 1});
       },
       RW_STATUS_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH},
      {"E0h without a signature", [&] { return scsi.SendPacket(b.reset(), {.byteCount = 512}); },
       RW_STATUS_INVALID_PARAMETER},
      {"a packet over ATA without a page", [&] { return ata.SendPacket(b.reset(), {.byteCount = 512}); },
       RW_STATUS_INVALID_PARAMETER},
      {"firmware of 65536 blocks",
       [&] {
         RwCommand c;
         c.setData(firmware);
         return ata.DownloadFirmware(c, {.Mode = 7, .Length = 65536u * 512u});
       },
       RW_STATUS_INVALID_PARAMETER},
      {"a released SCSI target",
       [&] {
         auto descriptor = transporttest::targetDescriptor(lab.path(0, 0));
         auto gone = open<QyrDIF::CScsiPassThrough>(descriptor);
         ScsiDevice orphan{gone};
         // This drops the last owning reference. The carrier does not keep its target alive, so it
         // has to notice the loss and report it.
         gone.reset();
         return orphan.TestUnitReady(b.reset(), {});
       },
       RW_STATUS_DEVICE_NO_PRESENT},
      {"a released ATA target",
       [&] {
         auto gone = open<COSAtaPassThrough>(ataDescriptor);
         AtaDevice orphan{gone};
         gone.reset();
         return orphan.AtaFlushCache(b.reset(), {});
       },
       RW_STATUS_DEVICE_NO_PRESENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.want) << c.name;
    // Both drives are checked after every case, so a command sent to the wrong one would show as
    // well.
    EXPECT_EQ(lab.disk(0, 0)->commandsReceived(), 0u) << c.name;
    EXPECT_EQ(ataDisk()->commandsReceived(), 0u) << c.name;
  }
}
