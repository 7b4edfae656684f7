// The SCSI/ATA translation in front of a simulated ATA drive, through SG_IO as the
// operating system's translation answers it.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimSatTranslator.h"

using namespace sim;

namespace {

LabDrive ataDrive() {
  LabDrive drive;
  drive.type = DriveType::Ata;
  drive.key = "test/0";
  drive.product = "SIM ATA DISK";
  drive.serial = "SER42";
  drive.revision = "REV1";
  drive.blocks = 100000;
  LabFault unc;
  unc.kind = FaultKind::MediumError;
  unc.lba = 500;
  drive.faults.push_back(unc);
  return drive;
}

}  // namespace

TEST(SimSatTranslator, AnswersInquiryAndPassThroughAndRefusesTheRest) {
  auto disk = std::make_shared<SimAtaDisk>(ataDrive());
  SimSatTranslator sat(disk);
  std::array<std::uint8_t, 1024> data{};
  std::array<std::uint8_t, 32> sense{};
  auto exchange = [&](std::vector<std::uint8_t> cdb, int direction, std::size_t length) {
    sg_io_hdr header{};
    header.interface_id = 'S';
    header.cmdp = cdb.data();
    header.cmd_len = static_cast<unsigned char>(cdb.size());
    header.dxfer_direction = direction;
    header.dxferp = data.data();
    header.dxfer_len = static_cast<unsigned>(length);
    header.sbp = sense.data();
    header.mx_sb_len = sense.size();
    header.timeout = 5000;
    EXPECT_EQ(sat.sgIo(header), 0);
    return header;
  };
  sg_io_hdr h = exchange({0x12, 0, 0, 0, 96, 0}, SG_DXFER_FROM_DEV, 96);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 16), "ATA     ");
  EXPECT_EQ(std::string(data.begin() + 16, data.begin() + 32), "SIM ATA DISK    ");
  EXPECT_EQ(std::string(data.begin() + 32, data.begin() + 36), "REV1");
  h = exchange({0x12, 1, 0x80, 0, 96, 0}, SG_DXFER_FROM_DEV, 96);
  EXPECT_EQ(std::string(data.begin() + 4, data.begin() + 9), "SER42");
  // The ATA information page carries the IDENTIFY DEVICE data at byte 60.
  h = exchange({0x12, 1, 0x89, 0x02, 0x3C, 0}, SG_DXFER_FROM_DEV, 572);
  EXPECT_EQ(h.resid, 0);
  EXPECT_EQ(data[56], 0xEC);
  const std::array<std::uint8_t, 512> identify = disk->identifyData();
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 60, data.begin() + 572),
            std::vector<std::uint8_t>(identify.begin(), identify.end()));
  EXPECT_EQ(exchange({0x00, 0, 0, 0, 0, 0}, SG_DXFER_NONE, 0).status, 0);

  // CHECK POWER MODE with CK_COND: the registers in the ATA Return descriptor.
  h = exchange({0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0xE5, 0}, SG_DXFER_NONE, 0);
  EXPECT_EQ(h.status, 0x02);
  EXPECT_EQ(sense[0], 0x72);
  EXPECT_EQ(sense[1], 0x01);
  EXPECT_EQ(sense[3], 0x1D);
  EXPECT_EQ(sense[8], 0x09);
  EXPECT_EQ(sense[8 + 5], 0xFF);   // count
  EXPECT_EQ(sense[8 + 13], 0x50);  // status
  // Without CK_COND a good answer carries no sense.
  h = exchange({0x85, 0x06, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0xE7, 0}, SG_DXFER_NONE, 0);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.sb_len_wr, 0);
  // READ SECTORS over the bad block: MEDIUM ERROR with the failing LBA in the descriptor.
  h = exchange({0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0xF4, 0, 0x01, 0, 0, 0x40, 0x20, 0}, SG_DXFER_FROM_DEV, 512);
  EXPECT_EQ(h.status, 0x02);
  EXPECT_EQ(sense[1], 0x03);
  EXPECT_EQ(sense[2], 0x11);
  EXPECT_EQ(sense[3], 0x04);
  EXPECT_EQ(sense[8 + 7], 0xF4);
  EXPECT_EQ(sense[8 + 9], 0x01);
  const std::size_t reached = disk->log().size();
  // A PIO-in protocol with a transfer toward the device: refused with INVALID FIELD IN CDB.
  h = exchange({0x85, 0x08, 0x2E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40, 0xEC, 0}, SG_DXFER_TO_DEV, 96);
  EXPECT_EQ(h.status, 0x02);
  EXPECT_EQ(sense[0], 0x70);
  EXPECT_EQ(sense[2], 0x05);
  EXPECT_EQ(sense[12], 0x24);
  // Another SCSI command: INVALID COMMAND OPERATION CODE. Neither reached the drive.
  h = exchange({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SG_DXFER_FROM_DEV, 96);
  EXPECT_EQ(sense[12], 0x20);
  EXPECT_EQ(disk->log().size(), reached);
}
