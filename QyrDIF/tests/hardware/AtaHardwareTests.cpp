// The ATA pass-through target on a real kernel: ZKV_TEST_SG_ATA names the sg node
// (/dev/sgN) of an ATA disk behind libata. Its identity is read; when the disk is
// not in use one block is written, read back and verified. Without the variable
// every test is skipped. Run in the QEMU guest of the shared tools (its AHCI disk).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/COSAtaPassThrough.h"

using namespace QyrDIF;

namespace {

class RealAtaDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("ZKV_TEST_SG_ATA");
    if (path == nullptr || *path == '\0') GTEST_SKIP() << "ZKV_TEST_SG_ATA names no device";
    descriptor_.setNodeKind(NODE_KIND_TARGET);
    descriptor_.devicePath = path;
    target_ = std::make_unique<COSAtaPassThrough>(descriptor_);
    ASSERT_EQ(target_->open(0), 0u) << path;
    std::cout << path << ": " << (target_->safeToWrite() ? "not in use" : "in use") << " ("
              << target_->diskUseReason() << ")\n";
  }

  AtaBlockRecord blocks(std::vector<std::uint8_t>& data, std::uint64_t lba) {
    AtaBlockRecord record;
    record.dataBuffer = data;
    record.bufferSize = record.transferLength = static_cast<std::uint32_t>(data.size());
    record.sentTaskFile = sent_;
    record.returnedTaskFile = returned_;
    record.lba = lba;
    record.blockCount = static_cast<std::uint32_t>(data.size() / 512);
    return record;
  }

  COSDeviceDescriptor descriptor_;
  std::unique_ptr<COSAtaPassThrough> target_;
  AtaRegisters sent_{}, returned_{};
};

}  // namespace

TEST_F(RealAtaDisk, IdentifiesTheDrive) {
  ASSERT_EQ(target_->identify(nullptr, 10), 0u);
  std::cout << "model \"" << target_->modelText() << "\" serial \"" << target_->getSerialNumber() << "\" firmware \""
            << target_->firmwareRevision() << "\" max LBA " << target_->maxLba() << " LBA bits "
            << target_->getLbaBits() << " UDMA " << target_->getUdmaMode() << "/" << target_->getMaxUdmaMode() << "\n";
  EXPECT_FALSE(target_->modelText().empty());
  EXPECT_GT(target_->maxLba(), 0u);
  AtaCommandRecord none;
  none.returnedTaskFile = returned_;
  bool passed = false;
  const std::uint32_t smart = target_->smartReturnStatus(none, passed);
  std::cout << "SMART RETURN STATUS: " << smart << (passed ? " passed" : " not passed") << "\n";
}

TEST_F(RealAtaDisk, ABlockRoundTripsThroughTheSectorCommands) {
  if (!target_->safeToWrite()) GTEST_SKIP() << "the disk is in use: nothing is written";
  std::vector<std::uint8_t> out(512), in(512, 0);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 13 + 7);
  AtaBlockRecord write = blocks(out, 100);
  ASSERT_EQ(target_->writeSectorsExt(write), 0u);
  EXPECT_EQ(sent_[ATA_REG_COMMAND], 0x34);
  AtaBlockRecord read = blocks(in, 100);
  ASSERT_EQ(target_->readSectorsExt(read), 0u);
  EXPECT_EQ(in, out);
  EXPECT_EQ(returned_[ATA_REG_STATUS] & 0xC9, 0x40);  // DRDY, no BSY, DRQ or ERR
  AtaBlockRecord verify = blocks(in, 100);
  verify.dataBuffer = {};
  ASSERT_EQ(target_->readVerifyExt(verify), 0u);
  // Past the end: the drive's own IDNF or ABRT, decoded.
  std::vector<std::uint8_t> beyond(512);
  ASSERT_EQ(target_->identify(nullptr, 10), 0u);
  const std::uint32_t past = target_->readSectorsExt(blocks(beyond, target_->maxLba() + 1));
  std::cout << "read past the end: " << past << " status " << int(returned_[0]) << " error " << int(returned_[1])
            << "\n";
  EXPECT_TRUE(past == ATA_ID_NOT_FOUND || past == ATA_ABORTED_COMMAND) << past;
}
