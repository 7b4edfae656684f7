// Transfer patterns: the generated rows against an independent MT19937 (written by
// tools/fixtures/make_pvn_patterns.py), what writes send and reads expect on the
// fake tester, and when a pattern is made again.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "PvnTesterSupport.h"

namespace pvntest {
namespace {

// A missing or unreadable file gives an empty vector rather than an error, so the caller has to
// check the size before it trusts the comparison.
std::vector<std::uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(ZKV_PVN_PATTERNS) + "/" + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class PvnPatterns : public PvnTesterTest {};

TEST_F(PvnPatterns, GeneratedRowsEqualTheReferenceGenerators) {
  struct Case {
    const char* mode;
    std::uint32_t parm;
    // A pointer to member lets one loop check four different fields of the test information, the
    // one each mode fills.
    XferPattern PVNTestInfo::*pattern;
    const char* file;
  };
  // The number in a file name is the parameter in decimal: 0x1234 is 4660 and 0x10 is 16. The name
  // for rndckdrsd carries none, though 99 is passed.
  const Case cases[] = {
      {"rndhc", 0x1234, &PVNTestInfo::rnd_pattern, "rnd_4660"},
      {"rndrsd", 7, &PVNTestInfo::rsd_pattern, "rsd_7"},
      {"rndckdrsd", 99, &PVNTestInfo::ckdrsd_pattern, "ckdrsd"},
      {"inchc", 0x10, &PVNTestInfo::inc_pattern, "inc_16"},
  };
  // 13 is no multiple of four, so its rows end inside a 32-bit word. The block size has to be set
  // before xfermode(), which makes the rows at the width then in force.
  for (std::uint32_t width : {512u, 13u}) {
    blk_size(width);
    for (const Case& c : cases) {
      ASSERT_EQ(xfermode(c.mode, c.parm), 0) << c.mode;
      const XferPattern& pattern = (*info).*c.pattern;
      EXPECT_EQ(pattern.width, width);
      EXPECT_EQ(pattern.count, 16u);
      const std::vector<std::uint8_t> expected = fixture(std::string(c.file) + "_" + std::to_string(width) + ".bin");
      ASSERT_EQ(expected.size(), 16u * width) << c.file;
      EXPECT_EQ(pattern.data, expected) << c.mode << " " << width;
    }
  }
  EXPECT_TRUE(takePieces().empty());
}

TEST_F(PvnPatterns, APatternIsMadeAgainOnlyWhenItsParameterOrBlockSizeChanged) {
  ASSERT_EQ(xfermode("INCRW", 0x10), 0);  // names are compared without regard to case
  EXPECT_EQ(info->rd_xfermode, 9u);
  // Row 1 starts at byte 512, and the words count on from row to row: 0x10 + 512 / 4 = 0x90.
  EXPECT_EQ(get_be32(info->inc_pattern.data.data() + 512), 0x90u);
  info->inc_pattern.data[0] = 0xEE;  // a mark a new generation would wipe
  ASSERT_EQ(xfermode("incrw", 0x10), 0);
  EXPECT_EQ(info->inc_pattern.data[0], 0xEE);
  ASSERT_EQ(xfermode("incrw", 0x11), 0);
  EXPECT_EQ(get_be32(info->inc_pattern.data.data()), 0x11u);
  // The parameter stays 0x11, so the new width alone must cause the generation.
  blk_size(520);
  ASSERT_EQ(xfermode("incrw", 0x11), 0);
  EXPECT_EQ(info->inc_pattern.width, 520u);

  // A read-only phase of a write-only pattern sets the read mode and makes nothing.
  info->rnd_pattern = XferPattern{};
  ASSERT_EQ(xfermode2(1, "rndrw", 5), 0);
  EXPECT_EQ(info->rd_xfermode, 4u);
  // The 9 is left from the incrw calls above; phase 1 touched the read mode alone.
  EXPECT_EQ(info->wrt_xfermode, 9u);
  EXPECT_TRUE(info->rnd_pattern.data.empty());
  // Name and parameter are the same as in the read phase, so the pattern has to be made because it
  // is still missing.
  ASSERT_EQ(xfermode2(2, "rndrw", 5), 0);
  EXPECT_EQ(info->wrt_xfermode, 4u);
  EXPECT_FALSE(info->rnd_pattern.data.empty());
}

TEST_F(PvnPatterns, NamesAndBlockSizesAModeCannotUseAreRefused) {
  EXPECT_EQ(xfermode(nullptr, 0), 2);
  EXPECT_EQ(xfermode("rndx", 0), 2);
  EXPECT_EQ(xfermode2(3, nullptr, 0), 2);
  blk_size(0);
  EXPECT_EQ(xfermode("ckdhc", 0), 2);
  EXPECT_EQ(xfermode("dmahc", 0), 0);
  blk_size(4);
  // Four bytes are too few for rndrsd but enough for rndhc, so the limit belongs to the mode and
  // not to the block size alone.
  EXPECT_EQ(xfermode("rndrsd", 0), 2);
  EXPECT_EQ(xfermode("rndhc", 0), 0);
  // Five refusals give five reports in call order; the two accepted calls between them add
  // nothing.
  EXPECT_EQ(takePieces(), concat({explicitReport("xfermode() received NULL ptr"),
                                  explicitReport("xfermode() cannot set rndx"),
                                  explicitReport("xfermode2() received NULL ptr"),
                                  explicitReport("xfermode() cannot set ckdhc with block size 0"),
                                  explicitReport("xfermode() cannot set rndrsd with block size 4")}));
}

TEST_F(PvnPatterns, CheckDataGoOutWithTheWriteAndAreCheckedOnTheRead) {
  ASSERT_EQ(xfermode("ckdhc", 0), 0);
  EXPECT_EQ(write10(0x20, 4), 0);
  // Each block starts with its own LBA, big-endian, so block 0x21 begins 00 00 00 21.
  for (std::uint32_t block = 0; block < 4; ++block)
    EXPECT_EQ(get_be32(tester->medium.data() + (0x20 + block) * 512), 0x20 + block);
  EXPECT_EQ(read10(0x20, 4), 0);
  EXPECT_TRUE(takePieces().empty());

  // One block rewritten with other data reads back as a miscompare.
  ASSERT_EQ(xfermode("dmarw", 0), 0);
  setfill_buf("W");
  // The fill covers bytes 1024 to 1535 of the write buffer, and dmaset() moves the transfer to the
  // same offset, so block 0x21 receives nothing but 0x5A.
  fillbyte(0x5A, 1024, 512);
  dmaset("w", 1024);
  EXPECT_EQ(write10(0x21, 1), 0);
  dmarst("w");
  ASSERT_EQ(xfermode("ckdhc", 0), 0);
  // Drops whatever the preparation wrote, so that the indexes into the pieces below count from the
  // failing read.
  takePieces();
  EXPECT_EQ(read10(0x20, 4), 2);
  const std::vector<std::string> pieces = takePieces();
  ASSERT_GE(pieces.size(), 3u);
  EXPECT_EQ(pieces[1], "*** Data miscompare");
  EXPECT_EQ(get_f_status("IE"), 14u);
  EXPECT_EQ(get_f_status("IO"), 0x80u);
  // The rewritten block is the second of the read, (0x21 - 0x20) * 512 = 512, and its first byte
  // already differs: 0x5A against 0x00.
  EXPECT_EQ(get_f_stats("EA"), 512u);
  // This read is the fourth command of the test, after write, read and write, so it took element
  // 3.
  EXPECT_EQ(element(3).flag, MT_FLAG_ERROR);
}

TEST_F(PvnPatterns, ARepeatingPatternGivesEachBlockTheRowOfItsLba) {
  ASSERT_EQ(xfermode("rndhc", 77), 0);
  EXPECT_EQ(write10(18, 2), 0);
  const std::uint8_t* rows = info->rnd_pattern.data.data();
  // There are 16 rows, so LBA 18 takes row 18 % 16 = 2 and LBA 19 takes row 3.
  EXPECT_TRUE(std::equal(rows + 2 * 512, rows + 4 * 512, tester->medium.begin() + 18 * 512));
  EXPECT_EQ(read10(18, 2), 0);
  // Mode 1 compares with whatever the write buffer holds.
  ASSERT_EQ(xfermode("dmahc", 0), 0);
  EXPECT_EQ(read10(18, 2), 0);
  // The write buffer still held rows 2 and 3, which is why the read before passed; one flipped bit
  // is enough to fail the next.
  wbuf[3] ^= 1;
  EXPECT_EQ(read10(18, 2), 2);
}

TEST_F(PvnPatterns, AReadCheckLeavesTheDataOfAWriteStillOutAsTheyWent) {
  mt_mode();
  ASSERT_EQ(xfermode("rndhc", 5), 0);
  const std::uint8_t* rows = info->rnd_pattern.data.data();
  // The block the read finds holds its row already.
  std::copy(rows + 8 * 512, rows + 9 * 512, tester->medium.begin() + 8 * 512);
  // The write is due after 50 ms and the read after 1 ms, so the read is checked while the write
  // is still out.
  tester->script = {Answer{.latencyMs = 50}, Answer{.latencyMs = 1}};
  EXPECT_EQ(write10(0, 1), 0x0000);
  EXPECT_TRUE(std::equal(rows, rows + 512, wbuf.begin()));
  EXPECT_EQ(read10(8, 1), 0x0100);  // both transfer at offset 0 of their buffers
  clock->advanceMilliseconds(1);
  EXPECT_EQ(mt_relieve(), 0x0100);
  EXPECT_TRUE(std::equal(rows, rows + 512, wbuf.begin()));  // the write's data, not row 8
  // The fake tester copies a write's data to the medium only when the request completes. Had the
  // read check put row 8 into the write buffer, that row would now land in block 0.
  clock->advanceMilliseconds(50);
  EXPECT_EQ(mt_term(), 0);
  EXPECT_TRUE(std::equal(rows, rows + 512, tester->medium.begin()));
  EXPECT_TRUE(takePieces().empty());
}

TEST_F(PvnPatterns, AWriteSameWithLbaDataAloneMakesNoDataAndNoReport) {
  ASSERT_EQ(xfermode("ckdrw", 0), 0);
  setfill_buf("W");
  // A mark that generated check data would overwrite: the data for LBA 8 would begin with 0x00,
  // not 0xA5.
  fillbyte(0xA5, 0, 512);
  EXPECT_EQ(io10(0x41, 0x02, 0, 0, 0, 8, 0, 0, 1, 0), 0);
  EXPECT_EQ(wbuf[0], 0xA5);
  EXPECT_TRUE(takePieces().empty());
}

}  // namespace
}  // namespace pvntest
