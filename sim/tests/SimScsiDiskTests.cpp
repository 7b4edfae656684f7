// The simulated SCSI disk, command by command: CDB in, status, sense and data out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <vector>

#include "platform/DeviceIo.h"
#include "platform/IoClock.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"
#include "sim/SimDevices.h"
#include "sim/SimScsiDisk.h"
#include "SimScsiTestSupport.h"

using namespace simscsi;

namespace {

// The lab strings have to reappear in the fixed-width, space-padded fields of standard INQUIRY and
// in the vital product data pages, cut to the smaller of allocation length and host buffer.
TEST(SimScsiDisk, InquiryDataAndVitalProductPages) {
  const auto lab = labOf(R"({"type": "scsi", "vendor": "ACME", "product": "FAST DISK", "revision": "R2",
                             "serial": "SN123", "blocks": 1000})");
  SimScsiDisk disk(firstDrive(lab));
  const Result standard = dataIn(disk, {0x12, 0, 0, 0, 0xFF, 0}, 255);
  ASSERT_EQ(standard.answer.status, 0);
  // The allocation length allows 255 bytes, but the drive has 36 to give, and that smaller number
  // is what it reports.
  ASSERT_EQ(standard.answer.transferred, 36u);
  EXPECT_EQ(standard.data[0], 0x00);  // a disk
  // The vendor is padded to 8 characters, the product to 16 and the revision to 4, which makes the
  // 28 bytes after the header.
  EXPECT_EQ(std::string(standard.data.begin() + 8, standard.data.begin() + 36),
            "ACME    FAST DISK       R2  ");

  const Result supported = dataIn(disk, {0x12, 1, 0x00, 0, 0xFF, 0}, 255);
  // Byte 3 counts the page codes that follow: 00h, 80h and 83h. A page added to the drive changes
  // both the count and the list.
  EXPECT_EQ(supported.received(), (Bytes{0x00, 0x00, 0x00, 0x03, 0x00, 0x80, 0x83}));
  const Result serial = dataIn(disk, {0x12, 1, 0x80, 0, 0xFF, 0}, 255);
  EXPECT_EQ(serial.received(), (Bytes{0x00, 0x80, 0x00, 5, 'S', 'N', '1', '2', '3'}));
  const Result ids = dataIn(disk, {0x12, 1, 0x83, 0, 0xFF, 0}, 255);
  ASSERT_EQ(ids.answer.status, 0);
  EXPECT_EQ(ids.data[4], 0x02);  // ASCII
  EXPECT_EQ(ids.data[5], 0x01);  // T10 vendor ID
  // The designator's length is read from byte 7: 8 for the vendor, 16 for the product and 5 for
  // the unpadded serial make 29.
  EXPECT_EQ(std::string(ids.data.begin() + 8, ids.data.begin() + 8 + ids.data[7]), "ACME    FAST DISK       SN123");

  // The allocation length cuts; the host's buffer cuts.
  EXPECT_EQ(dataIn(disk, {0x12, 0, 0, 0, 10, 0}, 255).answer.transferred, 10u);
  EXPECT_EQ(dataIn(disk, {0x12, 0, 0, 0, 0xFF, 0}, 20).answer.transferred, 20u);
  expectCheck(dataIn(disk, {0x12, 0, 0x80, 0, 0xFF, 0}, 255), 5, 0x24, 0, "page without EVPD");
  expectCheck(dataIn(disk, {0x12, 1, 0xB0, 0, 0xFF, 0}, 255), 5, 0x24, 0, "unknown page");
  expectCheck(noData(disk, {0xC5, 0, 0, 0, 0, 0}), 5, 0x20, 0, "unknown opcode");
}

TEST(SimScsiDisk, CapacityInBothForms) {
  // 8589934592 is 2 to the 33rd, so the last LBA is 0x1FFFFFFFF and does not fit the 32-bit field
  // of READ CAPACITY (10).
  const auto lab = labOf(R"({"type": "scsi", "blocks": 8589934592, "block_size": 4096})");
  SimScsiDisk disk(firstDrive(lab));
  const Result ten = dataIn(disk, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  // All ones in the LBA field tell the host to ask with the 16-byte form; the block size 0x1000 is
  // still given.
  EXPECT_EQ(ten.received(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x10, 0x00}));
  const Result sixteen = dataIn(disk, {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 32);
  ASSERT_EQ(sixteen.answer.transferred, 32u);
  // The full 64-bit last LBA, then the block size of 4096.
  EXPECT_EQ(Bytes(sixteen.data.begin(), sixteen.data.begin() + 12),
            (Bytes{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0}));
  // Byte 5 makes the LBA 1. Without the PMI bit the LBA must be zero.
  expectCheck(dataIn(disk, {0x25, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 8), 5, 0x24, 0, "LBA without PMI");
  expectCheck(dataIn(disk, {0x9E, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 32), 5, 0x24, 0, "READ LONG");
}

TEST(SimScsiDisk, ReadWriteAndVerifyInEveryLength) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 600})");
  SimScsiDisk disk(firstDrive(lab));
  struct Case {
    // An empty verify marks the 6-byte case, which has no VERIFY command of its own length.
    Bytes write, read, verify;
    std::uint64_t lba, blocks;
  };
  // The ranges 5-6, 20-22, 40-41 and 60 do not overlap, so no case can pass on data left by
  // another.
  const Case cases[] = {
      {{0x0A, 0, 0, 5, 2, 0}, {0x08, 0, 0, 5, 2, 0}, {}, 5, 2},
      {write10(20, 3), read10(20, 3), {0x2F, 0x02, 0, 0, 0, 20, 0, 0, 3, 0}, 20, 3},
      {{0xAA, 0, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0}, {0xA8, 0, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0},
       {0xAF, 0x02, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0}, 40, 2},
      {{0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 60, 0, 0, 0, 1, 0, 0}, {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 60, 0, 0, 0, 1, 0, 0},
       {0x8F, 0x02, 0, 0, 0, 0, 0, 0, 0, 60, 0, 0, 0, 1, 0, 0}, 60, 1},
  };
  for (const Case& c : cases) {
    // The LBA seeds the pattern, so that the cases write different data and a read from another
    // case's blocks would not match.
    const Bytes data = pattern(c.blocks * 512, static_cast<std::uint8_t>(c.lba));
    ASSERT_EQ(dataOut(disk, c.write, data).answer.transferred, data.size());
    const Result read = dataIn(disk, c.read, data.size());
    EXPECT_EQ(read.answer.status, 0);
    EXPECT_EQ(read.data, data) << int(c.read[0]);
    if (!c.verify.empty()) {
      EXPECT_EQ(dataOut(disk, c.verify, data).answer.status, 0);
      Bytes wrong = data;
      // The remainder keeps the index inside the buffer: with several blocks it is 513, the second
      // byte of the second block, and with a single block of 512 bytes it is 1.
      wrong[513 % wrong.size()] ^= 1;
      const Result miscompare = dataOut(disk, c.verify, wrong);
      expectCheck(miscompare, 0x0E, 0x1D, 0, "miscompare");
      EXPECT_EQ(miscompare.answer.sense[0], 0xF0);  // INFORMATION valid: the block that differs
    }
  }
  // Never-written blocks read as zeros; a 6-byte count of 0 is 256 blocks.
  const Result blank = dataIn(disk, {0x08, 0, 1, 0x2C, 0, 0}, 256 * 512);
  // The CDB's LBA 0x12C is 300, so blocks 300 to 555 are read, all inside the 600 and beyond
  // anything written above.
  EXPECT_EQ(blank.answer.transferred, 256u * 512);
  EXPECT_EQ(blank.data[100], 0);
  // Verify without a byte check reads the medium only.
  EXPECT_EQ(noData(disk, {0x2F, 0, 0, 0, 0, 0, 0, 0, 9, 0}).answer.status, 0);
  // The last block, and past it.
  EXPECT_EQ(dataIn(disk, read10(599, 1), 512).answer.status, 0);
  // Block 599 exists and 600 does not; a range that starts inside the medium but ends outside it
  // is refused.
  expectCheck(dataIn(disk, read10(599, 2), 1024), 5, 0x21, 0, "past the end");
  // The LBA is checked even when the count is 0: 600 is refused, while 599 with no blocks is
  // accepted just below.
  expectCheck(dataIn(disk, read10(600, 0), 0), 5, 0x21, 0, "no blocks past the end");
  EXPECT_EQ(dataIn(disk, read10(599, 0), 0).answer.status, 0);
  // A READ without room for its data fails in the data phase.
  EXPECT_EQ(dataIn(disk, read10(0, 2), 512).answer.delivery, ScsiAnswer::Delivery::DataPhaseError);
  // The mirror image for writes: the command asks for one block and the host offers none.
  EXPECT_EQ(noData(disk, write10(0, 1)).answer.delivery, ScsiAnswer::Delivery::DataPhaseError);
}

