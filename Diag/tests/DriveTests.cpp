// Format, defect list, download, identity, capacity, start/stop and self test on
// lab drives, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "Diag/DriveSelfTest.h"
#include "Diag/DriveStartStopTest.h"
#include "Diag/FirmwareDownload.h"
#include "Diag/FirmwareRevision.h"
#include "Diag/FormatTarget.h"
#include "Diag/ReadCapacityTest.h"
#include "Diag/ReadDefectList.h"
#include "DiagTestSupport.h"
#include "tests/support/ScratchFolder.h"

using namespace diagtest;

namespace {

// Adapter 0 holds the SCSI drives and adapter 1 the ATA ones, which is where the indices in the
// tests come from. The first drive of each pair works; the second carries the failures: FORMAT
// UNIT (04h) and READ CAPACITY (25h) end in a check condition, the first two TEST UNIT READY are
// not ready, and the self tests fail. The times, sizes and defect addresses here are the source of
// the numbers expected below, so change them together.
const char* kLab = R"(
  {"kind": "scsi", "drives": [
    {"type": "scsi", "serial": "DRV00001", "blocks": 100000, "format_seconds": 600,
     "defects": {"primary": [100, 2000], "grown": [7000]}, "geometry": {"heads": 2, "sectors_per_track": 100},
     "firmware": {"image_bytes": 150000, "revision_after": "0002", "restart_seconds": 10},
     "vpd_pages": {"0xC0": "46 57 30 31"},
     "self_test": {"short_seconds": 120, "extended_seconds": 900}},
    {"type": "scsi", "serial": "DRV00002", "blocks": 1000, "self_test": {"result": 5},
     "faults": [{"kind": "check_condition", "sense_key": 3, "asc": "0x31", "opcodes": ["0x04"]},
                {"kind": "check_condition", "sense_key": 5, "asc": "0x24", "opcodes": ["0x25"]},
                {"kind": "not_ready", "opcodes": [0], "count": 2}]}]},
  {"kind": "ata", "channels": [{"drives": [
    {"type": "ata", "serial": "ATADRV01", "blocks": 1000000, "block_size": 4096,
     "self_test": {"short_seconds": 60, "extended_seconds": 600}},
    {"type": "ata", "serial": "ATADRV02", "blocks": 1000000, "self_test": {"result": 3}}]}]})";

// GoogleTest builds a new fixture for each test, so every test starts with a new lab and an empty
// recorder.
struct DriveLab : ::testing::Test {
  VirtualLab lab{kLab};
  Recorder recorder;
};

TEST_F(DriveLab, AFormatIsPolledToItsEndAndTheTimeOutPutBack) {
  LabTarget<QyrDIF::CScsiPassThrough> scsi(lab.scsiPath(0, 0));
  // Read before the run, as the value to compare with once the test has put the time-out back.
  const std::uint32_t timeout = scsi.target.getTimeout();
  const double start = VirtualLab::now();
  _Diag::ScsiFormatTarget test(&scsi.target, 0, recorder.list());
  EXPECT_EQ(test.Run(), 0);
  EXPECT_GE(VirtualLab::now() - start, 600.0);
  // The upper bound leaves a minute beyond the lab's 600 seconds, since the end of the format is
  // noticed only at the next poll.
  EXPECT_LT(VirtualLab::now() - start, 660.0);
  EXPECT_EQ(scsi.target.getTimeout(), timeout);
  EXPECT_TRUE(recorder.said("Starting FORMAT on Drive 'DRV00001'"));
  EXPECT_TRUE(recorder.said("FORMAT Complete on Drive 'DRV00001'"));
  // The estimates from the rate so far say how long it has taken.
  EXPECT_GE(std::count_if(recorder.messages.begin(), recorder.messages.end(),
                          [](const std::string& m) { return m.rfind("Elapsed FORMAT time min:", 0) == 0; }),
            10);
  // Progress rose through the polls and ended at 100.
  ASSERT_GE(recorder.progressSeen.size(), 4u);
  EXPECT_TRUE(std::is_sorted(recorder.progressSeen.begin(), recorder.progressSeen.end()));
  EXPECT_EQ(recorder.progressSeen.back(), 100);
  // One FORMAT UNIT in the log shows that the polling did not issue the format again.
  const std::vector<Bytes> formats = cdbsOf(*lab.scsiDisk(0, 0), 0x04);
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0][1], 0x18);  // FMTDATA, CMPLST

  // Type 8: no parameter list; the format is done when the command is.
  Recorder whole;
  EXPECT_EQ(_Diag::ScsiFormatTarget(&scsi.target, 8, whole.list()).Run(), 0);
  EXPECT_EQ(cdbsOf(*lab.scsiDisk(0, 0), 0x04).back()[1], 0x00);
  EXPECT_EQ(scsi.target.getTimeout(), timeout);

  // A format that fails says so, with the sense.
  LabTarget<QyrDIF::CScsiPassThrough> bad(lab.scsiPath(0, 1));
  Recorder failing;
  // The recorder answers 0 to the error callbacks, so the command's default code stands. The sense
  // text below is the lab's fault: key 3, ASC 31h, ASCQ 00h.
  EXPECT_EQ(_Diag::ScsiFormatTarget(&bad.target, 0, failing.list()).Run(), 5);
  EXPECT_TRUE(failing.said("FORMAT FAILURE occurred when issued to Drive 'DRV00002'"));
  EXPECT_TRUE(failing.said("Current SCSI Sense is evil and is: 03/3100 FRU 00  "));
  EXPECT_EQ(bad.target.getTimeout(), timeout);
}

