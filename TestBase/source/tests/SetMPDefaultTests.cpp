// Default mode pages on the lab's drives: each changeable bit takes its default,
// each other bit keeps its current value, in one MODE SELECT of the savable pages,
// with the page-00h clears and the customers' adjustments before it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestBase/source/modepage/CreateMPMetaStore.h"
#include "TestBase/source/modepage/MPFieldAccess.h"
#include "TestBase/source/modepage/SetMPDefault.h"
#include "TestBase/source/tests/FactoryLabFixture.h"
#include "TestBase/source/tests/TestBaseLabFixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Bytes = std::vector<ui8>;

std::string c3Keys(int customer) {
  return R"("vpd_c3": {"behavior_code": 16, "customer": )" + std::to_string(customer) + "}";
}

class SetDefaults : public tbtest::TestBaseLabTest {
 protected:
  // The page's values the drive reports.
  Bytes page(ui8 code, ui8 sub = 0, ModePageControl_e pc = PC_CURRENT_e) {
    CModePage p;
    EXPECT_TRUE(dmarstDoModeSense(MS10_e, DBD_YES_e, pc, code, sub, 0xFFFF, p));
    Bytes out(p.size());
    p.data().getMany(0, p.size(), out.data());
    return out;
  }
  // The mode commands sent since the last call, as opcode and page byte (MODE
  // SENSE) or opcode and SP (MODE SELECT).
  std::vector<std::pair<ui8, ui8>> modeCommands() {
    std::vector<std::pair<ui8, ui8>> out;
    for (const Bytes& cdb : takeCdbs())
      if (cdb[0] == 0x5A) out.emplace_back(cdb[0], cdb[2]);
      else if (cdb[0] == 0x55) out.emplace_back(cdb[0], cdb[1] & 1);
    return out;
  }
};

// Page 20h: default 0Fh, changeable 3Ch, current A0h; page 21h the same but not
// savable.
const char* const kMergedPages = R"("mode_pages": [
    {"page": 32, "current": "a0", "changeable": "3c", "default": "0f"},
    {"page": 33, "current": "a0", "changeable": "3c", "default": "0f", "savable": false}])";