// Builds READ LONG (10) from a READ (10), since both keep the LBA in bytes 2 to 5 and the length
// in bytes 7 and 8. The length counts bytes here, not blocks: 516 is 512 of data and 4 check
// bytes. Replacing byte 0 with 0x3F turns the result into WRITE LONG (10), as the test below does.
Bytes readLong10(std::uint32_t lba, std::uint16_t length, bool correct = false) {
  Bytes cdb = read10(lba, length);
  cdb[0] = 0x3E;
  cdb[1] = correct ? 0x02 : 0x00;
  return cdb;
}

TEST(SimScsiDisk, LongBlocksCarryTheDatasCrcAndAWrongOneMakesTheBlockUnreadable) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100})");
  SimScsiDisk disk(firstDrive(lab));
  // A block never written: zeros, then the CRC-32 of 512 zero bytes, big-endian.
  Result never = dataIn(disk, readLong10(5, 516), 516);
  ASSERT_EQ(never.answer.status, 0);
  ASSERT_EQ(never.answer.transferred, 516u);
  EXPECT_EQ(Bytes(never.data.begin() + 512, never.data.end()), (Bytes{0xB2, 0xAA, 0x75, 0x78}));
  ASSERT_EQ(dataOut(disk, write10(5, 1), pattern(512, 0x11)).answer.status, 0);
  // After a normal write the check bytes follow the new data, so they differ from those of the
  // zero block above.
  Result good = dataIn(disk, readLong10(5, 516), 516);
  EXPECT_EQ(Bytes(good.data.begin(), good.data.begin() + 512), pattern(512, 0x11));
  EXPECT_EQ(Bytes(good.data.begin() + 512, good.data.end()), (Bytes{0xD0, 0x7B, 0x3D, 0xD6}));

  // A transfer length other than the long block's: ILI, VALID, the difference.
  const Result wrong = dataIn(disk, readLong10(5, 512), 516);
  expectCheck(wrong, 5, 0x24, 0, "READ LONG of 512");
  // 0xF0 is the fixed format code 0x70 with the VALID bit, which says that the INFORMATION field
  // holds something.
  EXPECT_EQ(wrong.answer.sense[0], 0xF0);
  EXPECT_EQ(wrong.answer.sense[2] & 0x20, 0x20);
  // The requested length minus the real one, in two's complement: 512 - 516 = -4, or 0xFFFFFFFC.
  EXPECT_EQ(Bytes(wrong.answer.sense.begin() + 3, wrong.answer.sense.begin() + 7), (Bytes{0xFF, 0xFF, 0xFF, 0xFC}));

  // One check byte changed: a read fails at the block, the blocks before it moved.
  Bytes corrupt = good.data;
  // Byte 513 is the second check byte, just after the 512 data bytes. The data stays intact and
  // only its CRC no longer matches.
  corrupt[513] ^= 0x01;
  Bytes writeLong = readLong10(5, 516);
  writeLong[0] = 0x3F;
  ASSERT_EQ(dataOut(disk, writeLong, corrupt).answer.status, 0);
  // Reads blocks 4 and 5 with the bad one second, so one good block can move before the failure:
  // 512 bytes transferred and LBA 5 in INFORMATION.
  const Result failed = dataIn(disk, read10(4, 2), 1024);
  expectCheck(failed, 3, 0x11, 0, "READ (10) over the block");
  EXPECT_EQ(Bytes(failed.answer.sense.begin() + 3, failed.answer.sense.begin() + 7), (Bytes{0, 0, 0, 5}));
  EXPECT_EQ(failed.answer.transferred, 512u);
  expectCheck(noData(disk, {0x2F, 0, 0, 0, 0, 5, 0, 0, 1, 0}), 3, 0x11, 0, "VERIFY (10) of the block");
  // READ LONG returns the stored bytes; without a correction span CORRCT changes nothing.
  EXPECT_EQ(dataIn(disk, readLong10(5, 516, true), 516).data, corrupt);
  // A normal write makes the block good.
  ASSERT_EQ(dataOut(disk, write10(5, 1), pattern(512, 0x22)).answer.status, 0);
  // The rewrite computed fresh check bytes, and the same two-block read succeeds.
  EXPECT_EQ(dataIn(disk, read10(4, 2), 1024).answer.status, 0);

  // Check bytes padded with zeros beyond the CRC's four.
  const auto six = labOf(R"({"type": "scsi", "blocks": 100, "ecc_bytes": 6})");
  SimScsiDisk wide(firstDrive(six));
  // With ecc_bytes at 6 the long block is 518 bytes; the length asked for has to follow the lab or
  // the command is refused as above.
  const Result padded = dataIn(wide, readLong10(0, 518), 518);
  EXPECT_EQ(Bytes(padded.data.begin() + 512, padded.data.end()), (Bytes{0xB2, 0xAA, 0x75, 0x78, 0, 0}));
}

TEST(SimScsiDisk, AStoppedUnitIsNotReadyUntilStarted) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100})");
  SimScsiDisk disk(firstDrive(lab));
  EXPECT_EQ(noData(disk, {0x00, 0, 0, 0, 0, 0}).answer.status, 0);
  // START STOP UNIT with the START bit clear in byte 4 stops the unit. The two checks that follow
  // show that commands with and without data are refused alike.
  EXPECT_EQ(noData(disk, {0x1B, 0, 0, 0, 0x00, 0}).answer.status, 0);
  expectCheck(noData(disk, {0x00, 0, 0, 0, 0, 0}), 2, 0x04, 0x02, "TUR while stopped");
  expectCheck(dataIn(disk, read10(0, 1), 512), 2, 0x04, 0x02, "READ while stopped");
  // REQUEST SENSE works on a stopped unit. Its own status is good, and the not-ready key 2 arrives
  // as data.
  const Result sense = dataIn(disk, {0x03, 0, 0, 0, 252, 0}, 252);
  EXPECT_EQ(sense.answer.status, 0);
  EXPECT_EQ(sense.answer.transferred, 18u);
  EXPECT_EQ(sense.data[2], 2);
  EXPECT_EQ(dataIn(disk, {0x12, 0, 0, 0, 36, 0}, 36).answer.status, 0);  // INQUIRY still answers
  // Byte 1 sets IMMED and byte 4 sets START; the unit is ready for the very next command.
  EXPECT_EQ(noData(disk, {0x1B, 1, 0, 0, 0x01, 0}).answer.status, 0);
  EXPECT_EQ(noData(disk, {0x00, 0, 0, 0, 0, 0}).answer.status, 0);
  EXPECT_EQ(noData(disk, {0x35, 0, 0, 0, 0, 0, 0, 0, 10, 0}).answer.status, 0);  // SYNCHRONIZE CACHE (10)
  // LBA 100 is the first past a drive of 100 blocks. The range check applies although no data
  // would move.
  expectCheck(noData(disk, {0x35, 0, 0, 0, 0, 100, 0, 0, 1, 0}), 5, 0x21, 0, "SYNCHRONIZE CACHE past the end");
}

