// Mode parameter data by offset in the PVN buffers, and single bytes and bits of
// the simulated drive's mode pages read, changed and saved; the supported pages
// kept within the caller's array, and a page shown in its three page controls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "QyrDIF/CScsiVokhalZOV.h"
#include "QyrDIF/TesterLibrary.h"
#include "TestBase/source/mp.h"
#include "TestBase/source/tests/TestBaseFixture.h"

namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<ui8>;

using MpOffsets = tbtest::TestBaseTest;

TEST_F(MpOffsets, HeadersAndPagesAreWalkedByTheirLengths) {
  // 10-byte header: mode data length 001Ah, block descriptor length 8; then page
  // 08h (length 2) and subpage page 1Ch/01h (SPF, length 0004h).
  const Bytes data = {0x00, 0x1A, 0, 0x10, 0, 0, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8,
                      0x88, 0x02, 0x04, 0x00, 0xDC, 0x01, 0x00, 0x04, 0xAA, 0xBB, 0xCC, 0xDD};
  std::copy(data.begin(), data.end(), rbuf.begin());
  EXPECT_EQ(mp_ByteCount("R", 0, true), 28u);
  EXPECT_EQ(mp_PageOffsetFirst("R", 0, true), 16u);
  EXPECT_EQ(mp_PageLength("R", 16), 4u);
  EXPECT_EQ(mp_SPF("R", 20), 1u);
  EXPECT_EQ(mp_PageLength("R", 20), 8u);
  EXPECT_EQ(mp_PageOffsetNext("R", 16), 20u);
  ui32 at = 0;
  EXPECT_TRUE(mp_PageSearch("R", 0x1C, 0, true, &at));
  EXPECT_EQ(at, 20u);
  EXPECT_TRUE(mp_PageSearch("R", 0x08, 0, true, nullptr));
  EXPECT_FALSE(mp_PageSearch("R", 0x0A, 0, true, &at));
  EXPECT_EQ(at, 20u);
  mp_PrepareForSelect("R", 0, true);
  EXPECT_EQ(Bytes(rbuf.begin(), rbuf.begin() + 28),
            (Bytes{0, 0, 0, 0, 0, 0, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x08, 0x02, 0x04, 0x00, 0x5C, 0x01, 0x00,
                   0x04, 0xAA, 0xBB, 0xCC, 0xDD}));

  // 6-byte header at offset 2: length 09h, medium type 5, DSP 10h, no block descriptor.
  const Bytes six = {0x09, 0x05, 0x10, 0x00, 0x81, 0x02, 0x0F, 0x0E, 0x88, 0x00};
  std::copy(six.begin(), six.end(), wbuf.begin() + 2);
  EXPECT_EQ(mp_ByteCount("W", 2, false), 10u);
  EXPECT_EQ(mp_PageOffsetFirst("W", 2, false), 6u);
  EXPECT_TRUE(mp_PageSearch("W", 0x08, 2, false, &at));
  EXPECT_EQ(at, 10u);
  mp_PrepareForSelect("W", 2, false);
  EXPECT_EQ(Bytes(wbuf.begin() + 2, wbuf.begin() + 12), (Bytes{0, 0x05, 0, 0, 0x01, 0x02, 0x0F, 0x0E, 0x08, 0x00}));
  EXPECT_EQ(mp_HeaderCreate("W", 2, true), 8u);
  EXPECT_EQ(Bytes(wbuf.begin(), wbuf.begin() + 12), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00}));
}

// The lab drive with its built mode pages 01h, 08h, 0Ah and 1Ch.
class MpOnTheDrive : public tbtest::TestBaseTest {
 protected:
  MpOnTheDrive() {
    useLab(R"({"zkv_lab": 1, "clock": "2007-08-03 11:14:55", "tester_library": {}, "adapters": [
      {"kind": "tester", "bus": "sas", "drives": [{"type": "scsi", "target": 0, "blocks": 100000}]}]})");
    EXPECT_TRUE(QyrDIF::loadTesterLibrary());
    descriptor_.setNodeKind(QyrDIF::NODE_KIND_TARGET);
    descriptor_.isProtected = false;
    tester_ = std::make_shared<COSScsiVokhalSAS>(descriptor_, 0x1000);
    tester_->open(0);
    target_ = std::make_unique<PVNIntern::CQyrDIFTarget>(tester_);
    register_target(key(), target_.get());
  }
  ~MpOnTheDrive() override {
    register_target(key(), nullptr);
    QyrDIF::unloadTesterLibrary();
  }

 private:
  QyrDIF::CDevDescModifier descriptor_;
  std::shared_ptr<COSScsiVokhalSAS> tester_;
  std::unique_ptr<PVNIntern::CQyrDIFTarget> target_;
};