TEST_F(SetDefaults, ChangeableBitsTakeTheirDefaultsInOneSelectOfTheSavablePages) {
  useTesterDrive(c3Keys(89) + R"(, "blocks": 1000, )" + kMergedPages);
  const Bytes caching = page(0x08);
  takeCdbs();
  ASSERT_TRUE(SetMPDefault(SAVE_PAGES_NO_e, false));
  EXPECT_THAT(takeLines(), IsEmpty());
  // An IBM drive has no STRICT or ROUND: the three senses of every page, then the
  // select, without saving.
  const std::vector<Bytes> cdbs = takeCdbs();
  std::vector<Bytes> mode;
  for (const Bytes& cdb : cdbs)
    if (cdb[0] == 0x5A || cdb[0] == 0x55) mode.push_back(cdb);
  ASSERT_EQ(mode.size(), 4u);
  EXPECT_EQ(mode[0], (Bytes{0x5A, 0x08, 0xBF, 0x00, 0, 0, 0, 0xFF, 0xFF, 0}));
  EXPECT_EQ(mode[1][2], 0x7F);
  EXPECT_EQ(mode[2][2], 0x3F);
  EXPECT_EQ(mode[3][0], 0x55);
  EXPECT_EQ(mode[3][1], 0x10);
  EXPECT_EQ(page(0x20), (Bytes{0xA0, 0x01, 0x8C}));
  EXPECT_EQ(page(0x20, 0, PC_SAVED_e), (Bytes{0xA0, 0x01, 0xA0}));  // saved only with SP
  EXPECT_EQ(page(0x21), (Bytes{0x21, 0x01, 0xA0}));                 // not savable: not sent
  EXPECT_EQ(page(0x08), caching);

  // With SP the selection is saved too; a page that cannot be saved would be
  // refused, so it is still left out.
  ASSERT_TRUE(SetMPDefault(SAVE_PAGES_YES_e, false));
  EXPECT_EQ(page(0x20, 0, PC_SAVED_e), (Bytes{0xA0, 0x01, 0x8C}));
  EXPECT_EQ(page(0x21), (Bytes{0x21, 0x01, 0xA0}));
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(SetDefaults, StrictAndRoundAreClearedFirstWhereTheDriveHasThem) {
  useTesterDrive(c3Keys(0) + R"(, "blocks": 1000, "mode_pages": [
      {"page": 0, "current": "06 00", "changeable": "06 00", "default": "04 00"}])");
  takeCdbs();
  ASSERT_TRUE(SetMPDefault(SAVE_PAGES_NO_e, false));
  EXPECT_THAT(modeCommands(), ElementsAre(std::pair<ui8, ui8>{0x5A, 0x00}, std::pair<ui8, ui8>{0x55, 0},
                                          std::pair<ui8, ui8>{0x5A, 0x00}, std::pair<ui8, ui8>{0x55, 0},
                                          std::pair<ui8, ui8>{0x5A, 0xBF}, std::pair<ui8, ui8>{0x5A, 0x7F},
                                          std::pair<ui8, ui8>{0x5A, 0x3F}, std::pair<ui8, ui8>{0x55, 0}));
  EXPECT_EQ(page(0x00), (Bytes{0x80, 0x02, 0x04, 0x00}));
  EXPECT_THAT(takeLines(), IsEmpty());

  // Without page 00h the clear fails, and nothing else is tried.
  useTesterDrive(c3Keys(0) + R"(, "blocks": 1000)");
  takeCdbs();
  EXPECT_FALSE(SetMPDefault(SAVE_PAGES_NO_e, false));
  EXPECT_THAT(modeCommands(), ElementsAre(std::pair<ui8, ui8>{0x5A, 0x00}));
  const std::vector<std::string> lines = takeLines();
  EXPECT_THAT(lines, Contains("+++ Additional info: Failure occurred when trying to clear STRICT and ROUND."));
  EXPECT_THAT(lines, Contains("+++ Additional info: Failure occurred when clearing STRICT and ROUND."));
  EXPECT_EQ(lines.back(), "   TEST CODE TRACE FUNCTION -> SetMPDefault()");
}

TEST_F(SetDefaults, APageMissingFromTheChangeableDataStopsBeforeAnySelect) {
  useTesterDrive(c3Keys(89) + R"(, "blocks": 1000)");
  CMPMetaStore store;
  ASSERT_TRUE(CreateMPMetaStore(store));
  ModeData_s def, chg, cur;
  ASSERT_TRUE(dmarstDoModeSense(MS10_e, DBD_YES_e, PC_DEFAULT_e, 0x3F, 0, 0xFFFF, def));
  ASSERT_TRUE(dmarstDoModeSense(MS10_e, DBD_YES_e, PC_CHANGEABLE_e, 0x3F, 0, 0xFFFF, chg));
  ASSERT_TRUE(dmarstDoModeSense(MS10_e, DBD_YES_e, PC_CURRENT_e, 0x3F, 0, 0xFFFF, cur));
  chg.pages.remove(0x0A, 0);
  takeCdbs();
  EXPECT_FALSE(PrepareAndSelectDefaultMPs(store, SAVE_PAGES_NO_e, cVpdC3(), def, chg, cur));
  EXPECT_THAT(modeCommands(), IsEmpty());
  EXPECT_THAT(takeLines(),
              ElementsAre("+++ Additional info: Unable to find page 0Ah, subpage 00h in the changeable or current data "
                          "(mdChg or mdCurr)",
                          "   TEST CODE TRACE FUNCTION -> CreateDataForMdSel()",
                          "+++ Additional info: Failure occurred creating mode data for MODE SELECT",
                          "   TEST CODE TRACE FUNCTION -> PrepareAndSelectDefaultMPs()"));
}