TEST(SimScsiDisk, ModePagesKeepCurrentChangeableDefaultAndSavedValues) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100})");
  SimScsiDisk disk(firstDrive(lab));
  // The caching page by page control: WCE set by default, WCE and RCD changeable.
  auto caching = [&](std::uint8_t pageControl) {
    // The page control fills the top two bits of byte 2 over page code 08h: 0 asks for current
    // values, 1 for the changeable mask, 2 for defaults and 3 for saved values. For the mask the
    // byte is 0x48.
    const Result r = dataIn(disk, {0x1A, 0x08, static_cast<std::uint8_t>(pageControl << 6 | 0x08), 0, 0xFF, 0}, 255);
    EXPECT_EQ(r.answer.status, 0);
    EXPECT_EQ(r.data[3], 0);  // no block descriptor (DBD)
    // Page code 08h with the PS bit, 0x80, which says that the page can be saved.
    EXPECT_EQ(r.data[4], 0x88);
    EXPECT_EQ(r.data[5], 0x12);
    // The first byte of the page's settings: 4 header bytes and the page's own 2 come before it.
    return r.data[6];
  };
  EXPECT_EQ(caching(0), 0x04);
  // A mask, not a setting: 0x04 is WCE and 0x01 is RCD, the two bits that MODE SELECT may change.
  EXPECT_EQ(caching(1), 0x05);
  EXPECT_EQ(caching(2), 0x04);
  EXPECT_EQ(caching(3), 0x04);

  // Clear WCE and save it; the default stays.
  Result current = dataIn(disk, {0x1A, 0x08, 0x08, 0, 0xFF, 0}, 255);
  // The MODE SENSE reply doubles as the MODE SELECT list after some editing: 4 header bytes and
  // the 20-byte page.
  Bytes list(current.data.begin(), current.data.begin() + current.answer.transferred);
  // The mode data length is reserved when the list is sent to the drive.
  list[0] = 0;
  list[4] = 0x08;  // PS is reserved in MODE SELECT
  list[6] = 0x00;
  // Byte 1 is 0x11: PF for standard pages and SP to save. With SP the saved values change together
  // with the current ones, as the checks below show.
  EXPECT_EQ(dataOut(disk, {0x15, 0x11, 0, 0, static_cast<std::uint8_t>(list.size()), 0}, list).answer.status, 0);
  EXPECT_EQ(caching(0), 0x00);
  EXPECT_EQ(caching(3), 0x00);
  EXPECT_EQ(caching(2), 0x04);
  // A bit that cannot change, a page the drive does not have, a cut page.
  Bytes fixed = list;
  // This byte is outside the changeable mask, so a value other than the current one refuses the
  // list.
  fixed[7] = 0x01;
  expectCheck(dataOut(disk, {0x15, 0x10, 0, 0, static_cast<std::uint8_t>(fixed.size()), 0}, fixed), 5, 0x26, 0,
              "fixed bit");
  Bytes unknown = list;
  unknown[4] = 0x07;
  expectCheck(dataOut(disk, {0x15, 0x10, 0, 0, static_cast<std::uint8_t>(unknown.size()), 0}, unknown), 5, 0x26, 0,
              "unknown page");
  // Ten bytes hold the header and 6 bytes of a 20-byte page. That is a parameter list length
  // error, 1Ah, and not an invalid field.
  expectCheck(dataOut(disk, {0x15, 0x10, 0, 0, 10, 0}, Bytes(list.begin(), list.begin() + 10)), 5, 0x1A, 0,
              "cut page");

  // MODE SENSE (10) with a long block descriptor, all pages.
  const Result all = dataIn(disk, {0x5A, 0x10, 0x3F, 0, 0, 0, 0, 0x0F, 0xFF, 0}, 4095);
  ASSERT_EQ(all.answer.status, 0);
  EXPECT_EQ(all.data[4] & 0x01, 0x01);  // LONGLBA
  EXPECT_EQ(all.data[7], 16);
  // The first page starts after the 8-byte header and the 16-byte descriptor: page 01h with its PS
  // bit set.
  EXPECT_EQ(all.data[8 + 16], 0x81);  // the first page
  // Header, descriptor and four pages of 12, 20, 12 and 12 bytes. A page added to the drive or
  // resized has to be reflected here.
  EXPECT_EQ(all.answer.transferred, 8u + 16 + 12 + 20 + 12 + 12);
  expectCheck(dataIn(disk, {0x1A, 0, 0x08, 0x01, 0xFF, 0}, 255), 5, 0x24, 0, "subpage");

  // D_SENSE in the control page switches to descriptor sense.
  const Result control = dataIn(disk, {0x1A, 0x08, 0x0A, 0, 0xFF, 0}, 255);
  Bytes controlList(control.data.begin(), control.data.begin() + control.answer.transferred);
  controlList[0] = 0;
  controlList[4] = 0x0A;
  // Sets D_SENSE, bit 2 of the control page's first settings byte, and leaves the other bits as
  // the drive reported them.
  controlList[6] |= 0x04;
  ASSERT_EQ(dataOut(disk, {0x15, 0x10, 0, 0, static_cast<std::uint8_t>(controlList.size()), 0}, controlList)
                .answer.status,
            0);
  const Result descriptor = dataIn(disk, read10(200, 1), 512);
  // 0x72 is current sense in descriptor format, where the checks before the switch found 0xF0 in
  // the fixed one.
  EXPECT_EQ(descriptor.answer.sense[0], 0x72);
  expectCheck(descriptor, 5, 0x21, 0, "descriptor sense");
}

