// The simulated SCSI disk's unit operations on the simulated clock: formats,
// defect lists, microcode downloads and the restart after them, starts and stops,
// self tests.
#include <gtest/gtest.h>

#include "platform/IoClock.h"
#include "SimScsiTestSupport.h"

using namespace simscsi;

namespace {

// Checks operations that take simulated time by starting them, moving a stepped clock and asking
// the disk for its state in between. The Clocked fixture installs that clock for the length of a
// test, so a format of 100 seconds costs no real time. TEST UNIT READY shows whether the disk is
// ready, REQUEST SENSE shows progress, and a command that waits for its operation reports the
// simulated time in its answer. Order matters within a test, because later steps build on the
// clock and disk state left by earlier ones.
const Bytes kTestUnitReady = {0x00, 0, 0, 0, 0, 0};
// Byte 4 is the allocation length: 18 bytes, the size of the buffers the tests pass and enough for
// fixed sense with its progress field.
const Bytes kRequestSense = {0x03, 0, 0, 0, 18, 0};

// The clock is declared before the scope because members are initialised in that order, and the
// scope takes the clock.
struct Clocked : ::testing::Test {
  std::shared_ptr<platform::SteppedClock> clock = std::make_shared<platform::SteppedClock>();
  platform::ScopedIoClock scoped{clock};
  void seconds(std::uint64_t n) { clock->advanceMilliseconds(n * 1000); }
};

// Offset and length are 24-bit big-endian fields, so 65536 becomes 1, 0, 0 and higher bits are
// lost. Byte 2, the buffer number, stays 0.
Bytes writeBuffer(std::uint8_t mode, std::uint32_t offset, std::uint32_t length) {
  return {0x3B, mode, 0, static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 8),
          static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0};
}

using FormatTest = Clocked;

TEST_F(FormatTest, AFormatTakesItsSecondsAndLeavesTheMediumBlankTheGrownListEmpty) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 1000, "format_seconds": 100,
                             "defects": {"primary": [5], "grown": [7, 3]}})");
  SimScsiDisk disk(firstDrive(lab));
  // Non-zero data goes in first, so the zeros read from LBA 7 later prove that the format cleared
  // it.
  dataOut(disk, write10(7, 1), pattern(512, 1));
  // IMMED: the progress for format_seconds.
  ASSERT_EQ(dataOut(disk, {0x04, 0x18, 0, 0, 0, 0}, {0, 0x82, 0, 0}).answer.status, 0);
  seconds(25);
  const Result busy = dataIn(disk, kRequestSense, 18);
  // REQUEST SENSE returns sense as ordinary data, so ASC and ASCQ are read from the buffer and not
  // from the answer's own sense.
  EXPECT_EQ(busy.data[12], 0x04);
  EXPECT_EQ(busy.data[13], 0x04);
  // Progress counts in parts of 65536: 25 of 100 seconds gives 65536 / 4 = 16384.
  EXPECT_EQ(busy.data[16] << 8 | busy.data[17], 16384);
  expectCheck(noData(disk, kTestUnitReady), 2, 0x04, 0x04, "formatting");
  // Together with the 25 seconds before, this reaches the 100 at which the format ends.
  seconds(75);
  EXPECT_EQ(noData(disk, kTestUnitReady).answer.status, 0);
  EXPECT_EQ(dataIn(disk, read10(7, 1), 512).data, Bytes(512, 0));
  // CMPLST emptied the grown list.
  const Result defects = dataIn(disk, {0xB7, 0x18, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 256);
  // Four header bytes are followed by a list length of 4 and one short block descriptor, LBA 5.
  // The primary list survives the format, while grown entries 3 and 7 are gone.
  EXPECT_EQ(defects.received(), (Bytes{0, 0x18, 0, 0, 0, 0, 0, 4, 0, 0, 0, 5}));

  // Without IMMED: done with the command, or timed out with the format going on.
  const Result whole = noData(disk, {0x04, 0, 0, 0, 0, 0}, 200000);
  EXPECT_EQ(whole.answer.status, 0);
  // The 200 second time-out leaves room for the whole format, so the answer carries its full 100
  // seconds.
  EXPECT_EQ(whole.answer.durationMs, 100000u);
  const Result late = noData(disk, {0x04, 0, 0, 0, 0, 0}, 60000);
  EXPECT_EQ(late.answer.delivery, ScsiAnswer::Delivery::TimedOut);
  expectCheck(noData(disk, kTestUnitReady), 2, 0x04, 0x04, "still formatting");
  // The 60 seconds the command waited before timing out count towards the format, so 40 more
  // finish it.
  seconds(40);
  EXPECT_EQ(noData(disk, kTestUnitReady).answer.status, 0);
  // A defect list in the header is refused.
  expectCheck(dataOut(disk, {0x04, 0x10, 0, 0, 0, 0}, {0, 0x82, 0, 4, 0, 0, 0, 9}), 5, 0x26, 0, "defect list");
}