TEST_F(SetDefaults, CustomersGetTheirBlockLengthOrTheirCurrentEndingBoundary) {
  // Page 03h: the bytes per physical sector (bytes 12-13) changeable, default 0.
  // Page 0Ch: both boundaries (bytes 8-15) changeable, default 0.
  const std::string pages = R"(, "block_size": 520, "mode_pages": [
      {"page": 3, "current":    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                  "changeable": "00 00 00 00 00 00 00 00 00 00 ff ff 00 00 00 00 00 00 00 00 00 00"},
      {"page": 12, "current":    "00 00 00 00 00 00 11 11 11 11 12 34 56 78 00 00 00 00 00 00 00 00",
                   "changeable": "00 00 00 00 00 00 ff ff ff ff ff ff ff ff 00 00 00 00 00 00 00 00",
                   "default":    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}])";
  struct Case {
    int customer;
    ui32 bytesPerSector, start, end;
  };
  for (const Case c : {Case{156, 520, 0, 0}, Case{58, 0, 0, 0x12345678}, Case{161, 0, 0, 0x12345678},
                       Case{89, 0, 0, 0}}) {
    SCOPED_TRACE(c.customer);
    useTesterDrive(c3Keys(c.customer) + R"(, "blocks": 1000)" + pages);
    ASSERT_TRUE(SetMPDefault(SAVE_PAGES_NO_e, false));
    const Bytes p3 = page(0x03), pc = page(0x0C);
    EXPECT_EQ((ui32{p3[12]} << 8) | p3[13], c.bytesPerSector);
    EXPECT_EQ((ui32{pc[8]} << 24) | (ui32{pc[9]} << 16) | (ui32{pc[10]} << 8) | pc[11], c.start);
    EXPECT_EQ((ui32{pc[12]} << 24) | (ui32{pc[13]} << 16) | (ui32{pc[14]} << 8) | pc[15], c.end);
    EXPECT_THAT(takeLines(), IsEmpty());
  }
}

TEST_F(SetDefaults, ASasDriveIsAskedForEverySubpage) {
  useTesterDrive(c3Keys(89) + R"(, "blocks": 1000, "mode_pages": [
      {"page": 25, "subpage": 1, "current": "00 00", "changeable": "ff 00", "default": "42 00"}])");
  setInterfaceType(IF_SAS_e);
  takeCdbs();
  ASSERT_TRUE(SetMPDefault(SAVE_PAGES_NO_e, false));
  for (const Bytes& cdb : takeCdbs()) {
    if (cdb[0] == 0x5A) {
      EXPECT_EQ(cdb[3], 0xFF);
    }
  }
  EXPECT_EQ(page(0x19, 0x01), (Bytes{0xD9, 0x01, 0x00, 0x02, 0x42, 0x00}));
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(SetDefaults, TheDiagnosticsAreUnlockedBeforeTheDefaultsAreRead) {
  struct Settings {
    Settings() { platform::setVendorSettings(tbtest::factorySettings()); }
    ~Settings() { platform::setVendorSettings(std::nullopt); }
  } settings;
  useTesterDrive(c3Keys(89) + R"(, "blocks": 1000, "diagnostic": {"locked": true}, )" + kMergedPages);
  ASSERT_TRUE(SetMPDefault(SAVE_PAGES_NO_e, true));
  const std::vector<sim::CommandLogEntry> log = commandLog(0, 0);
  const auto unlock = std::find_if(log.begin(), log.end(), [](const sim::CommandLogEntry& e) {
    return e.vtrp && e.vtrp->request && e.vtrp->function == 0xFFFF;
  });
  const auto defaults = std::find_if(log.begin(), log.end(), [](const sim::CommandLogEntry& e) {
    return e.cdb.size() > 2 && e.cdb[0] == 0x5A && e.cdb[2] == 0xBF;
  });
  ASSERT_NE(unlock, log.end());
  EXPECT_LT(unlock, defaults);
  EXPECT_EQ(page(0x20), (Bytes{0xA0, 0x01, 0x8C}));
  takeLines();

  // A drive without the maker's engine refuses the unlock: nothing more is sent.
  useTesterDrive(c3Keys(89) + R"(, "blocks": 1000, )" + kMergedPages);
  takeCdbs();
  EXPECT_FALSE(SetMPDefault(SAVE_PAGES_NO_e, true));
  EXPECT_THAT(modeCommands(), IsEmpty());
  const std::vector<std::string> lines = takeLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "+++ Previous failure unlocking diagnostics");
  EXPECT_EQ(lines.back(), "   TEST CODE TRACE FUNCTION -> SetMPDefault()");
}

}  // namespace
