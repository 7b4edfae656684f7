// Page C3h read from bytes and from a drive, the interface type and how it is
// decided, the customer and codebase tables, the model table of the vendor
// settings, and the named log parameters of a log page for each kind of drive.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "OpenPVN/tests/PvnTesterSupport.h"
#include "TestBase/source/LogPageInfo.h"
#include "TestBase/source/cLogPage.h"
#include "TestBase/source/cVpdC3.h"
#include "TestBase/source/interface.h"
#include "TestBase/source/is_cust.h"
#include "TestBase/source/tests/TestBaseFixture.h"
#include "platform/VendorSettings.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A page of `size` bytes with the behaviour code, the customer where its layout has
// it, and the model name.
Bytes c3Page(std::size_t size, std::uint8_t behaviour, std::uint16_t customer, const std::string& model) {
  // Bytes the caller does not set stay 0. The size must be at least 28, since the customer number
  // can reach byte 27.
  Bytes page(size, 0);
  page[1] = 0xC3;
  // The length byte leaves out the 4-byte header: 60 bytes give 56, and 160 give 156.
  page[3] = static_cast<std::uint8_t>(size - 4);
  page[5] = behaviour;
  // Behaviour 16 and up is the platform layout, with the customer in bytes 26-27; up to 15 it is
  // in bytes 25-26. The high byte comes first, so 0x0159 is stored as 01 59.
  const std::size_t at = behaviour > 15 ? 26 : 25;
  page[at] = static_cast<std::uint8_t>(customer >> 8);
  page[at + 1] = static_cast<std::uint8_t>(customer);
  // The name fills bytes 7 to 22, padded with blanks and cut at 16 characters, with no terminator.
  for (std::size_t i = 0; i < 16; ++i) page[7 + i] = i < model.size() ? static_cast<std::uint8_t>(model[i]) : ' ';
  return page;
}

class VpdC3 : public tbtest::TestBaseTest {
 protected:
  // The interface type belongs to the thread, not to the page object, so a test that sets SAS
  // would otherwise change the answers of later ones.
  void TearDown() override { setInterfaceType(IF_UNKNOWN_e); }
};

// The last byte is number 59, so fields from byte 60 on lie outside and read as 0 or false.
// GetInt(59) starts at the last byte and also answers 0. None of this writes a line, unlike a word
// read from an empty page.
TEST_F(VpdC3, ASixtyBytePlatformPageAnswersZeroPastItsEnd) {
  Bytes page = c3Page(60, 16, 0x0159, "ZK1200");
  page[28] = 0x01;
  page[29] = 0x2F;
  page[57] = 0x20;  // ChgDef
  const cVpdC3 c3(page);
  EXPECT_TRUE(c3.c3_isPlatform());
  EXPECT_EQ(c3.c3_VpdC3Size(), 60);
  EXPECT_EQ(c3.c3_CustomerId(), 0x0159);
  EXPECT_EQ(c3.c3_QueueDepth(), 0x012F);  // the platform layout keeps the low bits
  EXPECT_TRUE(c3.c3_ChgDef());
  EXPECT_FALSE(c3.c3_AllowU320Support());  // byte 60
  EXPECT_EQ(c3.c3_MaxDataFieldSize(), 0);   // bytes 148-149
  EXPECT_TRUE(c3.c3_ReportLunsSupport());   // constant 1
  EXPECT_EQ(c3.GetInt(59), 0);
  // c3_ModelName fills 16 characters, blanks included, so the string is built with an explicit
  // length instead of relying on a terminator.
  char model[16];
  c3.c3_ModelName(model);
  EXPECT_EQ(std::string(model, 16), "ZK1200          ");
  EXPECT_TRUE(takeLines().empty());
}