TEST(SimScsiDisk, LogPagesCountWhatTheDriveDid) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100})");
  SimScsiDisk disk(firstDrive(lab));
  const Result supported = dataIn(disk, {0x4D, 0, 0x40, 0, 0, 0, 0, 0, 0xFF, 0}, 255);
  // Byte 3 announces the seven page codes that follow, in ascending order.
  EXPECT_EQ(supported.received(), (Bytes{0x00, 0x00, 0x00, 0x07, 0x00, 0x02, 0x03, 0x05, 0x0D, 0x10, 0x3E}));
  // Four blocks of 512 bytes, which is the 2048 expected of the counter below.
  dataIn(disk, read10(0, 4), 2048);
  auto bytesRead = [&] {
    // Parameter 0005h of the read error counter page, from the parameter pointer on.
    const Result page = dataIn(disk, {0x4D, 0, 0x43, 0, 0, 0, 0x05, 0, 0xFF, 0}, 255);
    EXPECT_EQ(page.data[4], 0x00);
    EXPECT_EQ(page.data[5], 0x05);
    std::uint64_t value = 0;
    // The value is big-endian and starts at byte 8, after the 4-byte page header and the
    // parameter's own 4-byte header.
    for (int i = 0; i < 8; ++i) value = value << 8 | page.data[8 + i];
    return value;
  };
  EXPECT_EQ(bytesRead(), 2048u);
  // LOG SELECT with PCR set in byte 1 resets the counters and needs no parameter list.
  EXPECT_EQ(noData(disk, {0x4C, 0x02, 0xC0, 0, 0, 0, 0, 0, 0, 0}).answer.status, 0);
  EXPECT_EQ(bytesRead(), 0u);
  expectCheck(dataIn(disk, {0x4D, 0, 0x47, 0, 0, 0, 0, 0, 0xFF, 0}, 255), 5, 0x24, 0, "unknown page");
}

TEST(SimScsiDisk, FormatWithImmedReportsItsProgressOnTheClock) {
  auto clock = std::make_shared<platform::SteppedClock>();
  // Puts the stepped clock in place for this scope, so that the format moves on only when the test
  // advances the time. The disk is created and used under it.
  platform::ScopedIoClock scoped(clock);
  const auto lab = labOf(R"({"type": "scsi", "blocks": 1000})");
  SimScsiDisk disk(firstDrive(lab));
  // Gives block 7 something to lose, so that the read at the end proves the format erased it.
  dataOut(disk, write10(7, 1), pattern(512, 1));
  // FMTDATA with FOV and IMMED; the format takes ten seconds here.
  ASSERT_EQ(dataOut(disk, {0x04, 0x10, 0, 0, 0, 0}, {0, 0x82, 0, 0}).answer.status, 0);
  Result busy = noData(disk, {0x00, 0, 0, 0, 0, 0});
  expectCheck(busy, 2, 0x04, 0x04, "format in progress");
  EXPECT_EQ(busy.answer.sense[15], 0x80);  // SKSV: a progress indication
  clock->advanceMilliseconds(5000);
  const Result sense = dataIn(disk, {0x03, 0, 0, 0, 18, 0}, 18);
  EXPECT_EQ(sense.data[12], 0x04);
  EXPECT_EQ(sense.data[13], 0x04);
  // Progress is a fraction of 65536: 5 of 10 seconds is one half, 32768.
  EXPECT_EQ(sense.data[16] << 8 | sense.data[17], 32768);
  expectCheck(dataIn(disk, read10(0, 1), 512), 2, 0x04, 0x04, "READ during format");
  // INQUIRY is answered during the format, while READ is refused with the same sense as TEST UNIT
  // READY.
  EXPECT_EQ(dataIn(disk, {0x12, 0, 0, 0, 36, 0}, 36).answer.status, 0);
  // Together with the first step this reaches the full ten seconds, and the unit is ready again
  // without a further command.
  clock->advanceMilliseconds(5000);
  EXPECT_EQ(noData(disk, {0x00, 0, 0, 0, 0, 0}).answer.status, 0);
  const Result erased = dataIn(disk, read10(7, 1), 512);
  EXPECT_EQ(erased.data, Bytes(512, 0));
  // Without FMTDATA the format is done when the command is.
  EXPECT_EQ(noData(disk, {0x04, 0, 0, 0, 0, 0}).answer.status, 0);
  EXPECT_EQ(noData(disk, {0x00, 0, 0, 0, 0, 0}).answer.status, 0);
}

// Translate Address: LBA 12345 of 4 heads x 1000 sectors is cylinder 3, head 0,
// sector 345; the reply takes the lab's size and page length, the flags their lists.
TEST(SimScsiDisk, TranslateAddressAgainstTheGeometry) {
  // LBA 12345 lies on the list of alternate tracks. The reply is set to 16 bytes in all, with a
  // page length field of 10, so the field does not cover the last two bytes sent.
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100000, "block_size": 520,
    "geometry": {"alt_track_lbas": [12345], "translate_reply": [16, 10]}})");
  SimScsiDisk disk(firstDrive(lab));
  // Sends one Translate Address page. Its length 0x0A covers the two format bytes and the 8-byte
  // address, and with the 4 bytes before them that makes the 14 in the CDB.
  const auto send = [&](std::uint8_t from, std::uint8_t to, Bytes address) {
    Bytes page = {0x40, 0, 0, 0x0A, from, to};
    page.insert(page.end(), address.begin(), address.end());
    return dataOut(disk, {0x1D, 0x10, 0, 0, 14, 0}, page);
  };
  // 0x3039 is 12345: 3 cylinders of 4000 sectors leave 345, which is head 0, sector 0x159. In the
  // reply, 0x25 is format 5 with the 0x20 flag for an alternate track.
  ASSERT_EQ(send(0, 5, {0, 0, 0x30, 0x39, 0, 0, 0, 0}).answer.status, 0);
  EXPECT_EQ(dataIn(disk, {0x1C, 0, 0, 0, 16, 0}, 16).received(),
            (Bytes{0x40, 0, 0, 0x0A, 0, 0x25, 0, 0, 3, 0, 0, 0, 0x01, 0x59, 0, 0}));
  // 0x303A is LBA 12346, sector 346, and 346 x 520 = 179920 = 0x02BED0. This LBA is not on the
  // lab's list, so the format byte comes back as a plain 0x04.
  ASSERT_EQ(send(0, 4, {0, 0, 0x30, 0x3A, 0, 0, 0, 0}).answer.status, 0);  // 346 x 520 bytes from index
  EXPECT_EQ(dataIn(disk, {0x1C, 0, 0, 0, 14, 0}, 14).received(),
            (Bytes{0x40, 0, 0, 0x0A, 0, 0x04, 0, 0, 3, 0, 0, 0x02, 0xBE, 0xD0}));
  // The reverse direction: cylinder 3, head 0, sector 343 is 3 x 4000 + 343 = 12343, or 0x3037.
  ASSERT_EQ(send(6, 0, {0, 0, 3, 0, 0, 0, 0, 88}).answer.status, 0);  // wedge 88 is sector 343
  EXPECT_EQ(dataIn(disk, {0x1C, 0, 0, 0, 14, 0}, 14).received(),
            (Bytes{0x40, 0, 0, 0x0A, 6, 0x00, 0, 0, 0x30, 0x37, 0, 0, 0, 0}));
  // 0x0186A0 is 100000, one past the last LBA. The head and sector checks below likewise use the
  // first value out of range, as both count from 0.
  expectCheck(send(0, 5, {0, 1, 0x86, 0xA0, 0, 0, 0, 0}), 5, 0x26, 0, "LBA 100000 of 100000");
  expectCheck(send(5, 0, {0, 0, 0, 4, 0, 0, 0, 0}), 5, 0x26, 0, "head 4 of 4");
  expectCheck(send(5, 0, {0, 0, 0, 0, 0, 0, 0x03, 0xE8}), 5, 0x26, 0, "sector 1000 of 1000");
  expectCheck(send(1, 0, {0, 0, 0, 0, 0, 0, 0, 0}), 5, 0x26, 0, "format 1");
}

