// The exchange block codecs against images packed by an independent generator
// (tools/fixtures/make_io_blocks.py, Python's struct).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <vector>

#include "platform/DriverIoBlock.h"
#include "platform/RawCdbBlock.h"

namespace {

// A file that cannot be opened gives an empty vector, not an error, so each test asserts the size
// before using the bytes.
std::vector<std::uint8_t> image(const char* name) {
  std::ifstream in(std::string(ZKV_IO_BLOCK_IMAGES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The values the generator packs.
DriverIoBlock generatorsDriverBlock() {
  // Values such as 0x11223344 have four different bytes, so a wrong byte order or a shifted offset
  // changes the image.
  DriverIoBlock block;
  block.setSize(392);
  block.setVersion(53);
  block.setRequestKind(2);
  block.setDriverHandle(0x11223344);
  block.setFunction(1);
  block.setSubFunction(0x55667788);
  block.setOption(0x99AABBCC);
  // Byte i becomes 0x28 + i, so byte 15 is 0x37, which the decoding test looks for.
  std::iota(block.command().begin(), block.command().end(), std::uint8_t{0x28});
  block.setCommandLength(10);
  block.setProtocol(0x0A0B0C0D);
  // Stepping by 7 modulo 256 repeats no value within 252 bytes, so a shift of any size shows. The
  // last byte is 251 * 7 + 3 = 1760, which masks to 0xE0.
  for (std::size_t i = 0; i < 252; ++i) block.resultData()[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
  block.setScsiStatus(2);
  block.setSenseLength(18);
  block.setBytesTransferred(4096);
  block.setDriverStatus(0xDEADBEEF);
  block.setDirection(2);
  block.setDataInLength(4096);
  block.setDataInAllocation(8192);
  block.setDataOutLength(0x1234);
  block.setDataOutAllocation(0x5678);
  block.setTimeoutMs(15000);
  block.setIssueTime(0x0102030405060708);
  // A negative time shows whether the sign survives being stored and read back.
  block.setCompletionTime(-2);
  return block;
}

TEST(DriverIoBlock, EncodesExactlyTheGeneratorsImage) {
  const std::vector<std::uint8_t> expected = image("driver_io_block.bin");
  // Guards the comparison below, whose length is the image's: an empty image would compare equal,
  // and one longer than the block would read past its end.
  ASSERT_EQ(expected.size(), 392u);
  const DriverIoBlock block = generatorsDriverBlock();
  // Bytes that no setter touched are compared as well, so the initial content of a new block is
  // part of the check.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.bytes.begin()));
}

TEST(DriverIoBlock, DecodesEveryFieldOfTheGeneratorsImage) {
  const std::vector<std::uint8_t> bytes = image("driver_io_block.bin");
  ASSERT_EQ(bytes.size(), 392u);
  DriverIoBlock block;
  // The bytes go in without the setters, so an error made alike in a setter and its getter cannot
  // hide.
  std::copy(bytes.begin(), bytes.end(), block.bytes.begin());
  EXPECT_EQ(block.getSize(), 392u);
  EXPECT_EQ(block.getVersion(), 53u);
  EXPECT_EQ(block.getRequestKind(), 2u);
  EXPECT_EQ(block.getDriverHandle(), 0x11223344u);
  EXPECT_EQ(block.getFunction(), 1u);
  EXPECT_EQ(block.getSubFunction(), 0x55667788u);
  EXPECT_EQ(block.getOption(), 0x99AABBCCu);
  EXPECT_EQ(block.command()[0], 0x28);
  EXPECT_EQ(block.command()[15], 0x37);
  EXPECT_EQ(block.getCommandLength(), 10u);
  EXPECT_EQ(block.getProtocol(), 0x0A0B0C0Du);
  EXPECT_EQ(block.resultData()[251], (251 * 7 + 3) & 0xFF);
  EXPECT_EQ(block.getScsiStatus(), 2u);
  EXPECT_EQ(block.getSenseLength(), 18u);
  EXPECT_EQ(block.getBytesTransferred(), 4096u);
  EXPECT_EQ(block.getDriverStatus(), 0xDEADBEEFu);
  EXPECT_EQ(block.getDirection(), 2u);
  // generatorsDriverBlock() sets neither buffer field, and both must read as zero from the image
  // too.
  EXPECT_EQ(block.getDataInBuffer(), 0u);
  EXPECT_EQ(block.getDataInLength(), 4096u);
  EXPECT_EQ(block.getDataInAllocation(), 8192u);
  EXPECT_EQ(block.getDataOutBuffer(), 0u);
  EXPECT_EQ(block.getDataOutLength(), 0x1234u);
  EXPECT_EQ(block.getDataOutAllocation(), 0x5678u);
  EXPECT_EQ(block.getTimeoutMs(), 15000u);
  EXPECT_EQ(block.getIssueTime(), 0x0102030405060708);
  EXPECT_EQ(block.getCompletionTime(), -2);
}

TEST(RawCdbBlock, MatchesTheGeneratorsImage) {
  const std::vector<std::uint8_t> expected = image("raw_cdb_block.bin");
  ASSERT_EQ(expected.size(), 76u);
  RawCdbBlock block;
  block.write(raw_cdb::kLength, 76);
  block.write(raw_cdb::kScsiStatus, 0xFF);
  block.write(raw_cdb::kCdbLength, 10);
  block.write(raw_cdb::kSenseLength, 18);
  block.write(raw_cdb::kTransferLength, 512);
  block.write(raw_cdb::kTimeout, 30);
  block.write(raw_cdb::kSenseOffset, raw_cdb::kSenseOffsetValue);
  // A SCSI READ(10) for one block at address 16. Its ten bytes agree with the CDB length written
  // above, and one 512-byte block with the transfer length.
  const std::uint8_t cdb[] = {0x28, 0, 0, 0, 0, 0x10, 0, 0, 1, 0};
  std::copy(std::begin(cdb), std::end(cdb), block.view(raw_cdb::kCdb).begin());
  // Sense data in the fixed format, with sense key 3 (medium error) in byte 2. The other sense
  // bytes keep what a new block holds and must match the image as well.
  block.view(raw_cdb::kSense)[0] = 0x70;
  block.view(raw_cdb::kSense)[2] = 3;
  block.write(raw_cdb::kRequestFlags, raw_cdb::kFlagsDataIn);
  block.write(raw_cdb::kQueueWord, raw_cdb::kQueueWordValue);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.bytes.begin()));
  // The comparison above covers only writing; this reads one field back through the same
  // descriptor.
  EXPECT_EQ(block.read(raw_cdb::kTransferLength), 512u);
}

}  // namespace