TEST_F(FormatTest, ACorruptedFormatHoldsUntilAFormatEnds) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 1000, "format_corrupt": true, "format_seconds": 10})");
  SimScsiDisk disk(firstDrive(lab));
  expectCheck(noData(disk, kTestUnitReady), 3, 0x31, 0, "corrupted");
  expectCheck(dataIn(disk, read10(0, 1), 512), 3, 0x31, 0, "a read");
  // INQUIRY does not depend on the medium, so it still succeeds while reads and TEST UNIT READY
  // report the corrupted format.
  EXPECT_EQ(dataIn(disk, {0x12, 0, 0, 0, 36, 0}, 36).answer.status, 0);
  ASSERT_EQ(dataOut(disk, {0x04, 0x10, 0, 0, 0, 0}, {0, 0x82, 0, 0}).answer.status, 0);
  // The format was started with IMMED, so the corrupted state ends when the clock reaches
  // format_seconds.
  seconds(10);
  EXPECT_EQ(noData(disk, kTestUnitReady).answer.status, 0);
}

TEST(SimScsiDefects, TheListsInEachFormat) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100000, "geometry": {"heads": 2, "sectors_per_track": 100},
                             "defects": {"primary": [12345], "grown": [250]}})");
  SimScsiDisk disk(firstDrive(lab));
  struct Case {
    const char* what;
    Bytes cdb;
    Bytes want;
  };
  // The request byte is byte 2 in the 10-byte command and byte 1 in the 12-byte one: 0x10 asks for
  // the primary list, 0x08 for the grown list, and the low three bits choose the format. With both
  // lists the entries come in address order, so grown LBA 250 precedes primary 12345 (0x3039). For
  // bytes from index, sector 45 starts at 45 * 512 = 23040, which is 0x5A00.
  const Case cases[] = {
      {"short block, both lists, (10)", {0x37, 0, 0x18, 0, 0, 0, 0, 0, 64, 0}, {0, 0x18, 0, 8, 0, 0, 0, 250, 0, 0, 0x30, 0x39}},
      {"long block, grown (12)", {0xB7, 0x0B, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0},
       {0, 0x0B, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 250}},
      // LBA 12345: cylinder 61, head 1, sector 45; LBA 250: cylinder 1, head 0, sector 50.
      {"physical sector", {0xB7, 0x1D, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0},
       {0, 0x1D, 0, 0, 0, 0, 0, 16, 0, 0, 1, 0, 0, 0, 0, 50, 0, 0, 61, 1, 0, 0, 0, 45}},
      {"bytes from index", {0xB7, 0x14, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0},
       {0, 0x14, 0, 0, 0, 0, 0, 8, 0, 0, 61, 1, 0, 0, 0x5A, 0x00}},
      {"header only, the length in full", {0xB7, 0x18, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, {0, 0x18, 0, 0, 0, 0, 0, 8}},
      {"no list asked", {0xB7, 0x00, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // received() cuts the buffer to the count transferred, so a wrong length fails as well as wrong
  // bytes. In the header-only case 8 bytes arrive although the buffer holds 64.
  for (const Case& c : cases) EXPECT_EQ(dataIn(disk, c.cdb, 64).received(), c.want) << c.what;
  expectCheck(dataIn(disk, {0xB7, 0x19, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, 8), 5, 0x24, 0, "format 1");
}

using DownloadTest = Clocked;

TEST_F(DownloadTest, ChunksInOrderMakeTheImageAndTheDriveRestarts) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100, "revision": "0001",
                             "firmware": {"image_bytes": 150000, "revision_after": "0002", "restart_seconds": 10}})");
  SimScsiDisk disk(firstDrive(lab));
  // The source is longer than the image, so a chunk can run past the image's end and still have
  // data to send.
  const Bytes source = pattern(200000, 3);
  const Bytes image(source.begin(), source.begin() + 150000);
  // Takes the data from the same offset that the command names, so chunks accepted in order
  // rebuild the start of the source.
  const auto chunk = [&](std::uint32_t offset, std::uint32_t length) {
    return dataOut(disk, writeBuffer(0x07, offset, length), Bytes(source.begin() + offset, source.begin() + offset + length));
  };
  EXPECT_EQ(chunk(0, 65536).answer.status, 0);
  // After the first chunk the disk expects offset 65536, so offset 0 is refused. The next chunk
  // succeeds, which shows that the refusal did not discard what had arrived.
  expectCheck(chunk(0, 65536), 5, 0x24, 0, "an offset out of order");
  EXPECT_EQ(chunk(65536, 65536).answer.status, 0);
  // 131072 + 20000 = 151072, which is more than the 150000 bytes of the image.
  expectCheck(chunk(131072, 20000), 5, 0x24, 0, "past the image");
  EXPECT_EQ(noData(disk, kTestUnitReady).answer.status, 0);  // not yet whole
  // 131072 + 18928 = 150000, so this chunk completes the image and begins the restart.
  EXPECT_EQ(chunk(131072, 18928).answer.status, 0);
  EXPECT_EQ(disk.lastImage(), image);
  // Restarting: not ready but for INQUIRY and REQUEST SENSE, then one unit attention.
  expectCheck(noData(disk, kTestUnitReady), 2, 0x04, 0x01, "restarting");
  EXPECT_EQ(dataIn(disk, kRequestSense, 18).data[13], 0x01);
  const Result inquiry = dataIn(disk, {0x12, 0, 0, 0, 36, 0}, 36);
  // Bytes 32 to 35 of the INQUIRY data hold the revision, which is already the new one during the
  // restart.
  EXPECT_EQ(std::string(inquiry.data.begin() + 32, inquiry.data.begin() + 36), "0002");
  seconds(10);
  expectCheck(noData(disk, kTestUnitReady), 6, 0x3F, 0x01, "microcode changed");
  // Reporting the unit attention cleared it, so the same command now succeeds.
  EXPECT_EQ(noData(disk, kTestUnitReady).answer.status, 0);
}

TEST_F(DownloadTest, WithoutASizeTheImageEndsAtTheNextCommandAndARejectingDriveTakesNone) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100, "firmware": {"restart_seconds": 0}},
                            {"type": "scsi", "blocks": 100, "firmware": {"reject": true}})");
  SimScsiDisk disk(firstDrive(lab));
  EXPECT_EQ(dataOut(disk, writeBuffer(0x07, 0, 4), {1, 2, 3, 4}).answer.status, 0);
  EXPECT_EQ(dataOut(disk, writeBuffer(0x07, 4, 2), {5, 6}).answer.status, 0);
  // With no image size in the lab, six accepted bytes do not tell the disk that the download is
  // over, so no image is recorded yet.
  EXPECT_TRUE(disk.lastImage().empty());
  // This command closes the image. The restart takes 0 seconds, so the answer is the unit
  // attention at once and not a not-ready state.
  expectCheck(noData(disk, kTestUnitReady), 6, 0x3F, 0x01, "whole at the next command");
  EXPECT_EQ(disk.lastImage(), (Bytes{1, 2, 3, 4, 5, 6}));
  // The command is spelled out because writeBuffer fixes the buffer number at 0, and this one
  // names buffer 1.
  expectCheck(dataOut(disk, {0x3B, 0x07, 1, 0, 0, 0, 0, 0, 2, 0}, {1, 2}), 5, 0x24, 0, "another buffer");
  SimScsiDisk rejecting(lab->adapters.at(0).drives.at(1));
  // A rejecting drive reports an invalid parameter list (26h), unlike the bad offsets and buffer
  // numbers above, which are invalid command fields (24h).
  expectCheck(dataOut(rejecting, writeBuffer(0x05, 0, 2), {1, 2}), 5, 0x26, 0, "reject");
}

