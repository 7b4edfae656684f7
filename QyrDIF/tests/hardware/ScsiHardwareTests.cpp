// The SCSI pass-through target on a real kernel: ZKV_TEST_SG names an sg node
// (/dev/sgN) of a disk that may be read; nothing is written. Without it every test
// is skipped. Run in the QEMU guest of the shared tools (virtio-scsi and AHCI disks).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CScsiPassThrough.h"

using namespace QyrDIF;
using Bytes = std::vector<std::uint8_t>;

namespace {

class RealDisk : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT in SetUp keeps the test body from running, so target_ is open
  // whenever a body starts. The skip comes before the target is built, so no node is touched
  // without the variable.
  void SetUp() override {
    const char* path = std::getenv("ZKV_TEST_SG");
    if (path == nullptr || *path == '\0') GTEST_SKIP() << "ZKV_TEST_SG names no device";
    descriptor_.setNodeKind(NODE_KIND_TARGET);
    descriptor_.devicePath = path;
    target_ = std::make_unique<CScsiPassThrough>(descriptor_);
    ASSERT_EQ(target_->open(0), 0u) << path;
    std::cout << path << ": " << (target_->safeToWrite() ? "not in use" : "in use") << " ("
              << target_->passThroughTransport().diskUseReason() << "), target " << target_->targetId() << " lun "
              << target_->lun() << "\n";
  }

  // The record refers to the caller's buffer and to sense_, so `data` must outlive the command and
  // keep its size. sense_ is shared by the fixture: the next command may overwrite it, so read it
  // first.
  ScsiLbaCommandRecord recordFor(Bytes& data) {
    ScsiLbaCommandRecord record;
    record.dataBuffer = data;
    record.transferLength = record.dataAllocation = static_cast<std::uint32_t>(data.size());
    record.senseBuffer = sense_;
    record.senseAllocation = static_cast<std::uint32_t>(sense_.size());
    return record;
  }

  // A fresh device may report a unit attention (power on, reset) once.
  std::uint32_t testUnitReady() {
    ScsiCommandRecord record;
    record.senseBuffer = sense_;
    record.senseAllocation = static_cast<std::uint32_t>(sense_.size());
    std::uint32_t code = target_->testUnitReady(record);
    // Sense key 6 is UNIT ATTENTION, read from the low four bits of byte 2. One repeat is made and
    // its result stands, so a second attention is still reported as a failure.
    if (code == SCSI_ERROR_NOT_GOOD_STATUS && (sense_[2] & 0x0F) == 0x06) code = target_->testUnitReady(record);
    return code;
  }

  COSDeviceDescriptor descriptor_;
  std::unique_ptr<CScsiPassThrough> target_;
  // The allocation lengths follow this size; the 252 in the last test's upper bound must change
  // with it.
  Bytes sense_ = Bytes(252, 0);
};

TEST_F(RealDisk, Inquiry) {
  Bytes data(96, 0);
  ScsiLbaCommandRecord record = recordFor(data);
  ASSERT_EQ(target_->inquiry(record, 0, false), 0u);
  EXPECT_EQ(record.scsiStatus, 0u);
  EXPECT_GE(record.bytesTransferred, 36u);
  EXPECT_EQ(data[0] & 0x1F, 0x00);  // a disk
  // Bytes 8 to 35 hold vendor, product and revision: 8 + 16 + 4 = 28 characters, which is why at
  // least 36 bytes are expected above.
  std::cout << "INQUIRY: \"" << std::string(data.begin() + 8, data.begin() + 36) << "\", "
            << record.bytesTransferred << " bytes\n";
  Bytes serial(64, 0);
  record = recordFor(serial);
  ASSERT_EQ(target_->inquiry(record, 0x80, true), 0u);
  EXPECT_EQ(serial[1], 0x80);
  // Byte 3 of the page gives the text's length and the text starts at byte 4: a length of 20
  // prints bytes 4 to 23.
  std::cout << "unit serial number: \"" << std::string(serial.begin() + 4, serial.begin() + 4 + serial[3]) << "\"\n";
}

TEST_F(RealDisk, TestUnitReady) { EXPECT_EQ(testUnitReady(), 0u); }

TEST_F(RealDisk, ReadCapacityAndIdentify) {
  // A pending unit attention is used up here, so it can't fail the capacity command.
  ASSERT_EQ(testUnitReady(), 0u);
  Bytes data(8, 0);
  ScsiLbaCommandRecord record = recordFor(data);
  ASSERT_EQ(target_->readCapacity10(record, false, false), 0u);
  EXPECT_EQ(record.bytesTransferred, 8u);
  // Both fields are big-endian: 00 1F FF FF is last LBA 2097151, a disk of 2097152 blocks. The
  // bytes are widened before the shift, since 80h or more shifted by 24 would not fit a signed
  // int.
  const std::uint32_t last = std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 | std::uint32_t{data[2]} << 8 | data[3];
  const std::uint32_t blockSize = std::uint32_t{data[4]} << 24 | std::uint32_t{data[5]} << 16 | std::uint32_t{data[6]} << 8 | data[7];
  EXPECT_GT(last, 0u);
  EXPECT_EQ(blockSize, 512u);
  ASSERT_EQ(target_->identify(nullptr, 0), 0u);
  EXPECT_EQ(target_->maxLba(), last);
  EXPECT_EQ(target_->blockSize(), blockSize);
  std::cout << "READ CAPACITY (10): last LBA " << last << ", " << blockSize << "-byte blocks; model \""
            << target_->modelText() << "\", serial \"" << target_->getSerialNumber() << "\"\n";
}

TEST_F(RealDisk, ReadsAndTheKernelsSenseDataPastTheEnd) {
  // identify() comes first because the read past the end is placed by maxLba().
  ASSERT_EQ(target_->identify(nullptr, 0), 0u);
  Bytes block(512, 0xEE);
  ScsiLbaCommandRecord record = recordFor(block);
  record.lba = 0;
  record.blockCount = 1;
  ASSERT_EQ(target_->read10(record, false, false, false), 0u);
  EXPECT_EQ(record.bytesTransferred, 512u);
  // Past the last block: CHECK CONDITION with sense data. A SCSI disk says ILLEGAL
  // REQUEST, LBA OUT OF RANGE; behind libata an ATA drive's own error may come back.
  record = recordFor(block);
  record.lba = target_->maxLba() + 1;
  record.blockCount = 1;
  EXPECT_EQ(target_->read10(record, false, false, false), SCSI_ERROR_NOT_GOOD_STATUS);
  EXPECT_EQ(record.scsiStatus, 2u);
  ASSERT_GE(record.senseLengthReturned, 8u);
  ASSERT_LE(record.senseLengthReturned, 252u);
  // The mask drops bit 7 and the lowest bit, so 72h and 73h count as descriptor format while F0h
  // becomes 70h, fixed format. The format decides where key, ASC and ASCQ are: bytes 1, 2, 3 or
  // bytes 2, 12, 13.
  const bool descriptor = (sense_[0] & 0x7E) == 0x72;
  const int key = sense_[descriptor ? 1 : 2] & 0x0F;
  EXPECT_NE(key, 0);
  std::cout << "READ (10) past the end: status " << record.scsiStatus << ", " << record.senseLengthReturned
            << " sense bytes (" << (descriptor ? "descriptor" : "fixed") << "), key " << std::hex << key << " ASC "
            << int(sense_[descriptor ? 2 : 12]) << " ASCQ " << int(sense_[descriptor ? 3 : 13]) << std::dec << "\n";
}

}  // namespace
