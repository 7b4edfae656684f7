// Address translation through diagnostic page 40h on the simulated drive: each
// direction, the reply sizes drives answer with, the flags and the check flag, a
// refused address, and the reports; then copies between the PVN buffers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "QyrDIF/CScsiVokhalZOV.h"
#include "QyrDIF/TesterLibrary.h"
#include "TestBase/source/ctrans.h"
#include "TestBase/source/buffer.h"
#include "TestBase/source/tests/TestBaseFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A tester drive of 100000 blocks, 4 heads and 1000 sectors a track (the default
// geometry), with the geometry keys given.
std::string labWithGeometry(const std::string& geometry) {
  // The caller's keys are spliced between the braces of the geometry object, so they must be bare
  // JSON members parted by commas; an empty string leaves the object empty and the default
  // geometry in force.
  return R"({"zkv_lab": 1, "clock": "2007-08-03 11:14:55", "tester_library": {}, "adapters": [
    {"kind": "tester", "bus": "sas", "drives": [{"type": "scsi", "target": 0, "blocks": 100000,
     "geometry": {)" + geometry + "}}]}]}";
}

class Translation : public tbtest::TestBaseTest {
 protected:
  // target_ is set only once open() has got past loading the library, so it tells whether there is
  // anything to undo. The registration is cleared while the target still exists, since the members
  // are destroyed after this body.
  ~Translation() override {
    if (target_) {
      register_target(key(), nullptr);
      QyrDIF::unloadTesterLibrary();
    }
  }

  // The drive of the lab as the thread's current PVN target.
  void open(const std::string& geometry) {
    useLab(labWithGeometry(geometry));
    // A failure here returns from open() alone, with target_ still null, so the destructor does
    // not unload a library that never loaded.
    ASSERT_TRUE(QyrDIF::loadTesterLibrary());
    descriptor_.setNodeKind(QyrDIF::NODE_KIND_TARGET);
    descriptor_.isProtected = false;
    tester_ = std::make_shared<COSScsiVokhalSAS>(descriptor_, 0x1000);
    tester_->open(0);
    target_ = std::make_unique<PVNIntern::CQyrDIFTarget>(tester_);
    // The registration takes a raw pointer and target_ keeps the ownership, so the target must
    // stay alive until the destructor registers null.
    register_target(key(), target_.get());
  }

 private:
  QyrDIF::CDevDescModifier descriptor_;
  std::shared_ptr<COSScsiVokhalSAS> tester_;
  std::unique_ptr<PVNIntern::CQyrDIFTarget> target_;
};

TEST(TranslateReply, EachSizeDrivesAnswerWithIsAcceptedWithItsPageLengthOnly) {
  struct Case {
    ui32 bytes;
    ui16 pageLength;
    ui8 error;
  };
  // Sizes 14 and 16 go with page length 10, sizes 6 and 8 with page length 2. A known size with
  // the other length gives 1, as 16/2 does; an unknown size gives 2 even with a valid length, as
  // 12/10 does.
  for (const Case& c : {Case{14, 10, 0}, Case{16, 10, 0}, Case{6, 2, 0}, Case{8, 2, 0}, Case{16, 2, 1},
                        Case{14, 2, 1}, Case{6, 10, 1}, Case{12, 10, 2}, Case{0, 10, 2}, Case{15, 10, 2}})
    EXPECT_EQ(CTranslate::replyError(c.bytes, c.pageLength), c.error) << c.bytes << "/" << c.pageLength;
}

