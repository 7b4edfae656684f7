/*
 * Runs the buffer functions on the shared buffers rbuf, wbuf and sbuf and checks results, report
 * text and the bytes left behind. The fixture first lays a known pattern in each buffer, so a
 * changed or untouched byte can be told from its offset. Refused calls go through one table-driven
 * loop that compares whole buffers before and after, and accepted calls follow in tests of their
 * own. The functions share state through info: fill_buf selects the buffer that fills and block
 * moves use, next to the DMA pointers and the segment numbers. takePieces() hands over the report
 * text gathered since it was last called, so an empty result means nothing was reported.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "OpenPVN/tests/PvnTestSupport.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class PvnBuffers : public pvntest::PvnTest {
 protected:
  // The limit of 0 lets the long error table report again and again; the command tests show a
  // limit of 1 turning a report into an exception. Values are cut to a byte, so rbuf repeats every
  // 256 bytes and wbuf[9] is 27, numbers that later tests rely on.
  PvnBuffers() {
    set_er_limits(0);
    for (std::size_t i = 0; i < kBufferSize; ++i) {
      rbuf[i] = static_cast<std::uint8_t>(i);
      wbuf[i] = static_cast<std::uint8_t>(i * 3);
    }
    for (std::size_t i = 0; i < kSenseSize; ++i) sbuf[i] = static_cast<std::uint8_t>(0xF0 ^ i);
  }

  // Returns a copy, so a result stays valid when the buffer changes afterwards. The caller must
  // keep at + n within the buffer, as nothing here checks it.
  std::vector<std::uint8_t> region(const std::vector<std::uint8_t>& buffer, std::size_t at, std::size_t n) {
    return {buffer.begin() + static_cast<long>(at), buffer.begin() + static_cast<long>(at + n)};
  }
};

// ---------------------------------------------------------------------------------
// Every bad letter, offset and length: the report, the error result, and no byte of
// any buffer changed.

struct ErrorCase {
  const char* name;
  // Receives the test information so that a case can spoil a setting such as fill_buf or bufsz
  // just before its call; the loop puts both back.
  std::function<long(PVNTestInfo&)> call;
  long result;
  const char* report;  // "" for none
  // Selects the heading expected in front of the report: explicit error when true, program logic
  // error otherwise.
  bool explicitKind = false;
  bool partialFill = false;  // a fill stopped part-way keeps what it wrote
};

// The cases that wrap matter most when a range check is changed: 16 + 0xFFFFFFF8 is 8 in 32 bits,
// so comparing the plain sum with the buffer size would let the copy through.
TEST_F(PvnBuffers, BadArgumentsAreReportedAndTouchNothing) {
  // The first offset behind the buffer, where two rules meet. An offset equal to size passes the
  // address check and fails on its length, while size + 1 fails as an address. That is why an
  // empty get_obb_block at size succeeds without a report.
  constexpr std::uint32_t size = kBufferSize;
  std::uint8_t mine[8] = {};
  const ErrorCase cases[] = {
      {"byte at the end", [](auto&) { return get_byte("R", size); }, 0, "get_byte() Transfer length too large"},
      {"byte past the end", [](auto&) { return get_byte("r", size + 1); }, 0, "get_byte() Buffer address too large"},
      {"int at the top", [](auto&) { return get_int("w", 0xFFFFFFFF); }, 0, "get_int() Buffer address too large"},
      {"int across the sense end", [](auto&) { return get_int("S", kSenseSize - 1); }, 0,
       "get_int() Transfer length too large"},
      {"long of a bad letter", [](auto&) { return get_long("x", 0); }, 0, "get_long() Invalid buffer specified"},
      {"put without a letter", [](auto&) { return put_long(nullptr, 0, 1); }, 0, "put_long() NULL r_w_s string"},
      {"put past the end", [](auto&) { return put_int("W", size - 1, 1); }, 0, "put_int() Transfer length too large"},
      {"empty block at the end", [&](auto&) { return get_obb_block(size, 0, mine); }, 0, ""},
      {"block past the end", [&](auto&) { return get_obb_block(size, 1, mine); }, 0x32,
       "get_obb_block() Transfer length too large"},
      {"block into nothing", [](auto&) { return get_obb_block(0, 1, nullptr); }, 0x32,
       "get_obb_block() Caller passed NULL buf_addr pointer"},
      {"block at the top", [&](auto&) { return put_obb_block(0xFFFFFFFF, 2, mine); }, 0x32,
       "put_obb_block() Buffer address too large"},
      {"block from nothing", [](auto&) { return put_obb_block(0, 1, nullptr); }, 0x32,
       "put_obb_block() Caller passed NULL buf_addr pointer"},
      {"fill from the end", [](auto&) { return fillbyte(0, size, 0); }, 1, "fillbyte() Transfer length too large"},
      {"fill past the end", [](auto&) { return filli(0, size + 1, 0); }, 1, "filli() Buffer address too large"},
      {"fill too long", [](auto&) { return filld(0, 1, size); }, 1, "filld() Transfer length too large"},
      {"fill buffer unknown, length given",
       [](PVNTestInfo& info) {
         info.fill_buf = 7;
         return fillbyte(0, 0, 1);
       },
       1, "fillbyte() invalid fill buffer set"},
      {"fill buffer unknown, rest of it",
       [](PVNTestInfo& info) {
         info.fill_buf = 7;
         // Length 0 asks for the rest of the buffer, and in that form the unknown fill buffer gets
         // a different report from the one for an explicit length.
         return fillbyte(0, 0, 0);
       },
       1, "Invalid fill buffer 0x7 specified"},
      {"pattern missing", [](auto&) { return fillk(nullptr, 0, 4); }, 1, "fillk() received NULL string pointer",
       true},
      {"pattern unpaired", [](auto&) { return fillk("a5 5", 0, 4); }, 1,
       "fillk() Nonhex or unpaired digit encountered", false, true},
      {"pattern of commas", [](auto&) { return fillk(", ,,", 0, 4); }, 1,
       "fillk() Nonhex or unpaired digit encountered"},
      {"pattern empty", [](auto&) { return fillk("", 0, 4); }, 1, "fillk() Nonhex or unpaired digit encountered"},
      {"pattern too long", [](auto&) { return fillk("a5 5a 01", 0, 2); }, 1,
       "fillk() Fill pattern specifies more bytes than fill length", false, true},
      {"pattern not hex", [](auto&) { return fillk("g1", 0, 4); }, 1, "fillk() Nonhex digit encountered"},
      {"pattern second digit", [](auto&) { return fillk("1g", 0, 4); }, 1,
       "fillk() Second digit of byte not hex digit"},
      {"copy of one letter", [](auto&) { return (copybuf("R", 0, 0), 0L); }, 0, "copybuf() Invalid buffer specified"},
      {"copy of nothing", [](auto&) { return (copybuf(nullptr, 0, 0), 0L); }, 0,
       "copybuf() received NULL buf pointer"},
      {"copy of three letters", [](auto&) { return (copybuf("RWS", 0, 0), 0L); }, 0,
       "copybuf() received invalid buf string"},
      {"copy from past the source", [](auto&) { return (copybuf("SR", 300, 0), 0L); }, 0,
       "copybuf() starting offset exceeds source buffer size"},
      {"copy to past the destination", [](auto&) { return (copybuf("RS", 300, 0), 0L); }, 0,
       "copybuf() starting offset exceeds destination buffer size"},
      {"copy beyond the source", [](auto&) { return (copybuf("SR", 0, kSenseSize + 1), 0L); }, 0,
       "copybuf() length exceeds source buffer length"},
      {"copy beyond the destination", [](auto&) { return (copybuf("RS", 0, kSenseSize + 1), 0L); }, 0,
       "copybuf() length exceeds destination buffer length"},
      {"copy wrapping around", [](auto&) { return (copybuf("RW", 16, 0xFFFFFFF8), 0L); }, 0,
       "copybuf() length exceeds source buffer length"},
      {"compare wrapping around", [](auto&) { return compwr(16, 0xFFFFFFF8); }, 0,
       "compwr() length exceeds source buffer length"},
      {"copy within one buffer", [](auto&) { return (copybuf("rR", 0, 0), 0L); }, 0, ""},
      {"257 segments", [](auto&) { return buffer_seg(257); }, -1, "buffer_seg() number of segments cannot exceed 256"},
      {"no segments", [](auto&) { return buffer_seg(0); }, -1, "buffer_seg() cannot set zero segments"},
      {"negative segments", [](auto&) { return buffer_seg(-1); }, -1, "buffer_seg() cannot set negative segments"},
      {"more segments than bytes",
       [](PVNTestInfo& info) {
         // With 100 bytes, 101 segments stay below the limit of 256, so the buffer size is the
         // rule that refuses them.
         info.bufsz = 100;
         return buffer_seg(101);
       },
       -1, "buffer_seg() number of segments cannot exceed buffer size"},
      {"negative selection", [](auto&) { return buffer_sel(-1); }, -1, "buffer_sel() cannot set negative segments",
       true},
      {"selection past the segments", [](auto&) { return buffer_sel(1); }, -1,
       "buffer_sel() selected segment cannot exceed number of segments", true},
      {"read selection past the segments", [](auto&) { return buffer_sel2(1, 1); }, -1,
       "buffer_sel2() selected segment cannot exceed number of segments", true},
      {"DMA pointer at the end", [](auto&) { return dmaset("r", size); }, 1,
       "dmaset() attempted to set out of range DMA ptr=0x1000"},
      {"DMA pointer of a bad letter", [](auto&) { return dmaset("q", 0); }, 1,
       "dmarst() received invalid r_w_a string=\"q\""},
      {"DMA pointers of two letters", [](auto&) { return dmarst("ra"); }, 1,
       "dmarst() expected 1 character r_w_a string, received \"ra\" instead"},
      {"DMA pointers without a letter", [](auto&) { return dmarst(nullptr); }, 1,
       "dmarst() received NULL pointer for r_w_a string"},
      {"fill buffer of a bad letter", [](auto&) { return setfill_buf("x"); }, 1,
       "setfill_buf() Invalid buffer specified"},
      {"fill buffer without a letter", [](auto&) { return setfill_buf(nullptr); }, 1,
       "setfill_buf() NULL r_w_s string"},
      {"256 segments", [](auto&) { return buffer_seg(256); }, 256, ""},
  };
  // The order of the segment cases counts: buffer_sel(1) and buffer_sel2(1, 1) are refused while
  // fewer than two segments are set, so the accepted buffer_seg(256) has to come last.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> r = rbuf, w = wbuf, s = sbuf;
    const std::uint32_t rdPtr = info->rd_ptr, fill = info->fill_buf;
    // Drops whatever is still pending, so the pieces collected after the call belong to this case
    // alone.
    takePieces();
    EXPECT_EQ(c.call(*info), c.result);
    const std::vector<std::string> written = takePieces();
    if (*c.report == '\0') {
      EXPECT_THAT(written, IsEmpty());
    } else {
      // A report is at least a heading and a text, and more pieces may follow. The assertion ends
      // the test here because the next checks index both.
      ASSERT_GE(written.size(), 2u);
      EXPECT_EQ(written[0], c.explicitKind ? "\n!-EXPLICIT ERROR-! " : "\n!-PROGRAM LOGIC ERROR-! ");
      EXPECT_EQ(written[1], c.report);
      EXPECT_EQ(info->rd_ptr, rdPtr);
    }
    // In "a5 5" the first pair is stored before the odd digit is met, and in "a5 5a 01" two bytes
    // fit before the third is refused. Byte 1 therefore differs between the cases and is left out
    // of the comparison. The buffer is then restored, or the general check below and the later
    // cases would see the leftovers.
    if (c.partialFill) {
      EXPECT_EQ(rbuf[0], 0xA5);
      EXPECT_TRUE(std::equal(rbuf.begin() + 2, rbuf.end(), r.begin() + 2));
      rbuf = r;
    }
    EXPECT_TRUE(rbuf == r && wbuf == w && sbuf == s);
    info->fill_buf = fill;
    info->bufsz = kBufferSize;
  }
  EXPECT_EQ(info->seg_count, 256u);  // the one accepted segment count
}

// The table loop looks at the first two pieces only; this test compares the complete output,
// including the extra rule.
TEST_F(PvnBuffers, ABufStringOfThreeLettersAddsItsRule) {
  copybuf("RWS", 0, 0);
  EXPECT_THAT(takePieces(), ElementsAreArray(pvntest::concat(
                                {pvntest::logicReport("copybuf() received invalid buf string"),
                                 {"\n", "+++ buf string must be two characters in length"}})));
}

// ---------------------------------------------------------------------------------
// What the functions do

TEST_F(PvnBuffers, ValuesAreBigEndian) {
  put_long("W", 8, 0x01020304);
  EXPECT_EQ(region(wbuf, 8, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // Reading at 9 starts inside the long stored at 8, so it takes the second and third bytes, 02
  // and 03. This also shows that values need no alignment.
  EXPECT_EQ(get_int("w", 9), 0x0203);
  EXPECT_EQ(get_long("W", 8), 0x01020304u);
  // The last place where two bytes fit; the low byte CD lands on the final byte of the sense
  // buffer.
  put_int("s", kSenseSize - 2, 0xABCD);
  EXPECT_EQ(get_byte("S", kSenseSize - 1), 0xCD);
  put_byte("r", 0, 0x7E);
  EXPECT_EQ(rbuf[0], 0x7E);
  EXPECT_THAT(takePieces(), IsEmpty());
}

TEST_F(PvnBuffers, FillsWriteTheFillBufferFromTheirStart) {
  // Five bytes from a two-byte pattern end in the middle of a repeat. The sixth byte still holds
  // its fixture value 5, which proves the fill stopped at its length.
  EXPECT_EQ(fillk("a5, 5a", 0, 5), 0);
  EXPECT_EQ(region(rbuf, 0, 6), (std::vector<std::uint8_t>{0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 5}));
  EXPECT_EQ(fillk(" 01 0203,04", 16, 10), 0);  // a token may hold several pairs
  EXPECT_EQ(region(rbuf, 16, 10), (std::vector<std::uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2}));
  // Unlike put_long, filld stores the low byte first, giving 02 01 00. The third byte is 0 and not
  // 02 again, so the repeated unit is wider than two bytes, and length 3 cuts it short.
  EXPECT_EQ(filld(0x0102, 0, 3), 0);
  EXPECT_EQ(region(rbuf, 0, 3), (std::vector<std::uint8_t>{2, 1, 0}));
  // filli counts upwards from the low byte of its start value and wraps: 0x1FE gives FE, FF, 00.
  EXPECT_EQ(filli(0x1FE, 0, 3), 0);
  EXPECT_EQ(region(rbuf, 0, 3), (std::vector<std::uint8_t>{0xFE, 0xFF, 0}));

  EXPECT_EQ(setfill_buf("w"), 1);
  EXPECT_EQ(fillbyte(0x33, 10, 0), 0);  // to the end
  // 9 * 3 is the fixture value, so the byte just before the start was left alone.
  EXPECT_EQ(wbuf[9], 27);
  EXPECT_EQ(region(wbuf, kBufferSize - 2, 2), (std::vector<std::uint8_t>{0x33, 0x33}));
  EXPECT_EQ(region(wbuf, 10, 2), (std::vector<std::uint8_t>{0x33, 0x33}));

  setfill_buf("S");
  // Takes neither offset nor length and covers the whole fill buffer. The sense buffer's size is
  // not a multiple of eight, so the last repeat is cut after 4.
  fill8b(1, 2, 3, 4, 5, 6, 7, 8);
  EXPECT_EQ(region(sbuf, 0, 9), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 1}));
  EXPECT_EQ(region(sbuf, kSenseSize - 4, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(info->fill_buf, 2u);
  EXPECT_THAT(takePieces(), IsEmpty());
}

TEST_F(PvnBuffers, BlocksMoveBetweenTheFillBufferAndTheCallersBytes) {
  std::uint8_t mine[4] = {9, 8, 7, 6};
  setfill_buf("W");
  EXPECT_EQ(put_obb_block(100, 4, mine), 0);
  EXPECT_EQ(region(wbuf, 100, 4), (std::vector<std::uint8_t>{9, 8, 7, 6}));
  // The array is used again as the destination. It must now hold the fixture values 6, 9, 12 and
  // 15 from offset 2 and not the bytes it sent before.
  EXPECT_EQ(get_obb_block(2, 4, mine), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(mine, mine + 4), region(wbuf, 2, 4));
}

TEST_F(PvnBuffers, CopyAndCompareOfTheReadAndWriteBuffers) {
  // Source and destination are the same here, so nothing moves; the inequality below confirms that
  // wbuf kept its own pattern.
  copybuf("RR", 0, 0);
  EXPECT_NE(rbuf, wbuf);
  copybuf("rw", 0, 0);  // the whole read buffer into the write buffer
  EXPECT_EQ(rbuf, wbuf);
  EXPECT_EQ(compwr(0, 0), 0);

  wbuf[0x105] = 0;
  rbuf[0x105] = 1;
  // After the copy both buffers held 7 at 0x107, so this write makes the second difference inside
  // the range compared below.
  wbuf[0x107] = 2;
  sbuf[0] = 0x55;
  // Puts a difference at offset 0, outside the range 0x100 to 0x10F. The total must stay at 2,
  // which shows that compwr honours its start and length.
  copybuf("SW", 0, 1);
  EXPECT_EQ(wbuf[0], 0x55);
  EXPECT_EQ(compwr(0x100, 16), 1);
  EXPECT_THAT(takePieces(),
              ElementsAreArray(pvntest::concat({pvntest::explicitReport("*** Data miscompare"),
                                                {"\n", "*** Compare error at 0x105.  Write buf->00 01<-Read buf",
                                                 "\n", "Total of 0x2 miscompare bytes"}})));
  // The figures kept after a miscompare: the offset of the first difference, the write buffer's
  // byte there, and the number of differing bytes. The later difference at 0x107 does not replace
  // the first two.
  EXPECT_EQ(get_f_stats("EA"), 0x105u);
  EXPECT_EQ(get_f_stats("ED"), 0u);
  EXPECT_EQ(get_f_stats("CE"), 2u);
}

TEST_F(PvnBuffers, DmaPointersAndSegmentSelection) {
  EXPECT_EQ(dmaset("A", 0x200), 0);
  EXPECT_EQ(info->rd_ptr, 0x200u);
  EXPECT_EQ(info->wrt_ptr, 0x200u);
  EXPECT_EQ(dmarst("w"), 0);
  EXPECT_EQ(info->wrt_ptr, 0u);
  // The highest pointer accepted; one more is refused in the error table.
  EXPECT_EQ(dmaset("R", kBufferSize - 1), 0);
  EXPECT_EQ(info->rd_ptr, kBufferSize - 1);

  EXPECT_EQ(buffer_seg(4), 4);
  EXPECT_EQ(buffer_sel(3), 3);
  // buffer_sel moves both directions to segment 3, hence 3 + 3. Segments count from 0, so 3 is the
  // last of four.
  EXPECT_EQ(info->rd_seg + info->wrt_seg, 6);
  // In buffer_sel2 the first argument picks the direction, 1 for read and 2 for write, and leaves
  // the other selection as it was.
  EXPECT_EQ(buffer_sel2(1, 1), 1);
  EXPECT_EQ(info->rd_seg, 1);
  EXPECT_EQ(info->wrt_seg, 3);
  EXPECT_EQ(buffer_sel2(2, 0), 0);
  EXPECT_EQ(info->wrt_seg, 0);
  // Setting a new count returns the selection to 0, even though segment 1 would still exist among
  // two.
  EXPECT_EQ(buffer_seg(2), 2);
  EXPECT_EQ(info->rd_seg, 0);
  EXPECT_THAT(takePieces(), IsEmpty());
}

TEST_F(PvnBuffers, SegmentsAreHeldOnlyByReadsAndWrites) {
  std::uint8_t held = 0;
  // held belongs to one caller and remembers whether its claim counted, while segment_use counts
  // the claims of all callers. Reads and writes on one segment add up in the same counter.
  segment_claim(1, 3, held);
  EXPECT_EQ(held, 1);
  std::uint8_t other = 0;
  segment_claim(2, 3, other);
  EXPECT_EQ(info->segment_use[3], 2u);
  segment_release(1, 3, held);
  EXPECT_EQ(held, 0);
  // With held already 0 the call must not count down again, or it would give away the claim that
  // other still has.
  segment_release(1, 3, held);  // released once only
  EXPECT_EQ(info->segment_use[3], 1u);

  // Starts at 1 to show that a claim which does not count clears the flag itself, so a later
  // release has nothing to undo.
  std::uint8_t none = 1;
  segment_claim(0, 3, none);
  EXPECT_EQ(none, 0);
  segment_claim(3, 3, none);
  segment_claim(1, 256, none);  // no such segment
  EXPECT_EQ(none, 0);
  EXPECT_EQ(info->segment_use[3], 1u);
}

TEST(PvnByteOrder, HelpersAreBigEndianAndTheByteReadIsBounded) {
  std::uint8_t bytes[4];
  put_be32(bytes, 0x11223344);
  EXPECT_EQ(bytes[0], 0x11);
  EXPECT_EQ(get_be32(bytes), 0x11223344u);
  put_be16(bytes, 0xA1B2);
  EXPECT_EQ(get_be16(bytes), 0xA1B2);
  EXPECT_EQ(swap32(0x11223344), 0x44332211u);
  // put_be16 replaced just the first two bytes, so index 1 now holds B2.
  EXPECT_EQ(get_buffer_byte(bytes, 1), 0xB2);
  // Index 4 is one past the array; the helper answers 0 instead of reading there.
  EXPECT_EQ(get_buffer_byte(bytes, 4), 0);
}

}  // namespace