// Bytes 42-43 hold 0x012F, but this layout clears the low four bits and answers 0x0120, where the
// platform layout keeps them. GetUNH takes flag numbers from 1; both 0 and 6 answer 0 with an
// error line.
TEST_F(VpdC3, TheOlderLayoutAndTheNamedRules) {
  Bytes page = c3Page(96, 7, 120, "ZK900");
  page[42] = 0x01;
  page[43] = 0x2F;
  page[34] = 0x80;  // SWSkipMask
  page[67] = 0x2A;  // serpent size
  page[84] = 0x20;  // LIPinLESB
  page[31] = 0x80;  // UNH flag 1
  const cVpdC3 c3(page);
  EXPECT_FALSE(c3.c3_isPlatform());
  EXPECT_EQ(c3.c3_CustomerId(), 120);
  EXPECT_EQ(c3.c3_QueueDepth(), 0x0120);
  EXPECT_TRUE(c3.c3_SkipMask());
  EXPECT_FALSE(c3.c3_HWSkipMask());
  EXPECT_EQ(c3.c3_SerpentSize(), 0x2A);
  EXPECT_TRUE(c3.c3_LIPinLESB());
  EXPECT_EQ(c3.GetUNH(1), 1);
  EXPECT_FALSE(c3.c3_BgmsAnsi());
  page[92] = 0x08;
  setInterfaceType(IF_SAS_e);
  // A new object is built because c3 was made before byte 92 was set; the interface type is SAS by
  // now as well.
  EXPECT_TRUE(cVpdC3(page).c3_BgmsAnsi());
  EXPECT_EQ(c3.GetUNH(0), 0);
  EXPECT_EQ(c3.GetUNH(6), 0);
  EXPECT_EQ(takeLines(), (std::vector<std::string>{"!-EXPLICIT ERROR-! GetUNH() : Invalid UNH Compliance flag (0)",
                                                   "!-EXPLICIT ERROR-! GetUNH() : Invalid UNH Compliance flag (6)"}));
}

// With behaviour 16, customer 89 has the feature without any bit, while customer 120 needs bit
// 0x20 of byte 78. With behaviour 17, customer 89 has it no longer, so the exception depends on
// customer and behaviour together.
TEST_F(VpdC3, LoopInitialisationInTheLessbOnThePlatformLayout) {
  Bytes page = c3Page(160, 16, 89, "X");
  EXPECT_TRUE(cVpdC3(page).c3_LIPinLESB());
  page = c3Page(160, 16, 120, "X");
  EXPECT_FALSE(cVpdC3(page).c3_LIPinLESB());
  page[78] = 0x20;
  EXPECT_TRUE(cVpdC3(page).c3_LIPinLESB());
  page = c3Page(160, 17, 89, "X");
  EXPECT_FALSE(cVpdC3(page).c3_LIPinLESB());
  EXPECT_TRUE(cVpdC3(page).c3_ChgDefIBM());  // an IBM customer
  page = c3Page(160, 17, 90, "X");
  EXPECT_FALSE(cVpdC3(page).c3_ChgDefIBM());
}

// The exact list shows that byte reads of an empty page give 0 silently, and that the one line
// comes from GetInt.
TEST_F(VpdC3, AnEmptyPageAnswersZeroAndSaysSoForWords) {
  const cVpdC3 c3(Bytes{});
  EXPECT_EQ(c3.c3_BehaviorCode(), 0);
  EXPECT_FALSE(c3.c3_isPlatform());
  EXPECT_EQ(c3.GetInt(0), 0);
  EXPECT_EQ(takeLines(), std::vector<std::string>{"!-EXPLICIT ERROR-! GetInt() : Pointer size mismatch (0)"});
}

// The C3 enumerators serve as indexes into kVpdC3Items, so both must keep the same order. An entry
// put into just one of them shifts the items behind it; the count and the three spot checks are
// there to catch that.
TEST(VpdC3Table, EveryItemIsNamedAfterItsAccessor) {
  EXPECT_EQ(vpdc3::kVpdC3Items.size(), 114u);
  EXPECT_EQ(vpdc3::kVpdC3Items[static_cast<std::size_t>(C3::GetUNH)].result, vpdc3::Result::UNH);
  EXPECT_EQ(vpdc3::kVpdC3Items[static_cast<std::size_t>(C3::ModelName)].result, vpdc3::Result::NAME);
  EXPECT_EQ(vpdc3::kVpdC3Items[static_cast<std::size_t>(C3::SerpentSize)].result, vpdc3::Result::U16);
  for (const vpdc3::Item& item : vpdc3::kVpdC3Items) EXPECT_TRUE(item.name.starts_with("c3_")) << item.name;
}