TEST_F(Translation, EachDirectionRoundTripsThroughTheDrivesGeometry) {
  // At 4000 sectors a cylinder, 12345 = 3 * 4000 + 0 * 1000 + 345. Sector 345 starts at byte 345 *
  // 512 = 176640, and 256 wedges over 1000 sectors put it at 345 * 256 / 1000 = 88.32, so in wedge
  // 88.
  open(R"("wedges_per_track": 256)");
  CTranslate t;
  // LBA 12345: cylinder 3, head 0, sector 345 (176640 bytes from index, wedge 88).
  CCHS phys, bfi, vendor;
  ASSERT_TRUE(t.translateLbaToPhys(12345, phys));
  EXPECT_EQ(phys, CCHS(3, 0, 345));
  ASSERT_TRUE(t.translateLbaToBfi(12345, bfi));
  EXPECT_EQ(bfi, CCHS(3, 0, 176640));
  ASSERT_TRUE(t.translateLbaToVendor(12345, vendor));
  EXPECT_EQ(vendor, CCHS(3, 0, 88));
  ui32 lba = 0;
  // The last sector of cylinder 7: 28000 + 3000 + 999 = 31999.
  ASSERT_TRUE(t.translatePhysToLba(CCHS(7, 3, 999), lba));
  EXPECT_EQ(lba, 7u * 4000 + 3 * 1000 + 999);
  ASSERT_TRUE(t.translateBfiToLba(CCHS(3, 0, 176640), lba));
  EXPECT_EQ(lba, 12345u);
  CCHS back;
  // Goes from one physical form to the other with no LBA given, and must agree with the result
  // reached from the LBA.
  ASSERT_TRUE(t.translatePhysToBfi(CCHS(3, 0, 345), back));
  EXPECT_EQ(back, bfi);
  EXPECT_TRUE(t.isOk());
  // Even a verbose report writes nothing, not so much as its prefix, when there is neither an
  // error nor a flag.
  t.report(true, "clean: ");
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(Translation, AnAddressOutsideTheDriveFailsTheSendUncountedAndIsReported) {
  open("");
  CTranslate t;
  // Preset to a recognizable value, to show that a failed translation leaves its output alone.
  CCHS out(1, 2, 3);
  // Blocks run from 0 to 99999, so this is the first address past the end.
  EXPECT_FALSE(t.translateLbaToPhys(100000, out));
  EXPECT_EQ(t.error(), CTranslate::kSendFailed);
  EXPECT_EQ(out, CCHS(1, 2, 3));
  ui32 lba = 77;
  EXPECT_FALSE(t.translatePhysToLba(CCHS(0, 4, 0), lba));  // head 4 of 4
  EXPECT_FALSE(t.translatePhysToLba(CCHS(0, 0, 1000), lba));  // sector 1000 of 1000
  EXPECT_EQ(lba, 77u);
  EXPECT_THAT(takeLines(), IsEmpty());  // status mask 0: no implicit failure
  EXPECT_EQ(get_error_count(), 0u);
  // An error is reported even with the verbose argument false; that argument matters for the
  // flags.
  t.report(false);
  const auto lines = takeLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "CTranslate: Error Performing Send Diagnostic");
  EXPECT_THAT(lines[1], ::testing::StartsWith("IE = 0x0, TE= 0x2"));
}

TEST_F(Translation, FlagsFailOnlyTheCheckedTranslationAndVerboseReportNamesThem) {
  open(R"("alt_sector_lbas": [500], "alt_track_lbas": [600], "reserved_lbas": [600])");
  CTranslate t;
  CCHS out;
  EXPECT_TRUE(t.translateLbaToPhys(500, out));
  // The third argument turns a set flag into a false return. It is not an error: error state stays
  // clear, the flags can still be read and the address is still filled in.
  EXPECT_FALSE(t.translateLbaToPhys(500, out, true));
  EXPECT_TRUE(t.isOk());
  EXPECT_TRUE(t.altsec());
  EXPECT_FALSE(t.rarea() || t.alttrk());
  EXPECT_EQ(out, CCHS(0, 0, 500));
  t.report(false, "LBA 500: ");
  EXPECT_THAT(takeLines(), IsEmpty());
  t.report(true, "LBA 500: ");
  EXPECT_THAT(takeLog(), ::testing::HasSubstr("\nLBA 500: ALTSEC "));
  // LBA 600 is on both the alternate track and the reserved list, so the report names two flags on
  // one line.
  EXPECT_FALSE(t.translateLbaToPhys(600, out, true));
  t.report(true);
  EXPECT_THAT(takeLog(), ::testing::HasSubstr("\nRAREA   ALTTRK"));
  // An unflagged neighbour passes the same check on the same object, so the flags of LBA 600 do
  // not carry over to the next translation.
  EXPECT_TRUE(t.translateLbaToPhys(601, out, true));
}

TEST_F(Translation, AShortReplyIsAcceptedWithoutTheAddressAndOthersAreErrors) {
  // The pair is the reply's byte count and its page length. Six bytes with length 2 is an accepted
  // combination but has no room for an address, so both calls return true while the outputs keep
  // their preset 9: success alone does not prove that an output was written.
  open(R"("translate_reply": [6, 2])");
  CTranslate t;
  CCHS out(9, 9, 9);
  ui32 lba = 9;
  EXPECT_TRUE(t.translateLbaToPhys(10, out));
  EXPECT_TRUE(t.translatePhysToLba(CCHS(0, 0, 10), lba));
  EXPECT_EQ(out, CCHS(9, 9, 9));
  EXPECT_EQ(lba, 9u);
}

