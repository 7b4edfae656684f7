/*
 * Pins down how CCdb lays a SCSI command out in bytes. The opcode given to the constructor fixes
 * the command length, and that length decides where the LBA and transfer length go. The tests set
 * fields, then compare raw bytes and read the values back, so a wrong offset and a wrong byte
 * order both show. Multi-byte fields are stored high byte first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "QyrDIF/CCdb.h"

using QyrDIF::BufferRecord;
using QyrDIF::CCdb;
using Bytes = std::vector<std::uint8_t>;

namespace {

// No bounds check: n must not exceed the size of the array that getBytes returns.
Bytes bytesOf(const CCdb& cdb, std::size_t n) { return Bytes(cdb.getBytes().begin(), cdb.getBytes().begin() + n); }

TEST(CCdb, LengthByOpcodeGroup) {
  const CCdb cdb;
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0x00, 6}, {0x28, 10}, {0x55, 10}, {0x7F, 0}, {0x88, 16}, {0xA8, 12}, {0xC0, 255},
      {0xE0, 10}, {0xE1, 10}, {0xE2, 255}, {0xFF, 255}, {0x100, 255}};
  // The opcode is streamed so that a failing row can be told from the others.
  for (const auto& [opcode, length] : cases) EXPECT_EQ(cdb.lengthForOpcode(opcode), length) << opcode;
}

TEST(CCdb, FieldsOfEachLength) {
  CCdb read10(0x28);
  read10.setLba(0x12345678);
  read10.setTransferLength(8);
  EXPECT_EQ(bytesOf(read10, 10), (Bytes{0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 8, 0}));
  // 8 blocks of 512 bytes give 4096.
  EXPECT_EQ(read10.transferBytes(512), 4096u);
  EXPECT_EQ(read10.lba(), 0x12345678u);

  CCdb read6(0x08);
  read6.setTransferLength(0);
  EXPECT_EQ(read6.transferBytes(512), 131072u);  // 0 blocks mean 256

  CCdb inquiry(0x12);
  // 0x0124 is split over bytes 3 and 4. INQUIRY counts bytes, not blocks, so the 512 is ignored
  // and the answer is 292.
  inquiry.setTransferLength(0x0124);
  EXPECT_EQ(inquiry.getByte(3), 0x01);
  EXPECT_EQ(inquiry.getByte(4), 0x24);
  EXPECT_EQ(inquiry.transferBytes(512), 292u);

  CCdb vtrp(0xE1);
  vtrp.setTransferLength(0x00012345);
  EXPECT_EQ(bytesOf(vtrp, 5), (Bytes{0xE1, 0x00, 0x01, 0x23, 0x45}));
  EXPECT_EQ(vtrp.transferLength(), 0x00012345u);

  CCdb six(0x08);
  six.setByte(1, 0xE0);
  // The LBA has 21 bits here, and its top five share byte 1 with other bits: 0xE0 | 0x1F gives
  // 0xFF.
  six.setLba(0x1FFFFF);
  EXPECT_EQ(six.getByte(1), 0xFF);  // the upper three bits kept
  EXPECT_EQ(six.lba(), 0x1FFFFFu);

  CCdb twelve(0xA8);
  twelve.setLba(0xCAFEBABE);
  twelve.setTransferLength(0x01020304);
  EXPECT_EQ(bytesOf(twelve, 12), (Bytes{0xA8, 0, 0xCA, 0xFE, 0xBA, 0xBE, 1, 2, 3, 4, 0, 0}));

  // 16-byte CDBs: LBA in bytes 2-9, length in bytes 10-13; READ and WRITE (16)
  // are block transfers.
  CCdb read16(0x88);
  read16.setLba(0x0102030405060708ULL);
  read16.setTransferLength(0x0A0B0C0D);
  EXPECT_EQ(bytesOf(read16, 16), (Bytes{0x88, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0}));
  EXPECT_EQ(read16.lba(), 0x0102030405060708ULL);
  EXPECT_EQ(read16.transferLength(), 0x0A0B0C0Du);
  // The product exceeds 32 bits, so the byte count has to be computed in 64.
  EXPECT_EQ(read16.transferBytes(4096), 0x0A0B0C0DULL * 4096);
  EXPECT_TRUE(read16.isBlockTransfer());
  EXPECT_FALSE(read16.hasStandardLayout());

  // Other lengths place nothing.
  CCdb vendor(0xC5);
  vendor.setLba(7);
  vendor.setTransferLength(9);
  EXPECT_EQ(vendor.lba(), 0u);
  EXPECT_EQ(vendor.transferLength(), 0u);
  EXPECT_EQ(vendor.getByte(16), 0);
}

TEST(CCdb, ValuesWiderThanTheFieldAreCutAndFitsTellsBeforehand) {
  CCdb read10(0x28);
  EXPECT_TRUE(read10.fitsLba(0xFFFFFFFFULL));
  EXPECT_FALSE(read10.fitsLba(0x100000000ULL));
  EXPECT_TRUE(read10.fitsTransferLength(0xFFFF));
  EXPECT_FALSE(read10.fitsTransferLength(0x10000));
  // The setter drops the high digit silently, so callers must ask fitsLba first.
  read10.setLba(0x1'2345'6789ULL);
  EXPECT_EQ(read10.lba(), 0x23456789u);
  CCdb read6(0x08);
  EXPECT_FALSE(read6.fitsLba(1u << 21));
  EXPECT_FALSE(read6.fitsTransferLength(256));
  EXPECT_TRUE(CCdb(0x88).fitsLba(~0ULL));
}

TEST(CCdb, BufferFieldsAndBlockTransferOpcodes) {
  CCdb cdb(0x3C);
  cdb.setByte(1, 0xE0);
  cdb.setBufferFields(BufferRecord{0x07, 0x02, 0x123456, 0xABCDEF});
  // Mode 0x02 joins the preset 0xE0 in byte 1 to give 0xE2; offset and length take three bytes
  // each.
  EXPECT_EQ(bytesOf(cdb, 10), (Bytes{0x3C, 0xE2, 0x07, 0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF, 0}));
  for (std::uint8_t op : {0x08, 0x0A, 0x28, 0x2A, 0xA8, 0xAA, 0x88, 0x8A}) EXPECT_TRUE(cdb.isBlockTransferOpcode(op));
  for (std::uint8_t op : {0x2F, 0x12, 0x8F}) EXPECT_FALSE(cdb.isBlockTransferOpcode(op));
}

}  // namespace
