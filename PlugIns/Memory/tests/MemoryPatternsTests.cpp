// The pattern generators over the session's write buffer and script buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PlugIns/Memory/tests/MemoryTestSupport.h"

namespace {

using namespace memtest;
using S = StringPlugIn;

// Each test runs pattern commands through the plug-in's stack interface with run() and compares
// the bytes they leave in the session's wbuf variable. SetUp marks the first 2048 bytes with 0xEE,
// so a byte that a command should leave alone shows up if it was touched. Several tests run more
// than one command without marking the buffer again, so their later expectations include bytes
// left by the earlier runs. The last test uses its own 100-byte buffer to check sizes that must be
// refused.
class MemoryPatternsTest : public MemoryTest {
 protected:
  // The count is asserted before the fill because memset writes 2048 bytes unchecked; a failed
  // ASSERT in SetUp also keeps the test body from running.
  void SetUp() override {
    wbuf = &variable(*global, "wbuf");
    ASSERT_GE(wbuf->variable->getCount(), 2048u);
    std::memset(wbufData(), 0xEE, 2048);
  }
  unsigned char* wbufData() { return static_cast<unsigned char*>(wbuf->variable->elementAddress(0)); }
  // Returns a copy and checks no bounds, so from + count must stay inside wbuf; the tests keep to
  // the marked 2048 bytes.
  std::vector<unsigned char> wbufBytes(std::size_t from, std::size_t count) {
    return std::vector<unsigned char>(wbufData() + from, wbufData() + from + count);
  }

  VariableEntry* wbuf = nullptr;
};

using Bytes = std::vector<unsigned char>;

TEST_F(MemoryPatternsTest, PathexRepeatsTheValueLittleEndianOverEveryBlock) {
  ASSERT_EQ(run(S::kPathex, {val(0x1234), ptr(*wbuf), val(1), val(512)}), PLUGIN_NO_ERROR);
  // One block of 512 bytes holds the 8-byte value 64 times.
  for (std::size_t i = 0; i < 64; ++i)
    ASSERT_EQ(wbufBytes(i * 8, 8), (Bytes{0x34, 0x12, 0, 0, 0, 0, 0, 0})) << i;
  EXPECT_EQ(wbufData()[512], 0xEE);  // one block only
  EXPECT_EQ(stack.size(), 0u);

  // A block size that is no multiple of 8: each block starts the value again.
  ASSERT_EQ(run(S::kPathex, {val(0x0807060504030201ull), ptr(*wbuf), val(2), val(10)}), PLUGIN_NO_ERROR);
  // Each 10-byte block takes the 8 value bytes and then the first 2 again. Byte 10 is 1 and not 3,
  // because the second block does not carry on where the first stopped.
  EXPECT_EQ(wbufBytes(0, 20), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2}));
}

