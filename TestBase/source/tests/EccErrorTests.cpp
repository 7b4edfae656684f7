// ECC errors planted with READ LONG and WRITE LONG on the lab's drive (68 check
// bytes, a read correction span of 9 in page C3h, PER set in page 01h): a
// recoverable and an unrecoverable error and what the reads report, the bits each
// flips, the long transfer length, and the reports of a failed plant.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/eccerr.h"
#include "TestBase/source/tests/TestBaseLabFixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const char* const kDrive =
    R"("blocks": 1000, "ecc_bytes": 68, "vpd_c3": {"behavior_code": 16, "bytes": {"150": 9}},
       "mode_pages": [{"page": 1, "current": "c4 0b 00 00 00 00 0b 00 00 00"}])";

class EccError : public tbtest::TestBaseLabTest {
 protected:
  void SetUp() override { useTesterDrive(kDrive); }
};

TEST_F(EccError, TheDriveTellsItsLongTransferAndCorrectionSpan) {
  EXPECT_EQ(getLongXferLen(512), 68);
  EXPECT_EQ(getRWCorrectionSpan(), 9);
  EXPECT_EQ(takeLog(), "");
  // The probe is READ LONG (10) of LBA 0 for 2 bytes, without CORRCT.
  EXPECT_THAT(takeCdbs(), Contains(std::vector<std::uint8_t>{0x3E, 0, 0, 0, 0, 0, 0, 0, 2, 0}));
}

TEST_F(EccError, ARecoverableErrorReadsBackCorrectedAndAnUnrecoverableOneFails) {
  EXPECT_TRUE(createAndVerifyECCError(10, true, 68, 9, 512));
  EXPECT_TRUE(createAndVerifyECCError(11, false, 68, 9, 512));
  EXPECT_EQ(takeLog(), "");
  // Each: WRITE (10) with FUA, READ LONG with CORRCT, WRITE LONG of the long block,
  // READ (10) with FUA.
  const std::vector<std::vector<std::uint8_t>> cdbs = takeCdbs();
  ASSERT_EQ(cdbs.size(), 8u);
  EXPECT_EQ(cdbs[4], (std::vector<std::uint8_t>{0x2A, 0x08, 0, 0, 0, 11, 0, 0, 1, 0}));
  EXPECT_EQ(cdbs[5], (std::vector<std::uint8_t>{0x3E, 0x02, 0, 0, 0, 11, 0, 0x02, 0x44, 0}));
  EXPECT_EQ(cdbs[6], (std::vector<std::uint8_t>{0x3F, 0x00, 0, 0, 0, 11, 0, 0x02, 0x44, 0}));
  EXPECT_EQ(cdbs[7], (std::vector<std::uint8_t>{0x28, 0x08, 0, 0, 0, 11, 0, 0, 1, 0}));
  // The time-out of the verifying read is put back.
  EXPECT_EQ(get_g_info("ioto"), 10u);
}

TEST_F(EccError, SpanBitsFromTheStartOfTheBlockAreInverted) {
  // The incrementing pattern, then span 20 over bytes 0-2: masks FF FF F0.
  setfill_buf("W");
  filli(0, 0, 512);
  ASSERT_EQ(drWrite10(0, 0, 5, 1, 0), 0);
  ASSERT_TRUE(createECCError(5, 20, 580));
  EXPECT_THAT(std::vector<ui8>(wbuf.begin(), wbuf.begin() + 4), ElementsAre(0xFF, 0xFE, 0xF2, 0x03));
  // READ LONG without CORRCT returns the stored bytes, the check bytes unchanged.
  const std::vector<ui8> written(wbuf.begin(), wbuf.begin() + 580);
  ASSERT_EQ(drReadLong(0, 5, 580), 0);
  EXPECT_EQ(std::vector<ui8>(rbuf.begin(), rbuf.begin() + 580), written);
}

TEST(EccErrorBits, TheProductsAreTruncatedAfterTwoRoundings) {
  struct Case {
    ui16 span;
    ui16 recoverable, unrecoverable;
  };
  for (const Case& c : {Case{9, 63, 112}, Case{3, 20, 37}, Case{0, 0, 0}, Case{20, 140, 250}}) {
    EXPECT_EQ(eccErrorBits(c.span, true), c.recoverable) << c.span;
    EXPECT_EQ(eccErrorBits(c.span, false), c.unrecoverable) << c.span;
  }
}

TEST_F(EccError, AnErrorTheDriveDoesNotReportAsExpectedFailsWithItsReports) {
  // The drive corrects 72 bits; a span of 13 makes a "recoverable" error of 91.
  EXPECT_FALSE(createAndVerifyECCError(13, true, 68, 13, 512));
  const std::string log = takeLog();
  EXPECT_THAT(log, HasSubstr("Error verifying ECC error"));
  EXPECT_THAT(log, HasSubstr("   --> verifyECCError(lba=0xd, recoverable=true)"));
  EXPECT_THAT(log, HasSubstr("   --> createAndVerifyECCError(lba=0xd, recoverable=true, long_xfer_len=0x44,\n"
                             "                               rw_correction_span=0xd, block_size=0x200)"));
}

TEST_F(EccError, AWrongLongTransferIsReportedWithTheCall) {
  EXPECT_FALSE(createECCError(5, 8, 579));
  const std::string log = takeLog();
  EXPECT_THAT(log, HasSubstr("Error performing Read Long command"));
  EXPECT_THAT(log, HasSubstr("IE = 0x0, TE= 0x2, IO = 0x0"));
  EXPECT_THAT(log, HasSubstr("   --> createECCError(lba=0x5, span=0x8, xfer_len=0x243)"));
}

}  // namespace
