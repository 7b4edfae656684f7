// Drive preparation's pieces on a tester of the test's own: the INQUIRY steps take
// only the bytes the drive returned, the serial number's place in page 80h, the
// tester reset and its negotiation on a parallel-SCSI tester.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "OpenPVN/tests/PvnTesterSupport.h"
#include "TestBase/source/init.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Standard INQUIRY data of `length` bytes: vendor, product and revision in place.
Bytes standardInquiry(std::size_t length) {
  Bytes data(96, 0);
  data[2] = 6;
  data[5] = 1;  // protect
  const std::string text = "VENDOR01PRODUCT-16-CHARSREV1";
  std::copy(text.begin(), text.end(), data.begin() + 8);
  data.resize(length);
  return data;
}

// A VPD page: code, length byte and the bytes after the header.
Bytes vpdPage(std::uint8_t code, const std::string& body, std::size_t returned = 0) {
  Bytes page = {0x00, code, 0x00, static_cast<std::uint8_t>(body.size())};
  page.insert(page.end(), body.begin(), body.end());
  if (returned != 0) page.resize(returned);
  return page;
}

class InquirySteps : public pvntest::PvnTesterTest {
 protected:
  void answer(Bytes data) { tester->script.push_back(pvntest::Answer{.data = std::move(data)}); }
  bool has(const std::string& text) {
    log += takeText();
    return log.find(text) != std::string::npos;
  }

  TBBuiltInParms_s parms;
  std::string log;
};

TEST_F(InquirySteps, StandardDataFillsTheIdentity) {
  answer(standardInquiry(36));
  ASSERT_TRUE(getInqInfo(&parms));
  EXPECT_EQ(parms.ansiVersion, 6);
  EXPECT_TRUE(parms.protect);
  EXPECT_STREQ(parms.vendorId, "VENDOR01");
  EXPECT_STREQ(parms.productId, "PRODUCT-16-CHARS");
  EXPECT_STREQ(parms.firmwareRevision, "REV1");
  EXPECT_EQ(tester->sent.at(0), (Bytes{0x12, 0x00, 0x00, 0x00, 0xFF, 0x00}));
}

TEST_F(InquirySteps, ThirtyBytesOfStandardDataAreTooFew) {
  answer(standardInquiry(30));
  EXPECT_FALSE(getInqInfo(&parms));
  EXPECT_TRUE(has("!-EXPLICIT ERROR-! Less than 36 bytes returned in INQUIRY."));
  EXPECT_TRUE(has("!-EXPLICIT ERROR-! getInqInfo(): Error performing Inquiry"));
  EXPECT_STREQ(parms.vendorId, "");
}

TEST_F(InquirySteps, TheSerialNumberLiesWhereThePageLengthSays) {
  const struct {
    std::string body;
    std::size_t returned;
    const char* serial;
  } cases[] = {
      {"SERIAL08", 0, "SERIAL08"},                   // length 8: bytes 4-11
      {"ABCDEFGHSERIAL16", 0, "SERIAL16"},           // length 16: bytes 12-19
      {"SERIAL08", 9, "SERIA"},                      // a short answer: only what came
  };
  for (const auto& c : cases) {
    answer(vpdPage(0x80, c.body, c.returned));
    ASSERT_TRUE(getInq80Info(&parms)) << c.body;
    EXPECT_STREQ(parms.serialNumber, c.serial) << c.body;
  }
}

TEST_F(InquirySteps, AFailingPage80KeepsTheZeroSerial) {
  tester->script.push_back(pvntest::Answer{.status = 2, .sense = {0x70, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24}});
  EXPECT_FALSE(getInq80Info(&parms));
  EXPECT_STREQ(parms.serialNumber, "00000000");
  EXPECT_TRUE(has("!-EXPLICIT ERROR-! getInq80Info(): Error performing Inquiry of VPD Page 0x80"));
}

TEST_F(InquirySteps, PageC0GivesTheFirmwareNumbersAndAShortOneLeavesTheRestEmpty) {
  answer(vpdPage(0xC0, "CTRL0001SERV0002MAJRMINR20260504"));
  ASSERT_TRUE(getInqC0Info(&parms));
  EXPECT_STREQ(parms.controllerFirmware, "CTRL0001");
  EXPECT_STREQ(parms.servoFirmware, "SERV0002");
  EXPECT_STREQ(parms.servoAdaptiveMajor, "MAJR");
  EXPECT_STREQ(parms.servoAdaptiveMinor, "MINR");
  EXPECT_STREQ(parms.servoFirmwareDate, "20260504");

  answer(vpdPage(0xC0, "CTRL0001SERV0002MAJRMINR20260504", 16));
  ASSERT_TRUE(getInqC0Info(&parms));
  EXPECT_STREQ(parms.controllerFirmware, "CTRL0001");
  EXPECT_STREQ(parms.servoFirmware, "SERV");
  EXPECT_STREQ(parms.servoAdaptiveMajor, "");
  EXPECT_STREQ(parms.servoFirmwareDate, "");
}

TEST_F(InquirySteps, TheTesterInformationIsTheBufferSize) {
  getTesterInfo(&parms);
  EXPECT_EQ(parms.bufferSize, kBufferSize);
}

TEST_F(InquirySteps, AParallelScsiTesterNegotiatesU160ByDefault) {
  tester->sas = false;
  tester->parallel = true;
  EXPECT_TRUE(resetTester(&parms));
  EXPECT_EQ(tester->resets, 1u);
  EXPECT_TRUE(has("Resetting..."));
  EXPECT_TRUE(has("Default negotiation rate=U160"));
  EXPECT_TRUE(has("Negotiated Bus Parameters (Width=0x01 for narrow, Width=0x02 for wide):"));
  EXPECT_EQ(get_g_info("debug"), 0u);  // back to 0 after the traced negotiation
  ASSERT_EQ(tester->sent.size(), 1u);  // the INQUIRY after it
  EXPECT_EQ(tester->sent[0][0], 0x12);

  parms.u320 = true;
  log.clear();
  EXPECT_TRUE(resetTester(&parms));
  EXPECT_FALSE(has("Default negotiation rate=U160"));
}

TEST_F(InquirySteps, ASasTesterOnlyResets) {
  tester->resetAnswer = 1;  // a failing reset still counts as done
  EXPECT_TRUE(resetTester(&parms));
  EXPECT_EQ(tester->resets, 1u);
  EXPECT_TRUE(tester->sent.empty());
  EXPECT_FALSE(has("Default negotiation rate=U160"));
}

}  // namespace