TEST(SimScsiDisk, DiagnosticsAndTheDataBuffer) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100})");
  SimScsiDisk disk(firstDrive(lab));
  EXPECT_EQ(noData(disk, {0x1D, 0x04, 0, 0, 0, 0}).answer.status, 0);  // default self-test
  // The self-test code sits in the top three bits of byte 1, so 0x20 is code 1. Combined with the
  // SELFTEST bit, as in 0x24 on the next line, it is refused.
  EXPECT_EQ(noData(disk, {0x1D, 0x20, 0, 0, 0, 0}).answer.status, 0);  // background short
  expectCheck(noData(disk, {0x1D, 0x24, 0, 0, 0, 0}), 5, 0x24, 0, "self-test code with SELFTEST");
  // Sending the empty page 00h selects what the next RECEIVE DIAGNOSTIC RESULTS returns: the list
  // of supported pages, here 00h and 40h.
  EXPECT_EQ(dataOut(disk, {0x1D, 0x10, 0, 0, 4, 0}, {0, 0, 0, 0}).answer.status, 0);
  EXPECT_EQ(dataIn(disk, {0x1C, 0, 0, 0, 0xFF, 0}, 255).received(), (Bytes{0, 0, 0, 2, 0, 0x40}));
  expectCheck(dataIn(disk, {0x1C, 1, 0x80, 0, 0xFF, 0}, 255), 5, 0x24, 0, "unknown diagnostic page");

  const Bytes data = pattern(100, 9);
  // Mode 2 writes 100 bytes at buffer offset 0x100, and the READ BUFFER below uses the same offset
  // and length.
  EXPECT_EQ(dataOut(disk, {0x3B, 0x02, 0, 0, 0x01, 0x00, 0, 0, 100, 0}, data).answer.status, 0);
  EXPECT_EQ(dataIn(disk, {0x3C, 0x02, 0, 0, 0x01, 0x00, 0, 0, 100, 0}, 100).data, data);
  // Mode 3 returns the buffer's descriptor, whose last three bytes give a capacity of 0x010000, or
  // 65536 bytes.
  EXPECT_EQ(dataIn(disk, {0x3C, 0x03, 0, 0, 0, 0, 0, 0, 4, 0}, 4).received(), (Bytes{0x00, 0x01, 0x00, 0x00}));
  // The offset is the 24-bit number in bytes 3 to 5, so this is 65536, the first byte outside the
  // buffer.
  expectCheck(dataIn(disk, {0x3C, 0x02, 0, 0x01, 0, 0, 0, 0, 1, 0}, 1), 5, 0x24, 0, "past the buffer");
  const Result luns = dataIn(disk, {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0}, 16);
  // A list length of 8 and then a single entry, LUN 0.
  EXPECT_EQ(luns.received(), (Bytes{0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A microcode image in one command: the drive restarts.
  EXPECT_EQ(dataOut(disk, {0x3B, 0x05, 0, 0, 0, 0, 0, 0, 4, 0}, {1, 2, 3, 4}).answer.status, 0);
  EXPECT_EQ(disk.lastImage(), (Bytes{1, 2, 3, 4}));
  // The image took effect with that one command, and the unit is not ready while it restarts.
  expectCheck(noData(disk, {0x00, 0, 0, 0, 0, 0}), 2, 0x04, 0x01, "restarting");
}

TEST(SimScsiDisk, EachLabFault) {
  auto clock = std::make_shared<platform::SteppedClock>();
  platform::ScopedIoClock scoped(clock);
  // The faults are kept apart by LBA or by opcode so that one cannot answer for another. Opcodes
  // may be numbers or hex strings: 53 is 35h, 26 is 1Ah and 18 is 12h. A fault with a count is
  // spent after that many commands; the others keep firing.
  const auto lab = labOf(R"({"type": "scsi", "blocks": 1000, "faults": [
      {"kind": "medium_error", "lba": 100, "blocks": 4},
      {"kind": "medium_error", "lba": 200, "on": "write", "sense_key": 1, "asc": "0x0C", "ascq": 2},
      {"kind": "timeout", "opcodes": [53]},
      {"kind": "slow", "seconds": 20, "opcodes": ["0x2F"]},
      {"kind": "busy", "lba": 300, "count": 1},
      {"kind": "check_condition", "sense_key": 6, "asc": "0x29", "opcodes": [26], "count": 1},
      {"kind": "not_ready", "opcodes": [0, 18], "count": 2},
      {"kind": "not_ready", "lba": 900, "count": 1}]})");
  SimScsiDisk disk(firstDrive(lab));
  // Fills blocks 98 and 99, the two good blocks in front of the bad range, so that the partial
  // read below has known data to return.
  dataOut(disk, write10(98, 2), pattern(1024, 5));

  // Reads into the range: the blocks before the bad one move, its LBA in INFORMATION.
  const Result medium = dataIn(disk, read10(98, 4), 2048);
  expectCheck(medium, 3, 0x11, 0, "medium error");
  EXPECT_EQ(medium.answer.sense[0], 0xF0);
  EXPECT_EQ(medium.answer.sense[6], 100);
  // Blocks 98 and 99 were transferred before block 100 failed.
  EXPECT_EQ(medium.answer.transferred, 1024u);
  EXPECT_EQ(Bytes(medium.data.begin(), medium.data.begin() + 1024), pattern(1024, 5));
  EXPECT_EQ(dataOut(disk, write10(100, 1), pattern(512, 1)).answer.status, 0);  // read-only fault
  EXPECT_EQ(dataIn(disk, read10(104, 1), 512).answer.status, 0);                // past its range
  // The range 199-200 touches the bad block 200. The sense is the lab's own, key 1 with 0Ch/02h,
  // in place of the usual medium error.
  expectCheck(dataOut(disk, write10(199, 2), pattern(1024, 1)), 1, 0x0C, 2, "write fault with its sense");
  // The fault is limited to writes, so reading the same block works.
  EXPECT_EQ(dataIn(disk, read10(200, 1), 512).answer.status, 0);

  // A time-out, and a slow answer in and out of time.
  const Result timeout = noData(disk, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(timeout.answer.delivery, ScsiAnswer::Delivery::TimedOut);
  // The time is reported and not spent: this test never advances the stepped clock, yet the
  // command returns.
  EXPECT_EQ(timeout.answer.durationMs, 15000u);
  // The fault's 20 seconds fit into a time-out of 30 and are reported as the duration. The same
  // command with 10 seconds allowed times out instead.
  const Result slow = noData(disk, {0x2F, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 30000);
  EXPECT_EQ(slow.answer.delivery, ScsiAnswer::Delivery::Answered);
  EXPECT_EQ(slow.answer.durationMs, 20000u);
  EXPECT_EQ(noData(disk, {0x2F, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 10000).answer.delivery, ScsiAnswer::Delivery::TimedOut);

  // BUSY without sense, once.
  const Result busy = dataIn(disk, read10(300, 1), 512);
  EXPECT_EQ(busy.answer.status, 0x08);
  EXPECT_EQ(busy.answer.senseLength, 0u);
  EXPECT_EQ(dataIn(disk, read10(300, 1), 512).answer.status, 0);

  // A given check condition (ASCQ 0), spent after its count.
  expectCheck(dataIn(disk, {0x1A, 0x08, 0x08, 0, 0xFF, 0}, 255), 6, 0x29, 0, "given check condition");
  EXPECT_EQ(dataIn(disk, {0x1A, 0x08, 0x08, 0, 0xFF, 0}, 255).answer.status, 0);

  // A not-ready window of two listed commands (INQUIRY listed, so not spared).
  expectCheck(noData(disk, {0x00, 0, 0, 0, 0, 0}), 2, 0x04, 0x01, "not ready 1");
  // TEST UNIT READY and INQUIRY draw on the same count of two, so one of each uses it up and the
  // next command is answered.
  expectCheck(dataIn(disk, {0x12, 0, 0, 0, 36, 0}, 36), 2, 0x04, 0x01, "not ready 2");
  EXPECT_EQ(noData(disk, {0x00, 0, 0, 0, 0, 0}).answer.status, 0);
  expectCheck(dataIn(disk, read10(900, 1), 512), 2, 0x04, 0x01, "not ready at an LBA");

  const std::vector<CommandLogEntry> log = disk.log();
  ASSERT_FALSE(log.empty());
  // The log records which fault answered a command; the last one sent was the READ (10) at LBA
  // 900.
  EXPECT_EQ(log.back().fault, FaultKind::NotReady);
  EXPECT_EQ(log.back().cdb[0], 0x28);
  EXPECT_EQ(disk.commandsReceived(), log.size());
}

TEST(SimScsiDisk, AHangHoldsTheAnswerForItsTimeOnTheClock) {
  auto clock = std::make_shared<platform::SteppedClock>();
  platform::ScopedIoClock scoped(clock);
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100, "faults": [{"kind": "hang", "seconds": 60, "count": 1}]})");
  SimScsiDisk disk(firstDrive(lab));
  // Runs on its own thread because the held command does not return until the clock has moved far
  // enough.
  auto hung = std::async(std::launch::async, [&] { return noData(disk, {0x00, 0, 0, 0, 0, 0}); });
  // Waits until the held command is sleeping on the clock. Without this the command below could
  // take the single hang for itself, or the clock could be advanced before the sleep began.
  clock->awaitWaiters(1);
  // Other commands are not held up by it.
  EXPECT_EQ(noData(disk, {0x00, 0, 0, 0, 0, 0}).answer.status, 0);
  clock->advanceMilliseconds(59'999);
  // The clock is one millisecond short of the 60 seconds. The 20 milliseconds are real time, which
  // gives a wrongly released answer a chance to appear.
  EXPECT_EQ(hung.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock->advanceMilliseconds(1);
  EXPECT_EQ(hung.get().answer.status, 0);
}

TEST(SimScsiDisk, ABackingFileHoldsTheMedium) {
  // The process ID in the name keeps test processes that run at the same time out of each other's
  // files.
  const fs::path folder = fs::temp_directory_path() / ("zkv-backing-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  {
    Bytes image(128 * 512, 0);
    std::fill(image.begin() + 512, image.begin() + 1024, 0x3C);  // block 1
    // The temporary stream is destroyed at the end of this statement, so the whole image has been
    // written out before the lab is read.
    std::ofstream(folder / "disk.img", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), 65536);
  }
  // The lab gives no block count, so the size has to come from the file: 65536 bytes are 128
  // blocks of 512, and READ CAPACITY reports 127 as the last LBA.
  const std::string text = R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [
      {"type": "scsi", "backing": "disk.img"}]}]})";
  // The folder is the base for the relative name disk.img.
  LabReadResult result = readLabText(text, "lab.json", folder);
  ASSERT_TRUE(result.lab) << result.error.where << ": " << result.error.problem;
  SimScsiDisk disk(result.lab->adapters[0].drives[0]);
  EXPECT_EQ(dataIn(disk, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).received(), (Bytes{0, 0, 0, 127, 0, 0, 2, 0}));
  EXPECT_EQ(dataIn(disk, read10(1, 1), 512).data, Bytes(512, 0x3C));
  ASSERT_EQ(dataOut(disk, write10(2, 1), Bytes(512, 0x5D)).answer.status, 0);
  // Opens the file afresh on each call, so it sees what has reached the file and not what the disk
  // object believes.
  auto fileBlock = [&](std::size_t n) {
    std::ifstream in(folder / "disk.img", std::ios::binary);
    Bytes block(512);
    in.seekg(static_cast<std::streamoff>(n * 512));
    in.read(reinterpret_cast<char*>(block.data()), 512);
    return block;
  };
  EXPECT_EQ(fileBlock(2), Bytes(512, 0x5D));
  // A format zeroes the file and keeps its size.
  EXPECT_EQ(noData(disk, {0x04, 0, 0, 0, 0, 0}).answer.status, 0);
  EXPECT_EQ(fileBlock(1), Bytes(512, 0));
  EXPECT_EQ(fs::file_size(folder / "disk.img"), 65536u);
  fs::remove_all(folder);
}