// A target that is no tester (code 9000h).
class InterfaceDecision : public tbtest::TestBaseTest {
 protected:
  InterfaceDecision() { register_target(key(), &none_); }
  // Unregisters the target before none_, a member, is destroyed; the registration holds its
  // address.
  ~InterfaceDecision() override { register_target(key(), nullptr); }
  void TearDown() override { setInterfaceType(IF_UNKNOWN_e); }

 private:
  PVNIntern::CDummyTarget none_;
};

// The last two characters decide once trailing blanks are dropped: LC and LW mean parallel SCSI,
// FC Fibre Channel, SS SAS. "ZK1200L  " ends in "0L", where the L is second, and so decides
// nothing.
TEST_F(InterfaceDecision, TheModelNameDecidesWithoutAVokhalTester) {
  struct Case {
    const char* model;
    int type;
  };
  for (const Case& c : {Case{"ZK1200LC   ", IF_PARALLEL_SCSI_e}, Case{"ZK1200LW", IF_PARALLEL_SCSI_e},
                        Case{"ZK1200FC", IF_FIBRE_e}, Case{"ZK1200SS        ", IF_SAS_e}}) {
    setInterfaceType(IF_UNKNOWN_e);
    EXPECT_TRUE(determineInterfaceType(false, cVpdC3(c3Page(96, 7, 0, c.model)))) << c.model;
    EXPECT_EQ(getInterfaceType(), c.type) << c.model;
  }
  // Only the first of the last two counts for 'L'.
  setInterfaceType(IF_UNKNOWN_e);
  EXPECT_FALSE(determineInterfaceType(false, cVpdC3(c3Page(96, 7, 0, "ZK1200L  "))));
  // Throws away the lines of the failed call above, so that the comparison below sees those of
  // "ZK1200XY" alone.
  takeLines();
  EXPECT_FALSE(determineInterfaceType(false, cVpdC3(c3Page(96, 7, 0, "ZK1200XY"))));
  EXPECT_EQ(getInterfaceType(), IF_UNKNOWN_e);
  EXPECT_EQ(takeLines(), (std::vector<std::string>{"!-EXPLICIT ERROR-! Unable to determine interface type from model ID",
                                                   "+++ Rerun test with -interface= option"}));
  // With true as first argument the same undecidable model is accepted: the call succeeds, leaves
  // the type unknown and writes nothing, as the single getCurrentPhy line below shows.
  EXPECT_TRUE(determineInterfaceType(true, cVpdC3(c3Page(96, 7, 0, "ZK1200XY"))));
  EXPECT_EQ(getInterfaceType(), IF_UNKNOWN_e);
  EXPECT_EQ(getCurrentPhy(), 0);
  EXPECT_EQ(takeLines(),
            std::vector<std::string>{"!-EXPLICIT ERROR-! getCurrentPhy() function should only be called for SAS drives."});
}

// The other thread sets SAS and reads it back while this thread keeps Fibre Channel. join() comes
// before `other` is read, so the two do not race. Customer 169 passes the predicate on Fibre
// Channel and fails on SAS, so that answer depends on the calling thread's interface type too.
TEST_F(InterfaceDecision, EachSessionThreadHasItsOwn) {
  setInterfaceType(IF_FIBRE_e);
  int other = -1;
  std::thread([&] {
    setInterfaceType(IF_SAS_e);
    other = getInterfaceType();
  }).join();
  EXPECT_EQ(other, IF_SAS_e);
  EXPECT_TRUE(isFibre());
  EXPECT_TRUE(IsCustomerHPUniversalFC(169));
  setInterfaceType(IF_SAS_e);
  EXPECT_FALSE(IsCustomerHPUniversalFC(169));
}

