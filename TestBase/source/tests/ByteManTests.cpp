// The raw byte and bit routines: byte orders, the PVN little-endian reads, and the
// field limits outside which nothing is read or written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "TestBase/source/byteman.h"
#include "TestBase/source/tests/TestBaseFixture.h"

namespace {

using ::testing::ElementsAre;

TEST(ByteMan, ByteOrders) {
  ui8 b[4] = {};
  // The value's bytes are all different and none repeats when reversed, so a swapped or shifted
  // byte shows. Reading the same array back in both orders separates a put that is wrong from a
  // get that is wrong.
  putBE32(b, 0x01020304);
  EXPECT_THAT(b, ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(getBE32(b), 0x01020304u);
  EXPECT_EQ(getLE32(b), 0x04030201u);
  EXPECT_EQ(getBE16(b + 2), 0x0304);
  EXPECT_EQ(getLE16(b + 2), 0x0403);
  putLE32(b, 0xA1B2C3D4);
  EXPECT_THAT(b, ElementsAre(0xD4, 0xC3, 0xB2, 0xA1));
  putLE16(b, 0x1234);
  putBE16(b + 2, 0x1234);
  EXPECT_THAT(b, ElementsAre(0x34, 0x12, 0x12, 0x34));
  EXPECT_EQ(ByteSwap16(0x1234), 0x3412);
  EXPECT_EQ(ByteSwap32(0x12345678), 0x78563412u);
}

TEST(ByteMan, CountsAndMaxima) {
  // The maximum for a width is 2^bits - 1, and it saturates: 40 bits give the same 0xFFFFFFFF as
  // 32.
  for (const auto& [bits, max] : std::vector<std::pair<ui32, ui32>>{
           {0, 0}, {1, 1}, {8, 0xFF}, {31, 0x7FFFFFFF}, {32, 0xFFFFFFFF}, {40, 0xFFFFFFFF}})
    EXPECT_EQ(computeMaxUI32Value(bits), max) << bits;
  // The second argument limits the count to the low bits and is itself capped at 32. For
  // 0xF0F0F0F0 and 12 the low bits are 0x0F0, which hold 4 ones.
  EXPECT_EQ(countOnes(0xFFFFFFFF, 4), 4u);
  EXPECT_EQ(countOnes(0xFFFFFFFF, 40), 32u);
  EXPECT_EQ(countOnes(0xF0F0F0F0, 12), 4u);
  EXPECT_EQ(countOnes(0xFFFFFFFF, 0), 0u);
}

// Limits outside which a routine answers 0 and writes nothing: no shift is ever
// undefined, whatever a script passes.
TEST(ByteMan, BitsAndFieldsOutsideTheirLimits) {
  // hiBit is the field's top bit, 7 being the most significant, and count runs downwards from it.
  // 0xB4 is 1011 0100, so {5, 3} takes bits 5 to 3, 110, which is 6; the same field set to ones is
  // 0x38.
  struct Bits {
    ui8 hiBit, count;
    ui8 got;  // getBits of 0xB4
    ui8 put;  // putBits of 0xFF into 0x00
  };
  for (const Bits& c : {Bits{5, 3, 6, 0x38}, {7, 8, 0xB4, 0xFF}, {0, 1, 0, 0x01}, {9, 3, 0, 0}, {5, 0, 0, 0},
                        {5, 7, 0, 0}, {8, 1, 0, 0}, {255, 255, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << int{c.hiBit} << ", " << int{c.count});
    EXPECT_EQ(getBits(0xB4, c.hiBit, c.count), c.got);
    ui8 p = 0x00;
    putBits(0xFF, c.hiBit, c.count, &p);
    EXPECT_EQ(p, c.put);
  }
  ui8 p = 0;
  // The field is bits 2 and 1, so only the low two bits of 7 are written: 3 shifted up by one is
  // 0x06.
  putBits(7, 2, 2, &p);
  EXPECT_EQ(p, 0x06);
  putBits(7, 2, 2, nullptr);

  const ui8 bytes[] = {0x01, 0xFF, 0x80, 0x00, 0x00};
  EXPECT_EQ(getBEVal(bytes, 0, 9), 0x1FFu);
  EXPECT_EQ(getBEVal(bytes, 7, 32), 0x01FF8000u);
  // The field starts at the last bit of byte 0 and takes 1 + 8 + 8 + 8 + 7 bits, so this read
  // needs the fifth byte.
  EXPECT_EQ(getBEVal(bytes, 0, 32), 0xFFC00000u);
  for (const auto& [offset, count] : {std::pair{8, 1}, {-1, 1}, {0, 0}, {0, 33}, {0, -5}})
    EXPECT_EQ(getBEVal(bytes, offset, count), 0u) << offset << ", " << count;
  EXPECT_EQ(getBEVal(nullptr, 0, 8), 0u);

  ui8 field[3] = {0xA8, 0x00, 0x55};
  // Two bits go to byte 0 and eight to byte 1. 0xA8 keeps its upper bits and becomes 0xAB, and
  // 0x55 guards against a write past the end.
  putBEVal(0x3FF, 1, 10, field);
  EXPECT_THAT(field, ElementsAre(0xAB, 0xFF, 0x55));
  for (const auto& [offset, count] : {std::pair{8, 1}, {0, 0}, {0, 33}}) putBEVal(0, offset, count, field);
  putBEVal(0, 0, 8, nullptr);
  EXPECT_THAT(field, ElementsAre(0xAB, 0xFF, 0x55));
}

TEST(ByteMan, BytesAFieldTouches) {
  EXPECT_EQ(fieldBytes(0, 9), 2u);
  // Bits 3 to 0 of the first byte leave 28 bits, which need four more bytes.
  EXPECT_EQ(fieldBytes(3, 32), 5u);
  EXPECT_EQ(fieldBytes(7, 32), 4u);
  EXPECT_EQ(fieldBytes(7, 1), 1u);
  EXPECT_EQ(fieldBytes(8, 1), 0u);
  EXPECT_EQ(fieldBytes(0, 33), 0u);
  EXPECT_EQ(bitsBytes(2, 2), 1u);
  EXPECT_EQ(bitsBytes(2, 4), 0u);
}

using PvnByteOrder = tbtest::TestBaseTest;

TEST_F(PvnByteOrder, LittleEndianReadsOfTheTestBuffers) {
  wbuf[10] = 0x12;
  wbuf[11] = 0x34;
  sbuf[0] = 0x01;
  sbuf[1] = 0x02;
  sbuf[2] = 0x03;
  sbuf[3] = 0x04;
  EXPECT_EQ(get_int_le("W", 10), 0x3412);
  EXPECT_EQ(get_long_le("s", 0), 0x04030201u);
  // A two-byte read at the last byte would run past the buffer.
  EXPECT_EQ(get_int_le("R", kBufferSize - 1), 0);  // PVN reports and answers 0
  EXPECT_EQ(takeLines().size(), 1u);
}

}  // namespace