using StartTest = Clocked;

TEST_F(StartTest, AStartTakesItsSpinUpTime) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100, "stopped": true, "spin_up_seconds": 20})");
  SimScsiDisk disk(firstDrive(lab));
  // ASCQ 2 means that a start command is needed, while ASCQ 1 further down means the disk is
  // already becoming ready.
  expectCheck(noData(disk, kTestUnitReady), 2, 0x04, 0x02, "stopped");
  // IMMED: becoming ready on the clock.
  EXPECT_EQ(noData(disk, {0x1B, 0x01, 0, 0, 0x01, 0}).answer.status, 0);
  expectCheck(noData(disk, kTestUnitReady), 2, 0x04, 0x01, "starting");
  seconds(20);
  EXPECT_EQ(noData(disk, kTestUnitReady).answer.status, 0);
  // Bit 0 of byte 4 chooses start or stop, so 0 stops the disk, and the read after it is refused.
  EXPECT_EQ(noData(disk, {0x1B, 0, 0, 0, 0x00, 0}).answer.status, 0);
  expectCheck(dataIn(disk, read10(0, 1), 512), 2, 0x04, 0x02, "stopped again");
  // Without IMMED within its time-out: ready with the answer; else timed out, still starting.
  const Result start = noData(disk, {0x1B, 0, 0, 0, 0x01, 0}, 30000);
  // The spin-up fits in the 30 second time-out, so the command waits for it and reports 20
  // seconds.
  EXPECT_EQ(start.answer.durationMs, 20000u);
  EXPECT_EQ(noData(disk, kTestUnitReady).answer.status, 0);
  noData(disk, {0x1B, 0, 0, 0, 0x00, 0});
  EXPECT_EQ(noData(disk, {0x1B, 0, 0, 0, 0x01, 0}, 5000).answer.delivery, ScsiAnswer::Delivery::TimedOut);
  expectCheck(noData(disk, kTestUnitReady), 2, 0x04, 0x01, "starting after the time-out");
  // The start went on through its 5 second time-out, so 15 more seconds complete the 20.
  seconds(15);
  EXPECT_EQ(noData(disk, kTestUnitReady).answer.status, 0);
  // The upper half of byte 4 is the power condition. 0x11 sets it to 1 beside the start bit, and
  // the disk refuses the command.
  expectCheck(noData(disk, {0x1B, 0, 0, 0, 0x11, 0}), 5, 0x24, 0, "a power condition");
}