TEST_F(MemoryPatternsTest, PatlbaStampsEachBlockBigEndianAndLeavesTheRest) {
  // The second block's number is 0x100000000, so the carry into the upper four bytes shows that
  // the LBA is counted in 64 bits.
  ASSERT_EQ(run(S::kPatlba, {val(0xFFFFFFFF), val(0), ptr(*wbuf), val(2), val(512)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(wbufBytes(0, 9), (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xEE}));
  EXPECT_EQ(wbufBytes(512, 9), (Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0xEE}));
  EXPECT_EQ(wbufData()[511], 0xEE);

  // At a byte offset; the largest LBA wraps to 0 in the next block.
  ASSERT_EQ(run(S::kPatlba, {val(~0ull), val(4), ptr(*wbuf), val(2), val(16)}), PLUGIN_NO_ERROR);
  // The zeros in bytes 0 to 3 remain from the previous stamp; this run writes only bytes 4 to 11
  // of the block.
  EXPECT_EQ(wbufBytes(0, 16),
            (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(wbufBytes(16, 16), (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));

  // The stamp must fit the block: offset 9 of 16 would write into the next block.
  EXPECT_EQ(run(S::kPatlba, {val(1), val(9), ptr(*wbuf), val(2), val(16)}), PLUGIN_RUNTIME_BOUNDARY);
  // Even at offset 0 the 8-byte stamp is larger than a 4-byte block.
  EXPECT_EQ(run(S::kPatlba, {val(1), val(0), ptr(*wbuf), val(1), val(4)}), PLUGIN_RUNTIME_BOUNDARY);
  // Offset 0xFFFFFFFF plus 8 is 7 in 32 bits, which would seem to fit a 512-byte block, so the sum
  // must not wrap.
  EXPECT_EQ(run(S::kPatlba, {val(1), val(0xFFFFFFFF), ptr(*wbuf), val(1), val(512)}), PLUGIN_RUNTIME_BOUNDARY);
  // With no blocks the same bad offset of 9 in 16 is accepted, as nothing is stamped.
  EXPECT_EQ(run(S::kPatlba, {val(1), val(9), ptr(*wbuf), val(0), val(16)}), PLUGIN_NO_ERROR);
}

TEST_F(MemoryPatternsTest, PatrotRepeatsTheLowBitsAsOneStream) {
  ASSERT_EQ(run(S::kPatrot, {val(0xABC), val(12), ptr(*wbuf), val(1), val(512)}), PLUGIN_NO_ERROR);
  // Twelve bits are the digits A, B, C. Two rounds of them, ABCABC, make the three whole bytes AB
  // CA BC, so the pattern repeats every 3 bytes.
  for (std::size_t i = 0; i + 3 <= 510; i += 3) ASSERT_EQ(wbufBytes(i, 3), (Bytes{0xAB, 0xCA, 0xBC})) << i;
  EXPECT_EQ(wbufBytes(510, 3), (Bytes{0xAB, 0xCA, 0xEE}));  // cut at the end

  // Padded to the bit count: 0x5 in 8 bits is 05 05 ...; in 4 bits 55.
  ASSERT_EQ(run(S::kPatrot, {val(0x5), val(8), ptr(*wbuf), val(1), val(4)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(wbufBytes(0, 4), (Bytes{0x05, 0x05, 0x05, 0x05}));
  ASSERT_EQ(run(S::kPatrot, {val(0x5), val(4), ptr(*wbuf), val(1), val(2)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(wbufBytes(0, 2), (Bytes{0x55, 0x55}));
  EXPECT_TRUE(messages.global.empty());
}

TEST_F(MemoryPatternsTest, PatrotRefusesBitCountsWithItsMessages) {
  struct Case {
    std::uint64_t value;
    std::uint32_t bits;
    const char* message;
  };
  const char* kStep = "patrot:  Bit count must be evenly divisible by 4 and not > 64.\n";
  const char* kSize = "patrot:  Bit count must be >= than size of value specified.\n";
  // 0xABC needs 12 bits and 0x10000 needs 17, so 8 and 16 are too few. A count of 0 passes the
  // step rule and fails on size, while 68 is divisible by 4 but above 64.
  const Case cases[] = {
      {0xABC, 8, kSize}, {0x1, 0, kSize}, {0x1, 6, kStep}, {0x1, 68, kStep}, {0x10000, 16, kSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    messages.global.clear();
    EXPECT_EQ(run(S::kPatrot, {val(c.value), val(c.bits), ptr(*wbuf), val(1), val(512)}), PLUGIN_ILLEGAL_PARAMETER);
    EXPECT_EQ(messages.global, c.message);
    // A refused call must not have begun to write.
    EXPECT_EQ(wbufData()[0], 0xEE);
  }
  // With no blocks nothing is checked.
  messages.global.clear();
  EXPECT_EQ(run(S::kPatrot, {val(0x1), val(6), ptr(*wbuf), val(0), val(512)}), PLUGIN_NO_ERROR);
  EXPECT_TRUE(messages.global.empty());
}

TEST_F(MemoryPatternsTest, PatstrFillsFromADigitString) {
  // The prefix is skipped, and an odd number of digits runs on across bytes: ABC ABC gives AB CA
  // BC.
  auto odd = ScriptBuffer::text("0xABC");
  ASSERT_EQ(run(S::kPatstr, {ptr(odd), ptr(*wbuf), val(1), val(7)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(wbufBytes(0, 8), (Bytes{0xAB, 0xCA, 0xBC, 0xAB, 0xCA, 0xBC, 0xAB, 0xEE}));

  // Digits of either case are taken. Unlike pathex, the stream goes on across blocks: 1F 2E 1F,
  // then 2E 1F 2E. The 0xAB at byte 6 is left from the run before.
  auto even = ScriptBuffer::text("1f2E");
  ASSERT_EQ(run(S::kPatstr, {ptr(even), ptr(*wbuf), val(2), val(3)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(wbufBytes(0, 7), (Bytes{0x1F, 0x2E, 0x1F, 0x2E, 0x1F, 0x2E, 0xAB}));

  // A prefix without digits, an empty text, a letter beyond F and a blank between digits are all
  // refused.
  for (const char* bad : {"0x", "", "12G4", "0X1 2"}) {
    SCOPED_TRACE(bad);
    auto text = ScriptBuffer::text(bad);
    EXPECT_EQ(run(S::kPatstr, {ptr(text), ptr(*wbuf), val(1), val(4)}), PLUGIN_ILLEGAL_PARAMETER);
  }
  // A missing string, whether the NULL variable or an empty reference, is a boundary error and not
  // an illegal parameter.
  EXPECT_EQ(run(S::kPatstr, {ptr(variable(*global, "NULL")), ptr(*wbuf), val(1), val(4)}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(run(S::kPatstr, {nothing(), ptr(*wbuf), val(1), val(4)}), PLUGIN_RUNTIME_BOUNDARY);
}

TEST_F(MemoryPatternsTest, PatrandSeedsAndCopiesTheFirstBlock) {
  ASSERT_EQ(run(S::kPatrand, {val(42), ptr(*wbuf), val(3), val(6)}), PLUGIN_NO_ERROR);
  LcgRandom expected;
  expected.seed = 42;
  const std::uint32_t w0 = expected.next();
  const std::uint32_t w1 = expected.next();
  // Words are stored low byte first. Six bytes take all of w0 and the low half of w1; the rest of
  // w1 is dropped.
  const Bytes first{static_cast<unsigned char>(w0),       static_cast<unsigned char>(w0 >> 8),
                    static_cast<unsigned char>(w0 >> 16), static_cast<unsigned char>(w0 >> 24),
                    static_cast<unsigned char>(w1),       static_cast<unsigned char>(w1 >> 8)};
  EXPECT_EQ(wbufBytes(0, 6), first);
  EXPECT_EQ(wbufBytes(6, 6), first);
  EXPECT_EQ(wbufBytes(12, 6), first);
  EXPECT_EQ(wbufData()[18], 0xEE);
  // Only two numbers were drawn for three blocks, so patseed holds the generator's state after the
  // second draw.
  EXPECT_EQ(value("patseed"), expected.seed);

  // No blocks: the seed is still set.
  ASSERT_EQ(run(S::kPatrand, {val(9), ptr(*wbuf), val(0), val(512)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(value("patseed"), 9u);
}

TEST_F(MemoryPatternsTest, IncrementingAndRepeatedFills) {
  // The byte wraps from 0xFF to 0x00, and each block starts at 0xFE again.
  ASSERT_EQ(run(S::kPatinc, {val(0xFE), ptr(*wbuf), val(2), val(3)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(wbufBytes(0, 7), (Bytes{0xFE, 0xFF, 0x00, 0xFE, 0xFF, 0x00, 0xEE}));

  // The fill covers bytes 1 to 3 only; byte 0 and the 0xFF at byte 4 come from patinc.
  ASSERT_EQ(run(S::kFillinc, {ptr(*wbuf, 1), val(0xFF), val(3)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(wbufBytes(0, 5), (Bytes{0xFE, 0xFF, 0x00, 0x01, 0xFF}));

  // The count is in 8-byte values, so two of them from element 2 cover bytes 2 to 17.
  ASSERT_EQ(run(S::kFillhex, {ptr(*wbuf, 2), val(0x1122334455667788ull), val(2)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(wbufBytes(0, 19), (Bytes{0xFE, 0xFF, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66,
                                     0x55, 0x44, 0x33, 0x22, 0x11, 0xEE}));
}

TEST_F(MemoryPatternsTest, SizesAreCheckedAsSixtyFourBitProducts) {
  ScriptBuffer small(100);
  const std::uint32_t size = 100;
  struct Case {
    const char* label;
    std::uint32_t id;
    std::vector<Arg> args;
  };
  // 0x10000 x 0x10000 is 2^32: 0 in 32 bits. count x 8 and count x 4 likewise.
  const Case cases[] = {
      {"pathex wrap", S::kPathex, {val(1), ptr(small), val(0x10000), val(0x10000)}},
      {"patlba wrap", S::kPatlba, {val(1), val(0), ptr(small), val(0x10000), val(0x10000)}},
      {"patrot wrap", S::kPatrot, {val(1), val(8), ptr(small), val(0x10000), val(0x10000)}},
      {"patrand wrap", S::kPatrand, {val(1), ptr(small), val(0x10000), val(0x10000)}},
      {"patinc wrap", S::kPatinc, {val(1), ptr(small), val(0x10000), val(0x10000)}},
      {"patstr wrap", S::kPatstr, {ptr(small), ptr(small), val(0x10000), val(0x10000)}},
      {"fillhex wrap", S::kFillhex, {ptr(small), val(1), val(0x20000000)}},
      {"fillrand wrap", S::kFillrand, {ptr(small), val(1), val(0x40000000)}},
      {"pathex one too many", S::kPathex, {val(1), ptr(small), val(1), val(size + 1)}},
      {"pathex from an element", S::kPathex, {val(1), ptr(small, 1), val(1), val(size)}},
      {"fillhex one too many", S::kFillhex, {ptr(small, 93), val(1), val(1)}},
      {"fillrand one too many", S::kFillrand, {ptr(small, 97), val(1), val(1)}},
      {"fillinc one too many", S::kFillinc, {ptr(small), val(1), val(size + 1)}},
      {"element at the end", S::kFillinc, {ptr(small, size), val(1), val(1)}},
      {"no variable", S::kPathex, {val(1), nothing(), val(0), val(512)}},
  };
  // The near misses all reach byte 101 of 100: 93 + 8 for fillhex, 97 + 4 for fillrand, 1 + 100
  // for pathex from an element. The last case shows that a missing variable is refused even with
  // no blocks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Marked again for each case, so a stray write is reported under the label of the case that
    // made it.
    std::memset(small.data(), 0xEE, size);
    EXPECT_EQ(run(c.id, c.args), PLUGIN_RUNTIME_BOUNDARY);
    EXPECT_EQ(std::count(small.data(), small.data() + size, 0xEE), size);
    EXPECT_EQ(stack.size(), 0u);
  }
}

}  // namespace