TEST_F(Translation, AReplyOfAnotherSizeIsError2AndItsBytesAreDumped) {
  // Twelve bytes is not an accepted size, although the page length of 10 is valid; the report
  // gives both sizes in hex, 0xc received and 0xe (14) expected.
  open(R"("translate_reply": [12, 10])");
  CTranslate t;
  CCHS out;
  EXPECT_FALSE(t.translateLbaToPhys(10, out));
  EXPECT_EQ(t.error(), CTranslate::kByteCount);
  t.report(false);
  const auto lines = takeLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "CTranslate: Receive Diagnostic Returned 0xc bytes, expect 0xe");
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("40 00 00 0A 00 05 00 00 00 00 00 00")));
}

TEST_F(Translation, APageLengthOtherThanTheSizesIsError1) {
  // Here the size is accepted and the length is not the one that goes with it. Head 1, sector 0
  // would be LBA 1000, so an lba still at 0 shows that nothing was stored.
  open(R"("translate_reply": [14, 2])");
  CTranslate t;
  ui32 lba = 0;
  EXPECT_FALSE(t.translatePhysToLba(CCHS(0, 1, 0), lba));
  EXPECT_EQ(t.error(), CTranslate::kPageLength);
  EXPECT_EQ(lba, 0u);
  t.report(false);
  const auto lines = takeLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "CTranslate: Returned Diagnostic Page Length=0x2");
}

using CopyBuffer = tbtest::TestBaseTest;

TEST_F(CopyBuffer, CopiesInPiecesOf128AndLeavesTheDestinationAsFillBuffer) {
  // Multiplying by 7 modulo 256 repeats only after 256 bytes, so a piece taken 128 bytes off would
  // not compare equal.
  for (std::size_t i = 0; i < 400; ++i) rbuf[i] = static_cast<ui8>(i * 7);
  // The API trace logs each block call, which is how the pieces become visible; it is on for the
  // copy alone.
  OpenPVN::set_api_trace(true);
  copybuffer("R", 10, "W", 20, 300);
  OpenPVN::set_api_trace(false);
  std::vector<std::string> pieces;
  for (const std::string& line : takeLines())
    if (line.starts_with("get_obb_block") || line.starts_with("put_obb_block")) pieces.push_back(line);
  using ::testing::StartsWith;
  // 300 bytes split into 128 + 128 + 44 (0x80, 0x80, 0x2c). Both offsets advance by 0x80 a piece,
  // from 10 at the source and from 20 at the destination, and each read is followed by its write.
  EXPECT_THAT(pieces, ElementsAre(StartsWith("get_obb_block(obb_addr=0xa, count=0x80,"),
                                  StartsWith("put_obb_block(obb_addr=0x14, count=0x80,"),
                                  StartsWith("get_obb_block(obb_addr=0x8a, count=0x80,"),
                                  StartsWith("put_obb_block(obb_addr=0x94, count=0x80,"),
                                  StartsWith("get_obb_block(obb_addr=0x10a, count=0x2c,"),
                                  StartsWith("put_obb_block(obb_addr=0x114, count=0x2c,")));
  EXPECT_TRUE(std::equal(rbuf.begin() + 10, rbuf.begin() + 310, wbuf.begin() + 20));
  // Bytes 19 and 320 border the copied range 20 to 319. Their source neighbours, rbuf[9] and
  // rbuf[310], are not zero, so a copy running over either end would show.
  EXPECT_EQ(wbuf[19], 0);
  EXPECT_EQ(wbuf[320], 0);
  put_obb_block(0, 1, rbuf.data() + 1);  // the fill buffer is "W"
  EXPECT_EQ(wbuf[0], rbuf[1]);
}

TEST_F(CopyBuffer, TheSameBufferOrNoneIsRefusedAndNothingCopied) {
  rbuf[0] = 1;
  // "R" and "r" name the same buffer, so letter case does not get round the refusal, even though
  // these two ranges do not overlap.
  copybuffer("R", 0, "r", 100, 10);
  copybuffer(nullptr, 0, "W", 0, 10);
  const std::string function =
      "void copybuffer(const char *src, ui32 src_off, const char *dest, ui32 dest_off, ui32 length)";
  EXPECT_THAT(takeLines(), ElementsAre("!-EXPLICIT ERROR-! " + function + ": Cannot move data within same buffer",
                                       "!-EXPLICIT ERROR-! " + function + ": Received NULL src or dest pointer"));
  // rbuf[0] was set to 1, so a copy that went ahead would have left 1 here.
  EXPECT_EQ(rbuf[100], 0);
}

}  // namespace