TEST_F(MpOnTheDrive, ABitIsClearedAndSavedAndTheSelectDataDifferOnlyThere) {
  EXPECT_EQ(mp_get_mode_page_bit(0x08, 2, 2, 0), 1);  // WCE
  EXPECT_TRUE(mp_set_mode_page_bit(0x08, 2, 2, 0, 0));
  const ui32 n = mp_ByteCount("R", 0, true);
  ASSERT_EQ(n, 8u + 20u);
  Bytes sensed(rbuf.begin(), rbuf.begin() + n), selected(wbuf.begin(), wbuf.begin() + n);
  sensed[0] = sensed[1] = sensed[3] = 0;  // the mode data length and the device-specific parameter
  sensed[8] &= 0x7F;                      // PS
  sensed[10] &= ~0x04;                    // WCE
  EXPECT_EQ(selected, sensed);
  EXPECT_EQ(mp_get_mode_page_bit(0x08, 2, 2, 0), 0);
  EXPECT_EQ(mp_get_mode_page_bit(0x08, 2, 2, 3), 0);  // saved
  EXPECT_EQ(mp_get_mode_page_byte(0x08, 1, 0), 0x12);
  EXPECT_TRUE(mp_set_mode_page_byte(0x08, 2, 0x05));
  EXPECT_EQ(mp_get_mode_page_byte(0x08, 2, 0), 0x05);
  EXPECT_THAT(takeLines(), ::testing::IsEmpty());
}

TEST_F(MpOnTheDrive, AChangeTheDriveRefusesIsReported) {
  EXPECT_FALSE(mp_set_mode_page_byte(0x08, 3, 0xFF));  // not changeable
  const auto lines = takeLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Failed to set mode page 8 byte 3.");
  EXPECT_FALSE(mp_set_mode_page_bit(0x08, 12, 7, 1));
  EXPECT_THAT(takeLines(), ::testing::Contains("Failed to set mode page 8 byte 12 bit 7."));
  EXPECT_EQ(mp_get_mode_page_byte(0x30, 0, 0), 0);  // no such page
}

TEST_F(MpOnTheDrive, SupportedPagesStayWithinTheCallersArray) {
  ui8 pages[8] = {};
  ui8 count = 99;
  EXPECT_TRUE(mp_PagesSupported(pages, 8, count, 0));
  EXPECT_EQ(count, 4);
  EXPECT_THAT(Bytes(pages, pages + 4), ElementsAre(0x01, 0x08, 0x0A, 0x1C));
  ui8 two[3] = {0, 0, 0xEE};
  EXPECT_TRUE(mp_PagesSupported(two, 2, count, 0));
  EXPECT_EQ(count, 2);
  EXPECT_THAT(Bytes(two, two + 3), ElementsAre(0x01, 0x08, 0xEE));
  EXPECT_THAT(takeLines(), ElementsAre("!-EXPLICIT ERROR-! mp_PagesSupported: the drive reports 4 mode pages, room for 2"));
}

TEST_F(MpOnTheDrive, APageIsShownInEachPageControl) {
  EXPECT_TRUE(mp_mode_page_display(0x1C));
  const std::string log = takeLog();
  EXPECT_EQ(log,
            "\n\nMode page 0x1C Current Values\n 9C 0A 00 06 00 00 00 00 00 00 00 00"
            "\n\nMode page 0x1C Changable Values\n 9C 0A 8D 0F FF FF FF FF FF FF FF FF"
            "\n\nMode page 0x1C Default Values\n 9C 0A 00 06 00 00 00 00 00 00 00 00");
}

TEST_F(MpOnTheDrive, DefaultsAreSelectedPageByPageAndLaOnlyForHitachiRaid) {
  EXPECT_TRUE(mp_set_mode_page_bit(0x08, 2, 2, 0));
  EXPECT_TRUE(mp_ibm_set_default(0));
  EXPECT_EQ(mp_get_mode_page_bit(0x08, 2, 2, 0), 1);  // WCE back to its default
  EXPECT_EQ(mp_get_mode_page_bit(0x08, 2, 2, 3), 0);  // and not saved
  EXPECT_THAT(takeLines(), ElementsAre("", "Set Default Mode Page Values:"));

  const std::size_t before = commandLog(0, 0).size();
  EXPECT_TRUE(TurnOffHitachiLA(100));
  EXPECT_EQ(commandLog(0, 0).size(), before);
  EXPECT_FALSE(TurnOffHitachiLA(174));  // the drive has no page 38h
  EXPECT_THAT(takeLines(), ::testing::Contains("!-EXPLICIT ERROR-! TurnOffHitachiLA() : Unable to suspend LA Check"));
}

}  // namespace