TEST_F(DriveLab, TheDefectListInEachFormatOrItsLengthAlone) {
  LabTarget<QyrDIF::CScsiPassThrough> scsi(lab.scsiPath(0, 0));
  Bytes list(256, 0xEE);
  Diag::DataBuffer buffer{list.data(), 256, 256};
  std::uint32_t length = 1000;
  // The length goes in as the most to read and comes back as the size of the defect list, without
  // its 8-byte header. Three defects of 4 bytes each make 12, and the 20 bytes compared are 8 +
  // 12. Header byte 1 is 18h: the primary (10h) and grown (08h) lists are both present, in format
  // 0.
  EXPECT_EQ(_Diag::ScsiReadDefectList(&scsi.target, 0, 3, &length, &buffer, recorder.list()).Run(), 0);
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(Bytes(list.begin(), list.begin() + 20),
            (Bytes{0, 0x18, 0, 0, 0, 0, 0, 12, 0, 0, 0, 100, 0, 0, 0x07, 0xD0, 0, 0, 0x1B, 0x58}));
  EXPECT_TRUE(recorder.said("SCSI Pass Through Detected!"));
  // Physical sectors of the grown list: LBA 7000 is cylinder 35, head 0, sector 0.
  length = 1000;
  // Type 2 of the test appears as format 5 in the header: 0Dh is the grown bit 08h plus 5. Two
  // heads of 100 sectors make 200 sectors a cylinder, and 7000 / 200 = 35 with nothing left over.
  // An entry takes 8 bytes: three for the cylinder, one for the head, four for the sector.
  EXPECT_EQ(_Diag::ScsiReadDefectList(&scsi.target, 2, 1, &length, &buffer, recorder.list()).Run(), 0);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(Bytes(list.begin(), list.begin() + 16), (Bytes{0, 0x0D, 0, 0, 0, 0, 0, 8, 0, 0, 35, 0, 0, 0, 0, 0}));
  // No list asked: only the header is read.
  length = 1000;
  // With no list to store, a null buffer is accepted. Byte 9 is the low byte of the CDB's
  // allocation length, here just the 8-byte header.
  EXPECT_EQ(_Diag::ScsiReadDefectList(&scsi.target, 0, 0, &length, nullptr, recorder.list()).Run(), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(cdbsOf(*lab.scsiDisk(0, 0), 0xB7).back()[9], 8);
  // The caller's length caps what is read.
  length = 10;
  EXPECT_EQ(_Diag::ScsiReadDefectList(&scsi.target, 0, 3, &length, &buffer, recorder.list()).Run(), 0);
  EXPECT_EQ(cdbsOf(*lab.scsiDisk(0, 0), 0xB7).back()[9], 10);
  // The header gives the size of the whole list even when the read was cut to 10 bytes, so a
  // caller can tell that its buffer was too short.
  EXPECT_EQ(length, 12u);
}

TEST_F(DriveLab, ADownloadSendsItsChunksAndWaitsForTheRestart) {
  zkvtest::ScratchFolder folder{"zkv-diag-download"};
  Bytes image(150000);
  // The pattern repeats every 256 bytes, so the two full chunks have the same content. Comparing
  // images could not show them exchanged; the offsets checked below do.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  const std::string path = (folder / "fw.bin").string();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // download opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  LabTarget<QyrDIF::CScsiPassThrough> scsi(lab.scsiPath(0, 0));
  const double start = VirtualLab::now();
  EXPECT_EQ(_Diag::ScsiFirmwareDownload(&scsi.target, 0, path, 0, recorder.list()).Run(), 0);
  EXPECT_GE(VirtualLab::now() - start, 50.0);  // ten polls, five seconds apart at least
  const auto disk = lab.scsiDisk(0, 0);
  EXPECT_EQ(disk->lastImage(), image);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;
  // WRITE BUFFER carries the buffer offset in bytes 3 to 5 and the length in bytes 6 to 8, high
  // byte first.
  for (const Bytes& cdb : cdbsOf(*disk, 0x3B))
    chunks.emplace_back(cdb[3] << 16 | cdb[4] << 8 | cdb[5], cdb[6] << 16 | cdb[7] << 8 | cdb[8]);
  using Chunks = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // 150000 bytes are two chunks of 65536 and a rest of 18928, each offset being the sum of the
  // lengths before it.
  EXPECT_EQ(chunks, (Chunks{{0, 65536}, {65536, 65536}, {131072, 18928}}));
  // The drive came back with its new revision.
  ASSERT_EQ(scsi.target.identify(nullptr, 0), 0u);
  EXPECT_EQ(scsi.target.firmwareRevision(), "0002");
}

TEST_F(DriveLab, IdentityAndCapacity) {
  LabTarget<QyrDIF::CScsiPassThrough> scsi(lab.scsiPath(0, 0));
  Bytes page(255, 0);
  Diag::DataBuffer buffer{page.data(), 255, 255};
  EXPECT_EQ(_Diag::SCSIGetFirmwareRevision(&scsi.target, &buffer, recorder.list()).Run(), 0);
  // A VPD page has a 4-byte header with the page code in byte 1 and the length in bytes 2 and 3;
  // the four bytes after it are those the lab gives for page C0h.
  EXPECT_EQ(Bytes(page.begin(), page.begin() + 8), (Bytes{0, 0xC0, 0, 4, 0x46, 0x57, 0x30, 0x31}));
  // IDENTIFY DEVICE is 512 bytes on a 4096-byte drive too; a smaller buffer is refused.
  LabTarget<COSAtaPassThrough> ata(lab.ataPath(1, 0, 0));
  // The EEh fill shows where writing stopped: byte 512 must still hold it.
  Bytes identity(4096, 0xEE);
  Diag::DataBuffer id{identity.data(), 4096, 4096};
  EXPECT_EQ(_Diag::ATAGetFirmwareRevision(&ata.target, &id, recorder.list()).Run(), 0);
  EXPECT_EQ(identity[510], 0xA5);  // the signature of the last word
  EXPECT_EQ(identity[512], 0xEE);
  Diag::DataBuffer small{identity.data(), 256, 256};
  EXPECT_EQ(_Diag::ATAGetFirmwareRevision(&ata.target, &small, recorder.list()).Run(), 9);

  std::uint64_t lba = 0;
  std::uint32_t length = 0;
  EXPECT_EQ(_Diag::ScsiReadCapacityTest(&scsi.target, &lba, &length, false, false, recorder.list()).Run(), 0);
  // The capacity is reported as the last address, one less than the 100000 blocks.
  EXPECT_EQ(lba, 99999u);
  EXPECT_EQ(length, 512u);
  LabTarget<QyrDIF::CScsiPassThrough> bad(lab.scsiPath(0, 1));
  // Both variables still hold the good drive's values here, so the zeros below prove that a failed
  // read clears them.
  EXPECT_EQ(_Diag::ScsiReadCapacityTest(&bad.target, &lba, &length, false, false, recorder.list()).Run(), 5);
  EXPECT_EQ(lba, 0u);
  EXPECT_EQ(length, 0u);
}

TEST_F(DriveLab, AStartWaitsUntilTheDriveIsReady) {
  LabTarget<QyrDIF::CScsiPassThrough> scsi(lab.scsiPath(0, 1));
  const std::uint32_t timeout = scsi.target.getTimeout();
  const double start = VirtualLab::now();
  EXPECT_EQ(_Diag::ScsiDriveStartStopTest(&scsi.target, 0, true, recorder.list()).Run(), 0);
  // Not ready twice, ready the third time: a second's sleep after each poll.
  EXPECT_EQ(cdbsOf(*lab.scsiDisk(0, 1), 0x00).size(), 3u);
  EXPECT_GE(VirtualLab::now() - start, 2.0);
  EXPECT_LT(VirtualLab::now() - start, 4.0);
  // Bit 0 of byte 4 in START STOP UNIT is START: set here, clear for the stop below.
  EXPECT_EQ(cdbsOf(*lab.scsiDisk(0, 1), 0x1B).back()[4], 0x01);
  EXPECT_EQ(scsi.target.getTimeout(), timeout);
  EXPECT_TRUE(recorder.said("Starting Start Stop Test on Drive 'DRV00002'"));
  // A stop without waiting: one command.
  EXPECT_EQ(_Diag::ScsiDriveStartStopTest(&scsi.target, 1, false, recorder.list()).Run(), 0);
  EXPECT_EQ(cdbsOf(*lab.scsiDisk(0, 1), 0x1B).back()[4], 0x00);
}

TEST_F(DriveLab, AnAtaStartStopRunsItsCyclesAndPutsTheTimeOutBack) {
  LabTarget<COSAtaPassThrough> ata(lab.ataPath(1, 0, 1));
  const std::uint32_t timeout = ata.target.getTimeout();
  // Pairs of repetitions asked for and cycles expected: zero repetitions still run one cycle.
  for (const auto& [repetitions, cycles] : std::vector<std::pair<std::uint64_t, std::size_t>>{{3, 3}, {0, 1}}) {
    const auto disk = lab.ataDisk(1, 0, 1);
    // Both rounds use the same drive, so the log is emptied to count only this round's commands.
    disk->clearLog();
    Recorder r;
    EXPECT_EQ(_Diag::AtaDriveStartStopTest(&ata.target, 0, false, r.list(), repetitions).Run(), 0);
    std::size_t standby = 0;
    // E0h is STANDBY IMMEDIATE, counted as one for each cycle.
    for (const auto& entry : disk->log()) standby += entry.registers[0] == 0xE0 ? 1 : 0;
    EXPECT_EQ(standby, cycles) << repetitions;
    EXPECT_EQ(r.progressSeen.back(), 100);
    EXPECT_EQ(ata.target.getTimeout(), timeout);
  }
}

TEST_F(DriveLab, SelfTestsAreFollowedToTheirOutcome) {
  LabTarget<QyrDIF::CScsiPassThrough> scsi(lab.scsiPath(0, 0));
  double start = VirtualLab::now();
  EXPECT_EQ(_Diag::ScsiDriveSelfTest(&scsi.target, 0, 0, recorder.list()).Run(), 0);
  EXPECT_GE(VirtualLab::now() - start, 120.0);
  EXPECT_TRUE(recorder.said("Beginning test 'short DST'"));
  EXPECT_TRUE(recorder.said("Starting Drive Self Test on Drive 'DRV00001'"));
  EXPECT_EQ(recorder.progressSeen.back(), 100);
  // A failed SCSI self test is no success.
  LabTarget<QyrDIF::CScsiPassThrough> failing(lab.scsiPath(0, 1));
  Recorder failed;
  // This 5 is the test's result for a failure, not the lab's self-test result, which happens to be
  // 5 too; the ATA drive below has outcome 3 and its test also ends with 5.
  EXPECT_EQ(_Diag::ScsiDriveSelfTest(&failing.target, 0, 0, failed.list()).Run(), 5);
  EXPECT_TRUE(failed.said("Drive Self Test failed on Drive 'DRV00002'"));

  LabTarget<COSAtaPassThrough> ata(lab.ataPath(1, 0, 0));
  Recorder passed;
  start = VirtualLab::now();
  EXPECT_EQ(_Diag::AtaDriveSelfTest(&ata.target, 0, 0, passed.list()).Run(), 0);
  EXPECT_GE(VirtualLab::now() - start, 60.0);
  // An ATA status of 30h (outcome 3) ends the test through the transport callback.
  LabTarget<COSAtaPassThrough> bad(lab.ataPath(1, 0, 1));
  Recorder ataFailed;
  EXPECT_EQ(_Diag::AtaDriveSelfTest(&bad.target, 0, 0, ataFailed.list()).Run(), 5);
  EXPECT_EQ(ataFailed.ataCodes, std::vector<std::uint32_t>{41});
}

TEST_F(DriveLab, AHeartbeatAbortsASelfTestOnTheDriveToo) {
  LabTarget<QyrDIF::CScsiPassThrough> scsi(lab.scsiPath(0, 0));
  // Only the twentieth heartbeat answers 2, so the abort comes while the 900-second extended test
  // is still running on the drive.
  recorder.heartbeatAnswer = [](int n) { return n == 20 ? 2 : 0; };
  EXPECT_EQ(_Diag::ScsiDriveSelfTest(&scsi.target, 1, 0, recorder.list()).Run(), 1);
  EXPECT_EQ(recorder.abortedCalls, 1);
  EXPECT_EQ(cdbsOf(*lab.scsiDisk(0, 0), 0x1D).back()[1], 0x80);  // abort background self-test
  Bytes page(64, 0);
  QyrDIF::ScsiCommandRecord log;
  log.dataBuffer = page;
  log.transferLength = log.dataAllocation = 64;
  // Reads the self-test results page from the drive itself, to show that the drive stopped and not
  // just the test. The newest result starts at byte 4 after the page header; its own 4-byte header
  // puts the code and outcome in byte 8.
  ASSERT_EQ(scsi.target.logSense(log, false, false, 1, 0x10, 0), 0u);
  // The top three bits are 2, the background extended test, and the low four are 1, ended by a
  // SEND DIAGNOSTIC.
  EXPECT_EQ(page[8], 0x41);  // extended, aborted
}

}  // namespace