TEST(SimScsiDisk, SgIoAnswersAsTheKernelDoes) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100, "faults": [{"kind": "timeout", "opcodes": [0]}]})");
  SimScsiDisk disk(firstDrive(lab));
  // LBA 200 on a drive of 100 blocks, which brings a check condition with its sense.
  std::array<std::uint8_t, 16> cdb{0x28, 0, 0, 0, 0, 200, 0, 0, 1, 0};
  std::array<std::uint8_t, 252> sense{};
  Bytes data(512);
  sg_io_hdr header{};
  header.interface_id = 'S';
  header.dxfer_direction = SG_DXFER_FROM_DEV;
  header.cmd_len = 10;
  header.mx_sb_len = 252;
  header.dxfer_len = 512;
  header.dxferp = data.data();
  header.cmdp = cdb.data();
  header.sbp = sense.data();
  header.timeout = 15000;
  // A failed SCSI command is still a successful call: the 0 means the request was carried out, and
  // the error is in the header's fields.
  ASSERT_EQ(disk.sgIo(header), 0);
  EXPECT_EQ(header.status, 0x02);
  // The status shifted right by one bit, as SG_IO has it: 0x02 becomes 0x01.
  EXPECT_EQ(header.masked_status, 0x01);
  EXPECT_EQ(header.host_status, 0);
  EXPECT_EQ(header.driver_status, platform::kDriverSense);
  EXPECT_EQ(header.sb_len_wr, 18);
  // Nothing was transferred, so the whole 512 bytes remain.
  EXPECT_EQ(header.resid, 512);
  EXPECT_EQ(sense[2], 5);

  // The header points at this array, so changing the LBA to 0 here is enough to send a valid READ
  // with the same header.
  cdb[5] = 0;
  ASSERT_EQ(disk.sgIo(header), 0);
  EXPECT_EQ(header.status, 0);
  EXPECT_EQ(header.resid, 0);
  EXPECT_EQ(header.info, static_cast<unsigned>(SG_INFO_OK));

  cdb.fill(0);  // TEST UNIT READY times out
  header.cmd_len = 6;
  header.dxfer_direction = SG_DXFER_NONE;
  ASSERT_EQ(disk.sgIo(header), 0);
  // A time-out has no SCSI status to give and shows in the host status, with the full 15000 ms as
  // duration.
  EXPECT_EQ(header.host_status, platform::kDidTimeOut);
  EXPECT_EQ(header.duration, 15000u);

  // One byte more than the 16 that the CDB array holds. Such a header is refused by the call's
  // return value, and so is the wrong interface ID below, once the length has been put back.
  header.cmd_len = 17;
  EXPECT_EQ(disk.sgIo(header), EINVAL);
  header.cmd_len = 6;
  header.interface_id = 'Q';
  EXPECT_EQ(disk.sgIo(header), ENOSYS);
}