class OnATester : public pvntest::PvnTesterTest {
 protected:
  void TearDown() override { setInterfaceType(IF_UNKNOWN_e); }
};

// The model name ends in FC, which would mean Fibre Channel by itself, but the SAS tester takes
// precedence.
TEST_F(OnATester, ASasTesterDecidesWhateverTheModelSays) {
  EXPECT_TRUE(isVokhalTester());
  EXPECT_TRUE(isVokhalSAS());
  EXPECT_FALSE(isVokhalFibre());
  EXPECT_TRUE(determineInterfaceType(false, cVpdC3(c3Page(96, 7, 0, "ZK1200FC"))));
  EXPECT_TRUE(isSAS());
}

TEST_F(OnATester, ThePageIsReadFromTheDrive) {
  // The answer must be in place before the object is built, because the default constructor sends
  // the INQUIRY. It asks for page C3h with room for 255 bytes, and the size then comes from the
  // 160 bytes answered.
  tester->script = {pvntest::Answer{.data = c3Page(160, 16, 89, "ZK1200SS")}};
  const cVpdC3 c3;
  ASSERT_EQ(tester->sent.size(), 1u);
  EXPECT_EQ(tester->sent[0], (Bytes{0x12, 0x01, 0xC3, 0x00, 0xFF, 0x00}));
  EXPECT_EQ(c3.c3_VpdC3Size(), 160);
  EXPECT_EQ(c3.c3_CustomerId(), 89);
  EXPECT_TRUE(c3.c3_isPlatform());
}

// A position in the table is not a customer number: entry 40 has the value 39. customerName(39)
// therefore gives COMPAQ_TANDEM and not the TANDEM of entry 39, so names must be looked up by
// value. Numbers without an entry, such as 206 and 239, give UNKNOWN.
TEST(Customers, TheTablesAsTyped) {
  EXPECT_EQ(kCustomerConstants.front().name, "UNKNOWN");
  EXPECT_EQ(kCustomerConstants.back().name, "CPF");
  EXPECT_EQ(kCustomerConstants.back().value, 240u);
  EXPECT_EQ(kCustomerConstants[39].name, "TANDEM");
  EXPECT_EQ(kCustomerConstants[40].name, "COMPAQ_TANDEM");
  EXPECT_EQ(kCustomerConstants[40].value, 39u);
  struct Name {
    std::uint16_t number;
    const char* name;
  };
  for (const Name& n : {Name{0, "UNKNOWN"}, Name{39, "COMPAQ_TANDEM"}, Name{44, "SNI_RM"}, Name{97, "MOTOROLA_CFG_02"},
                        Name{98, "DG_AVIION_06/520"}, Name{110, "DG_AVIION_05/512"}, Name{164, "COMPAQ_UNIVERSAL_U160"},
                        Name{165, "COMPAQ_UNIVERSAL_U320"}, Name{167, "N-CUBE"}, Name{198, "HP_WGBU_SAS"},
                        Name{199, "EMC_COMMON"}, Name{204, "IBM_SSG_NL"}, Name{205, "RACKABLE_STORAGE"},
                        Name{206, "UNKNOWN"}, Name{239, "UNKNOWN"}, Name{240, "CPF"}})
    EXPECT_EQ(customerName(n.number), n.name) << n.number;
  EXPECT_EQ(codebaseName(8), "Tolbrek5.5");
  EXPECT_EQ(codebaseName(11), "Unknown");
  EXPECT_EQ(kCodebaseConstants.size(), 14u);
  EXPECT_EQ(kHitachiConfigs[3].name, "HITACHI_500_ONLY");
}

class CustomerPredicates : public tbtest::TestBaseTest {};