using SelfTest = Clocked;

TEST_F(SelfTest, BackgroundTestsReportProgressThenTheirResultInPageTen) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100, "power_on_minutes": 6000,
                             "self_test": {"short_seconds": 40, "extended_seconds": 400}},
                            {"type": "scsi", "blocks": 100, "self_test": {"result": 5, "failing_lba": 77}})");
  SimScsiDisk disk(firstDrive(lab));
  ASSERT_EQ(noData(disk, {0x1D, 0x20, 0, 0, 0, 0}).answer.status, 0);  // background short
  seconds(20);
  const Result running = dataIn(disk, kRequestSense, 18);
  // A running self test shows up here as NOT READY with 04h/09h, although other commands are still
  // carried out.
  EXPECT_EQ(running.data[2] & 0x0F, 2);
  EXPECT_EQ(running.data[13], 0x09);
  // 20 of 40 seconds is half of 65536.
  EXPECT_EQ(running.data[16] << 8 | running.data[17], 32768);
  EXPECT_EQ(dataIn(disk, read10(0, 1), 512).answer.status, 0);  // other commands run as usual
  seconds(20);
  EXPECT_EQ(dataIn(disk, kRequestSense, 18).data[2] & 0x0F, 0);
  // 0x50 asks for page 10h with current cumulative values. The slice skips the 4-byte page header
  // and the 4-byte parameter header and returns the 16 bytes of the first entry, which is the
  // latest test.
  const auto newest = [&](SimScsiDisk& d) {
    const Result page = dataIn(d, {0x4D, 0, 0x50, 0, 0, 0, 0, 0x02, 0, 0}, 512);
    return Bytes(page.data.begin() + 8, page.data.begin() + 24);
  };
  Bytes passed = newest(disk);
  EXPECT_EQ(passed[0], 0x20);  // background short, passed
  // 6000 minutes / 60 = 100 hours, and the 40 seconds of the test do not change that.
  EXPECT_EQ(passed[3], 100);   // power-on hours
  EXPECT_EQ(passed[4], 0xFF);  // no failing LBA
  // An extended test aborted.
  ASSERT_EQ(noData(disk, {0x1D, 0x40, 0, 0, 0, 0}).answer.status, 0);
  ASSERT_EQ(noData(disk, {0x1D, 0x80, 0, 0, 0, 0}).answer.status, 0);
  // The upper three bits hold the self-test code and the low four the result: 0x40 is code 2,
  // background extended, and 1 means it was aborted by a command.
  EXPECT_EQ(newest(disk)[0], 0x41);

  // A failing drive: the default self test and a foreground one give HARDWARE ERROR.
  SimScsiDisk failing(lab->adapters.at(0).drives.at(1));
  expectCheck(noData(failing, {0x1D, 0x04, 0, 0, 0, 0}), 4, 0x3E, 0x03, "default self test");
  const Result foreground = noData(failing, {0x1D, 0xA0, 0, 0, 0, 0});
  expectCheck(foreground, 4, 0x3E, 0x03, "foreground short");
  // A foreground test holds the command until it ends, so its run time, 1 second for this drive,
  // appears as the duration.
  EXPECT_EQ(foreground.answer.durationMs, 1000u);
  const Bytes failed = newest(failing);
  EXPECT_EQ(failed[0], 0x25);
  EXPECT_EQ(failed[1], 1);  // the segment
  // The failing address fills bytes 4 to 11 in big-endian order, so 77 lands in the last of them.
  EXPECT_EQ(failed[11], 77);
  // The entry repeats the key, ASC and ASCQ that the failed command returned.
  EXPECT_EQ((Bytes{failed[12], failed[13], failed[14]}), (Bytes{4, 0x3E, 0x03}));
}

}  // namespace