// Malformed CDBs are answered before the command runs: a CDB shorter than its
// command 5h/20h/00h, a reserved bit set (or an unknown service action)
// 5h/24h/00h, a data phase the other way a failed data phase. The same CDBs
// without the fault are answered.
TEST(SimScsiDisk, MalformedCdbsAreRefusedBeforeTheCommandRuns) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100})");
  SimScsiDisk disk(firstDrive(lab));
  // What a case must end in: good status, 5h/20h for a CDB that is too short, 5h/24h for a
  // reserved bit, or a failed data phase without a look at the sense.
  enum class Expect { Good, ShortCdb, Reserved, DataPhase };
  struct Case {
    const char* what;
    Bytes cdb;
    DataDirection direction;
    Expect expect;
  };
  const Bytes r10 = read10(1, 1), w10 = write10(1, 1);
  // Sets bits in a copy of a valid CDB, so that the bit under test is the only difference from a
  // command that works.
  auto with = [](Bytes cdb, std::size_t byte, std::uint8_t bits) {
    cdb[byte] |= bits;
    return cdb;
  };
  const Bytes r16 = {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
  const Bytes rc16 = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0};
  const Bytes luns = {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0};
  const Bytes sense = {0x03, 0, 0, 0, 18, 0};
  constexpr auto in = DataDirection::FromDevice, out = DataDirection::ToDevice, none = DataDirection::None;
  // Good entries stand next to the refused ones to show where the line runs: READ (10) accepts
  // 0x1A in byte 1 and the vendor bits 0xC0 in the control byte, yet refuses bit 3 of that same
  // byte.
  const Case cases[] = {
      {"READ (10)", r10, in, Expect::Good},
      {"READ (10) in 6 bytes", Bytes(r10.begin(), r10.begin() + 6), in, Expect::ShortCdb},
      {"READ (10) in 9 bytes", Bytes(r10.begin(), r10.begin() + 9), in, Expect::ShortCdb},
      {"READ (16) in 12 bytes", Bytes(r16.begin(), r16.begin() + 12), in, Expect::ShortCdb},
      {"READ CAPACITY (16) in 10 bytes", Bytes(rc16.begin(), rc16.begin() + 10), in, Expect::ShortCdb},
      {"REPORT LUNS in 10 bytes", Bytes(luns.begin(), luns.begin() + 10), in, Expect::ShortCdb},
      {"INQUIRY in 5 bytes", {0x12, 0, 0, 0, 36}, in, Expect::ShortCdb},
      {"TEST UNIT READY byte 1", {0x00, 0x01, 0, 0, 0, 0}, none, Expect::Reserved},
      {"TEST UNIT READY byte 4", {0x00, 0, 0, 0, 0x80, 0}, none, Expect::Reserved},
      {"REQUEST SENSE with DESC", with(sense, 1, 0x01), in, Expect::Good},
      {"REQUEST SENSE byte 1", with(sense, 1, 0x02), in, Expect::Reserved},
      {"READ (6) byte 1 bit 5", {0x08, 0x20, 0, 1, 1, 0}, in, Expect::Reserved},
      {"READ (10) with DPO, FUA and FUA_NV", with(r10, 1, 0x1A), in, Expect::Good},
      {"READ (10) group number bit 5", with(r10, 6, 0x20), in, Expect::Reserved},
      {"READ (10) control vendor bits", with(r10, 9, 0xC0), in, Expect::Good},
      {"READ (10) control bit 3", with(r10, 9, 0x08), in, Expect::Reserved},
      {"READ (16) byte 1 bit 0", with(r16, 1, 0x01), in, Expect::Reserved},
      {"READ (16) byte 14 bit 7", with(r16, 14, 0x80), in, Expect::Reserved},
      {"WRITE (10) byte 1 bit 2", with(w10, 1, 0x04), out, Expect::Reserved},
      {"VERIFY (10) byte 1 bit 3", {0x2F, 0x08, 0, 0, 0, 1, 0, 0, 1, 0}, none, Expect::Reserved},
      {"SYNCHRONIZE CACHE (10) byte 1 bit 3", {0x35, 0x08, 0, 0, 0, 0, 0, 0, 1, 0}, none, Expect::Reserved},
      {"MODE SENSE (6) byte 1 bit 0", {0x1A, 0x01, 0x08, 0, 0xFF, 0}, in, Expect::Reserved},
      {"MODE SENSE (10) byte 4", {0x5A, 0, 0x08, 0, 0x01, 0, 0, 0, 0xFF, 0}, in, Expect::Reserved},
      {"LOG SENSE byte 4", {0x4D, 0, 0x40, 0, 0x01, 0, 0, 0, 0xFF, 0}, in, Expect::Reserved},
      {"START STOP UNIT byte 4 bit 3", {0x1B, 0, 0, 0, 0x09, 0}, none, Expect::Reserved},
      {"SEND DIAGNOSTIC byte 1 bit 3", {0x1D, 0x0C, 0, 0, 0, 0}, none, Expect::Reserved},
      {"INQUIRY byte 1 bit 2", {0x12, 0x04, 0, 0, 36, 0}, in, Expect::Reserved},
      {"REPORT LUNS byte 1", with(luns, 1, 0x01), in, Expect::Reserved},
      {"READ CAPACITY (16) byte 1 bit 5", with(rc16, 1, 0x20), in, Expect::Reserved},
      {"SERVICE ACTION IN (16) action 11h", {0x9E, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, in,
       Expect::Reserved},
      {"SEEK (10)", {0x2B, 0, 0, 0, 0, 99, 0, 0, 0, 0}, none, Expect::Good},
      {"SEEK (10) byte 6", {0x2B, 0, 0, 0, 0, 99, 0x01, 0, 0, 0}, none, Expect::Reserved},
      // A reserved bit is refused before the LBA is looked at.
      {"READ (10) past the end, byte 6", with(read10(500, 1), 6, 0x80), in, Expect::Reserved},
      {"READ (10) with data out", r10, out, Expect::DataPhase},
      {"INQUIRY with data out", {0x12, 0, 0, 0, 36, 0}, out, Expect::DataPhase},
      {"WRITE (10) with data in", w10, in, Expect::DataPhase},
  };
  for (const Case& c : cases) {
    Result r;
    // The fill is also what a WRITE would send. If a refused WRITE got through, block 1 would hold
    // 0x5A afterwards.
    r.data.assign(512, 0x5A);
    // A command without data gets an empty span, so its buffer cannot be mistaken for a data
    // phase.
    ScsiCommand command{c.cdb, c.direction, c.direction == DataDirection::None ? std::span<std::uint8_t>() : r.data,
                        15000};
    r.answer = disk.execute(command);
    switch (c.expect) {
      case Expect::Good:
        EXPECT_EQ(r.answer.delivery, ScsiAnswer::Delivery::Answered) << c.what;
        EXPECT_EQ(r.answer.status, 0) << c.what;
        break;
      case Expect::ShortCdb: expectCheck(r, 5, 0x20, 0, c.what); break;
      case Expect::Reserved: expectCheck(r, 5, 0x24, 0, c.what); break;
      case Expect::DataPhase: EXPECT_EQ(r.answer.delivery, ScsiAnswer::Delivery::DataPhaseError) << c.what; break;
    }
  }
  // Nothing a refused WRITE carried reached the medium.
  Bytes block(512, 0xEE);
  // Both the READ and the WRITE cases above aim at block 1. The 0xEE fill makes sure that the
  // zeros come from the disk.
  ASSERT_TRUE(disk.peek(1, 1, block));
  EXPECT_EQ(block, Bytes(512, 0));
}

