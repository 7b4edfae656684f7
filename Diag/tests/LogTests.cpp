// The log-page and SMART tests on lab drives: temperature and power-on hours, the
// SCSI supported pages and log pulls, the ATA logs and pulls, the SMART status.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "Diag/LogPageTest.h"
#include "Diag/SmartLogPull.h"
#include "Diag/SmartStatus.h"
#include "DiagTestSupport.h"
#include "tests/support/ScratchFolder.h"

using namespace diagtest;

namespace {

// Binary mode keeps line ends as they are. A file that cannot be opened gives no bytes, the same
// as an empty one.
Bytes fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PowerOnHours, TheFirstParameterZeroAsFarAsThePageGoes) {
  struct Case {
    const char* what;
    Bytes page;
    // No value means that parameter 0 was not found. A parameter that is there but has an unusable
    // value gives 0.0 hours instead.
    std::optional<double> want;
  };
  // A page has four header bytes with the length in bytes 2 and 3. A parameter then has two bytes
  // of code, one of control and one of length before its value. 0x1770 is 6000 minutes, or 100
  // hours.
  const Case cases[] = {
      {"code 1 first, then code 0 with 6000 minutes",
       {0x3E, 0, 0, 16, 0, 1, 3, 4, 0, 0, 0, 9, 0, 0, 3, 4, 0, 0, 0x17, 0x70}, 100.0},
      {"a value of length 3", {0x3E, 0, 0, 7, 0, 0, 3, 3, 0, 0x17, 0x70}, 0.0},
      {"a value of length 2", {0x3E, 0, 0, 6, 0, 0, 3, 2, 0x17, 0x70}, 100.0},
      {"no parameter 0", {0x3E, 0, 0, 8, 0, 1, 3, 4, 0, 0, 0, 9}, std::nullopt},
      {"a page length beyond the bytes returned", {0x3E, 0, 0xFF, 0xF0, 0, 1, 3, 200, 0, 0}, std::nullopt},
      {"a value cut by the bytes returned", {0x3E, 0, 0, 8, 0, 0, 3, 4, 0, 0}, 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(_Diag::ScsiGetPOHTest::hoursOf(c.page), c.want) << c.what;
}

// The tests pick drives by adapter, channel and position. The second, third and fourth SCSI drives
// all predict a failure: one reports it after two requests, one has no block descriptor, and one
// lets its first REQUEST SENSE time out. The first two ATA drives list the same logs but differ in
// size, one above and one below the 28-bit limit.
const char* kLab = R"(
  {"kind": "scsi", "drives": [
    {"type": "scsi", "serial": "LOG00001", "blocks": 1000, "temperature": 41, "power_on_minutes": 6000,
     "log_pages": [{"page": "0x30", "parameters": [{"code": 1, "value": "00 00 00 2a"}]}]},
    {"type": "scsi", "serial": "LOG00002", "blocks": 1000, "smart_failing": true, "smart_report_after": 2},
    {"type": "scsi", "serial": "LOG00003", "blocks": 1000, "smart_failing": true, "mode_block_descriptor": "none",
     "mode_pages": [{"page": "0x1C", "current": "00 00 00 00 00 00 00 00 00 00", "changeable": "8d 0f ff ff ff ff ff ff ff ff"}]},
    {"type": "scsi", "serial": "LOG00004", "blocks": 1000, "smart_failing": true,
     "faults": [{"kind": "timeout", "opcodes": ["0x03"], "count": 1}]}]},
  {"kind": "ata", "channels": [{"drives": [
    {"type": "ata", "serial": "ATALOG48", "blocks": 268435457, "temperature": 44, "power_on_minutes": 6000,
     "smart": {"logs": [{"address": "0xA8", "pages": 2, "access": "smart", "fill": "0x5A"},
                        {"address": "0x03", "pages": 1, "access": "both", "fill": "0x11"},
                        {"address": "0x30", "pages": 1, "access": "gpl", "fill": "0x22"}]}},
    {"type": "ata", "serial": "ATALOG28", "blocks": 1000000, "smart_failing": true,
     "smart": {"attributes": [{"id": 5, "current": 3, "threshold": 5}],
               "logs": [{"address": "0xA8", "pages": 2, "access": "smart", "fill": "0x5A"},
                        {"address": "0x03", "pages": 1, "access": "both", "fill": "0x11"},
                        {"address": "0x30", "pages": 1, "access": "gpl", "fill": "0x22"}]}}]},
   {"drives": [{"type": "ata", "serial": "ATALOG03", "blocks": 1000,
                "smart": {"logs": [{"address": "0xA8", "pages": 3, "access": "smart", "fill": "0x5A"}]}}]}]})";

struct LogLab : ::testing::Test {
  VirtualLab lab{kLab};
  Recorder recorder;
  zkvtest::ScratchFolder folder{"zkv-diag-logs"};
};

TEST_F(LogLab, TemperatureAndPowerOnHoursFromTheLogPagesAndTheSmartAttributes) {
  LabTarget<QyrDIF::CScsiPassThrough> scsi(lab.scsiPath(0, 0));
  // -1 is no value the drive gives, so a result left unwritten would show.
  std::int32_t celsius = -1;
  double hours = -1;
  EXPECT_EQ(_Diag::ScsiGetTemperatureTest(&scsi.target, recorder.list(), &celsius, 1).Run(), 0);
  EXPECT_EQ(celsius, 41);
  EXPECT_EQ(_Diag::ScsiGetPOHTest(&scsi.target, recorder.list(), &hours, 1).Run(), 0);
  EXPECT_EQ(hours, 100.0);
  // Checked before the ATA runs, which pass 0 instead of 1 as the last argument and do announce
  // themselves.
  EXPECT_TRUE(recorder.messages.empty());  // both unnamed

  LabTarget<COSAtaPassThrough> ata(lab.ataPath(1, 0, 0));
  EXPECT_EQ(_Diag::AtaGetTemperatureTest(&ata.target, recorder.list(), &celsius, 0).Run(), 0);
  EXPECT_EQ(celsius, 44);
  EXPECT_EQ(_Diag::AtaGetPOHTest(&ata.target, recorder.list(), &hours, 0).Run(), 0);
  EXPECT_EQ(hours, 100.0);
  EXPECT_TRUE(recorder.said("Beginning test 'get/set log page'"));
  // A drive without attribute 194 reads 0 degrees; its hours stay.
  LabTarget<COSAtaPassThrough> bare(lab.ataPath(1, 0, 1));
  // Set to 7 to show whether the test writes it. This drive lists attribute 5 alone: the
  // temperature becomes 0, while the hours are left as they were, and both runs still give 0.
  hours = 7;
  EXPECT_EQ(_Diag::AtaGetTemperatureTest(&bare.target, recorder.list(), &celsius, 0).Run(), 0);
  EXPECT_EQ(celsius, 0);
  EXPECT_EQ(_Diag::AtaGetPOHTest(&bare.target, recorder.list(), &hours, 0).Run(), 0);
  EXPECT_EQ(hours, 7);
}

TEST_F(LogLab, TheSupportedPagesAndAnAtaLogOfTheDirectorysLength) {
  LabTarget<QyrDIF::CScsiPassThrough> scsi(lab.scsiPath(0, 0));
  Bytes pages(256, 0xEE);
  Diag::DataBuffer buffer{pages.data(), 256, 256};
  EXPECT_EQ(_Diag::ScsiGetLogPageTest(&scsi.target, recorder.list(), &buffer, 0, 1, false, false, 0).Run(), 0);
  // Four header bytes and eight page codes. The size went in as 256 and comes back as what the
  // drive returned.
  EXPECT_EQ(buffer.size, 12u);
  EXPECT_EQ(Bytes(pages.begin() + 4, pages.begin() + 12), (Bytes{0x00, 0x02, 0x03, 0x05, 0x0D, 0x10, 0x30, 0x3E}));
  EXPECT_EQ(_Diag::ScsiGetLogPageTest(&scsi.target, recorder.list(), nullptr, 0, 1, false, false, 0).Run(), 3);
  EXPECT_TRUE(recorder.said("NULL data Pointer!"));

  LabTarget<COSAtaPassThrough> ata(lab.ataPath(1, 1, 0));
  Bytes log(4096, 0);
  Diag::DataBuffer record{log.data(), 0, 4096};
  EXPECT_EQ(_Diag::AtaGetLogPageTest(&ata.target, recorder.list(), &record, 0xA8, 0).Run(), 0);
  // The log has three pages, so 3 * 512 = 1536 bytes. The buffer came with size 0: the length is
  // taken from the drive's directory and only has to fit the capacity.
  EXPECT_EQ(record.size, 1536u);
  EXPECT_EQ(log[1535], 0x5A);
  // The first byte behind the log is still zero, so nothing was written past its end.
  EXPECT_EQ(log[1536], 0);
  // Two pages of room for a log of three: the result is 9.
  Diag::DataBuffer small{log.data(), 0, 1024};
  EXPECT_EQ(_Diag::AtaGetLogPageTest(&ata.target, recorder.list(), &small, 0xA8, 0).Run(), 9);
  EXPECT_TRUE(recorder.said("Insufficient Buffer space!"));
}

TEST_F(LogLab, AnAtaPullWritesEveryListedLogInDirectoryOrder) {
  struct Case {
    std::size_t drive;
    const char* fixture;
  };
  for (const Case& c : {Case{0, "ata_pull_48bit.bin"}, Case{1, "ata_pull_28bit.bin"}}) {
    LabTarget<COSAtaPassThrough> ata(lab.ataPath(1, 0, c.drive));
    const std::filesystem::path pull = folder / c.fixture;
    _Diag::AtaSmartLogPull test(&ata.target, pull.string(), recorder.list());
    EXPECT_EQ(test.Run(), 0) << c.fixture;
    // The whole files are compared, so the order of the logs and their lengths count as much as
    // their contents.
    EXPECT_EQ(fileBytes(pull), fileBytes(std::filesystem::path(ZKV_SOURCE_DIR) / "Diag/tests/fixtures" / c.fixture))
        << c.fixture;
  }
  EXPECT_TRUE(recorder.said("Smart Log Pull Complete on Drive 'ATALOG28'"));
  // Both pulls share the recorder, so this is the last progress of the second one.
  EXPECT_EQ(recorder.progressSeen.back(), 100);
}

TEST_F(LogLab, AScsiPullWritesEverySupportedPageAndRefusesWhatIsNoRegularFile) {
  LabTarget<QyrDIF::CScsiPassThrough> scsi(lab.scsiPath(0, 0));
  const std::filesystem::path pull = folder / "scsi.bin";
  EXPECT_EQ(_Diag::ScsiSmartLogPull(&scsi.target, pull.string(), recorder.list()).Run(), 0);
  const Bytes bytes = fileBytes(pull);
  // The directory, then each listed page but 00h: 02h, 03h, 05h, 0Dh, 10h, 30h, 3Eh.
  ASSERT_EQ(bytes.size(), 12u + 64 + 64 + 64 + 16 + 404 + 12 + 12);
  EXPECT_EQ(bytes[12], 0x02);
  // Behind the directory, three pages of 64 bytes, one of 16 and one of 404, page 30h starts at
  // byte 624.
  EXPECT_EQ(bytes[12 + 64 * 3 + 16 + 404], 0x30);
  EXPECT_TRUE(recorder.said("Starting Smart Log Pull on Drive 'LOG00001'"));
  // On Linux the null device opens for writing without an error, so the kind of file has to be
  // looked at; a successful open is not enough. A folder gives the same result and message.
  for (const std::string& name : {std::string("/dev/null"), folder.path().string()}) {
    Recorder refused;
    EXPECT_EQ(_Diag::ScsiSmartLogPull(&scsi.target, name, refused.list()).Run(), 7) << name;
    EXPECT_TRUE(refused.said("Cannot open file: " + name + "!")) << name;
  }
}

TEST(LogPull, ADriveListingNoPageEndsAtOnce) {
  COSDeviceDescriptor descriptor;
  FakeScsi target(descriptor, "EMPTY001");
  target.drive = [](const FakeScsi::Sent& sent) {
    // A page length of 0: the header is there but lists nothing. Other commands get a plain good
    // answer.
    return sent.cdb[0] == 0x4D ? Answer{0, 0, Bytes{0, 0, 0, 0}, {}} : Answer{};
  };
  zkvtest::ScratchFolder folder{"zkv-diag-empty"};
  Recorder recorder;
  EXPECT_EQ(_Diag::ScsiSmartLogPull(&target, (folder / "pull.bin").string(), recorder.list()).Run(), 0);
  EXPECT_EQ(recorder.progressSeen, (std::vector<int>{0, 100}));
  // Not even the four header bytes of the directory are written.
  EXPECT_TRUE(fileBytes(folder / "pull.bin").empty());
  // A directory that cannot be read ends the pull with the command's result.
  target.drive = [](const FakeScsi::Sent&) { return checkCondition(5, 0x24, 0); };
  EXPECT_EQ(_Diag::ScsiSmartLogPull(&target, (folder / "failed.bin").string(), recorder.list()).Run(), 5);
}

TEST_F(LogLab, ScsiSmartStatusReportsThePredictionAndPutsTheMrieBack) {
  struct Case {
    const char* what;
    std::size_t drive;
    // A status of 1 is a predicted failure here, the reverse of the ATA test, where 1 means
    // passed. It stays -1 if the test could not find out.
    std::int32_t result, status;
    std::uint8_t mrieAfter;
  };
  const Case cases[] = {
      {"the third REQUEST SENSE reports it", 1, 0, 1, 6},
      {"no block descriptor, MRIE 0 of its own", 2, 0, 1, 0},
      {"a REQUEST SENSE that fails", 3, 5, -1, 6},
  };
  for (const Case& c : cases) {
    LabTarget<QyrDIF::CScsiPassThrough> scsi(lab.scsiPath(0, c.drive));
    ASSERT_EQ(scsi.target.identify(nullptr, 0), 0u);
    const auto disk = lab.scsiDisk(0, c.drive);
    // The selects and requests counted below must be those of the test alone.
    disk->clearLog();
    std::int32_t status = -1;
    EXPECT_EQ(_Diag::ScsiGetSMARTReturnStatus(&scsi.target, &status, recorder.list()).Run(), c.result) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    const std::vector<Bytes> selects = cdbsOf(*disk, 0x15);
    // Two also in the case that fails: the drive's own setting goes back even when the REQUEST
    // SENSE ended with an error.
    ASSERT_EQ(selects.size(), 2u) << c.what;  // MRIE 6, then the drive's own again
    Bytes page(255, 0);
    QyrDIF::ScsiCommandRecord sense;
    sense.dataBuffer = page;
    sense.transferLength = sense.dataAllocation = 255;
    ASSERT_EQ(scsi.target.modeSense6(sense, 0x1C, 0, 255, true, 0), 0u) << c.what;
    // The page follows a header of four bytes, with no block descriptor between them. Its byte 3
    // holds the MRIE in the low four bits, so the mask drops the rest.
    EXPECT_EQ(page[4 + 3] & 0x0F, c.mrieAfter) << c.what;
  }
  // The drive keeps quiet for two requests and reports at the third, after which the test asks no
  // more.
  EXPECT_EQ(cdbsOf(*lab.scsiDisk(0, 1), 0x03).size(), 3u);
}

TEST_F(LogLab, AtaSmartStatusTellsPassedOrNotAndKeepsTheStatusOnFailure) {
  LabTarget<COSAtaPassThrough> good(lab.ataPath(1, 0, 0));
  std::int32_t status = -1;
  EXPECT_EQ(_Diag::AtaGetSMARTReturnStatus(&good.target, &status, recorder.list()).Run(), 0);
  // 1 is passed and 0 is failing. The second drive must therefore change the 1 left here to 0.
  EXPECT_EQ(status, 1);
  LabTarget<COSAtaPassThrough> failing(lab.ataPath(1, 0, 1));
  EXPECT_EQ(_Diag::AtaGetSMARTReturnStatus(&failing.target, &status, recorder.list()).Run(), 0);
  EXPECT_EQ(status, 0);
  COSDeviceDescriptor descriptor;
  FakeAta broken(descriptor);
  broken.drive = [](QyrDIF::AtaRequest&, QyrDIF::AtaRegisters& returned) {
    // 0x51 has the error bit 0 set, and 0x04 in the error register means the command was aborted.
    // The request itself returns 0, so the failure shows in the registers alone.
    returned[QyrDIF::ATA_REG_STATUS] = 0x51;
    returned[QyrDIF::ATA_REG_ERROR] = 0x04;
    return 0u;
  };
  // A value the test never reports, so the check below shows that a failed command leaves the
  // caller's status as it was.
  status = 7;
  EXPECT_EQ(_Diag::AtaGetSMARTReturnStatus(&broken, &status, recorder.list()).Run(), 5);
  EXPECT_EQ(status, 7);
}

}  // namespace
