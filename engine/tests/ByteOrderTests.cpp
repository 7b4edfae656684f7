/*
 * Checks that CByteOrder reverses whole bytes in 16, 32 and 64-bit values, with tables of input
 * and expected output. Swapping twice must give the input back.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/ByteOrder.h"

namespace {

TEST(CByteOrder, SwapsReverseTheBytes) {
  const CByteOrder order;
  EXPECT_FALSE(order.isBigEndian());

  // 0x8001 becomes 0x0180: the bytes trade places, but the bits inside each byte keep their order.
  // 0xFFFF and 0x0000 read the same both ways, so they must come back unchanged.
  const struct {
    std::uint16_t in, out;
  } rows16[] = {{0x1234, 0x3412}, {0x00FF, 0xFF00}, {0xFFFF, 0xFFFF}, {0x0000, 0x0000}, {0x8001, 0x0180}};
  for (const auto& r : rows16) {
    EXPECT_EQ(order.swap16(r.in), r.out) << std::hex << r.in;
    EXPECT_EQ(order.swap16(order.swap16(r.in)), r.in);
  }

  const struct {
    std::uint32_t in, out;
  } rows32[] = {{0x11223344U, 0x44332211U}, {0x000000FFU, 0xFF000000U}, {0x80000001U, 0x01000080U}, {0xFFFFFFFFU, 0xFFFFFFFFU}};
  for (const auto& r : rows32) {
    EXPECT_EQ(order.swap32(r.in), r.out) << std::hex << r.in;
    EXPECT_EQ(order.swap32(order.swap32(r.in)), r.in);
  }

  const struct {
    std::uint64_t in, out;
  } rows64[] = {{0x1122334455667788ULL, 0x8877665544332211ULL},
                {0x00000000000000FFULL, 0xFF00000000000000ULL},
                {0x8000000000000001ULL, 0x0100000000000080ULL},
                {0x0102030405060708ULL, 0x0807060504030201ULL}};
  for (const auto& r : rows64) {
    EXPECT_EQ(order.swap64(r.in), r.out) << std::hex << r.in;
    EXPECT_EQ(order.swap64(order.swap64(r.in)), r.in);
  }
}

}  // namespace