namespace {

using RemanTest = Clocked;

// State 3 carries 8 bytes after the header, with the operation and head mask. Other states are a
// bare 4-byte header with length 0. The test sends 3 to set up an operation, 1 to start it and 2
// to stop it.
Bytes remanPage(std::uint8_t state, std::uint8_t operation = 0, std::uint8_t mask = 0) {
  if (state != 3) return {0x90, state, 0, 0};
  return {0x90, 3, 0, 8, operation, 0, 0, 0, mask, 0, 0, 0};
}
// Byte 4 must match the page size, which is 4 or 12 here.
Result sendReman(SimScsiDisk& disk, const Bytes& page) {
  return dataOut(disk, {0x1D, 0x10, 0, 0, static_cast<std::uint8_t>(page.size()), 0}, page);
}
Bytes remanReport(SimScsiDisk& disk) { return dataIn(disk, {0x1C, 0x01, 0x90, 0, 12, 0}, 12).received(); }

// A depop of head 1 of two runs its seconds, then the page reports it and the
// capacity halves; a stopped activation is ABORTED and changes nothing; a failed
// one reports 5Dh; REQUEST SENSE is NOT READY while one runs.
TEST_F(RemanTest, ARemanufacturingRunsItsSecondsAndEndsAsTheLabSays) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 1000, "geometry": {"heads": 2},
                             "reman": {"seconds": 30, "result": "failed", "fru": 7}})");
  SimScsiDisk disk(firstDrive(lab));
  // The list of supported pages has length 3 and includes 90h because this lab has a reman entry.
  EXPECT_EQ(dataIn(disk, {0x1C, 0, 0, 0, 0xFF, 0}, 255).received(), (Bytes{0, 0, 0, 3, 0, 0x40, 0x90}));
  // Byte 8 has a clear bit for a head in use: 0xFC leaves bits 0 and 1 clear for the two heads.
  EXPECT_EQ(remanReport(disk), (Bytes{0x90, 0, 0, 8, 0, 0x5D, 0x03, 7, 0xFC, 0, 0, 0}));
  expectCheck(sendReman(disk, remanPage(1)), 5, 0x26, 0, "nothing set up to start");
  ASSERT_EQ(sendReman(disk, remanPage(3, 2, 0x02)).answer.status, 0);
  // The answer is a recovered error, and the operation starts all the same, as the next report
  // shows.
  expectCheck(sendReman(disk, remanPage(1)), 1, 0x0B, 0x02, "a depop reports the enclosure degraded");
  seconds(29);
  // One second before the end the mask is still 0xFC, so the head has not been taken out yet.
  EXPECT_EQ(remanReport(disk), (Bytes{0x90, 0, 0, 8, 0, 0x84, 0x02, 7, 0xFC, 0, 0, 0}));
  const Result sense = dataIn(disk, kRequestSense, 18);
  EXPECT_EQ((Bytes{sense.data[2], sense.data[12]}), (Bytes{2, 0x04}));
  seconds(1);
  // Bit 1 is now set for head 1, which turns 0xFC into 0xFE.
  EXPECT_EQ(remanReport(disk), (Bytes{0x90, 0, 0, 8, 0x01, 0x5D, 0x03, 7, 0xFE, 0, 0, 0}));
  // The last address is 0x1F3 = 499, so 500 of the 1000 blocks remain, at 0x200 = 512 bytes each.
  EXPECT_EQ(dataIn(disk, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).received(), (Bytes{0, 0, 0x01, 0xF3, 0, 0, 2, 0}));

  ASSERT_EQ(sendReman(disk, remanPage(3, 1, 0xFF)).answer.status, 0);
  ASSERT_EQ(sendReman(disk, remanPage(1)).answer.status, 0);
  ASSERT_EQ(sendReman(disk, remanPage(2)).answer.status, 0);
  // The stopped operation leaves the mask at 0xFE, and byte 4 tells the stop apart from the
  // earlier ending.
  EXPECT_EQ(remanReport(disk), (Bytes{0x90, 0, 0, 8, 0x03, 0x5D, 0x03, 7, 0xFE, 0, 0, 0}));
  ASSERT_EQ(sendReman(disk, remanPage(3, 1, 0xFF)).answer.status, 0);
  ASSERT_EQ(sendReman(disk, remanPage(1)).answer.status, 0);
  seconds(30);
  // Run to its end, operation 1 brings head 1 back, and the capacity below returns to 0x3E7 + 1 =
  // 1000 blocks.
  EXPECT_EQ(remanReport(disk)[8], 0xFC);
  EXPECT_EQ(dataIn(disk, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).received(), (Bytes{0, 0, 0x03, 0xE7, 0, 0, 2, 0}));
  expectCheck(sendReman(disk, remanPage(3, 4, 0)), 5, 0x26, 0, "operation 4");
}

// Here the page itself is unknown, so the sense is 24h for the command. With reman in the lab, bad
// page contents gave 26h.
TEST(SimScsiReman, WithoutRemanThePageIsAnInvalidField) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100})");
  SimScsiDisk disk(firstDrive(lab));
  expectCheck(sendReman(disk, remanPage(3, 2, 1)), 5, 0x24, 0, "send");
  expectCheck(dataIn(disk, {0x1C, 0x01, 0x90, 0, 12, 0}, 12), 5, 0x24, 0, "receive");
}

}  // namespace