// The optional second argument narrows the set: 176 belongs to it by default and under
// HITACHI_FACTORY_ONLY, but not under HITACHI_500_ONLY. A configuration of 5 is not defined, so
// the answer is false with an error line.
TEST_F(CustomerPredicates, EachSetAndTheHitachiConfigurations) {
  EXPECT_TRUE(IsCustomerDG(122));
  EXPECT_TRUE(IsCustomerEMC(106));
  EXPECT_FALSE(IsCustomerEMC(107));
  EXPECT_TRUE(IsCustomerCompaq(39));
  EXPECT_TRUE(IsCustomerIBM(161));
  EXPECT_FALSE(IsCustomerHP(109));
  EXPECT_TRUE(isCustomerHitachi(176));
  EXPECT_FALSE(isCustomerHitachi(176, HITACHI_500_ONLY));
  EXPECT_TRUE(isCustomerHitachi(176, HITACHI_FACTORY_ONLY));
  EXPECT_TRUE(isCustomerHitachi(195, NON_RAID_ONLY));
  EXPECT_FALSE(isCustomerHitachi(176, 5));
  EXPECT_EQ(takeLines(), std::vector<std::string>{
                             "!-EXPLICIT ERROR-! isCustomerHitachi() : Invalid switch with configuration type (0x0005)"});
}

TEST(Models, TheFirstPrefixOfTheVendorSettingsThatBeginsTheModel) {
  platform::VendorSettings settings;
  // Each row gives prefix, family index, interface code, codebase and label. Both prefixes begin
  // "ZK1200SS" and the first row wins, so a longer prefix has to stand before a shorter one;
  // "ZK1900" falls through to the second row.
  settings.models = {{"ZK12", 3, 1, 16, "Orion"}, {"ZK1", 4, 2, 7, "Lyra"}};
  platform::setVendorSettings(settings);
  EXPECT_EQ(modelFamilyLabel("ZK1200SS"), "Orion");
  EXPECT_EQ(modelFamilyIndex("ZK1900"), 4);
  EXPECT_EQ(modelInterfaceCode("ZK1900"), 2);
  EXPECT_EQ(modelCodebase("ZK1200"), 16);
  EXPECT_EQ(modelFamilyIndex("zk1200"), -1);  // case-sensitive
  platform::setVendorSettings(platform::VendorSettings{});
  const ModelRow none = findModel("ZK1200");
  EXPECT_EQ(none.familyIndex, -1);
  EXPECT_EQ(none.interfaceCode, -1);
  EXPECT_EQ(none.codebase, 0);
  EXPECT_EQ(none.label, "Unknown");
  // Withdraws the test's settings altogether, which differs from the empty settings installed
  // above, so that later tests do not run with them.
  platform::setVendorSettings(std::nullopt);
}

// A log page of parameters: code, length byte, value.
Bytes logPage(std::uint8_t code, const std::vector<std::pair<std::uint16_t, Bytes>>& parameters) {
  // The first four bytes are the page header. Each parameter follows with its code, high byte
  // first, a zero control byte and the length of its value alone.
  Bytes page = {code, 0, 0, 0};
  for (const auto& [parameter, value] : parameters) {
    page.push_back(static_cast<std::uint8_t>(parameter >> 8));
    page.push_back(static_cast<std::uint8_t>(parameter));
    page.push_back(0);
    page.push_back(static_cast<std::uint8_t>(value.size()));
    page.insert(page.end(), value.begin(), value.end());
  }
  // Filled in last, when the size is known: one parameter of 4 bytes makes 4 + 4 + 4 = 12 bytes
  // and a length of 8. Just the low byte is stored, so a page may have at most 259 bytes.
  page[3] = static_cast<std::uint8_t>(page.size() - 4);
  return page;
}

class LogPage : public pvntest::PvnTesterTest {
 protected:
  // Takes the route of a page read from a drive: the bytes go to the start of rbuf, and getFromBuf
  // reads them from there. The page must fit into rbuf, as copy does not check.
  LogPageC fromReadBuffer(std::uint16_t customer, const Bytes& page) {
    std::copy(page.begin(), page.end(), rbuf.begin());
    LogPageC log(customer);
    log.getFromBuf("R", 3);
    return log;
  }
};