TEST(SimDevices, DisksRawCdbDrivesResetsAndExclusiveOpens) {
  // The first drive is an ordinary disk marked as in use. The other two are attached as raw_cdb,
  // and the second of them is there to show that it stays untouched.
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100, "target": 5, "lun": 0, "in_use": true},
                            {"type": "scsi", "blocks": 100, "attach": "raw_cdb"},
                            {"type": "scsi", "blocks": 100, "attach": "raw_cdb"})");
  auto devices = std::make_shared<SimDevices>(lab);
  const auto& drives = lab->adapters[0].drives;
  const std::string disk = "sim:" + drives[0].key;
  const std::string raw = "sim:" + drives[1].key;

  platform::OpenedDevice first = devices->open(disk, false);
  ASSERT_NE(first.handle, nullptr);
  EXPECT_TRUE(first.handle->diskUse().inUse);
  sg_scsi_id id{};
  ASSERT_EQ(first.handle->scsiId(id), 0);
  EXPECT_EQ(id.scsi_id, 5);
  // A shared handle blocks an exclusive open, and further down an exclusive handle blocks a shared
  // one. Each handle has to be released with reset() before the next step can succeed.
  EXPECT_EQ(devices->open(disk, true).error, EBUSY);
  first.handle.reset();
  platform::OpenedDevice exclusive = devices->open(disk, true);
  ASSERT_NE(exclusive.handle, nullptr);
  EXPECT_EQ(devices->open(disk, false).error, EBUSY);
  exclusive.handle.reset();
  EXPECT_EQ(devices->open("sim:nothing", false).error, ENXIO);

  platform::OpenedDevice rawHandle = devices->open(raw, false);
  ASSERT_NE(rawHandle.handle, nullptr);
  EXPECT_FALSE(rawHandle.handle->diskUse().inUse);
  sg_io_hdr header{};
  // A drive attached as raw_cdb does not take SG_IO; it is spoken to through rawCdbControl()
  // instead.
  EXPECT_EQ(rawHandle.handle->sgIo(header), ENOTTY);
  RawCdbBlock block;
  block.write(raw_cdb::kLength, 76);
  block.write(raw_cdb::kCdbLength, 6);
  block.write(raw_cdb::kRequestFlags, raw_cdb::kFlagsNoData);
  block.write(raw_cdb::kTimeout, 15);
  EXPECT_EQ(rawHandle.handle->rawCdbControl(raw_cdb::kResetBus, block, {}), 0u);
  // The next command of each drive on the adapter sees the bus reset.
  ASSERT_EQ(rawHandle.handle->rawCdbControl(raw_cdb::kExecute, block, {}), 0u);
  // The control call returned 0 although the command failed; the CHECK CONDITION is in the block,
  // with sense 6h/29h/02h for the bus reset.
  EXPECT_EQ(block.read(raw_cdb::kScsiStatus), 2u);
  EXPECT_EQ(block.read(raw_cdb::kSenseLength), 18u);
  EXPECT_EQ(block.view(raw_cdb::kSense)[2], 6);
  EXPECT_EQ(block.view(raw_cdb::kSense)[12], 0x29);
  EXPECT_EQ(block.view(raw_cdb::kSense)[13], 0x02);
  // The unit attention is reported once, and the same block sent again gets good status.
  ASSERT_EQ(rawHandle.handle->rawCdbControl(raw_cdb::kExecute, block, {}), 0u);
  EXPECT_EQ(block.read(raw_cdb::kScsiStatus), 0u);
  // The third drive shares the adapter, but neither the reset nor the other drive's commands
  // appear in its log.
  EXPECT_EQ(devices->scsiDisk(drives[2].key)->log().size(), 0u);
  EXPECT_EQ(rawHandle.handle->rawCdbControl(0x802D6000, block, {}), platform::kErrorInvalidFunction);
  // One byte less than the 76 that was accepted above.
  block.write(raw_cdb::kLength, 75);
  EXPECT_EQ(rawHandle.handle->rawCdbControl(raw_cdb::kExecute, block, {}), platform::kErrorInvalidParameter);
}

}  // namespace

namespace {

// REASSIGN BLOCKS grows the defect list and spares the block its medium error;
// RESERVE and RELEASE (6) of the whole unit; WRITE SAME (10) and WRITE AND VERIFY
// (10) write as SBC has them.
TEST(SimScsiDisk, MaintenanceCommands) {
  // Blocks 10 and 11 are both bad, so that sparing one of them can be told apart from clearing the
  // whole fault.
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100,
                             "faults": [{"kind": "medium_error", "lba": 10, "blocks": 2, "on": "read"}]})");
  SimScsiDisk disk(firstDrive(lab));
  expectCheck(dataIn(disk, read10(10, 1), 512), 3, 0x11, 0, "before");
  // The list is a 4-byte header with a length of 4 and then one 4-byte LBA, 10.
  EXPECT_EQ(dataOut(disk, {0x07, 0, 0, 0, 0, 0}, {0, 0, 0, 4, 0, 0, 0, 10}).answer.status, 0);
  EXPECT_EQ(dataIn(disk, read10(10, 1), 512).answer.status, 0);
  expectCheck(dataIn(disk, read10(11, 1), 512), 3, 0x11, 0, "the other block");
  const Result defects = dataIn(disk, {0x37, 0, 0x0D, 0, 0, 0, 0, 0, 0xFF, 0}, 255);
  EXPECT_EQ(defects.answer.status, 0);
  // 0x1000 is LBA 4096 on a drive of 100 blocks.
  expectCheck(dataOut(disk, {0x07, 0, 0, 0, 0, 0}, {0, 0, 0, 4, 0, 0, 0x10, 0}), 5, 0x21, 0, "past the medium");

  EXPECT_EQ(noData(disk, {0x16, 0, 0, 0, 0, 0}).answer.status, 0);
  EXPECT_EQ(noData(disk, {0x17, 0, 0, 0, 0, 0}).answer.status, 0);
  // Byte 1 asks for a third-party reservation here and for an extent in the next check. Only the
  // whole unit can be reserved, so both are refused.
  expectCheck(noData(disk, {0x16, 0x10, 0, 0, 0, 0}), 5, 0x24, 0, "third party");
  expectCheck(noData(disk, {0x17, 0x01, 0, 0, 0, 0}), 5, 0x24, 0, "extent");

  const Bytes block = pattern(512, 7);
  // One block of data is sent and written three times, to LBAs 20 to 22. The check below looks at
  // the last copy, from byte 1024 on.
  EXPECT_EQ(dataOut(disk, {0x41, 0, 0, 0, 0, 20, 0, 0, 3, 0}, block).answer.status, 0);
  const Result same = dataIn(disk, read10(20, 3), 3 * 512);
  EXPECT_EQ(Bytes(same.data.begin() + 1024, same.data.end()), block);
  // A count of 0 is refused and not taken as a request to write up to the end of the medium.
  expectCheck(dataOut(disk, {0x41, 0, 0, 0, 0, 20, 0, 0, 0, 0}, block), 5, 0x24, 0, "no count");

  const Bytes data = pattern(2 * 512, 9);
  // Byte 1 sets BYTCHK, so the drive compares what it wrote with the data sent.
  EXPECT_EQ(dataOut(disk, {0x2E, 0x02, 0, 0, 0, 30, 0, 0, 2, 0}, data).answer.status, 0);
  EXPECT_EQ(dataIn(disk, read10(30, 2), data.size()).data, data);
}

}  // namespace