namespace {

TEST(AtaSelfTestStatus, InProgressGoesOnAFailedOutcomeEndsWithFive) {
  // Must exist before the run: the sleeps between polls then move this counter and take no real
  // time.
  FakeCounter clock;
  COSDeviceDescriptor descriptor;
  FakeAta ata(descriptor);
  // The high digit is the state, Fh in progress and 3h failed; the low digit is the tenths still
  // to go.
  std::vector<std::uint8_t> statuses = {0xF4, 0x34};
  std::size_t polls = 0;
  ata.drive = [&](QyrDIF::AtaRequest& request, QyrDIF::AtaRegisters&) {
    // Feature D0h is SMART READ DATA, whose byte 363 is the self-test execution status. Other
    // commands get the default good status and are not counted as polls. Once the script runs out,
    // its last status repeats.
    if (request.registers[QyrDIF::ATA_REG_FEATURES] == 0xD0)
      request.record.dataBuffer[363] = statuses[std::min(polls++, statuses.size() - 1)];
    return 0u;
  };
  Recorder recorder;
  EXPECT_EQ(_Diag::AtaDriveSelfTest(&ata, 0, 0, recorder.list()).Run(), 5);
  EXPECT_EQ(polls, 2u);
  EXPECT_EQ(recorder.ataCodes, std::vector<std::uint32_t>{41});
  // F4h has four tenths left, hence 100 - 40 = 60. Progress still closes at 100 although the self
  // test failed.
  EXPECT_EQ(recorder.progressSeen, (std::vector<int>{0, 60, 100}));
}

}  // namespace