TEST_F(LogPage, AnIbmCustomersCountersWithoutAskingTheDrive) {
  // Bytes(8, 0x01) needs its round brackets: eight bytes of 01, where braces would give the two
  // bytes 08 01.
  const LogPageC log = fromReadBuffer(
      89, logPage(0x02, {{0x0005, Bytes(8, 0x01)}, {0xF005, {0, 0}}, {0xF00B, {0, 0, 0x12, 0x34}}}));
  ui32 value = 0;
  // A counter behind a 2-byte parameter is found.
  EXPECT_TRUE(log.get(LP_NumWriteReadCmd_e, value));
  EXPECT_EQ(value, 0x1234u);
  // A value of 8 bytes is refused by the 32-bit get instead of being cut; get64 reads it.
  EXPECT_FALSE(log.get(LP_TotalBytes_e, value));  // 8 bytes
  ui64 total = 0;
  EXPECT_TRUE(log.get64(LP_TotalBytes_e, total));
  EXPECT_EQ(total, 0x0101010101010101ull);
  EXPECT_FALSE(log.get(LP_WriteFaultErr_e, value));  // too short to read
  // Customer 89 alone selects the parameter table, so page C3h is not asked for, and the refused
  // reads above wrote nothing.
  EXPECT_TRUE(tester->sent.empty());
  EXPECT_TRUE(takePieces().empty());
}

// Customer 1 does not settle the table, so each record costs one INQUIRY, two in all. The same
// page bytes give 7 with behaviour 16, while with behaviour 7 the parameter is not in the table
// and get fails with its log lines.
TEST_F(LogPage, PlatformAndLegacyDrivesAskThePageC3h) {
  const Bytes page = logPage(0x03, {{0xF140, {0, 0, 0, 7}}});
  tester->script = {pvntest::Answer{.data = c3Page(160, 16, 1, "X")}};
  ui32 value = 0;
  EXPECT_TRUE(fromReadBuffer(1, page).get(LP_NumTACorrections_e, value));
  EXPECT_EQ(value, 7u);
  tester->script = {pvntest::Answer{.data = c3Page(96, 7, 1, "X")}};
  EXPECT_FALSE(fromReadBuffer(1, page).get(LP_NumTACorrections_e, value));
  EXPECT_EQ(tester->sent.size(), 2u);
  const std::string log = takeText();
  EXPECT_NE(log.find("The parameter is not in the Log Page."), std::string::npos);
  EXPECT_NE(log.find("const LogPage_s* LPMgr::fieldFind(LogParm_e log_parm): (log paramter=0xa) not stored"),
            std::string::npos);
  EXPECT_NE(log.find("   --> LogPageC::get(LogParm_e log_parm, ui32 &value)"), std::string::npos);
}

// Length byte FFh claims 255 + 4 = 259 bytes, and length() is held to kMaxBytes. Behind the header
// the page is all zeros, so code 0x1234 is nowhere in it and scan answers 0xFFFFFFFF.
TEST_F(LogPage, ALengthByteAbove254KeepsTheBytesTheRecordHolds) {
  Bytes page(300, 0);
  page[0] = 0x02;
  page[3] = 0xFF;
  std::copy(page.begin(), page.end(), rbuf.begin());
  LogPageC log(89);
  log.getFromBuf("R", 3);
  EXPECT_EQ(log.length(), LogPageC::kMaxBytes);
  EXPECT_EQ(log.scan(0x1234, 4), 0xFFFFFFFFu);
}

// The closing "Invalid" entry is part of the 21. Entries 4 and 18 differ just by a trailing blank,
// so these texts must not be trimmed.
TEST(LogTables, CountsAndTheirEnds) {
  EXPECT_EQ(kCommonLogParms.size(), 21u);
  EXPECT_EQ(kPlatformLogParms.size(), 16u);
  EXPECT_EQ(kIbmLogParms.size(), 14u);
  EXPECT_STREQ(kCommonLogParms.back().text, "Invalid");
  EXPECT_STREQ(kCommonLogParms[4].text, "Total Bytes Processed ");
  EXPECT_STREQ(kCommonLogParms[18].text, "Total Bytes Processed");
}

}  // namespace
